// The process-wide section store: the one designed filter of the process.
// Positions are numbered from 1 (section k at 3k-2, 3k-1, 3k); index 0 of
// each array is never used.
#ifndef TREMORA_FILTER_SECTION_STORE_H
#define TREMORA_FILTER_SECTION_STORE_H

#include "tremora.h"

constexpr int kSosPositions = 3 * TREMORA_SOS_CAPACITY;

extern float sos_num[kSosPositions + 1];
extern float sos_den[kSosPositions + 1];
extern int sos_count;

#endif
