#!/usr/bin/python3
"""Magnitude responses of the designed sections against scipy.signal.

For a table of designs (every prototype and band type, orders 1 to 8 and
some up to 20, several corners and sampling intervals) the sections that
design() leaves in the store, read back with get_sections(), must have the
magnitude response of scipy.signal's design of the same filter.

scipy's digital designs with fs = 1/interval pre-warp the corners with
tan(pi f interval) and apply the bilinear transform, as the library does.
The parameters map as follows:
  BU  butter;  BE  bessel(norm='mag'), -3 dB at the corner;
  C1  cheby1 with rp = 10 log10(1 + eps^2), eps from cheb_atten,
      cheb_transition and the order by the Chebyshev ripple relation;
  C2  the prototype stops at (1 + cheb_transition) times the corner with
      1/cheb_atten: cheby2 with rs = 20 log10(cheb_atten) and that stop
      edge (in warped frequency: above the corner for LP, below it for HP,
      since the high-pass takes the prototype at corner/s).  For BP and BR
      the stop edges follow from the band transform of the scaled
      prototype, so those are built from scipy's own cheb2ap through
      lp2lp_zpk, lp2bp_zpk or lp2bs_zpk and bilinear_zpk.

Tolerance: the coefficients are single precision, each rounded by up to
2^-24 relative, and so are several steps of the design.  How much that
moves the response depends on the design (poles near the unit circle make
it sensitive), so each design gets its own bound: the reference's sections
rounded to single precision show how far mere coefficient rounding moves
this response, and ours may differ from the reference by at most 16 times
that, or 5e-5 of the peak (-86 dB), whichever is larger.  Ours measure
below 8 times that rounding effect where they exceed the floor; a
misplaced pole, a wrong gain or a wrong band edge is off by orders of
magnitude more.  The differences are taken relative to the peak of the
reference response, which stays meaningful at the exact zeros of the
response, so the whole grid from 0 to the Nyquist frequency (ends
excluded) is compared.

scipy derives its ripple factor as sqrt(10^(rp/10) - 1), which cancels for
tiny ripples: Chebyshev type I designs whose eps is below 1e-3 (a pass-band
ripple under 5e-6 dB, so that scipy's eps would be off by more than 1e-10
relative) are therefore left out of the comparison.
"""
import ctypes
import math
import os
import subprocess
import sys
import unittest

import numpy as np
from scipy import signal

CAPACITY = 40
FLOOR = 5e-5           # relative to the peak of the reference response
ROUNDING_FACTOR = 16.0  # times the effect of rounding the reference to float


def load_library():
    path = os.environ.get("TREMORA_LIB")
    if not path:
        root = os.environ.get("TREMORA_ROOT", os.getcwd())
        path = os.path.join(root, "build", "libtremora.so")
    try:
        return ctypes.CDLL(path)
    except OSError:
        # The R entry points in the library refer to R's API; outside R,
        # libR has to be loaded first for the dynamic linker to resolve them.
        r_home = subprocess.check_output(["R", "RHOME"], text=True).strip()
        ctypes.CDLL(os.path.join(r_home, "lib", "libR.so"), mode=ctypes.RTLD_GLOBAL)
        return ctypes.CDLL(path)


LIB = load_library()
LIB.design.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p] + [ctypes.c_float] * 5
LIB.design.restype = ctypes.c_int
LIB.get_sections.argtypes = [ctypes.POINTER(ctypes.c_float)] * 2 + [ctypes.c_int]
LIB.get_sections.restype = ctypes.c_int


def f32(x):
    return float(np.float32(x))


def our_sections(order, band, proto, atten, transition, low, high, interval):
    status = LIB.design(order, band.encode(), proto.encode(), atten, transition, low, high,
                        interval)
    num = (ctypes.c_float * (3 * CAPACITY))()
    den = (ctypes.c_float * (3 * CAPACITY))()
    count = LIB.get_sections(num, den, CAPACITY)
    sos = np.array([list(num[3 * k:3 * k + 3]) + list(den[3 * k:3 * k + 3])
                    for k in range(count)], dtype=float)
    return status, sos


def ripple_eps(atten, transition, order):
    wr = 1.0 + transition
    p = (wr + math.sqrt(wr * wr - 1.0)) ** order
    return math.sqrt(atten * atten - 1.0) / ((p * p + 1.0) / (2.0 * p))


