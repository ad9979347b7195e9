// Band-pass (s -> (s^2 + w0^2)/(B s)) and band-reject (s -> B s/(s^2 + w0^2))
// transforms of the analog prototype into analog sections of the store.
#include <cmath>

#include "filter/filter_internal.h"

namespace {

struct Quadratic {
  float c[3];  // coefficients of s^0, s^1, s^2
};

struct BandFrame {
  float w0_squared;  // square of the centre angular frequency
  float bandwidth;   // angular bandwidth B
};

BandFrame band_frame(float fl, float fh) {
  // 39.47842 and 6.2831855 are (2 pi)^2 and 2 pi in single precision: the
  // warped corners come in cycles and go back to angular units here.
  BandFrame frame;
  frame.w0_squared = f32(static_cast<double>(kTwoPiSquared) * fl * fh);
  frame.bandwidth = f32((static_cast<double>(fh) - fl) * kTwoPi);
  return frame;
}

// The two roots q+ and q- of s^2 - b s + w0^2 = 0, as the quadratics
// (|q|^2, -2 Re q, 1) of (s - q)(s - conj q), q+ first.
void pair_split(double b_re, double b_im, float w0_squared, Quadratic out[2]) {
  const complex_f delta = {f32(b_re * b_re - b_im * b_im - 4.0 * w0_squared),
                           f32(2.0 * b_re * b_im)};
  const complex_f r = complex_sqrt(delta);
  const double q_re[2] = {(b_re + r.re) / 2.0, (b_re - r.re) / 2.0};
  const double q_im[2] = {(b_im + r.im) / 2.0, (b_im - r.im) / 2.0};
  for (int i = 0; i < 2; ++i) {
    out[i].c[0] = f32(q_re[i] * q_re[i] + q_im[i] * q_im[i]);
    out[i].c[1] = f32(-2.0 * q_re[i]);
    out[i].c[2] = 1.0f;
  }
}

void put(float* num, float* den, int k, const float (&c)[3], const float (&d)[3]) {
  for (int i = 0; i < 3; ++i) {
    num[3 * (k - 1) + i] = c[i];
    den[3 * (k - 1) + i] = d[i];
  }
}

// The pair split of b = B v (band-pass) and of b = B / v, the complex
// quotient of the real bandwidth by v (band-reject).
void split_times(float bw, complex_f v, float w0_squared, Quadratic out[2]) {
  pair_split(static_cast<double>(bw) * v.re, static_cast<double>(bw) * v.im, w0_squared, out);
}
void split_over(float bw, complex_f v, float w0_squared, Quadratic out[2]) {
  const double vv = static_cast<double>(v.re) * v.re + static_cast<double>(v.im) * v.im;
  pair_split(static_cast<double>(bw) * v.re / vv, -(static_cast<double>(bw) * v.im) / vv,
             w0_squared, out);
}

// The two sections of a pole pair at k and k + 1, the plus root first:
// numerators from the zero pair's split (zq), or the band type's fixed
// numerator for both when the entry has no zeros (zq null).
void put_pair(float* num, float* den, int k, const Quadratic* zq, const float (&fixed)[3],
              const Quadratic q[2]) {
  put(num, den, k, zq ? zq[0].c : fixed, q[0].c);
  put(num, den, k + 1, zq ? zq[1].c : fixed, q[1].c);
}

int entry_count() { return sos_count < kProtoEntries ? sos_count : kProtoEntries; }

}  // namespace

complex_f complex_sqrt(complex_f a) {
  const float x = a.re, y = a.im;
  if (x == 0.0f && y == 0.0f) return {0.0f, 0.0f};
  // Scaling by the larger part keeps the squares in range.
  const double ax = std::fabs(x), ay = std::fabs(y);
  double w;
  if (ax >= ay) {
    const double t = ay / ax;
    w = std::sqrt(ax) * std::sqrt(0.5 * (1.0 + std::sqrt(1.0 + t * t)));
  } else {
    const double t = ax / ay;
    w = std::sqrt(ay) * std::sqrt(0.5 * (t + std::sqrt(1.0 + t * t)));
  }
  const float wf = f32(w);
  if (x >= 0.0f) return {wf, f32(y / (2.0 * wf))};
  // -0 counts as non-negative here, which gives (-4, -0) the root (-0, 2).
  const float v = y >= 0.0f ? wf : -wf;
  return {f32(y / (2.0 * v)), v};
}

