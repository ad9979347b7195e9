// Rounding to single precision, shared by the designer and the R entry
// points so that both narrow every value the same way.
#ifndef TREMORA_UTIL_SINGLE_H
#define TREMORA_UTIL_SINGLE_H

#include <cmath>

// Rounds to single precision as IEEE arithmetic does, overflowing to an
// infinity; a plain cast of a value beyond the float range is undefined.
inline float f32(double v) {
  const double midpoint = 0x1.ffffffp127;  // FLT_MAX plus half its last step
  if (std::fabs(v) >= midpoint) return static_cast<float>(std::copysign(HUGE_VAL, v));
  return static_cast<float>(v);
}

#endif
