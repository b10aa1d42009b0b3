# SPDX-License-Identifier: MIT
"""ZABREL: an MPEG-1 Layer III (MP3) encoder, the same bytes as the zabrel tool.

    import numpy, zabrel
    mp3 = zabrel.encode(samples, 44100, options=["-v"])  # int16 or float32, (n,) or (n, 2)

    enc = zabrel.Encoder(44100, 2, vbr=True, threads=4)  # options and/or settings by name
    data = enc.feed(piece) + enc.feed(next_piece) + enc.finish()

Samples are NumPy arrays of int16, float32 or float64 (full scale +-1.0), shaped (n,) for mono
or (n, channels). Every refusal raises zabrel.Error (a ValueError) with the library's message.
"""

from ._zabrel import DELAY_SAMPLES, MAX_THREADS, Encoder, Error, bitrate_table, encode, version

for _name in ("Encoder", "Error", "bitrate_table", "encode", "version"):
    globals()[_name].__module__ = __name__  # shown as zabrel.Error, not zabrel._zabrel.Error

__version__ = version()
__all__ = ["DELAY_SAMPLES", "MAX_THREADS", "Encoder", "Error", "bitrate_table", "encode",
           "version"]
