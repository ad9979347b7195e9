// The process-wide section store behind design, apply, get_sections and
// set_sections: one cascade of the kind callers own, kept for the routines
// that predate them.  Unguarded: those routines must not overlap.
#ifndef TREMORA_FILTER_SECTION_STORE_H
#define TREMORA_FILTER_SECTION_STORE_H

#include "tremora.h"

extern tremora_sos sos_store;

#endif
