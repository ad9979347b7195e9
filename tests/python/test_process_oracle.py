#!/usr/bin/python3
"""The processing steps of the R package against independent references.

seis_decimate: the anti-alias sections that R reports are evaluated by
scipy.signal.sosfreqz (the pass band up to the stated corner, the stop band
from the new Nyquist frequency on) and compared with the filter that
scipy.signal.decimate uses by default; the decimated samples are recomputed
with scipy.signal.sosfilt forward and backward from rest.
seis_detrend: the residuals against exact rational arithmetic.

Needs the built package in R_LIBS (ctest sets it).
"""

import os
import tempfile
import unittest
from fractions import Fraction

import numpy as np
import scipy.signal

from r_session import doubles, run_r

FACTORS = (2, 3, 5, 10, 25)
DT = 0.01


class Decimate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        tmp = cls.tmp.name
        run_r("""
n <- 20000
set.seed(11)
x <- seis_trace(300 + cumsum(rnorm(n)) + 40 * sin(2 * pi * 3 * (seq_len(n) - 1) * %r),
                dt = %r, start = "2026-11-03 00:00:00")
writeBin(x$data, file.path(out, "input.bin"))
for (q in c(%s)) {
  p <- tremora:::decimation_design(q, x$dt)
  sos <- filter_sections(p$band, p$proto, high = p$high, order = p$order, dt = x$dt,
                         atten = p$atten, transition = p$transition, precision = "double")
  writeBin(as.vector(t(sos)), file.path(out, sprintf("sos_%%d.bin", q)))
  d <- seis_decimate(x, q)
  writeBin(c(p$high, d$dt, as.numeric(d$start) - as.numeric(x$start)),
           file.path(out, sprintf("meta_%%d.bin", q)))
  writeBin(d$data, file.path(out, sprintf("out_%%d.bin", q)))
  writeLines(d$processing, file.path(out, sprintf("line_%%d.txt", q)))
}
""" % (DT, DT, ", ".join(str(q) for q in FACTORS)), tmp)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def load(self, q):
        tmp = self.tmp.name
        sos = doubles(os.path.join(tmp, "sos_%d.bin" % q)).reshape(-1, 6)
        corner, dt, shift = doubles(os.path.join(tmp, "meta_%d.bin" % q))
        return sos, corner, dt, shift

    def test_response_against_the_stated_corner_and_the_new_nyquist_frequency(self):
        for q in FACTORS:
            sos, corner, _, _ = self.load(q)
            nyquist = 1.0 / (2.0 * q * DT)
            self.assertAlmostEqual(corner, 0.8 * nyquist, places=12)
            with open(os.path.join(self.tmp.name, "line_%d.txt" % q)) as f:
                line = f.read()
            self.assertIn("low-pass %s Hz" % format(corner, "g"), line)
            passband = np.linspace(0.0, corner, 2000)
            stopband = np.linspace(nyquist, 1.0 / (2.0 * DT), 4000)
            for band, check in ((passband, "pass"), (stopband, "stop")):
                _, h = scipy.signal.sosfreqz(sos, worN=band, fs=1.0 / DT)
                db = 20.0 * np.log10(np.abs(h) ** 2)   # forward and backward
                if check == "pass":
                    self.assertLess(np.max(np.abs(db)), 0.03, "factor %d" % q)
                else:
                    self.assertLess(np.max(db), -80.0, "factor %d" % q)
            # scipy.signal.decimate's own default: order 8 Chebyshev I,
            # 0.05 dB ripple, corner at 0.8 of the new Nyquist frequency,
            # forward and backward.  Ours is flatter below the corner and
            # takes more out at the new Nyquist frequency.
            theirs = scipy.signal.cheby1(8, 0.05, 0.8 / q, output="sos")
            _, ours_pass = scipy.signal.sosfreqz(sos, worN=passband, fs=1.0 / DT)
            _, theirs_pass = scipy.signal.sosfreqz(theirs, worN=passband, fs=1.0 / DT)
            self.assertLess(np.max(np.abs(np.log(np.abs(ours_pass)))),
                            np.max(np.abs(np.log(np.abs(theirs_pass)))))
            _, ours_n = scipy.signal.sosfreqz(sos, worN=[nyquist], fs=1.0 / DT)
            _, theirs_n = scipy.signal.sosfreqz(theirs, worN=[nyquist], fs=1.0 / DT)
            self.assertLess(abs(ours_n[0]), abs(theirs_n[0]))

    def test_samples_are_every_factorth_of_the_zero_phase_filtered_trace(self):
        x = doubles(os.path.join(self.tmp.name, "input.bin"))
        for q in FACTORS:
            sos, _, dt, shift = self.load(q)
            self.assertAlmostEqual(dt, q * DT, places=15)
            self.assertEqual(shift, 0.0)
            mean = np.mean(x)
            # Forward, then backward, each from rest; the mean put back
            # through the filter's gain at 0 Hz.
            y = scipy.signal.sosfilt(sos, x - mean)
            y = scipy.signal.sosfilt(sos, y[::-1])[::-1]
            _, h0 = scipy.signal.sosfreqz(sos, worN=[0.0], fs=1.0 / DT)
            want = y[::q] + mean * abs(h0[0]) ** 2
            got = doubles(os.path.join(self.tmp.name, "out_%d.bin" % q))
            self.assertEqual(len(got), len(want))
            np.testing.assert_allclose(got, want, rtol=0, atol=1e-9 * np.max(np.abs(want)),
                                       err_msg="factor %d" % q)


class Detrend(unittest.TestCase):
    def test_residuals_against_exact_arithmetic(self):
        with tempfile.TemporaryDirectory() as tmp:
            run_r("""
set.seed(3)
for (k in 1:3) {
  n <- c(2001, 3000, 12)[k]
  y <- c(1e9, -2e5, 7)[k] + c(0.37, -3, 1e-3)[k] * seq_len(n) + rnorm(n) * c(5, 0.01, 1)[k]
  if (k == 2) y[c(1, 500:800, 3000)] <- NA
  writeBin(y, file.path(out, sprintf("y_%d.bin", k)))
  writeBin(seis_detrend(seis_trace(y, dt = 0.01, start = "2026-01-01"))$data,
           file.path(out, sprintf("r_%d.bin", k)))
}
""", tmp)
            for k in (1, 2, 3):
                y = doubles(os.path.join(tmp, "y_%d.bin" % k))
                r = doubles(os.path.join(tmp, "r_%d.bin" % k))
                keep = [i for i in range(len(y)) if not np.isnan(y[i])]
                ys = {i: Fraction(float(y[i])) for i in keep}
                tbar = Fraction(sum(keep), len(keep))
                ybar = sum(ys.values()) / len(keep)
                sxy = sum((i - tbar) * (ys[i] - ybar) for i in keep)
                sxx = sum((i - tbar) ** 2 for i in keep)
                slope = sxy / sxx
                exact = np.full(len(y), np.nan)
                for i in keep:
                    exact[i] = float(ys[i] - ybar - slope * (i - tbar))
                self.assertTrue(np.array_equal(np.isnan(r), np.isnan(exact)))
                # Within a few units in the last place of the samples.
                ulp = np.spacing(np.nanmax(np.abs(y)))
                self.assertLess(np.nanmax(np.abs(r - exact)), 4 * ulp, "case %d" % k)


if __name__ == "__main__":
    unittest.main()
