// Band-pass (s -> (s^2 + w0^2)/(B s)) and band-reject (s -> B s/(s^2 + w0^2))
// transforms of the analog prototype into analog sections of a cascade.
#include <cmath>

#include "filter/filter_internal.h"

namespace {

template <typename T>
struct quadratic {
  T c[3];  // coefficients of s^0, s^1, s^2
};

template <typename T>
struct band_frame {
  T w0_squared;  // square of the centre angular frequency
  T bandwidth;   // angular bandwidth B
};

template <typename T>
band_frame<T> make_band_frame(T fl, T fh) {
  // (2 pi)^2 and 2 pi of the design's precision: the warped corners come in
  // cycles and go back to angular units here.
  band_frame<T> frame;
  frame.w0_squared = round_to<T>(static_cast<double>(design_constants<T>::two_pi_squared) * fl * fh);
  frame.bandwidth = round_to<T>((static_cast<double>(fh) - fl) * design_constants<T>::two_pi);
  return frame;
}

// The two roots q+ and q- of s^2 - b s + w0^2 = 0, as the quadratics
// (|q|^2, -2 Re q, 1) of (s - q)(s - conj q), q+ first.
template <typename T>
void pair_split(double b_re, double b_im, T w0_squared, quadratic<T> out[2]) {
  const complex_of<T> delta = {round_to<T>(b_re * b_re - b_im * b_im - 4.0 * w0_squared),
                               round_to<T>(2.0 * b_re * b_im)};
  const complex_of<T> r = complex_sqrt<T>(delta);
  const double q_re[2] = {(b_re + r.re) / 2.0, (b_re - r.re) / 2.0};
  const double q_im[2] = {(b_im + r.im) / 2.0, (b_im - r.im) / 2.0};
  for (int i = 0; i < 2; ++i) {
    out[i].c[0] = round_to<T>(q_re[i] * q_re[i] + q_im[i] * q_im[i]);
    out[i].c[1] = round_to<T>(-2.0 * q_re[i]);
    out[i].c[2] = T(1);
  }
}

template <typename T>
void put(T* num, T* den, int k, const T (&c)[3], const T (&d)[3]) {
  for (int i = 0; i < 3; ++i) {
    num[3 * (k - 1) + i] = c[i];
    den[3 * (k - 1) + i] = d[i];
  }
}

// The pair split of b = B v (band-pass) and of b = B / v, the complex
// quotient of the real bandwidth by v (band-reject).
template <typename T>
void split_times(T bw, complex_of<T> v, T w0_squared, quadratic<T> out[2]) {
  pair_split<T>(static_cast<double>(bw) * v.re, static_cast<double>(bw) * v.im, w0_squared, out);
}
template <typename T>
void split_over(T bw, complex_of<T> v, T w0_squared, quadratic<T> out[2]) {
  const double vv = static_cast<double>(v.re) * v.re + static_cast<double>(v.im) * v.im;
  pair_split<T>(static_cast<double>(bw) * v.re / vv, -(static_cast<double>(bw) * v.im) / vv,
                w0_squared, out);
}

// The two sections of a pole pair at k and k + 1, the plus root first:
// numerators from the zero pair's split (zq), or the band type's fixed
// numerator for both when the entry has no zeros (zq null).
template <typename T>
void put_pair(T* num, T* den, int k, const quadratic<T>* zq, const T (&fixed)[3],
              const quadratic<T> q[2]) {
  put(num, den, k, zq ? zq[0].c : fixed, q[0].c);
  put(num, den, k + 1, zq ? zq[1].c : fixed, q[1].c);
}

int entry_count(int entries) { return entries < kProtoEntries ? entries : kProtoEntries; }

}  // namespace

template <typename T>
complex_of<T> complex_sqrt(complex_of<T> a) {
  const T x = a.re, y = a.im;
  if (x == T(0) && y == T(0)) return {T(0), T(0)};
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
  const T wf = round_to<T>(w);
  if (x >= T(0)) return {wf, round_to<T>(y / (2.0 * wf))};
  // -0 counts as non-negative here, which gives (-4, -0) the root (-0, 2).
  const T v = y >= T(0) ? wf : -wf;
  return {round_to<T>(y / (2.0 * v)), v};
}

