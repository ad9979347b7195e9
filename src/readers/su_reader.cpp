// Seismic Unix traces (see su_layout.h): the header decided by probe_su,
// the samples read as IEEE floats in the file's byte order.
#include <cstdlib>
#include <cstring>

#include "readers/reader_common.h"
#include "readers/su_layout.h"
#include "readers/trace_stream.h"
#include "tremora.h"

#include <sys/stat.h>

namespace tremora {

namespace {

uint16_t u16_at(const unsigned char* h, size_t off, bool swap) {
  uint16_t v;
  std::memcpy(&v, h + off, sizeof v);
  return swap ? byte_swap16(v) : v;
}

int16_t i16_at(const unsigned char* h, size_t off, bool swap) {
  const uint16_t u = u16_at(h, off, swap);
  int16_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

int32_t i32_at(const unsigned char* h, size_t off, bool swap) {
  uint32_t u;
  std::memcpy(&u, h + off, sizeof u);
  if (swap) u = byte_swap32(u);
  int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// One byte order through the checks; returns how many passed, the
// verdict su_ok when all did.
int check_order(const unsigned char* h, int64_t file_bytes, bool swap, su_layout* out) {
  su_layout& l = *out;
  l = su_layout{};
  l.swapped = swap;
  l.file_bytes = file_bytes;
  l.ns = u16_at(h, 114, swap);
  l.dt_us = u16_at(h, 116, swap);
  l.format_code = i16_at(h, 204, swap);
  l.year = i16_at(h, 156, swap);
  l.day = i16_at(h, 158, swap);
  l.hour = i16_at(h, 160, swap);
  l.minute = i16_at(h, 162, swap);
  l.second = i16_at(h, 164, swap);
  l.expected_bytes = SEGY_HEADER_BYTES + 4 * static_cast<int64_t>(l.ns);
  if (l.format_code != 0 && l.format_code != 5) {
    l.verdict = su_format_code;
    l.failed_value = l.format_code;
    return 0;
  }
  const int32_t count32 = i32_at(h, 228, swap);
  if (count32 != 0 && count32 != l.ns) {
    l.verdict = su_count_fields;
    return 1;
  }
  const bool several =
      l.ns > 0 && file_bytes > l.expected_bytes && file_bytes % l.expected_bytes == 0;
  if (file_bytes != l.expected_bytes && !several) {
    l.verdict = su_size;
    return 2;
  }
  if (l.dt_us < 2) {
    l.verdict = su_interval;
    return 3;
  }
  const int16_t time[5] = {l.year, l.day, l.hour, l.minute, l.second};
  const int16_t limit[5] = {9999, 366, 23, 59, 60};
  for (int i = 0; i < 5; ++i) {
    if (time[i] < 0 || time[i] > limit[i]) {
      l.verdict = su_time;
      l.failed_field = i;
      l.failed_value = time[i];
      return 4;
    }
  }
  if (several) {
    l.verdict = su_several;
    l.traces = file_bytes / l.expected_bytes;
    return 5;
  }
  l.verdict = su_ok;
  return 6;
}

// The header read by probe_su, kept for the record.
struct su_image {
  su_layout layout;
};

int open_su_stream(const char* path, su_image* img, trace_stream* ts,
                   seis_read_report* report, FILE* opened) {
  ts->file = nullptr;
  img->layout = su_layout{};
  if (!path || !*path) return TREMORA_ERR_ARGUMENT;
  input_file file;
  int status = open_input(path, &file, report, opened);
  unsigned char head[SEGY_HEADER_BYTES];
  if (!status) status = read_header(&file, head, sizeof head, report);
  if (status) return status;
  struct stat info;
  const int64_t size = fstat(fileno(file.stream), &info) == 0 && S_ISREG(info.st_mode)
                           ? static_cast<int64_t>(info.st_size) : -1;
  img->layout = probe_su(head, sizeof head, size);
  report->samples_expected = img->layout.ns;
  if (img->layout.verdict != su_ok) return TREMORA_ERR_NOT_SU;
  report->byte_swapped = img->layout.swapped ? 1 : 0;
  attach_trace(ts, &file.stream, trace_ieee32, img->layout.swapped, 1.0,
               static_cast<size_t>(img->layout.ns));
  return TREMORA_OK;
}

void fill_su_fields(const su_image& img, const char* path, seis_record* rec) {
  const su_layout& l = img.layout;
  const double interval = static_cast<double>(l.dt_us) / 1000000.0;
  const int16_t year = su_full_year(l);
  fill_record_timing(rec, l.ns, year, l.day, l.hour, l.minute, static_cast<double>(l.second),
                     interval, 1.0);
  // The header has no names: the bytes where the PASSCAL layout keeps
  // them hold sampling fields here.
  rec->station[0] = '\0';
  rec->component[0] = '\0';
  copy_path(rec->file_path, sizeof rec->file_path, path);
  copy_path(rec->file_name, sizeof rec->file_name, path);
}

}  // namespace

su_layout probe_su(const unsigned char* head, size_t head_bytes, int64_t file_bytes) {
  su_layout native, other;
  if (!head || head_bytes < SEGY_HEADER_BYTES || file_bytes < 0) {
    native = su_layout{};
    native.verdict = su_short;
    native.file_bytes = file_bytes;
    return native;
  }
  const int a = check_order(head, file_bytes, false, &native);
  const int b = check_order(head, file_bytes, true, &other);
  // Several traces in one order only, or in both: reported as such.
  if (native.verdict == su_several || other.verdict == su_several) {
    if (native.verdict == su_ok) return native;
    if (other.verdict == su_ok) return other;
    return native.verdict == su_several ? native : other;
  }
  if (native.verdict == su_ok && other.verdict == su_ok) {
    native.verdict = su_ambiguous;
    return native;
  }
  if (native.verdict == su_ok) return native;
  if (other.verdict == su_ok) return other;
  return b > a ? other : native;
}

int16_t su_full_year(const su_layout& l) {
  const bool unset = l.year == 0 && l.day == 0 && l.hour == 0 && l.minute == 0 && l.second == 0;
  if (unset || l.year < 0 || l.year >= 100) return l.year;
  return static_cast<int16_t>(l.year + (l.year >= 70 ? 1900 : 2000));
}

int open_su_trace(const char* path, seis_record* rec, trace_stream* ts,
                  seis_read_report* report) {
  return open_trace_as(open_su_stream, fill_su_fields, path, rec, ts, report);
}

int open_su_trace_in(FILE* opened, const char* path, seis_record* rec, trace_stream* ts,
                     seis_read_report* report) {
  return open_trace_as(open_su_stream, fill_su_fields, path, rec, ts, report, opened);
}

}  // namespace tremora

extern "C" int get_one_su_report(const char* path, seis_record* rec, seis_read_report* report) {
  return tremora::read_record(tremora::open_su_trace, path, rec, report);
}

extern "C" int get_one_su(const char* path, seis_record* rec) {
  return get_one_su_report(path, rec, nullptr);
}
