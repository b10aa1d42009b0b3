#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Decoded quality of the low-rate stream against MPEG-1 at 32 kHz, as a Markdown table.

For every clip, rate, channel count and bit rate:
  native  the clip resampled by sox to the rate (and the channel count), encoded by the tool at
          that rate (-resample RATE -xing -b INDEX of the rate's own table; n/a where it has
          no such bit rate), decoded by mpg123;
  MPEG-1  the same input upsampled by sox to 32000 Hz, encoded at the same kbit/s where MPEG-1
          has it (32 and 64: yes, 16: no, n/a), decoded and resampled by sox back to the rate.
Both decoded signals are compared with the input at the rate:
  SNR     10 log10(sum x^2 / sum (x - y)^2) over the whole clip and every channel;
  segSNR  the mean over 20 ms segments (both channels together) of each segment's SNR clamped
          to [-10, 60] dB, skipping segments whose input is below -60 dBFS (mean square).
With -xing libmpg123 trims the encoder delay and padding, so the decoded length must be the
input's exactly; a stream that comes back at another length is aligned by cross-correlation and
marked with its lag; frames mpg123 reports it cannot decode are counted and shown. A native
encode that the tool refuses, or that is not coded at the rate
(its first frame header says another rate), shows the reason instead of figures.

Usage: bench/quality.py [--tool build/zabrel] [--rates 8000,...] [--channels 1,2]
                        [--kbps 16,32,64] [--jobs 4] [--options "-nomask"]
                        CLIP.wav [CLIP.wav ...]
Clips: e.g. speech44m.wav and music44s.wav of /work/shared/corpus/make.sh.
Needs sox, mpg123 and numpy (/usr/bin/python3 on Debian).
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

# kbit/s by bitrate_index 1..14.
MPEG1_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
LOW_RATE_KBPS = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
LOW_RATES = [8000, 11025, 12000, 16000, 22050, 24000]
# Header ID and sampling_frequency code of each coded rate.
RATE_CODES = {44100: (3, 0), 48000: (3, 1), 32000: (3, 2),
              22050: (2, 0), 24000: (2, 1), 16000: (2, 2),
              11025: (0, 0), 12000: (0, 1), 8000: (0, 2)}
MPEG1_RATE = 32000
SEGMENT_SECONDS = 0.020
CLAMP_DB = (-10.0, 60.0)
SILENCE_DBFS = -60.0


class Failed(Exception):
    pass


def run(cmd):
    done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        # The first line says why (a usage text may follow).
        lines = (done.stderr.strip() or done.stdout.strip()).splitlines()
        raise Failed(f"{os.path.basename(cmd[0])} status {done.returncode}: "
                     + (lines[0].strip() if lines else ""))
    return done


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise Failed(f"{path}: not 16-bit")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return w.getframerate(), data.reshape(-1, w.getnchannels()).astype(np.float64) / 32768.0


def sox_rate(src, dst, rate, channels=None):
    # High quality, linear phase (sox's default phase), no dither: the only noise is the codec's
    # and one rounding to 16 bits.
    layout = ["-c", str(channels)] if channels is not None else []
    run(["sox", "-D", src, "-b", "16", *layout, dst, "rate", "-h", str(rate)])


def first_header(path):
    """(ID, sampling_frequency) of the first frame after an ID3v2 tag, if any."""
    with open(path, "rb") as f:
        data = f.read(16)
    if len(data) < 4 or data[0] != 0xFF or (data[1] & 0xE0) != 0xE0:
        raise Failed("no frame header at the start")
    return (data[1] >> 3) & 3, (data[2] >> 2) & 3


def encode_decode(tool, wav, rate, index, work, tag, options):
    mp3 = os.path.join(work, tag + ".mp3")
    out = os.path.join(work, tag + ".dec.wav")
    run([tool, "-quiet", "-threads", "1", "-xing", *options, "-resample", str(rate), "-b",
         str(index), wav, mp3])
    if first_header(mp3) != RATE_CODES[rate]:
        raise Failed(f"not coded at {rate} Hz")
    # Not quiet: mpg123 tells each frame it cannot decode on standard error.
    decoded = run(["mpg123", "-w", out, mp3])
    errors = sum("error" in line for line in decoded.stderr.splitlines())
    return out, errors


def align(ref, dec):
    """dec cut to ref's length; when the lengths differ, shifted by the lag of best correlation."""
    if len(dec) == len(ref):
        return dec, 0
    a = ref.mean(axis=1)
    b = dec.mean(axis=1)
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    corr = np.fft.irfft(np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n)), n)
    limit = 4096
    lags = np.concatenate([np.arange(0, limit), np.arange(-limit, 0)])
    lag = int(lags[np.argmax(np.concatenate([corr[:limit], corr[-limit:]]))])
    shifted = np.zeros_like(ref)
    src = dec[max(lag, 0):]
    dst_at = max(-lag, 0)
    count = min(len(src), len(ref) - dst_at)
    shifted[dst_at:dst_at + count] = src[:count]
    return shifted, lag


