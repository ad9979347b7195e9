// Analog low-pass prototypes with the corner at unit angular frequency.
// Each builder leaves its entry count in the prototype for the band stage.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "filter/filter_internal.h"

namespace {

void set_kind(char* kind, const char* tag) {
  // Two-letter tags get a NUL third character, so they never read as "CPZ".
  kind[0] = tag[0];
  kind[1] = tag[1];
  kind[2] = tag[2] == 'Z' ? 'Z' : '\0';
}

// Bessel poles scaled to -3 dB at unit frequency, orders 1 to 8: pairs from
// the least damped to the most damped, the real pole of odd orders last.
struct BesselRow {
  int entries;
  float re[4];
  float im[4];
};
const BesselRow kBesselTable[8] = {
    {1, {-1.0f}, {0.0f}},
    {1, {-1.1016012f}, {0.6360098f}},
    {2, {-1.047409f, -1.3226758f}, {0.9992645f, 0.0f}},
    {2, {-0.9952088f, -1.370068f}, {1.2571058f, 0.4102497f}},
    {3, {-0.9576766f, -1.3808774f, -1.502316f}, {1.4711244f, 0.7179096f, 0.0f}},
    {3, {-0.9306565f, -1.3818581f, -1.5714904f}, {1.6618633f, 0.9714719f, 0.3208964f}},
    {4, {-0.9098678f, -1.3789032f, -1.6120389f, -1.6843683f},
     {1.8364514f, 1.1915667f, 0.5892445f, 0.0f}},
    {4, {-0.892871f, -1.3738431f, -1.6369417f, -1.7574108f},
     {1.9983286f, 1.3883585f, 0.8227968f, 0.2728679f}},
};

using cld = std::complex<long double>;

// Value and derivative of the monic polynomial c[0] + c[1] x + ... + x^n.
void horner(const long double* c, int n, cld x, cld& p, cld& dp) {
  p = 1.0L;
  dp = 0.0L;
  for (int k = n - 1; k >= 0; --k) {
    dp = dp * x + p;
    p = p * x + c[k];
  }
}

// log |H(j w)|^2 of the all-pole filter with the given poles, normalised to
// 1 at zero frequency.
long double log_power(const cld* roots, int n, long double w) {
  long double s = 0.0L;
  for (int k = 0; k < n; ++k) {
    const long double re = roots[k].real(), im = roots[k].imag();
    const long double d = re * re + (w - im) * (w - im);
    s += std::log((re * re + im * im) / d);
  }
  return s;
}

}  // namespace

bool is_cpz(const char* kind) { return std::memcmp(kind, "CPZ", 3) == 0; }
bool is_cp(const char* kind) { return kind[0] == 'C' && kind[1] == 'P'; }
bool is_sp(const char* kind) { return kind[0] == 'S' && kind[1] == 'P'; }

template <typename T>
void butter_poles(analog_proto_of<T>& proto, int order) {
  const int n = order, half = n / 2;
  int& count = proto.entries;
  count = 0;
  if (n > 2 * half) {
    proto.poles[0] = {T(-1), T(0)};
    set_kind(proto.kinds[0], "SP");
    count = 1;
  }
  for (int i = 1; i <= half && count < kProtoEntries; ++i) {
    const double theta =
        static_cast<double>(design_constants<T>::pi) * ((2.0 * i - 1.0) / (2.0 * n) + 0.5);
    count = count + 1;
    proto.poles[count - 1] = {round_to<T>(std::cos(theta)), round_to<T>(std::sin(theta))};
    set_kind(proto.kinds[count - 1], "CP");
  }
  proto.gain = T(1);
}

