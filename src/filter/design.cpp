// The design driver: prototype, band stage with pre-warped corners, bilinear
// transform, into the process-wide section store.
#include <cmath>

#include "filter/filter_internal.h"
#include "tremora.h"

namespace {

// The normalised sampling interval of the pre-warping and of the bilinear
// transform.
constexpr float kT = 2.0f;

// Codes are compared on their first two characters; a shorter code (or
// NULL) matches nothing, and nothing past a terminator is read.
bool code_is(const char* code, const char* name) {
  return code && code[0] == name[0] && code[1] == name[1];
}

enum Prototype { kButterworth, kBessel, kCheby1, kCheby2, kNoPrototype };
enum Band { kBandPass, kBandReject, kLowPass, kHighPass, kNoBand };

Prototype which_prototype(const char* code) {
  if (code_is(code, "BU")) return kButterworth;
  if (code_is(code, "BE")) return kBessel;
  if (code_is(code, "C1")) return kCheby1;
  if (code_is(code, "C2")) return kCheby2;
  return kNoPrototype;
}

Band which_band(const char* code) {
  if (code_is(code, "BP")) return kBandPass;
  if (code_is(code, "BR")) return kBandReject;
  if (code_is(code, "LP")) return kLowPass;
  if (code_is(code, "HP")) return kHighPass;
  return kNoBand;
}

// A corner must lie strictly between 0 and the Nyquist frequency, and so
// must its warped value: the single-precision pi is slightly above pi, so a
// corner a hair below the Nyquist frequency can still warp past the pole of
// the tangent.
bool corner_ok(float f, float interval, float& warped) {
  const double nyquist = 1.0 / (2.0 * static_cast<double>(interval));
  if (!(f > 0.0f) || !(static_cast<double>(f) < nyquist)) return false;
  warped = prewarp(f, interval);
  return warped > 0.0f && std::isfinite(warped);
}

bool sections_finite() {
  for (int i = 1; i <= 3 * sos_count; ++i)
    if (!std::isfinite(sos_num[i]) || !std::isfinite(sos_den[i])) return false;
  return true;
}

int section_limit(int count) {
  return count < TREMORA_SOS_CAPACITY ? count : TREMORA_SOS_CAPACITY;
}

void write_section(int k, double b0, double b1, double b2, double a0, double a1,
                   double a2) {
  sos_num[3 * k - 2] = f32(b0);
  sos_num[3 * k - 1] = f32(b1);
  sos_num[3 * k] = f32(b2);
  sos_den[3 * k - 2] = f32(a0);
  sos_den[3 * k - 1] = f32(a1);
  sos_den[3 * k] = f32(a2);
}

// One section per entry, for the low-pass (s) or the high-pass (1/s).
void to_low_or_high(const analog_proto& proto, bool high) {
  const int n = sos_count < kProtoEntries ? sos_count : kProtoEntries;
  for (int j = 1; j <= n; ++j) {
    const complex_f p = proto.poles[j - 1], z = proto.zeros[j - 1];
    const char* kind = proto.kinds[j - 1];
    const double pp = static_cast<double>(p.re) * p.re + static_cast<double>(p.im) * p.im;
    const double zz = static_cast<double>(z.re) * z.re + static_cast<double>(z.im) * z.im;
    if (is_cpz(kind)) {
      const double g = pp / zz;
      if (high) write_section(j, g, -2.0 * g * z.re, g * zz, 1.0, -2.0 * p.re, pp);
      else write_section(j, g * zz, -2.0 * g * z.re, g, pp, -2.0 * p.re, 1.0);
    } else if (is_cp(kind)) {
      if (high) write_section(j, 0.0, 0.0, pp, 1.0, -2.0 * p.re, pp);
      else write_section(j, pp, 0.0, 0.0, pp, -2.0 * p.re, 1.0);
    } else if (is_sp(kind)) {
      if (high) write_section(j, 0.0, -p.re, 0.0, 1.0, -p.re, 0.0);
      else write_section(j, -p.re, 0.0, 0.0, -p.re, 1.0, 0.0);
    } else {
      // The builders write no other kind; a unit section keeps the count.
      write_section(j, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
    }
  }
}

}  // namespace

float prewarp(float f, float interval) {
  const double f_half = static_cast<double>(f) * interval * 0.5;
  const double theta = static_cast<double>(kTwoPi) * f_half * kT * 0.5;
  const float q = f32(2.0 * std::tan(theta) / kT);
  return f32(q / static_cast<double>(kTwoPi));
}

void to_lowpass(const analog_proto& proto) { to_low_or_high(proto, false); }

void to_highpass(const analog_proto& proto) { to_low_or_high(proto, true); }

void scale_cutoff(double w) {
  const double w2 = w * w;
  const int n = section_limit(sos_count);
  for (int k = 1; k <= n; ++k) {
    sos_num[3 * k - 1] = f32(sos_num[3 * k - 1] / w);
    sos_num[3 * k] = f32(sos_num[3 * k] / w2);
    sos_den[3 * k - 1] = f32(sos_den[3 * k - 1] / w);
    sos_den[3 * k] = f32(sos_den[3 * k] / w2);
  }
}

void bilinear_map() {
  const int n = section_limit(sos_count);
  for (int k = 1; k <= n; ++k) {
    const double b0 = sos_num[3 * k - 2], b1 = sos_num[3 * k - 1], b2 = sos_num[3 * k];
    const double a0 = sos_den[3 * k - 2], a1 = sos_den[3 * k - 1], a2 = sos_den[3 * k];
    const double d = a0 + a1 + a2;
    write_section(k, (b0 + b1 + b2) / d, 2.0 * (b0 - b2) / d, (b0 - b1 + b2) / d, 1.0,
                  2.0 * (a0 - a2) / d, (a0 - a1 + a2) / d);
  }
}

extern "C" int design(int order, const char* band_type, const char* prototype,
                      float cheb_atten, float cheb_transition, float low_corner,
                      float high_corner, float interval) {
  // Whatever is refused below leaves no filter behind.
  sos_count = 0;

  if (order > TREMORA_MAX_ORDER) return TREMORA_ERR_ORDER;
  const Band band = which_band(band_type);
  if (band == kNoBand) return TREMORA_ERR_BAND_TYPE;
  const Prototype proto_code = which_prototype(prototype);
  if (proto_code == kNoPrototype) return TREMORA_ERR_PROTOTYPE;
  if (proto_code == kCheby1 || proto_code == kCheby2) {
    if (!(cheb_atten > 1.0f) || std::isinf(cheb_atten)) return TREMORA_ERR_CHEB_ATTEN;
    if (!(cheb_transition >= 0.0f) || std::isinf(cheb_transition))
      return TREMORA_ERR_CHEB_TRANSITION;
  }
  if (!(interval > 0.0f) || std::isinf(interval)) return TREMORA_ERR_INTERVAL;
  float fl = 0.0f, fh = 0.0f;
  if (band != kLowPass && !corner_ok(low_corner, interval, fl)) return TREMORA_ERR_LOW_CORNER;
  if (band != kHighPass && !corner_ok(high_corner, interval, fh)) return TREMORA_ERR_HIGH_CORNER;
  // Corners a single-precision step apart can warp onto one value.
  if ((band == kBandPass || band == kBandReject) && !(low_corner < high_corner && fl < fh))
    return TREMORA_ERR_CORNER_ORDER;

  // No sections: the cascade leaves a series unchanged.
  if (order <= 0) return TREMORA_OK;

  analog_proto proto = {};
  switch (proto_code) {
    case kButterworth:
      butter_poles(proto, order);
      break;
    case kBessel:
      if (!bessel_poles(proto, order)) {
        sos_count = 0;
        return TREMORA_ERR_ORDER;
      }
      break;
    case kCheby1: {
      const float eps = cheby1_ripple(cheb_atten, cheb_transition, order);
      cheby1_poles(proto.poles, proto.kinds, proto.gain, order, eps);
      break;
    }
    case kCheby2:
      cheby2_poles(proto, order, cheb_atten, cheb_transition);
      break;
    case kNoPrototype:
      break;
  }

  switch (band) {
    case kBandPass:
      to_bandpass(proto.poles, proto.zeros, proto.kinds, proto.gain, fl, fh);
      break;
    case kBandReject:
      to_bandreject(proto.poles, proto.zeros, proto.kinds, proto.gain, fl, fh, &sos_num[1],
                    &sos_den[1]);
      break;
    case kLowPass:
    case kHighPass:
      if (band == kLowPass) to_lowpass(proto);
      else to_highpass(proto);
      if (sos_count >= 1)
        for (int i = 1; i <= 3; ++i) sos_num[i] = f32(static_cast<double>(sos_num[i]) * proto.gain);
      scale_cutoff(static_cast<double>(kTwoPi) * (band == kLowPass ? fh : fl));
      break;
    case kNoBand:
      break;
  }
  bilinear_map();

  if (!sections_finite()) {
    sos_count = 0;
    return TREMORA_ERR_NOT_FINITE;
  }
  return TREMORA_OK;
}
