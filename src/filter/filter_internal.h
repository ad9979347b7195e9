// Stages of the filter design: analog prototypes, band transforms, the
// bilinear transform.  Internal to the library (not exported); declared here
// so that the unit tests can feed one stage and read what it leaves.
#ifndef TREMORA_FILTER_FILTER_INTERNAL_H
#define TREMORA_FILTER_FILTER_INTERNAL_H

#include <cmath>

#include "filter/section_store.h"
#include "util/single.h"

// Complex values of the design: two floats, real part first.
struct complex_f {
  float re;
  float im;
};

constexpr int kProtoEntries = 10;

// Analog low-pass prototype with its corner at unit angular frequency.
// Entry j (from 1) is at index j-1.  Its entry count is not a member: the
// builders leave it in sos_count, where the band stage reads it.
// Kind tags: "CPZ" fills all three characters; "CP" and "SP" fill two and
// a NUL, so that they never read as "CPZ".
struct analog_proto {
  complex_f poles[kProtoEntries];
  complex_f zeros[kProtoEntries];
  char kinds[kProtoEntries][3];
  float gain;
};

// Single-precision pi and 2 pi, and (2 pi)^2 as the square of the latter.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kTwoPiSquared = 39.47842f;

// Kind tests in the one order every reader uses.
bool is_cpz(const char* kind);
bool is_cp(const char* kind);
bool is_sp(const char* kind);

// ---- prototypes (prototypes.cpp) ----
void butter_poles(analog_proto& proto, int order);
// Returns false when it wrote no entries (orders below 1 or above 20).
bool bessel_poles(analog_proto& proto, int order);
// Bessel poles computed from the reverse Bessel polynomial and scaled to
// -3 dB at unit frequency, rounded to float; fills `order - order/2` entries
// like bessel_poles but without touching sos_count or the gain.  Orders 1 to
// 20; returns false for any other order or when the roots do not converge.
bool bessel_poles_computed(complex_f* poles, char (*kinds)[3], int order);
// The ripple factor of Chebyshev type I from design's parameters.
float cheby1_ripple(float cheb_atten, float cheb_transition, int order);
void cheby1_poles(complex_f* poles, char (*kinds)[3], float& gain, int order,
                  const float& eps);
void cheby2_poles(analog_proto& proto, int order, float cheb_atten,
                  float cheb_transition);

// ---- low-pass, high-pass, bilinear (design.cpp) ----
float prewarp(float f, float interval);
void to_lowpass(const analog_proto& proto);
void to_highpass(const analog_proto& proto);
void scale_cutoff(double w);
void bilinear_map();

// ---- band-pass, band-reject (band_transforms.cpp) ----
complex_f complex_sqrt(complex_f a);
void to_bandpass(const complex_f* poles, const complex_f* zeros,
                 const char (*kinds)[3], const float& gain, const float& fl,
                 const float& fh);
// num and den point at position 1 of the coefficient arrays.
void to_bandreject(const complex_f* poles, const complex_f* zeros,
                   const char (*kinds)[3], const float& gain, const float& fl,
                   const float& fh, float* num, float* den);

#endif
