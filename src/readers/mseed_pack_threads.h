// Steim records packed on several threads, byte for byte as libmseed's
// msr_pack packs them one after another.
//
// A Steim record holds as many samples as its frames take from its first
// one on, and its first difference is taken from the sample before: given
// where a record starts, its frames are known without the records before
// it. Where the records start follows from the layout of the words alone
// (a record holds a fixed number of words, each the most differences one
// of its layouts takes), which a pass over the differences predicts; each
// thread packs, with libmseed, the records from one predicted start on.
// The records are then followed from the trace's first sample: each is the
// thread's record that starts where the one before ends, and where none
// does (a start predicted wrongly) one packed anew, so that a prediction
// can cost time, never a different record. Each header is the one libmseed
// writes for the record's place (sequence number, start time).
#ifndef TREMORA_READERS_MSEED_PACK_THREADS_H
#define TREMORA_READERS_MSEED_PACK_THREADS_H

#include <cstdint>

#include <libmseed.h>

namespace tremora {

// Whether msr's records may be packed by mseed_pack_threads on `threads`
// threads (Steim samples of 32-bit integers, a rate, enough samples for the
// threads to share).
bool mseed_pack_threads_apply(const MSRecord* msr, int threads);

// As msr_pack(msr, handler, data, packed, 1, 0): the same records handed to
// handler in the same order, msr->sequence_number and msr->starttime left
// for the next record. Returns the record count, or -1 when libmseed
// refused a record or memory ran out (nothing of the trace is then handed
// on).
int mseed_pack_threads(MSRecord* msr, void (*handler)(char*, int, void*), void* data,
                       int64_t* packed, int threads);

// The same records, the threads' stretches starting at samples starts[0]
// (0), ..., starts[parts - 1], ascending: a start where no sequential
// record starts costs records packed anew, never a different file.
int mseed_pack_stretches(MSRecord* msr, void (*handler)(char*, int, void*), void* data,
                         int64_t* packed, const int64_t* starts, int parts);

}  // namespace tremora

#endif
