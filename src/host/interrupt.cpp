// R's interrupt, asked for between pieces of work and raised once the work
// is cleaned up.
#include "host/interrupt.h"

#include <chrono>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

// R's flag of a pending interrupt and its routine that acts on one, as
// R_ext/GraphicsDevice.h declares them for graphics devices (that header
// would drag the graphics engine in).
extern "C" {
#if !defined(_WIN32)
extern int R_interrupts_pending;
#endif
void Rf_onintr(void);
}

namespace {

#if defined(_WIN32)
void check_interrupt(void* /*unused*/) { R_CheckUserInterrupt(); }

// R is asked at most this often: asking costs about a microsecond, a piece
// of a fast read a few tens.
constexpr long long ask_interval_ns = 10 * 1000 * 1000;

long long monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long last_asked_ns = 0;  // R's main thread only
#endif

}  // namespace

extern "C" int tremora_r_interrupt_pending(void* /*context*/) {
#if !defined(_WIN32)
  // R's signal handler (or the front end) sets the flag; reading it takes
  // nothing from R, so the interrupt is raised once, with the user's
  // handlers, when the work is cleaned up.
  return R_interrupts_pending ? 1 : 0;
#else
  // Here an interrupt is found only by processing events.
  // R_CheckUserInterrupt jumps to R's top level on one; inside
  // R_ToplevelExec that level is here, and the jump ends in a FALSE.
  const long long now = monotonic_ns();
  if (now - last_asked_ns < ask_interval_ns && now >= last_asked_ns) return 0;
  last_asked_ns = now;
  return R_ToplevelExec(check_interrupt, nullptr) ? 0 : 1;
#endif
}

extern "C" void tremora_r_raise_interrupt(const char* what) {
  // The interrupt still pending; else the one the check took from R.
  R_CheckUserInterrupt();
  Rf_onintr();
  // Only where R holds interrupts back does Rf_onintr return (keeping the
  // interrupt for later); the work still did not finish.
  if (what) Rf_error("%s was interrupted", what);
  Rf_error("interrupted");
}
