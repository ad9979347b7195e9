#!/usr/bin/python3
"""Event detection of the R package against numpy and scipy.

seis_sta_lta: the recursive form as two scipy.signal.lfilter passes over
the squared samples, the classic, delayed and Z forms from running means
that numpy sums window by window; a day-long case whose loud start would
leave a plain running sum far from the quiet windows after it.
seis_xcorr against scipy.signal.correlate, seis_match against the
correlation coefficient numpy computes for each window.

Needs the built package in R_LIBS (ctest sets it).
"""

import os
import tempfile
import unittest

import numpy as np
import scipy.signal
from numpy.lib.stride_tricks import sliding_window_view

from r_session import doubles, run_r

NSTA, NLTA = 50, 500


def running_mean(q, w):
    """out[i] = mean(q[i-w+1 .. i]) for i >= w - 1, NaN before."""
    out = np.full(len(q), np.nan)
    out[w - 1:] = sliding_window_view(q, w).sum(axis=1) / w
    return out


def ratio(s, l):
    return np.where(l > 0, s / np.where(l > 0, l, 1), 0.0)


class StaLta(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        run_r("""
set.seed(5)
n <- 20000
d <- rnorm(n) * c(rep(1, 8000), rep(12, 1500), rep(1, n - 9500)) + 3
x <- seis_trace(d, dt = 0.01, start = "2026-11-03 00:00:00")
writeBin(d, file.path(out, "x.bin"))
for (m in c("recursive", "classic", "delayed", "z_detect"))
  writeBin(seis_sta_lta(x, %r, %r, method = m)$data, file.path(out, paste0(m, ".bin")))
# Loud first minute, then quiet: 3 million samples at 100 Hz.
q <- c(rnorm(6000) * 1e6, rnorm(3e6 - 6000) * 1e-3)
writeBin(q, file.path(out, "q.bin"))
y <- seis_trace(q, dt = 0.01, start = "2026-11-03 00:00:00")
writeBin(seis_sta_lta(y, %r, %r, method = "classic")$data, file.path(out, "q_classic.bin"))
""" % (NSTA * 0.01, NLTA * 0.01, NSTA * 0.01, NLTA * 0.01), cls.tmp.name)
        cls.x = doubles(os.path.join(cls.tmp.name, "x.bin"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def got(self, name):
        return doubles(os.path.join(self.tmp.name, name + ".bin"))

    def check(self, got, want, first):
        np.testing.assert_array_equal(got[:first], 0.0)
        np.testing.assert_allclose(got[first:], want[first:], rtol=1e-9, atol=1e-12)

    def test_recursive_is_two_first_order_filters(self):
        q = self.x ** 2
        cs, cl = 1.0 / NSTA, 1.0 / NLTA
        sta = scipy.signal.lfilter([cs], [1, -(1 - cs)], q)
        lta = scipy.signal.lfilter([cl], [1, -(1 - cl)], q)
        self.check(self.got("recursive"), ratio(sta, lta), NLTA - 1)

    def test_classic_first_full_window_at_nlta(self):
        q = self.x ** 2
        want = ratio(running_mean(q, NSTA), running_mean(q, NLTA))
        got = self.got("classic")
        self.check(got, want, NLTA - 1)
        self.assertNotEqual(got[NLTA - 1], 0.0)

    def test_delayed_long_window_before_the_short_one(self):
        q = self.x ** 2
        lta = np.full(len(q), np.nan)
        lta[NSTA:] = running_mean(q, NLTA)[:-NSTA]
        self.check(self.got("delayed"), ratio(running_mean(q, NSTA), lta), NSTA + NLTA - 1)

    def test_z_detect_is_the_z_statistic_of_the_sta(self):
        s = running_mean(self.x ** 2, NSTA)
        first = NSTA + NLTA - 2
        win = sliding_window_view(s[NSTA - 1:], NLTA)
        want = np.zeros(len(s))
        want[first:] = (s[first:] - win.mean(axis=1)) / win.std(axis=1)
        got = self.got("z_detect")
        np.testing.assert_array_equal(got[:first], 0.0)
        np.testing.assert_allclose(got[first:], want[first:], rtol=1e-7, atol=1e-9)

    def test_quiet_windows_after_a_loud_start_keep_their_energy(self):
        q = doubles(os.path.join(self.tmp.name, "q.bin"))
        got = self.got("q_classic")
        # Windows wholly in the quiet part, summed window by window.
        tail = slice(len(q) - 400000, len(q))
        e = q[tail] ** 2
        want = ratio(running_mean(e, NSTA), running_mean(e, NLTA))
        np.testing.assert_allclose(got[tail][NLTA:], want[NLTA:], rtol=1e-9)


class Correlation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        run_r("""
set.seed(9)
a <- rnorm(3001); b <- rnorm(1999) + 1
ta <- seis_trace(a, 0.01, "2026-01-01"); tb <- seis_trace(b, 0.01, "2026-01-01")
writeBin(a, file.path(out, "a.bin")); writeBin(b, file.path(out, "b.bin"))
writeBin(seis_xcorr(ta, tb, max_lag = 0.4)$value, file.path(out, "cc.bin"))
writeBin(seis_xcorr(ta, tb, max_lag = 0.4, normalize = FALSE)$value, file.path(out, "raw.bin"))
writeBin(seis_xcorr(tb, ta, max_lag = 0.6)$value, file.path(out, "ba.bin"))
x <- 5000 + cumsum(rnorm(20011)) / 10 + rnorm(20011)
t <- rnorm(211)
writeBin(x, file.path(out, "x.bin")); writeBin(t, file.path(out, "t.bin"))
writeBin(seis_match(seis_trace(x, 0.01, "2026-01-01"), seis_trace(t, 0.01, "2026-01-01"), 0.9)$cc$data,
         file.path(out, "m.bin"))
""", cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def got(self, name):
        return doubles(os.path.join(self.tmp.name, name + ".bin"))

    def test_xcorr_against_scipy_correlate(self):
        a, b = self.got("a"), self.got("b")
        full = scipy.signal.correlate(a, b, mode="full", method="direct")
        zero = len(b) - 1  # index of lag 0
        raw = full[zero - 40:zero + 41]
        np.testing.assert_allclose(self.got("raw"), raw, rtol=1e-9, atol=1e-9)
        norm = raw / np.sqrt(np.sum(a * a) * np.sum(b * b))
        np.testing.assert_allclose(self.got("cc"), norm, rtol=1e-9, atol=1e-12)
        full_ba = scipy.signal.correlate(b, a, mode="full", method="direct")
        zero = len(a) - 1
        want = full_ba[zero - 60:zero + 61] / np.sqrt(np.sum(a * a) * np.sum(b * b))
        np.testing.assert_allclose(self.got("ba"), want, rtol=1e-9, atol=1e-12)

    def test_match_is_the_correlation_coefficient_of_each_window(self):
        x, t = self.got("x"), self.got("t")
        w = sliding_window_view(x, len(t))
        wc = w - w.mean(axis=1, keepdims=True)
        tc = t - t.mean()
        want = wc @ tc / np.sqrt((wc * wc).sum(axis=1) * (tc @ tc))
        np.testing.assert_allclose(self.got("m"), want, rtol=1e-7, atol=1e-9)


if __name__ == "__main__":
    unittest.main()
