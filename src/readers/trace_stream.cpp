// Samples of an opened trace file, piece by piece, converted in the memory
// they are read into.  Each piece is read, converted and copied while it is
// in the cache, so a long trace passes through main memory once.
#include "readers/trace_stream.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "readers/reader_common.h"

namespace tremora {

namespace {

inline void store_float(unsigned char* at, float v) { std::memcpy(at, &v, sizeof v); }

inline double segy_product(int32_t count, double factor) {
  return static_cast<double>(count) * factor;
}

// The first SEG-Y product that is a number, from the integers of a piece
// before they are converted over.
template <typename Int>
void find_first_number(const unsigned char* ints, size_t n, double factor, double* first,
                       bool* have_first) {
  for (size_t i = 0; i < n; ++i) {
    Int v;
    std::memcpy(&v, ints + sizeof(Int) * i, sizeof v);
    const double p = segy_product(v, factor);
    if (!std::isnan(p)) {
      *first = p;
      *have_first = true;
      return;
    }
  }
}

// Integer counts at the start of a piece into scaled floats over them.
// From the last down, so that 16-bit counts are read before the wider
// floats cover their bytes.
template <typename Int>
void scale_in_place(unsigned char* bytes, size_t n, double factor) {
  for (size_t i = n; i-- > 0;) {
    Int v;
    std::memcpy(&v, bytes + sizeof(Int) * i, sizeof v);
    store_float(bytes + sizeof(float) * i, static_cast<float>(segy_product(v, factor)));
  }
}

// Floats at the start of a piece into doubles over them, from the last
// down for the same reason.
void widen_in_place(unsigned char* bytes, size_t n) {
  for (size_t i = n; i-- > 0;) {
    float v;
    std::memcpy(&v, bytes + sizeof(float) * i, sizeof v);
    const double d = v;
    std::memcpy(bytes + sizeof(double) * i, &d, sizeof d);
  }
}

struct running_extremes {
  bool started = false;
  double max_value = 0.0;
  double min_value = 0.0;
};

// Copies n samples and takes them into the extremes in their order.
// start: the value that starts them when the first number comes (SEG-Y),
// or null to start at that number itself (SAC).  Comparing the samples as
// doubles decides exactly as comparing them as floats would.
void copy_and_scan(const float* src, float* dst, size_t n, running_extremes* e,
                   const double* start) {
  size_t i = 0;
  if (!e->started) {
    while (i < n && std::isnan(src[i])) {
      dst[i] = src[i];
      ++i;
    }
    if (i == n) return;
    e->started = true;
    e->max_value = e->min_value = start ? *start : static_cast<double>(src[i]);
  }
  double max_value = e->max_value, min_value = e->min_value;
  for (; i < n; ++i) {
    const float v = src[i];
    dst[i] = v;
    const double d = v;
    if (d > max_value) max_value = d;
    if (d < min_value) min_value = d;
  }
  e->max_value = max_value;
  e->min_value = min_value;
}

// The stored bytes of the next n samples (n no more than are left) to the
// start of bytes, once the interrupt check lets the piece go; *complete of
// them came from the file, and everything past those is the file's end.
int read_piece(trace_stream* ts, unsigned char* bytes, size_t n, size_t* complete,
               seis_read_report* report) {
  *complete = 0;
  if (ts->check && ts->check(ts->check_context)) return report->status = TREMORA_ERR_INTERRUPTED;
  if (ts->at_end) return TREMORA_OK;
  const size_t width = ts->kind == trace_segy16 ? 2 : 4;
  const int status = read_samples(ts->file, bytes, width, n, complete, report);
  if (status) return report->status = status;
  if (*complete < n) ts->at_end = true;
  return TREMORA_OK;
}

// The start of every piece: *n samples (0 at the end of the trace, or at
// most room), of which the file held *complete, their raw bytes in `bytes`.
int begin_piece(trace_stream* ts, unsigned char* bytes, size_t room, size_t* n,
                size_t* complete, size_t* got, seis_read_report* report) {
  *got = 0;
  *complete = 0;
  const size_t left = ts->count - ts->delivered;
  *n = room < left ? room : left;
  if (*n == 0) return TREMORA_OK;
  return read_piece(ts, bytes, *n, complete, report);
}

int end_piece(trace_stream* ts, size_t n, size_t complete, size_t* got,
              seis_read_report* report) {
  report->samples_read += static_cast<int32_t>(complete);
  ts->delivered += n;
  *got = n;
  return TREMORA_OK;
}

}  // namespace

void set_interrupt_check(trace_stream* ts, tremora_interrupt_check check, void* context) {
  ts->check = check;
  ts->check_context = context;
}

int next_samples(trace_stream* ts, float* out, size_t room, size_t* got,
                 seis_read_report* report, double* first_number, bool* have_first) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
  size_t n, complete;
  const int status = begin_piece(ts, bytes, room, &n, &complete, got, report);
  if (status || n == 0) return status;
  const bool want_first = first_number && have_first && !*have_first;
  switch (ts->kind) {
    case trace_sac:
      if (ts->swapped) byte_swap32_words(bytes, complete);
      break;
    case trace_segy16:
      if (want_first) find_first_number<int16_t>(bytes, complete, ts->factor, first_number, have_first);
      scale_in_place<int16_t>(bytes, complete, ts->factor);
      break;
    case trace_segy32:
      if (want_first) find_first_number<int32_t>(bytes, complete, ts->factor, first_number, have_first);
      scale_in_place<int32_t>(bytes, complete, ts->factor);
      break;
  }
  if (complete < n) {
    // What the zeroed array of the plain reading holds there: 0 as a
    // float, or a zero count times the factor (NaN when that is infinite).
    float missing = 0.0f;
    if (ts->kind != trace_sac) {
      const double p = segy_product(0, ts->factor);
      missing = static_cast<float>(p);
      if (first_number && have_first && !*have_first && !std::isnan(p)) {
        *first_number = p;
        *have_first = true;
      }
    }
    for (size_t i = complete; i < n; ++i) store_float(bytes + sizeof(float) * i, missing);
  }
  return end_piece(ts, n, complete, got, report);
}

