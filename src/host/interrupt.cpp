// R's interrupt, asked for between pieces of work and raised once the work
// is cleaned up.
#include "host/interrupt.h"

#include <time.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

// R's own routine for a pending interrupt (declared for graphics devices
// in R_ext/GraphicsDevice.h, which would drag the graphics engine in).
extern "C" void Rf_onintr(void);

namespace {

void check_interrupt(void* /*unused*/) { R_CheckUserInterrupt(); }

// R is asked at most this often: asking costs about a microsecond, a piece
// of a fast read a few tens.
constexpr long ask_interval_ns = 10 * 1000 * 1000;

long long monotonic_ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long long last_asked_ns = 0;  // R's main thread only

}  // namespace

extern "C" int tremora_r_interrupt_pending(void* /*context*/) {
  const long long now = monotonic_ns();
  if (now - last_asked_ns < ask_interval_ns && now >= last_asked_ns) return 0;
  last_asked_ns = now;
  // R_CheckUserInterrupt jumps to R's top level on an interrupt; inside
  // R_ToplevelExec that level is here, and the jump ends in a FALSE.
  return R_ToplevelExec(check_interrupt, nullptr) ? 0 : 1;
}

extern "C" void tremora_r_raise_interrupt(const char* what) {
  Rf_onintr();
  // Only where R suspends interrupts does Rf_onintr return (keeping the
  // interrupt for later); the work still did not finish.
  if (what) Rf_error("%s was interrupted", what);
  Rf_error("interrupted");
}
