"""aacdec: bit-exact AAC decoding into NumPy arrays.

The same samples on every machine, from the project's fixed-point decoder
(AAC LC; the AAC LC core of HE-AAC streams), for MP4/M4A, ADTS, ADIF and
LOAS/LATM input:

    data, rate = aacdec.read("song.m4a")            # (frames, channels) int16
    meta = aacdec.info("song.m4a")                   # what --info --json says
    with aacdec.Decoder() as dec:                    # streaming
        dec.feed(chunk)
        for frame in dec:
            frame.pcm, frame.sample_rate, frame.status

Decoding runs in the native library without the interpreter lock, so
threads decode independent files in parallel.
"""
from ._decode import DTYPES, NATIVE_DTYPES, Decoder, Source, info, read
from ._model import (AacdecError, ChannelLayout, DamageError, DecodeError, Event, FormatChangeError, Frame, Info,
                     InputError, Stats, layout_name, speakers, status_text)

__version__ = "1.0.0"

__all__ = ["read", "info", "Decoder", "Frame", "ChannelLayout", "Event", "Stats", "Info", "AacdecError",
           "InputError", "DecodeError", "DamageError", "FormatChangeError", "DTYPES", "NATIVE_DTYPES", "Source",
           "layout_name", "speakers", "status_text"]
