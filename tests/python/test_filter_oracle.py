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

The double-precision design (tremora_design_sos_double) is compared at the
low corners where single precision gives out (high-pass Bessel order 8 at
0.005 Hz, high-pass Butterworth order 8 at 0.002 Hz, low-pass Chebyshev I
order 4 at 0.01 Hz, all at 100 samples/s) and a table around them, to
1e-6 dB wherever the reference lies within 60 dB of its peak, and to 1e-7 of
the peak below that.  The responses are evaluated in long double: near
z = 1 a low corner's denominator cancels to about 1e-8, so that evaluating
it in double alone costs 1e-6 dB.  Moving the reference's double
coefficients by half a unit in the last place moves its response by 5e-8
to 9e-6 dB at these corners; where that exceeds 1e-6 dB (neighbours of the
table with still lower corners) it is the bound.  Those three designs are refused in single
precision (TREMORA_ERR_UNSTABLE) and their double impulse responses decay.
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
UNSTABLE = 31


class SosSingle(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int), ("num", ctypes.c_float * (3 * CAPACITY)),
                ("den", ctypes.c_float * (3 * CAPACITY))]


class SosDouble(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int), ("num", ctypes.c_double * (3 * CAPACITY)),
                ("den", ctypes.c_double * (3 * CAPACITY))]


LIB.tremora_design_sos.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p] + \
    [ctypes.c_float] * 5 + [ctypes.POINTER(SosSingle)]
LIB.tremora_design_sos.restype = ctypes.c_int
LIB.tremora_design_sos_double.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p] + \
    [ctypes.c_double] * 5 + [ctypes.POINTER(SosDouble)]
LIB.tremora_design_sos_double.restype = ctypes.c_int
LIB.tremora_apply_sos_double.argtypes = [ctypes.POINTER(SosDouble),
                                         np.ctypeslib.ndpointer(np.float64, flags="C_CONTIGUOUS"),
                                         ctypes.c_int, ctypes.c_int]
LIB.tremora_apply_sos_double.restype = None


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


def double_design(order, band, proto, atten, transition, low, high, interval):
    out = SosDouble()
    status = LIB.tremora_design_sos_double(order, band.encode(), proto.encode(), atten, transition,
                                           low, high, interval, ctypes.byref(out))
    sos = np.array([list(out.num[3 * k:3 * k + 3]) + list(out.den[3 * k:3 * k + 3])
                    for k in range(out.count)], dtype=float)
    return status, out, sos


def single_status(order, band, proto, atten, transition, low, high, interval):
    out = SosSingle()
    out.count = 5
    status = LIB.tremora_design_sos(order, band.encode(), proto.encode(), atten, transition, low,
                                    high, interval, ctypes.byref(out))
    return status, out.count


# The low corners of the three cases, at 100 samples/s.
LOW_CORNER_CASES = [(8, "HP", "BE", 0.005, 10.0), (8, "HP", "BU", 0.002, 10.0), (4, "LP", "C1", 1.0, 0.01)]


def low_corner_table():
    """The three cases and their neighbours: other orders, corners, and the band designs."""
    for order, band, proto, low, high in LOW_CORNER_CASES:
        corner = low if band == "HP" else high
        for o in sorted({max(1, order - 2), order, order + 2}):
            for factor in (0.5, 1.0, 2.0):
                c = corner * factor
                if band == "HP":
                    yield (o, "HP", proto, 30.0, 0.3, c, 10.0, 0.01)
                    yield (o, "BP", proto, 30.0, 0.3, c, 1.0, 0.01)
                else:
                    yield (o, "LP", proto, 30.0, 0.3, 1.0, c, 0.01)
                    yield (o, "BR", proto, 30.0, 0.3, c, 2 * c, 0.01)


def magnitude_long(sos, freqs, fs):
    """|H| of the sections in long double: near z = 1 the denominators of low
    corners cancel to about 1e-8, which double evaluation cannot resolve to
    1e-6 dB."""
    w = 2.0 * np.pi * np.asarray(freqs, dtype=np.longdouble) / np.longdouble(fs)
    c, s = np.cos(w), np.sin(w)
    c2, s2 = np.cos(2 * w), np.sin(2 * w)
    h = np.ones_like(w)
    for row in np.asarray(sos, dtype=np.longdouble):
        b0, b1, b2, a0, a1, a2 = row
        num = (b0 + b1 * c + b2 * c2) ** 2 + (b1 * s + b2 * s2) ** 2
        den = (a0 + a1 * c + a2 * c2) ** 2 + (a1 * s + a2 * s2) ** 2
        h = h * np.sqrt(num / den)
    return h


