#include "filter/section_store.h"

float sos_num[kSosPositions + 1];
float sos_den[kSosPositions + 1];
int sos_count;

extern "C" int get_sections(float* num, float* den, int capacity) {
  const int n = sos_count > 0 ? sos_count : 0;
  const int copied = n < capacity ? n : (capacity > 0 ? capacity : 0);
  for (int k = 1; k <= copied; ++k) {
    for (int j = 0; j < 3; ++j) {
      if (num) num[3 * (k - 1) + j] = sos_num[3 * k - 2 + j];
      if (den) den[3 * (k - 1) + j] = sos_den[3 * k - 2 + j];
    }
  }
  return n;
}

extern "C" int set_sections(const float* num, const float* den, int count) {
  if (count < 0 || count > TREMORA_SOS_CAPACITY) return TREMORA_ERR_SECTION_COUNT;
  if (count > 0 && (!num || !den)) return TREMORA_ERR_ARGUMENT;
  for (int k = 1; k <= count; ++k) {
    for (int j = 0; j < 3; ++j) {
      sos_num[3 * k - 2 + j] = num[3 * (k - 1) + j];
      sos_den[3 * k - 2 + j] = den[3 * (k - 1) + j];
    }
  }
  sos_count = count;
  return TREMORA_OK;
}
