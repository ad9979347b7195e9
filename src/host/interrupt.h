// The interrupt check that the host hands to long reads and filterings.
//
// Pass tremora_r_interrupt_pending (context unused, may be null) as the
// core's tremora_interrupt_check.  It asks R whether the user pressed
// Ctrl-C (or the process got SIGINT) without letting R's long jump cross
// the C++ frames of the core: R_CheckUserInterrupt runs inside
// R_ToplevelExec, and the check only answers 1.  R has then consumed the
// interrupt; the core returns TREMORA_ERR_INTERRUPTED, and the routine R
// called frees what it holds and, as its last statement, calls
// tremora_r_raise_interrupt() so that R sees the interrupt after all.
#ifndef TREMORA_HOST_INTERRUPT_H
#define TREMORA_HOST_INTERRUPT_H

#ifdef __cplusplus
extern "C" {
#endif

// 1 when R has an interrupt pending (it is taken from R), else 0.
int tremora_r_interrupt_pending(void* context);

// Raises R's interrupt condition (an R "interrupt" that tryCatch(...,
// interrupt = ) catches, or a return to the top level).  Does not return:
// call it with nothing of the caller's left allocated, from the routine R
// called.  what (may be null) names the work, for the error raised where R
// holds interrupts back.
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void tremora_r_raise_interrupt(const char* what);

#ifdef __cplusplus
}
#endif

#endif