template <typename T>
bool bessel_poles_computed(complex_of<T>* poles, char (*kinds)[3], int order) {
  const int n = order;
  if (n < 1 || n > 2 * kProtoEntries) return false;

  // Reverse Bessel polynomial, coefficient k = (2n-k)! / (2^(n-k) k! (n-k)!);
  // the leading one is 1.  a(k-1) = a(k) k (2n-k+1) / (2 (n-k+1)).
  long double a[2 * kProtoEntries + 1];
  a[n] = 1.0L;
  for (int k = n; k >= 1; --k)
    a[k - 1] = a[k] * k * (2.0L * n - k + 1) / (2.0L * (n - k + 1));
  // Substituting s = c x with c = a0^(1/n) gives roots near the unit circle,
  // which the simultaneous iteration below handles best.
  const long double c = std::pow(a[0], 1.0L / n);
  long double m[2 * kProtoEntries + 1];
  for (int k = 0; k <= n; ++k) m[k] = a[k] / std::pow(c, static_cast<long double>(n - k));

  // Aberth iteration on all roots at once.  Rounding in the polynomial's
  // values stops the steps at about 1e-10 for order 20 (1e-14 up to order
  // 13), far below the single-precision step the poles are rounded to; a few
  // iterations past 1e-9 reach that floor, as the convergence is cubic.
  cld z[2 * kProtoEntries];
  for (int k = 0; k < n; ++k)
    z[k] = std::polar(1.0L, 6.283185307179586476925L * (k + 0.25L) / n);
  long double largest = 0.0L;
  int settled = 0;  // iterations since the steps fell below 1e-9
  for (int iter = 0; iter < 300 && settled < 4; ++iter) {
    largest = 0.0L;
    for (int k = 0; k < n; ++k) {
      cld p, dp;
      horner(m, n, z[k], p, dp);
      if (p == cld(0.0L)) continue;
      const cld ratio = p / dp;
      cld sum = 0.0L;
      for (int j = 0; j < n; ++j)
        if (j != k) sum += 1.0L / (z[k] - z[j]);
      const cld step = ratio / (1.0L - ratio * sum);
      z[k] -= step;
      largest = std::max(largest, std::abs(step));
    }
    if (largest < 1e-17L) break;
    if (largest < 1e-9L) ++settled;
  }
  if (!(largest < 1e-8L)) return false;
  for (int k = 0; k < n; ++k) z[k] *= c;

  // Scale to -3 dB at unit frequency: the magnitude of a Bessel filter falls
  // monotonically, so bisection on log |H|^2 = -log 2 finds the frequency.
  const long double target = -std::log(2.0L);
  long double lo = 0.0L, hi = 1.0L;
  while (log_power(z, n, hi) > target) hi *= 2.0L;
  for (int iter = 0; iter < 200; ++iter) {
    const long double mid = 0.5L * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    if (log_power(z, n, mid) > target) lo = mid;
    else hi = mid;
  }
  const long double wc = 0.5L * (lo + hi);

  // The upper half-plane member of each pair, from the least damped (largest
  // imaginary part relative to the modulus) to the most damped; the real
  // pole of odd orders last.
  cld upper[kProtoEntries];
  int pairs = 0;
  int real_index = -1;
  if (n % 2 == 1) {
    real_index = 0;
    for (int k = 1; k < n; ++k)
      if (std::fabs(z[k].imag()) < std::fabs(z[real_index].imag())) real_index = k;
  }
  for (int k = 0; k < n; ++k)
    if (k != real_index && z[k].imag() > 0.0L) upper[pairs++] = z[k] / wc;
  if (pairs != n / 2) return false;
  for (int i = 1; i < pairs; ++i)
    for (int j = i; j > 0; --j) {
      const long double dj = -upper[j].real() / std::abs(upper[j]);
      const long double dp = -upper[j - 1].real() / std::abs(upper[j - 1]);
      if (dj < dp) std::swap(upper[j], upper[j - 1]);
    }
  for (int i = 0; i < pairs; ++i) {
    poles[i] = {round_to<T>(static_cast<double>(upper[i].real())),
                round_to<T>(static_cast<double>(upper[i].imag()))};
    set_kind(kinds[i], "CP");
  }
  if (real_index >= 0) {
    poles[pairs] = {round_to<T>(static_cast<double>(z[real_index].real() / wc)), T(0)};
    set_kind(kinds[pairs], "SP");
  }
  return true;
}

template <typename T>
bool bessel_poles(analog_proto_of<T>& proto, int order) {
  const int n = order;
  bool filled = true;
  // The table holds single-precision values: a double design computes
  // every order, since the table's rounding alone moves its magnitude.
  if (n >= 1 && n <= 8 && sizeof(T) == sizeof(float)) {
    const BesselRow& row = kBesselTable[n - 1];
    for (int j = 0; j < row.entries; ++j) {
      proto.poles[j] = {T(row.re[j]), T(row.im[j])};
      set_kind(proto.kinds[j], row.im[j] == 0.0f ? "SP" : "CP");
    }
  } else if (n >= 1) {
    // No table row: the same poles, computed.
    filled = bessel_poles_computed<T>(proto.poles, proto.kinds, n);
  } else {
    filled = false;
  }
  proto.gain = T(1);
  proto.entries = n - n / 2;
  return filled;
}

