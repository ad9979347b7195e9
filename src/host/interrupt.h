// The interrupt check that the host hands to long reads and filterings.
//
// Pass tremora_r_interrupt_pending (context unused, may be null) as the
// core's tremora_interrupt_check.  It tells whether the user pressed Ctrl-C
// (or the process got SIGINT) and never lets one of R's long jumps cross
// the C++ frames of the core: on Unix it reads R's flag of a pending
// interrupt, elsewhere it runs R_CheckUserInterrupt inside R_ToplevelExec.
// The core then returns TREMORA_ERR_INTERRUPTED, and the routine R called
// frees what it holds and, as its last statement, calls
// tremora_r_raise_interrupt() so that R acts on the interrupt.
#ifndef TREMORA_HOST_INTERRUPT_H
#define TREMORA_HOST_INTERRUPT_H

#ifdef __cplusplus
extern "C" {
#endif

// 1 when R has an interrupt pending, else 0.  Cheap (where it must ask R,
// it does so at most every 10 ms), so it may be called as often as a loop
// likes.  R's main thread only: worker threads must not call it.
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