def measure(ref, dec, rate):
    dec, lag = align(ref, dec)
    noise = ref - dec
    signal_energy = float(np.sum(ref * ref))
    noise_energy = float(np.sum(noise * noise))
    snr = 10 * np.log10(signal_energy / noise_energy) if noise_energy > 0 else float("inf")
    seg = int(round(SEGMENT_SECONDS * rate))
    count = len(ref) // seg
    s = np.sum((ref[:count * seg] ** 2).reshape(count, -1), axis=1)
    e = np.sum((noise[:count * seg] ** 2).reshape(count, -1), axis=1)
    loud = s / (seg * ref.shape[1]) >= 10 ** (SILENCE_DBFS / 10)
    with np.errstate(divide="ignore"):
        per = 10 * np.log10(s[loud] / e[loud])
    per = np.clip(per, *CLAMP_DB)
    segsnr = float(np.mean(per)) if per.size else float("nan")
    return snr, segsnr, lag


def one_case(tool, options, clip, rate, channels, kbps, work):
    name = os.path.splitext(os.path.basename(clip))[0]
    tag = f"{name}-{rate}-{channels}-{kbps}"
    ref_wav = reference_path(clip, rate, channels, work)
    _, ref = read_wav(ref_wav)
    result = {"clip": name, "rate": rate, "channels": channels, "kbps": kbps}

    def leg(key, fn):
        try:
            dec_wav, errors = fn()
            _, dec = read_wav(dec_wav)
            snr, segsnr, lag = measure(ref, dec, rate)
            result[key] = (snr, segsnr, lag, errors)
        except Failed as failure:
            result[key] = str(failure)

    table = MPEG1_KBPS if RATE_CODES[rate][0] == 3 else LOW_RATE_KBPS
    if kbps in table:
        leg("native", lambda: encode_decode(tool, ref_wav, rate, table.index(kbps), work,
                                            tag + "-native", options))
    else:
        result["native"] = "n/a"
    if kbps in MPEG1_KBPS:
        def mpeg1():
            up = os.path.join(work, tag + "-up.wav")
            sox_rate(ref_wav, up, MPEG1_RATE)
            dec32, errors = encode_decode(tool, up, MPEG1_RATE, MPEG1_KBPS.index(kbps), work,
                                          tag + "-mpeg1", options)
            back = os.path.join(work, tag + "-mpeg1.back.wav")
            sox_rate(dec32, back, rate)
            return back, errors
        leg("mpeg1", mpeg1)
    else:
        result["mpeg1"] = "n/a"
    return result


def cells(value):
    if isinstance(value, str):
        return [value, ""]
    snr, segsnr, lag, errors = value
    mark = f" (lag {lag})" if lag else ""
    if errors:
        mark += f" ({errors} decoder errors)"
    return [f"{snr:.2f}{mark}", f"{segsnr:.2f}"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("clips", nargs="+")
    parser.add_argument("--tool", default="build/zabrel")
    parser.add_argument("--rates", default=",".join(map(str, LOW_RATES)))
    parser.add_argument("--channels", default="1,2")
    parser.add_argument("--kbps", default="16,32,64")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--options", default="",
                        help="more tool options for both encodes, e.g. \"-nomask\"")
    args = parser.parse_args()
    rates = [int(r) for r in args.rates.split(",")]
    for r in rates:
        if r not in RATE_CODES:
            parser.error(f"{r} Hz is not a coded rate")
    channel_counts = [int(c) for c in args.channels.split(",")]
    kbps_list = [int(k) for k in args.kbps.split(",")]
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        parser.error(f"{tool}: not an executable")

    with tempfile.TemporaryDirectory(prefix="zabrel-quality-") as work:
        cases = [(clip, rate, ch, k) for clip in args.clips for rate in rates
                 for ch in channel_counts for k in kbps_list]
        # The reference of each clip, rate and channel count first, so cases share it.
        refs = {(c, r, ch) for c, r, ch, _ in cases}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            list(pool.map(lambda key: make_reference(*key, work), refs))
            options = args.options.split()
            results = list(pool.map(lambda c: one_case(tool, options, *c, work), cases))

    print("| clip | rate | ch | kbit/s | native SNR | native segSNR | MPEG-1 32 kHz SNR "
          "| MPEG-1 32 kHz segSNR | segSNR native - MPEG-1 |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    worse = 0
    for r in results:
        n, m = r["native"], r["mpeg1"]
        diff = ""
        if not isinstance(n, str) and not isinstance(m, str):
            d = n[1] - m[1]
            diff = f"{d:+.2f}"
            worse += d < 0
        print(f"| {r['clip']} | {r['rate']} | {r['channels']} | {r['kbps']} | "
              + " | ".join(cells(n) + cells(m)) + f" | {diff} |")
    print()
    print(f"SNR and segSNR in dB; segments of {SEGMENT_SECONDS * 1000:g} ms clamped to "
          f"[{CLAMP_DB[0]:g}, {CLAMP_DB[1]:g}] dB, segments below {SILENCE_DBFS:g} dBFS skipped. "
          f"Cases where the native segSNR is below MPEG-1's: {worse}.")


def reference_path(clip, rate, channels, work):
    name = os.path.splitext(os.path.basename(clip))[0]
    return os.path.join(work, f"{name}-{rate}-{channels}.wav")


def make_reference(clip, rate, channels, work):
    sox_rate(clip, reference_path(clip, rate, channels, work), rate, channels)


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        sys.exit(f"quality.py: {failure}")
