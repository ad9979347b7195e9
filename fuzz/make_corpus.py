#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/*); the files are
committed.  Run: /usr/bin/python3 fuzz/make_corpus.py fuzz/corpus"""
import math
import os
import struct
import sys


def sac(n, data_n=None, endian="<", delta=0.01, station=b"ABC", comp=b"HHZ"):
    f = [-12345.0] * 70
    f[0] = delta          # DELTA
    f[3] = 1.0            # SCALE
    f[5] = 0.0            # B
    f[6] = (n - 1) * delta  # E
    i = [-12345] * 40
    i[0:6] = [2021, 45, 10, 20, 30, 500]  # NZYEAR .. NZMSEC
    i[6] = 6              # NVHDR
    i[9] = n              # NPTS
    k = bytearray(b"-12345  " * 24)
    k[0:8] = station.ljust(8)
    k[160:168] = comp.ljust(8)
    head = struct.pack(endian + "70f", *f) + struct.pack(endian + "40i", *i) + bytes(k)
    data_n = n if data_n is None else data_n
    samples = [math.sin(0.3 * j) * 100.0 for j in range(data_n)]
    return head + struct.pack(endian + "%df" % data_n, *samples)


def segy(n, fmt, data_n=None, nsamp16_only=False, gain=2, scale=0.5):
    h = bytearray(240)
    struct.pack_into("<h", h, 114, n if nsamp16_only else 0)
    struct.pack_into("<h", h, 116, 1)            # dt16_us < 2: use dt32_us
    struct.pack_into("<h", h, 120, gain)
    struct.pack_into("<5h", h, 156, 2021, 45, 6, 30, 7)
    h[180:186] = b"STA01 "
    h[194:198] = b"HHZ\0"
    struct.pack_into("<i", h, 200, 10000)
    struct.pack_into("<h", h, 204, fmt)
    struct.pack_into("<h", h, 206, 250)
    struct.pack_into("<f", h, 220, scale)
    struct.pack_into("<i", h, 228, 0 if nsamp16_only else n)
    data_n = n if data_n is None else data_n
    vals = [int(1000 * math.sin(0.5 * j)) for j in range(data_n)]
    code = "h" if fmt == 0 else "i"
    return bytes(h) + struct.pack("<%d%s" % (data_n, code), *vals)


def raw(v):
    return b"\xff" + struct.pack("<f", v)


def filt(order, band, proto, interval, atten, trans, low, high, zero_phase=0, n=16):
    # The layout that fuzz_filter.cpp reads: mode, order, two codes, five
    # parameters, the series.
    bands = ["BP", "BR", "LP", "HP"]
    protos = ["BU", "BE", "C1", "C2"]
    mode = (2 if zero_phase else 0)
    out = bytes([mode, order & 0xFF, bands.index(band), protos.index(proto)])
    out += raw(interval) + raw(atten) + raw(trans) + raw(low) + raw(high)
    series = [1.0 if j == 0 else 0.0 for j in range(n)]
    return out + struct.pack("<%df" % n, *series)


def main(root):
    files = {
        "sac/good.sac": sac(10),
        "sac/swapped.sac": sac(10, endian=">"),
        "sac/truncated.sac": sac(8, data_n=3),
        "sac/empty.sac": sac(0),
        "sac/long-names.sac": sac(4, station=b"ABCDEFGH", comp=b" HZ"),
        "segy/i16.sgy": segy(8, 0),
        "segy/i32.sgy": segy(8, 1),
        "segy/truncated.sgy": segy(8, 1, data_n=5),
        "segy/nsamp16.sgy": segy(6, 0, nsamp16_only=True, gain=0, scale=0.0),
        "filter/bu-lp.bin": filt(4, "LP", "BU", 0.01, 0.0, 0.0, 0.0, 10.0),
        "filter/be-hp.bin": filt(5, "HP", "BE", 0.01, 0.0, 0.0, 2.0, 0.0, zero_phase=1),
        "filter/c1-bp.bin": filt(3, "BP", "C1", 1.0, 30.0, 0.3, 0.1, 0.4),
        "filter/c2-br.bin": filt(4, "BR", "C2", 1.0, 30.0, 0.3, 0.1, 0.4, zero_phase=1),
        "filter/bu-bp-20.bin": filt(20, "BP", "BU", 0.004, 0.0, 0.0, 1.0, 20.0),
    }
    for name, blob in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus"))