template <typename T>
void to_bandpass(const analog_proto_of<T>& proto, const T& fl, const T& fh, cascade_t<T>& out) {
  const complex_of<T>* poles = proto.poles;
  const complex_of<T>* zeros = proto.zeros;
  const char(*kinds)[3] = proto.kinds;
  const T gain = proto.gain;
  const band_frame<T> frame = make_band_frame<T>(fl, fh);
  const T w0_sq = frame.w0_squared, bw = frame.bandwidth;
  const T w0 = round_to<T>(std::sqrt(static_cast<double>(w0_sq)));
  T* num = out.num;
  T* den = out.den;
  int& sections = out.count;

  const int n = entry_count(proto.entries);
  sections = 0;
  const T band_numerator[3] = {T(0), bw, T(0)};
  for (int i = 0; i < n; ++i) {
    const complex_of<T> p = poles[i];
    quadratic<T> q[2];
    if (is_cpz(kinds[i]) || is_cp(kinds[i])) {
      split_times<T>(bw, p, w0_sq, q);
      quadratic<T> zq[2];
      const bool with_zeros = is_cpz(kinds[i]);
      if (with_zeros) split_times<T>(bw, zeros[i], w0_sq, zq);
      put_pair<T>(num, den, sections + 1, with_zeros ? zq : nullptr, band_numerator, q);
      sections += 2;
    } else if (is_sp(kinds[i])) {
      const T d[3] = {w0_sq, round_to<T>(-static_cast<double>(bw) * p.re), T(1)};
      put<T>(num, den, sections + 1, band_numerator, d);
      sections += 1;
    }
  }

  // Unit gain times the prototype's at the band centre s = j w0.
  double h_re = 1.0, h_im = 0.0;
  for (int k = 1; k <= sections; ++k) {
    const T* c = &num[3 * (k - 1)];
    const T* d = &den[3 * (k - 1)];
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
  if (sections >= 1)
    for (int i = 0; i < 3; ++i) num[i] = round_to<T>(num[i] * factor);
}

template <typename T>
void to_bandreject(const analog_proto_of<T>& proto, const T& fl, const T& fh, cascade_t<T>& out) {
  const complex_of<T>* poles = proto.poles;
  const complex_of<T>* zeros = proto.zeros;
  const char(*kinds)[3] = proto.kinds;
  const T gain = proto.gain;
  const band_frame<T> frame = make_band_frame<T>(fl, fh);
  const T w0_sq = frame.w0_squared, bw = frame.bandwidth;
  T* num = out.num;
  T* den = out.den;
  int& sections = out.count;

  const int n = entry_count(proto.entries);
  sections = 0;
  const T notch_numerator[3] = {w0_sq, T(0), T(1)};
  for (int i = 0; i < n; ++i) {
    const complex_of<T> p = poles[i];
    quadratic<T> q[2];
    if (is_cpz(kinds[i]) || is_cp(kinds[i])) {
      split_over<T>(bw, p, w0_sq, q);
      quadratic<T> zq[2];
      const bool with_zeros = is_cpz(kinds[i]);
      if (with_zeros) split_over<T>(bw, zeros[i], w0_sq, zq);
      put_pair<T>(num, den, sections + 1, with_zeros ? zq : nullptr, notch_numerator, q);
      sections += 2;
    } else if (is_sp(kinds[i])) {
      // Not monic: the s^2 coefficient is -Re p.
      const T d[3] = {round_to<T>(-static_cast<double>(w0_sq) * p.re), bw, -p.re};
      put<T>(num, den, sections + 1, notch_numerator, d);
      sections += 1;
    }
  }

  // The prototype's gain at zero frequency.
  double m = 1.0;
  for (int k = 1; k <= sections; ++k)
    m = m * num[3 * (k - 1)] / den[3 * (k - 1)];
  if (m < 0.0) m = -m;
  const double factor = gain / m;
  if (sections >= 1)
    for (int i = 0; i < 3; ++i) num[i] = round_to<T>(num[i] * factor);
}

#define TREMORA_BANDS_FOR(T)                                                                 \
  template complex_of<T> complex_sqrt<T>(complex_of<T>);                                     \
  template void to_bandpass<T>(const analog_proto_of<T>&, const T&, const T&, cascade_t<T>&); \
  template void to_bandreject<T>(const analog_proto_of<T>&, const T&, const T&, cascade_t<T>&);
TREMORA_BANDS_FOR(float)
TREMORA_BANDS_FOR(double)
