// .C entry points of the filter: jfilt designs, removes the mean and runs
// the cascade over a scratch copy; jchar prints the two codes.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Print.h>

#include "tremora.h"
#include "util/single.h"

namespace {

// First three characters of a host string, zero padded; no terminator
// follows a code of three or more characters.
void copy_code(char* dest, char** src) {
  const char* s = (src && *src) ? *src : "";
  for (int i = 0; i < 3; ++i) {
    dest[i] = *s;
    if (*s) ++s;
  }
}

const char* host_string(char** s) { return (s && *s) ? *s : ""; }

// A value as R prints the special ones.
struct Shown {
  char text[32];
};
Shown shown(double v) {
  Shown s;
  if (std::isnan(v)) std::snprintf(s.text, sizeof s.text, "NaN");
  else if (std::isinf(v)) std::snprintf(s.text, sizeof s.text, v > 0 ? "Inf" : "-Inf");
  else std::snprintf(s.text, sizeof s.text, "%.9g", v);
  return s;
}

// The sentence for a refused design: the parameter, its allowed range and
// the value given.
void refusal_text(char* buf, size_t size, int status, int order, char** band_type,
                  char** prototype, double cheb_atten, double cheb_transition,
                  double low_corner, double high_corner, double interval,
                  float interval_f) {
  const double nyquist = 1.0 / (2.0 * static_cast<double>(interval_f));
  switch (status) {
    case TREMORA_ERR_PROTOTYPE:
      std::snprintf(buf, size, "prototype \"%.20s\" is not one of BU, BE, C1, C2",
                    host_string(prototype));
      break;
    case TREMORA_ERR_BAND_TYPE:
      std::snprintf(buf, size, "band_type \"%.20s\" is not one of LP, HP, BP, BR",
                    host_string(band_type));
      break;
    case TREMORA_ERR_ORDER:
      std::snprintf(buf, size, "order = %d must not exceed %d", order, TREMORA_MAX_ORDER);
      break;
    case TREMORA_ERR_INTERVAL:
      std::snprintf(buf, size, "interval = %s must be positive and finite", shown(interval).text);
      break;
    case TREMORA_ERR_LOW_CORNER:
    case TREMORA_ERR_HIGH_CORNER:
      std::snprintf(buf, size,
                    "%s = %s must lie in (0, %g), the Nyquist frequency of interval %s",
                    status == TREMORA_ERR_LOW_CORNER ? "low_corner" : "high_corner",
                    shown(status == TREMORA_ERR_LOW_CORNER ? low_corner : high_corner).text,
                    nyquist, shown(interval).text);
      break;
    case TREMORA_ERR_CORNER_ORDER:
      std::snprintf(buf, size, "low_corner = %s must be below high_corner = %s",
                    shown(low_corner).text, shown(high_corner).text);
      break;
    case TREMORA_ERR_CHEB_ATTEN:
      std::snprintf(buf, size, "cheb_atten = %s must be finite and above 1",
                    shown(cheb_atten).text);
      break;
    case TREMORA_ERR_CHEB_TRANSITION:
      std::snprintf(buf, size, "cheb_transition = %s must be finite and not below 0",
                    shown(cheb_transition).text);
      break;
    case TREMORA_ERR_NOT_FINITE:
      std::snprintf(buf, size,
                    "the filter cannot be designed in single precision: its coefficients "
                    "are not finite (corners too close to 0, to each other or to the "
                    "Nyquist frequency %g, or Chebyshev parameters too extreme)",
                    nyquist);
      break;
    default:
      std::snprintf(buf, size, "the filter design failed: %s", tremora_status_text(status));
      break;
  }
}

}  // namespace

extern "C" void jfilt(float* series, int* count, int* order, int* zero_phase,
                      char** band_type, char** prototype, double* cheb_atten,
                      double* cheb_transition, double* low_corner,
                      double* high_corner, double* interval, float* output) {
  const int n = *count;
  const float atten_f = f32(*cheb_atten);
  const float transition_f = f32(*cheb_transition);
  const float low_f = f32(*low_corner);
  const float high_f = f32(*high_corner);
  const float interval_f = f32(*interval);

  char message[512];
  float* scratch = nullptr;
  if (n > 0) {
    scratch = static_cast<float*>(std::calloc(static_cast<size_t>(n), sizeof(float)));
    if (!scratch) {
      std::snprintf(message, sizeof message,
                    "cannot allocate a scratch array of %d samples for the filter", n);
      Rf_error("%s", message);
    }
  }

  // Prototype in bytes 0-2, band type in bytes 3-5.
  char codes[6];
  copy_code(codes, prototype);
  copy_code(codes + 3, band_type);

  const int status = design(*order, codes + 3, codes, atten_f, transition_f, low_f, high_f,
                            interval_f);
  if (status != TREMORA_OK) {
    refusal_text(message, sizeof message, status, *order, band_type, prototype, *cheb_atten,
                 *cheb_transition, *low_corner, *high_corner, *interval, interval_f);
    std::free(scratch);
    Rf_error("%s", message);
  }

  if (n > 0) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      scratch[i] = series[i];
      sum += series[i];
    }
    // The mean stays unrounded; only the differences are rounded.
    const double mean = sum / n;
    for (int i = 0; i < n; ++i)
      scratch[i] = f32(static_cast<double>(scratch[i]) - mean);
  }

  apply(scratch, n, *zero_phase);

  for (int i = 0; i < n; ++i) output[i] = scratch[i];
  std::free(scratch);
}

extern "C" void jchar(char** band_type, char** prototype) {
  REprintf("DOING FILTER PARMS:ktype=%2s kproto=%2s\n", host_string(band_type),
           host_string(prototype));
}
