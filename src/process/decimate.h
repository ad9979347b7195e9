// Decimation after the anti-alias cascade, in the compiled core.
#ifndef TREMORA_PROCESS_DECIMATE_H
#define TREMORA_PROCESS_DECIMATE_H

#include <stddef.h>

#include "tremora.h"

namespace tremora_process {

// What the samples hold, from the first pass of decimate_mean.
enum class sample_kinds { finite, missing, infinite };

// The mean as R's mean() computes it (a sum in long double, divided, then
// the mean of the remainders added), so that the result has its bits (a
// leading run of whole numbers is summed as integers, exactly as the long
// double sum does, without its wait on each addition); and
// in the same first pass whether any sample is NaN (missing) or, if none
// is, infinite. false when the first sum is not finite (R then sums
// smaller terms; the caller takes R's own mean) or a sample is not finite.
bool decimate_mean(const double* x, size_t n, double* mean, sample_kinds* kinds);

// out[j] = y[j * factor] + mean * gain for j < ceil(n / factor), where y
// is x - mean through the double cascade forward and backward, in work (n
// doubles). TREMORA_OK, or what the interrupt-checked cascade returns.
int decimate(const double* x, size_t n, const tremora_sos_double* sos, int factor, double mean,
             double gain, double* work, double* out, tremora_interrupt_check check,
             void* context);

}  // namespace tremora_process

#endif