void to_bandpass(const complex_f* poles, const complex_f* zeros,
                 const char (*kinds)[3], const float& gain, const float& fl,
                 const float& fh) {
  const BandFrame frame = band_frame(fl, fh);
  const float w0_sq = frame.w0_squared, bw = frame.bandwidth;
  const float w0 = f32(std::sqrt(static_cast<double>(w0_sq)));
  float* num = &sos_num[1];
  float* den = &sos_den[1];

  const int n = entry_count();
  sos_count = 0;
  const float band_numerator[3] = {0.0f, bw, 0.0f};
  for (int i = 0; i < n; ++i) {
    const complex_f p = poles[i];
    Quadratic q[2];
    if (is_cpz(kinds[i]) || is_cp(kinds[i])) {
      split_times(bw, p, w0_sq, q);
      Quadratic zq[2];
      const bool with_zeros = is_cpz(kinds[i]);
      if (with_zeros) split_times(bw, zeros[i], w0_sq, zq);
      put_pair(num, den, sos_count + 1, with_zeros ? zq : nullptr, band_numerator, q);
      sos_count += 2;
    } else if (is_sp(kinds[i])) {
      const float d[3] = {w0_sq, f32(-static_cast<double>(bw) * p.re), 1.0f};
      put(num, den, sos_count + 1, band_numerator, d);
      sos_count += 1;
    }
  }

  // Unit gain times the prototype's at the band centre s = j w0.
  double h_re = 1.0, h_im = 0.0;
  for (int k = 1; k <= sos_count; ++k) {
    const float* c = &num[3 * (k - 1)];
    const float* d = &den[3 * (k - 1)];
    const double n_re = c[0] - static_cast<double>(c[2]) * w0 * w0;
    const double n_im = static_cast<double>(c[1]) * w0;
    const double d_re = d[0] - static_cast<double>(d[2]) * w0 * w0;
    const double d_im = static_cast<double>(d[1]) * w0;
    const double dd = d_re * d_re + d_im * d_im;
    const double r_re = (n_re * d_re + n_im * d_im) / dd;
    const double r_im = (n_im * d_re - n_re * d_im) / dd;
    const double re = h_re * r_re - h_im * r_im;
    h_im = h_re * r_im + h_im * r_re;
    h_re = re;
  }
  const double factor = gain / std::sqrt(h_re * h_re + h_im * h_im);
  if (sos_count >= 1)
    for (int i = 0; i < 3; ++i) num[i] = f32(num[i] * factor);
}

void to_bandreject(const complex_f* poles, const complex_f* zeros,
                   const char (*kinds)[3], const float& gain, const float& fl,
                   const float& fh, float* num, float* den) {
  const BandFrame frame = band_frame(fl, fh);
  const float w0_sq = frame.w0_squared, bw = frame.bandwidth;

  const int n = entry_count();
  sos_count = 0;
  const float notch_numerator[3] = {w0_sq, 0.0f, 1.0f};
  for (int i = 0; i < n; ++i) {
    const complex_f p = poles[i];
    Quadratic q[2];
    if (is_cpz(kinds[i]) || is_cp(kinds[i])) {
      split_over(bw, p, w0_sq, q);
      Quadratic zq[2];
      const bool with_zeros = is_cpz(kinds[i]);
      if (with_zeros) split_over(bw, zeros[i], w0_sq, zq);
      put_pair(num, den, sos_count + 1, with_zeros ? zq : nullptr, notch_numerator, q);
      sos_count += 2;
    } else if (is_sp(kinds[i])) {
      // Not monic: the s^2 coefficient is -Re p.
      const float d[3] = {f32(-static_cast<double>(w0_sq) * p.re), bw, -p.re};
      put(num, den, sos_count + 1, notch_numerator, d);
      sos_count += 1;
    }
  }

  // The prototype's gain at zero frequency.
  double m = 1.0;
  for (int k = 1; k <= sos_count; ++k)
    m = m * num[3 * (k - 1)] / den[3 * (k - 1)];
  if (m < 0.0) m = -m;
  const double factor = gain / m;
  if (sos_count >= 1)
    for (int i = 0; i < 3; ++i) num[i] = f32(num[i] * factor);
}
