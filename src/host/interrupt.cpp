// R's interrupt, asked for between pieces of work and raised once the work
// is cleaned up.
#include "host/interrupt.h"

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

// R's own routine for a pending interrupt (declared for graphics devices
// in R_ext/GraphicsDevice.h, which would drag the graphics engine in).
extern "C" void Rf_onintr(void);

namespace {

void check_interrupt(void* /*unused*/) { R_CheckUserInterrupt(); }

}  // namespace

extern "C" int tremora_r_interrupt_pending(void* /*context*/) {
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