def reference(order, band, proto, atten, transition, low, high, interval):
    fs = 1.0 / interval
    btype = {"LP": "lowpass", "HP": "highpass", "BP": "bandpass", "BR": "bandstop"}[band]
    wn = {"LP": high, "HP": low}.get(band, [low, high])
    if proto == "BU":
        return signal.butter(order, wn, btype, fs=fs, output="sos")
    if proto == "BE":
        return signal.bessel(order, wn, btype, fs=fs, output="sos", norm="mag")
    if proto == "C1":
        rp = 10.0 * math.log10(1.0 + ripple_eps(atten, transition, order) ** 2)
        return signal.cheby1(order, rp, wn, btype, fs=fs, output="sos")
    rs = 20.0 * math.log10(atten)
    wr = 1.0 + transition

    def warp(f):
        return math.tan(math.pi * f * interval)

    def unwarp(w):
        return math.atan(w) / (math.pi * interval)

    if band == "LP":
        return signal.cheby2(order, rs, unwarp(wr * warp(high)), btype, fs=fs, output="sos")
    if band == "HP":
        return signal.cheby2(order, rs, unwarp(warp(low) / wr), btype, fs=fs, output="sos")
    # Band transforms with w0^2 = wl wh and B = wh - wl in warped units, applied
    # to the prototype whose stop edge is at wr; bilinear s = (1 - 1/z)/(1 + 1/z).
    z, p, k = signal.cheb2ap(order, rs)
    z, p, k = signal.lp2lp_zpk(z, p, k, wo=wr)
    wl, wh = warp(low), warp(high)
    transform = signal.lp2bp_zpk if band == "BP" else signal.lp2bs_zpk
    z, p, k = transform(z, p, k, wo=math.sqrt(wl * wh), bw=wh - wl)
    z, p, k = signal.bilinear_zpk(z, p, k, fs=0.5)
    return signal.zpk2sos(z, p, k)


# (interval, low_corner, high_corner): fs 100, 20, 1 and 1000 with bands that
# range from narrow and low to wide and near the Nyquist frequency.
CORNERS = [(0.01, 2.0, 10.0), (0.05, 0.5, 4.0), (1.0, 0.05, 0.3), (0.001, 20.0, 300.0),
           (0.01, 10.0, 40.0)]
CHEBYSHEV = [(30.0, 0.3), (10.0, 0.5), (100.0, 0.1), (10.0, 0.05)]
ORDERS = list(range(1, 9)) + [10, 13, 16, 20]


def designs():
    for proto in ("BU", "BE", "C1", "C2"):
        chebs = CHEBYSHEV if proto in ("C1", "C2") else [(30.0, 0.3)]
        for band in ("LP", "HP", "BP", "BR"):
            for order in ORDERS:
                for i, (interval, low, high) in enumerate(CORNERS):
                    atten, transition = chebs[(order + i) % len(chebs)]
                    yield (order, band, proto, f32(atten), f32(transition), f32(low),
                           f32(high), f32(interval))


def compared(params):
    order, _, proto, atten, transition = params[:5]
    return proto != "C1" or ripple_eps(atten, transition, order) >= 1e-3


def mismatch(params):
    """None when our design agrees with the reference, else what differs."""
    status, sos = our_sections(*params)
    if status != 0:
        return "design refused with status %d" % status
    order, band = params[0], params[1]
    expected = order if band in ("BP", "BR") else (order + 1) // 2
    if len(sos) != expected:
        return "%d sections, expected %d" % (len(sos), expected)
    if not np.all(sos[:, 3] == 1.0) or not np.all(np.isfinite(sos)):
        return "a0 not 1 or a coefficient not finite"
    interval = params[7]
    freqs = np.linspace(0.0, 0.5 / interval, 4001)[1:-1]
    ref_sos = reference(*params)

    def magnitude(s):
        return np.abs(signal.sosfreqz(s, worN=freqs, fs=1.0 / interval)[1])

    ref = magnitude(ref_sos)
    peak = np.max(ref)
    error = np.max(np.abs(magnitude(sos) - ref)) / peak
    rounding = np.max(np.abs(magnitude(ref_sos.astype(np.float32).astype(float)) - ref)) / peak
    bound = max(FLOOR, ROUNDING_FACTOR * rounding)
    if error > bound:
        return "error %.3g re peak exceeds %.3g" % (error, bound)
    return None


class DesignAgainstScipy(unittest.TestCase):
    def test_magnitude_responses(self):
        table = [p for p in designs() if compared(p)]
        self.assertGreater(len(table), 900)
        failures = []
        for params in table:
            why = mismatch(params)
            if why:
                failures.append("%r: %s" % (params, why))
        self.assertEqual(failures, [], "\n".join(failures[:20]))


if __name__ == "__main__":
    unittest.main()
