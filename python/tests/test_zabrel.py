# SPDX-License-Identifier: MIT
"""The Python package: the tool's bytes for the same samples, every array shape and dtype, pieces
of any size, threads, the statistics, keyword settings, and every refusal as zabrel.Error."""

import os
import subprocess
import sys
import threading
import time
import wave

import numpy as np
import pytest

import zabrel

TOOL = os.environ.get("ZABREL_CLI")


def music(rate, channels, seconds=0.8, seed=1):
    """Partials with a slow envelope, a noise floor and a loud burst: deterministic int16."""
    n = int(rate * seconds)
    t = np.arange(n) / rate
    rng = np.random.default_rng(seed)
    envelope = 0.5 + 0.5 * (np.arange(n) % (rate // 2)) / (rate // 2)
    left = envelope * (6000 * np.sin(2 * np.pi * 220 * t) + 2500 * np.sin(2 * np.pi * 1760 * t))
    right = envelope * (5000 * np.sin(2 * np.pi * 330 * t) + 900 * np.sin(2 * np.pi * 6400 * t))
    burst = slice(n * 2 // 5, n * 2 // 5 + 2000)
    noise = rng.uniform(-1, 1, size=(n, 2)) * 150
    noise[burst] *= 60
    both = np.stack([left, right], axis=1) + noise
    samples = np.clip(np.round(both), -32768, 32767).astype(np.int16)
    return samples[:, 0].copy() if channels == 1 else samples


def tool_bytes(tmp_path, samples, rate, options):
    """The MP3 the zabrel tool writes for the samples as a WAV file."""
    base = tmp_path / "clip"
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    with wave.open(str(base) + ".wav", "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.astype("<i2").tobytes())
    subprocess.run([TOOL, "-noinfo", *options, str(base)], check=True, stdout=subprocess.DEVNULL)
    return (tmp_path / "clip.mp3").read_bytes()


OPTION_SETS = ["", "-v", "-crc", "-b 1", "-b 14", "-l", "-ns", "-cut 20 -cuth", "-v -rio500 -ns",
               "-xing", "-xing -v", "-xing -b 5 -crc"]
FORMATS = [(44100, 2), (32000, 1), (48000, 2), (44100, 1), (16000, 2), (16000, 1)]


@pytest.mark.skipif(TOOL is None, reason="ZABREL_CLI names the tool to compare with")
@pytest.mark.parametrize("rate,channels", FORMATS)
def test_the_tools_bytes(tmp_path, rate, channels):
    samples = music(rate, channels)
    for options in OPTION_SETS:
        words = options.split()
        expected = tool_bytes(tmp_path, samples, rate, words)
        assert zabrel.encode(samples, rate, options=words) == expected, options
        # The same stream from an encoder, the tag frame written over its placeholder.
        enc = zabrel.Encoder(rate, channels, options=words, threads=2)
        stream = bytearray(enc.feed(samples) + enc.finish())
        if "-xing" in words:
            tag = enc.info_frame()
            assert stream[:len(tag)] == bytes(len(tag))
            stream[:len(tag)] = tag
        assert bytes(stream) == expected, options


@pytest.mark.skipif(TOOL is None, reason="ZABREL_CLI names the tool to compare with")
def test_resampled_as_the_tool(tmp_path):
    samples = music(20000, 2)  # resampled to 22050 Hz, or as forced
    for words in ([], ["-resample", "48000", "-v", "-xing"], ["-resample", "8000", "-xing"]):
        expected = tool_bytes(tmp_path, samples, 20000, words)
        assert zabrel.encode(samples, 20000, options=words) == expected, words
        assert zabrel.encode(samples.astype(np.float32) / 32768, 20000, options=words) == expected


def test_every_shape_and_dtype_gives_the_same_bytes():
    stereo = music(44100, 2)
    mono = stereo[:, 0].copy()
    want_stereo = zabrel.encode(stereo, 44100)
    want_mono = zabrel.encode(mono, 44100)
    assert want_stereo != want_mono
    variants = [
        (stereo.astype(np.float32) / 32768, want_stereo),
        (stereo.astype(np.float64) / 32768, want_stereo),
        (np.asfortranarray(stereo), want_stereo),                    # column-major
        (np.repeat(stereo, 2, axis=0)[::2], want_stereo),             # strided rows
        (np.stack([stereo[:, 1], stereo[:, 0]], axis=1)[:, ::-1], want_stereo),  # negative strides
        (mono.reshape(-1, 1), want_mono),                             # (n, 1) is mono
        (mono.astype(np.float32) / 32768, want_mono),
    ]
    for samples, want in variants:
        assert zabrel.encode(samples, 44100) == want, (samples.dtype, samples.shape)


def test_refused_arrays():
    stereo = music(44100, 2)
    cases = [
        (stereo.astype(np.int32), "samples must be int16, float32 or float64, not int32"),
        (stereo.astype(np.uint8), "samples must be int16, float32 or float64, not uint8"),
        (stereo.astype(np.float16), "samples must be int16, float32 or float64, not float16"),
        (stereo.astype(">i2"), "samples must be int16, float32 or float64, not >i2"),
        (stereo.reshape(-1, 2, 1), "samples must have shape (n,) or (n, channels), not 3 dimensions"),
        (np.array(5, np.int16), "samples must have shape (n,) or (n, channels), not 0 dimensions"),
        (np.zeros((10, 3), np.int16), "channels must be 1 or 2, not 3"),
        (stereo.tolist(), "samples must be a NumPy array"),
    ]
    for samples, message in cases:
        with pytest.raises(zabrel.Error) as raised:
            zabrel.encode(samples, 44100)
        assert str(raised.value) == message
    enc = zabrel.Encoder(44100, 2)
    with pytest.raises(zabrel.Error, match=r"^samples for 2 channels must have shape \(n, 2\), not \(35280,\)$"):
        enc.encode(stereo[:, 0])
    with pytest.raises(zabrel.Error, match=r"^samples for 1 channel must have shape \(n,\) or \(n, 1\), not \(35280, 2\)$"):
        zabrel.Encoder(44100, 1).feed(stereo)


@pytest.mark.parametrize("threads", [1, 3])
def test_pieces_of_any_size_and_feed(threads):
    samples = music(48000, 2)
    want = zabrel.encode(samples, 48000, options=["-v"])
    rng = np.random.default_rng(7)
    for call in ("encode", "feed"):
        enc = zabrel.Encoder(48000, 2, options=["-v"], threads=threads)
        out = b""
        at = 0
        while at < len(samples):
            n = int(rng.choice([0, 1, 2, 577, 1152, 5000]))
            out += getattr(enc, call)(samples[at:at + n])
            at += n
        out += enc.finish()
        assert out == want, call
        assert enc.threads == threads
        assert enc.frames == len(samples) // 1152 + 1


def test_encode_appends_every_frame_its_samples_complete():
    samples = music(44100, 1)
    enc = zabrel.Encoder(44100, 1, threads=4)
    first = enc.encode(samples[:11520])
    assert enc.frames > 0 and len(first) > 0
    # A frame's length follows from its header: every frame handed back is whole.
    assert len(first) == sum(frame_length(first, at) for at in frame_starts(first))


def frame_starts(data):
    at = 0
    while at < len(data):
        yield at
        at += frame_length(data, at)


def frame_length(data, at):
    assert data[at] == 0xFF and data[at + 1] & 0xE0 == 0xE0
    kbps = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320][data[at + 2] >> 4]
    rate = [44100, 48000, 32000][(data[at + 2] >> 2) & 3]
    return 144000 * kbps // rate + ((data[at + 2] >> 1) & 1)


def test_statistics_threads_and_counts():
    samples = music(32000, 2)
    enc = zabrel.Encoder(32000, 2, vbr=True, threads=2)
    enc.encode(samples)
    enc.finish()
    stats = enc.statistics
    assert sum(stats["bitrate_histogram"]) == enc.frames == 23
    table = zabrel.bitrate_table(enc.coded_rate)
    assert table == [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    assert zabrel.bitrate_table(8000)[1:] == [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128,
                                              144, 160]
    assert zabrel.bitrate_table(24000) == zabrel.bitrate_table(8000)
    assert stats["stereo_ms"] + stats["stereo_ns1"] + stats["stereo_ns2"] == enc.frames
    assert len(stats["long_sf_sum"]) == 21
    assert [len(window) for window in stats["short_sf_sum"]] == [12, 12, 12]
    assert len(stats["table_select_histogram"]) == 32
    assert enc.threads == 2 and enc.sample_rate == 32000 and enc.channels == 2
    assert enc.clipped_samples == 0
    loud = zabrel.Encoder(32000, 1)
    loud.encode(np.array([1.5, -2.0, np.nan, 0.25], np.float32))
    assert loud.clipped_samples == 3
    assert loud.coded_rate == 32000
    assert zabrel.Encoder(44100, 2, resample=48000).coded_rate == 48000
    assert zabrel.Encoder(96000, 1).coded_rate == 48000
    assert zabrel.Encoder(16000, 1).coded_rate == 16000
    assert zabrel.Encoder(20000, 2).coded_rate == 22050


def test_keyword_settings_as_the_options():
    samples = music(44100, 2, seconds=0.4)
    same = [
        ({"vbr": True, "bitrate_index": 5}, ["-v", "-b", "5"]),
        ({"mid_side": False, "pm": 1.1}, ["-ns"]),
        ({"transient": "long"}, ["-l"]),
        ({"transient": "mixed", "short_and_mixed": False}, ["-m"]),
        ({"cut": 20, "cuth": True, "crc": True}, ["-cut", "20", "-cuth", "-crc"]),
        ({"factor": 0, "xms": 0.5}, ["-factor", "0", "-xms", "0.5"]),
        ({"mask": False, "antialias": False, "copyright": True, "original": True},
         ["-nomask", "-noalias", "-c", "-o"]),
        ({"simd": False, "threads": 3}, []),
    ]
    for keywords, options in same:
        assert zabrel.encode(samples, 44100, **keywords) == zabrel.encode(samples, 44100, options=options), keywords
    # Keywords apply over the options.
    assert zabrel.encode(samples, 44100, options=["-v"], vbr=False) == zabrel.encode(samples, 44100)


def test_refusals_raise_error_with_the_librarys_message():
    samples = music(44100, 2, seconds=0.2)
    assert issubclass(zabrel.Error, ValueError)
    cases = [
        (lambda: zabrel.Encoder(5000, 2),
             "sampling rate 5000 Hz is not supported: the encoder takes 8000 to 384000 Hz"),
        (lambda: zabrel.Encoder(44100, 3), "channels must be 1 or 2, not 3"),
        (lambda: zabrel.Encoder(44100, 2, options=["-b", "99"]), "-b 99: the bit rate index is 1 to 14"),
        (lambda: zabrel.Encoder(44100, 2, options=["-bogus"]), '"-bogus" is not an encoding option'),
        (lambda: zabrel.Encoder(44100, 2, options=["-v", "-cut"]), "-cut: the value is missing"),
        (lambda: zabrel.Encoder(44100, 2, options=["-b", "x"]),
         '-b "x": cannot be read as an integer (at most 9 characters)'),
        (lambda: zabrel.Encoder(44100, 2, options=["-xms", "high"]),
         '-xms "high": cannot be read as a real number (at most 9 characters)'),
        (lambda: zabrel.Encoder(44100, 2, bitrate_index=99), "setting bitrate_index 99 out of range: 1 to 14"),
        (lambda: zabrel.Encoder(44100, 2, factor=1.5), "setting factor 1.5 out of range: 0 to 1"),
        (lambda: zabrel.Encoder(44100, 2, bogus=1), 'unknown setting "bogus"'),
        (lambda: zabrel.Encoder(44100, 2, vbr=1), "vbr must be True or False"),
        (lambda: zabrel.Encoder(44100, 2, threads=2.5), "threads must be an integer"),
        (lambda: zabrel.Encoder(44100, 2, factor="x"), "factor must be a number"),
        (lambda: zabrel.Encoder(44100, 2, transient="huge"),
         'transient must be "long", "short" or "mixed"'),
        (lambda: zabrel.encode(samples, 44100, options=["-threads", "-1"]),
         "-threads -1: the thread count is 0 (one per processor) or more"),
    ]
    for call, message in cases:
        with pytest.raises(zabrel.Error) as raised:
            call()
        assert str(raised.value) == message


def test_calls_out_of_order():
    samples = music(44100, 2, seconds=0.2)
    enc = zabrel.Encoder(44100, 2)
    with pytest.raises(zabrel.Error, match="^info_frame without xing$"):
        enc.info_frame()
    enc.encode(samples)
    enc.finish()
    for call, message in [(lambda: enc.encode(samples), "encode after finish"),
                          (lambda: enc.feed(samples), "feed after finish"),
                          (enc.finish, "finish after finish")]:
        with pytest.raises(zabrel.Error, match=f"^{message}$"):
            call()
    tagged = zabrel.Encoder(44100, 2, xing=True)
    tagged.encode(samples)
    with pytest.raises(zabrel.Error, match="^info_frame before finish$"):
        tagged.info_frame()
    tagged.finish()
    assert tagged.info_frame()[36:40] == b"Info"


def test_frames_are_coded_with_the_gil_released():
    # With a switch interval far longer than the run, the counting thread gets the interpreter
    # only while the encoder has let it go: it counts during the call only if the GIL is released.
    samples = music(44100, 2, seconds=8)
    enc = zabrel.Encoder(44100, 2, threads=1)
    count = [0]
    done = threading.Event()

    def counter():
        while not done.is_set():
            count[0] += 1
            time.sleep(0)  # lets the GIL go, so that the main thread gets it back

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    worker = threading.Thread(target=counter)
    try:
        worker.start()
        before = count[0]
        enc.encode(samples)
        during = count[0] - before
    finally:
        done.set()
        sys.setswitchinterval(old)
        worker.join()
    assert during > 0
