/*
 * Copies filter sections between caller arrays and the one shared cascade, three numerator and
 * three denominator coefficients per section.
 */
#include "filter/section_store.h"

tremora_sos sos_store;

extern "C" int get_sections(float* num, float* den, int capacity) {
  const int n = sos_store.count > 0 ? sos_store.count : 0;
  const int copied = n < capacity ? n : (capacity > 0 ? capacity : 0);
  for (int i = 0; i < 3 * copied; ++i) {
    if (num) num[i] = sos_store.num[i];
    if (den) den[i] = sos_store.den[i];
  }
  // The stored count, not the copied one: with 5 sections and capacity 2, 6 values go to each
  // non-null array and 5 is returned.
  return n;
}

extern "C" int set_sections(const float* num, const float* den, int count) {
  // Both checks precede the first write, so a refused call leaves the stored cascade unchanged.
  if (count < 0 || count > TREMORA_SOS_CAPACITY) return TREMORA_ERR_SECTION_COUNT;
  if (count > 0 && (!num || !den)) return TREMORA_ERR_ARGUMENT;
  for (int i = 0; i < 3 * count; ++i) {
    sos_store.num[i] = num[i];
    sos_store.den[i] = den[i];
  }
  sos_store.count = count;
  return TREMORA_OK;
}
