"""Binary SAC and single-trace SEG-Y files for our own fixtures: the example
files (tools/make_extdata.py) and the fuzz seed corpus (fuzz/make_corpus.py).

Both writers start from a header of defaults (SAC: every field undefined;
SEG-Y: every byte zero) and set only the fields they are given.
"""

import struct

SAC_UNDEFINED_F, SAC_UNDEFINED_I = -12345.0, -12345
SAC_HEADER_BYTES, SEGY_HEADER_BYTES = 632, 240


def text_field(s, width):
    """s (str or bytes) padded with blanks, cut to width."""
    if isinstance(s, str):
        s = s.encode("ascii")
    return s.ljust(width, b" ")[:width]


def sac_bytes(samples, floats=(), ints=(), texts=(), endian="<"):
    """A SAC file: floats and ints map a field's index (0-69, 0-39) to its
    value, texts a byte offset in the text block to (text, width); the
    samples follow as 32-bit floats, as many as given (NPTS is one of ints)."""
    fhdr = [SAC_UNDEFINED_F] * 70
    nhdr = [SAC_UNDEFINED_I] * 40
    for index, value in dict(floats).items():
        fhdr[index] = value
    for index, value in dict(ints).items():
        nhdr[index] = value
    khdr = bytearray(b"-12345  " * 24)
    for offset, (text, width) in dict(texts).items():
        khdr[offset:offset + width] = text_field(text, width)
    header = struct.pack(endian + "70f", *fhdr) + struct.pack(endian + "40i", *nhdr) + bytes(khdr)
    assert len(header) == SAC_HEADER_BYTES
    return header + struct.pack(endian + "%df" % len(samples), *samples)


def segy_bytes(samples, sample_format, fields=(), texts=()):
    """A little-endian SEG-Y trace: fields are (byte offset, struct format,
    values...), texts (byte offset, text, width); sample_format 0 writes the
    samples as 16-bit counts, any other value as 32-bit ones."""
    h = bytearray(SEGY_HEADER_BYTES)
    for offset, fmt, *values in fields:
        struct.pack_into("<" + fmt, h, offset, *values)
    for offset, text, width in texts:
        h[offset:offset + width] = text_field(text, width)
    struct.pack_into("<h", h, 204, sample_format)
    code = "h" if sample_format == 0 else "i"
    return bytes(h) + struct.pack("<%d%s" % (len(samples), code), *samples)