template <typename T>
T cheby1_ripple(T cheb_atten, T cheb_transition, int order) {
  const double wr = 1.0 + static_cast<double>(cheb_transition);
  const T sum = round_to<T>(wr + std::sqrt(wr * wr - 1.0));
  const double p = round_to<T>(std::pow(static_cast<double>(sum), order));
  const double atten = cheb_atten;
  // (P^2 + 1) / (2P) is the Chebyshev polynomial of degree n at wr, so the
  // magnitude at wr comes out as 1/cheb_atten.
  return round_to<T>(std::sqrt(atten * atten - 1.0) / ((p * p + 1.0) / (2.0 * p)));
}

template <typename T>
void cheby1_poles(analog_proto_of<T>& proto, int order, const T& eps) {
  complex_of<T>* poles = proto.poles;
  char(*kinds)[3] = proto.kinds;
  int& count = proto.entries;
  const int n = order, half = n / 2;
  const double e = eps;
  const T t = round_to<T>((std::sqrt(e * e + 1.0) + 1.0) / e);
  const T u = round_to<T>(std::log(static_cast<double>(t)) / n);
  const double g = round_to<T>(std::exp(static_cast<double>(u)));
  count = 0;
  const double sh = round_to<T>((g - 1.0 / g) / 2.0);
  const double ch = (g + 1.0 / g) / 2.0;
  for (int i = 1; i <= half && i <= kProtoEntries; ++i) {
    const double theta = (2.0 * i - 1.0) * static_cast<double>(design_constants<T>::pi) / (2.0 * n);
    poles[i - 1] = {round_to<T>(-sh * std::sin(theta)), round_to<T>(ch * std::cos(theta))};
    set_kind(kinds[i - 1], "CP");
    count = count + 1;
  }
  if (n > 2 * half) {
    if (half < kProtoEntries) {
      poles[half] = {round_to<T>(-sh), T(0)};
      set_kind(kinds[half], "SP");
      count = count + 1;
    }
    proto.gain = T(1);
  } else {
    proto.gain = round_to<T>(1.0 / std::sqrt(e * e + 1.0));
  }
}

template <typename T>
void cheby2_poles(analog_proto_of<T>& proto, int order, T cheb_atten, T cheb_transition) {
  const int n = order, half = n / 2;
  int& count = proto.entries;
  const double wr = 1.0 + static_cast<double>(cheb_transition);
  const double atten = cheb_atten;
  const T sum = round_to<T>(atten + std::sqrt(atten * atten - 1.0));
  const T quotient = round_to<T>(std::log(static_cast<double>(sum)) / n);
  const double g = round_to<T>(std::exp(static_cast<double>(quotient)));
  count = 0;
  const double sh = (g - 1.0 / g) / 2.0;
  const double ch = (g + 1.0 / g) / 2.0;
  for (int i = 1; i <= half && i <= kProtoEntries; ++i) {
    const double theta = (2.0 * i - 1.0) * static_cast<double>(design_constants<T>::pi) / (2.0 * n);
    const double alpha = round_to<T>(-sh * std::sin(theta));
    const double beta = round_to<T>(ch * std::cos(theta));
    const double m = alpha * alpha + beta * beta;
    // wr / (alpha + j beta): the type I pole inverted and moved to the stop edge.
    proto.poles[i - 1] = {round_to<T>(wr * alpha / m), round_to<T>(-wr * beta / m)};
    proto.zeros[i - 1] = {T(0), round_to<T>(wr / std::cos(theta))};
    set_kind(proto.kinds[i - 1], "CPZ");
    count = count + 1;
  }
  if (n > 2 * half && half < kProtoEntries) {
    proto.poles[half] = {round_to<T>(-wr / static_cast<double>(round_to<T>(sh))), T(0)};
    set_kind(proto.kinds[half], "SP");
    count = count + 1;
  }
  proto.gain = T(1);
}

#define TREMORA_PROTOTYPES_FOR(T)                                                      \
  template void butter_poles<T>(analog_proto_of<T>&, int);                             \
  template bool bessel_poles<T>(analog_proto_of<T>&, int);                             \
  template bool bessel_poles_computed<T>(complex_of<T>*, char (*)[3], int);            \
  template T cheby1_ripple<T>(T, T, int);                                              \
  template void cheby1_poles<T>(analog_proto_of<T>&, int, const T&);                   \
  template void cheby2_poles<T>(analog_proto_of<T>&, int, T, T);
TREMORA_PROTOTYPES_FOR(float)
TREMORA_PROTOTYPES_FOR(double)