def double_mismatch(params):
    status, _, sos = double_design(*params)
    if status != 0:
        return "double design refused with status %d" % status
    order, band, interval = params[0], params[1], params[7]
    corner = params[5] if band in ("HP", "BP", "BR") else params[6]
    freqs = np.geomspace(corner / 50.0, 0.499 / interval, 3000)
    ref_sos = reference(*params)
    ours = magnitude_long(sos, freqs, 1.0 / interval)
    ref = magnitude_long(ref_sos, freqs, 1.0 / interval)
    peak = np.max(ref)
    strong = ref >= 1e-3 * peak
    db = float(np.max(np.abs(20.0 * np.log10(ours[strong] / ref[strong]))))
    # Where the reference's own double coefficients, each moved by half a
    # unit in the last place, move its response by more than 1e-6 dB (a band
    # pass with its low corner at 1e-3 Hz), that is the bound.
    rng = np.random.default_rng(1)
    rounding = 0.0
    for _ in range(4):
        moved = ref_sos * (1.0 + rng.choice([-1.0, 1.0], ref_sos.shape) * 2.0 ** -53)
        m = magnitude_long(moved, freqs, 1.0 / interval)
        rounding = max(rounding, float(np.max(np.abs(20.0 * np.log10(m[strong] / ref[strong])))))
    if db > max(1e-6, rounding):
        return "%.3g dB within 60 dB of the peak (rounding moves it %.3g dB)" % (db, rounding)
    weak = float(np.max(np.abs(ours[~strong] - ref[~strong])) / peak) if np.any(~strong) else 0.0
    if not weak <= 1e-7:
        return "%.3g of the peak more than 60 dB below it" % weak
    return None


class DoubleDesignAgainstScipy(unittest.TestCase):
    def test_low_corners_within_a_millionth_of_a_decibel(self):
        # The three cases themselves, held to 1e-6 dB whatever the rounding.
        for order, band, proto, low, high in LOW_CORNER_CASES:
            params = (order, band, proto, 30.0, 0.3, low, high, 0.01)
            status, _, sos = double_design(*params)
            self.assertEqual(status, 0)
            corner = low if band == "HP" else high
            freqs = np.geomspace(corner / 50.0, 49.9, 3000)
            ours = magnitude_long(sos, freqs, 100.0)
            ref = magnitude_long(reference(*params), freqs, 100.0)
            strong = ref >= 1e-3 * np.max(ref)
            self.assertLess(float(np.max(np.abs(20.0 * np.log10(ours[strong] / ref[strong])))), 1e-6,
                            params)
        table = list(low_corner_table())
        self.assertGreater(len(table), 40)
        failures = ["%r: %s" % (p, why) for p in table for why in [double_mismatch(p)] if why]
        self.assertEqual(failures, [], "\n".join(failures[:20]))

    def test_refused_in_single_precision_stable_in_double(self):
        for order, band, proto, low, high in LOW_CORNER_CASES:
            params = (order, band, proto, 30.0, 0.3, low, high, 0.01)
            with self.subTest(params=params):
                self.assertEqual(single_status(*params), (UNSTABLE, 0))
                status, out, sos = double_design(*params)
                self.assertEqual(status, 0)
                for row in sos:
                    self.assertLess(np.max(np.abs(np.roots(row[3:]))), 1.0)
                # The impulse response decays: its last tenth is a millionth of its peak.
                h = np.zeros(2_000_000)
                h[0] = 1.0
                LIB.tremora_apply_sos_double(ctypes.byref(out), h, len(h), 0)
                self.assertTrue(np.all(np.isfinite(h)))
                peak = np.max(np.abs(h))
                self.assertLess(np.max(np.abs(h[-len(h) // 10:])), 1e-6 * peak)


if __name__ == "__main__":
    unittest.main()