int next_counts(trace_stream* ts, int32_t* out, size_t room, size_t* got,
                seis_read_report* report) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
  size_t n, complete;
  const int status = begin_piece(ts, bytes, room, &n, &complete, got, report);
  if (status || n == 0) return status;
  if (ts->kind == trace_segy16) {
    // From the last down: each 16-bit count is read before the wider
    // element covers its bytes.
    for (size_t i = complete; i-- > 0;) {
      int16_t v;
      std::memcpy(&v, bytes + 2 * i, sizeof v);
      out[i] = v;
    }
  }
  for (size_t i = complete; i < n; ++i) out[i] = 0;
  return end_piece(ts, n, complete, got, report);
}

int read_floats(trace_stream* ts, float* out, seis_read_report* report) {
  size_t done = 0;
  while (ts->delivered < ts->count) {
    size_t got = 0;
    const int status = next_samples(ts, out + done, trace_piece, &got, report, nullptr, nullptr);
    if (status) return status;
    done += got;
  }
  return TREMORA_OK;
}

int read_counts(trace_stream* ts, int32_t* out, seis_read_report* report) {
  size_t done = 0;
  while (ts->delivered < ts->count) {
    size_t got = 0;
    const int status = next_counts(ts, out + done, trace_piece, &got, report);
    if (status) return status;
    done += got;
  }
  return TREMORA_OK;
}

int read_doubles(trace_stream* ts, double* out, seis_read_report* report) {
  if (!out) {
    // Read and converted all the same, into a buffer of its own.
    float scratch[8192];
    while (ts->delivered < ts->count) {
      size_t got = 0;
      const int status = next_samples(ts, scratch, sizeof scratch / sizeof scratch[0], &got,
                                      report, nullptr, nullptr);
      if (status) return status;
    }
    return TREMORA_OK;
  }
  size_t done = 0;
  while (ts->delivered < ts->count) {
    double* at = out + done;
    size_t got = 0;
    const int status =
        next_samples(ts, reinterpret_cast<float*>(at), trace_piece, &got, report, nullptr, nullptr);
    if (status) return status;
    widen_in_place(reinterpret_cast<unsigned char*>(at), got);
    done += got;
  }
  return TREMORA_OK;
}

int read_double_range(trace_stream* ts, size_t first, size_t count, double* out,
                      seis_read_report* report) {
  if (ts->delivered != 0 || first > ts->count || count > ts->count - first)
    return report->status = TREMORA_ERR_ARGUMENT;
  if (first > 0) {
    const size_t width = ts->kind == trace_segy16 ? 2 : 4;
    if (fseeko(ts->file, static_cast<off_t>(first * width), SEEK_CUR) != 0) {
      report->sys_errno = errno;
      return report->status = TREMORA_ERR_READ;
    }
    ts->delivered = first;
  }
  // The trace ends, for the reading below, after the last sample wanted.
  const size_t whole = ts->count;
  ts->count = first + count;
  const int status = read_doubles(ts, out, report);
  ts->count = whole;
  return status;
}

int fill_record_samples(trace_stream* ts, seis_record* rec, seis_read_report* report) {
  const size_t count = ts->count - ts->delivered;
  float* samples = static_cast<float*>(alloc_zeroed(count, sizeof(float)));
  float* samples_copy = static_cast<float*>(alloc_zeroed(count, sizeof(float)));
  if (!samples || !samples_copy) {
    std::free(samples);
    std::free(samples_copy);
    return report->status = TREMORA_ERR_NOMEM;
  }
  const bool segy = ts->kind != trace_sac;
  running_extremes extremes;
  double first = 0.0;
  bool have_first = false;
  size_t done = 0;
  while (done < count) {
    size_t got = 0;
    const int status = next_samples(ts, samples + done, trace_piece, &got, report,
                                    segy ? &first : nullptr, segy ? &have_first : nullptr);
    if (status) {
      std::free(samples);
      std::free(samples_copy);
      return status;
    }
    copy_and_scan(samples + done, samples_copy + done, got, &extremes, segy ? &first : nullptr);
    done += got;
  }
  rec->samples = samples;
  rec->samples_copy = samples_copy;
  rec->max_value = extremes.max_value;
  rec->min_value = extremes.min_value;
  return TREMORA_OK;
}

void close_trace(trace_stream* ts) {
  if (ts->file) std::fclose(ts->file);
  ts->file = nullptr;
}

void attach_trace(trace_stream* ts, FILE** stream, trace_kind kind, bool swapped,
                  double factor, size_t count) {
  ts->file = *stream;
  *stream = nullptr;
  ts->kind = kind;
  ts->swapped = swapped;
  ts->factor = factor;
  ts->count = count;
  ts->delivered = 0;
  ts->at_end = false;
  ts->check = nullptr;
  ts->check_context = nullptr;
}

int read_record(trace_opener open, const char* path, seis_record* rec,
                seis_read_report* report) {
  seis_read_report local = {};
  if (!report) report = &local;
  *report = seis_read_report{};
  if (!rec) return report->status = TREMORA_ERR_ARGUMENT;

  trace_stream ts;
  int status = open(path, rec, &ts, report);
  if (status) return status;
  status = fill_record_samples(&ts, rec, report);
  close_trace(&ts);
  if (status) {
    clear_samples(rec);
    return report->status = status;
  }
  return report->status = TREMORA_OK;
}

}  // namespace tremora
