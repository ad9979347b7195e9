// Single-trace SEG-Y with the PASSCAL header fields: a 240-byte trace
// header at the start of the file, then 16-bit or 32-bit integer samples.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "readers/reader_common.h"
#include "readers/trace_stream.h"
#include "tremora.h"

static_assert(sizeof(segy_trace_header) == SEGY_HEADER_BYTES, "SEG-Y trace header must be 240 bytes");
static_assert(offsetof(segy_trace_header, nsamp16) == 114 &&
                  offsetof(segy_trace_header, amp_gain) == 120 &&
                  offsetof(segy_trace_header, t_year) == 156 &&
                  offsetof(segy_trace_header, station_id) == 180 &&
                  offsetof(segy_trace_header, channel_id) == 194 &&
                  offsetof(segy_trace_header, dt32_us) == 200 &&
                  offsetof(segy_trace_header, sample_format) == 204 &&
                  offsetof(segy_trace_header, amp_scale) == 220 &&
                  offsetof(segy_trace_header, nsamp32) == 228,
              "SEG-Y header fields at their byte offsets");

namespace {

int32_t sample_count(const segy_trace_header& h) {
  return h.nsamp32 != 0 ? h.nsamp32 : static_cast<int32_t>(h.nsamp16);
}

// Reads the header from an open file and checks its sample format and
// count; the file is left at the first sample.
int read_segy_header(tremora::input_file* file, segy_trace_header* h, seis_read_report* report) {
  int status = tremora::read_header(file, h, SEGY_HEADER_BYTES, report);
  const int32_t count = status ? 0 : sample_count(*h);
  const int16_t format = h->sample_format;
  report->samples_expected = count;
  if (!status && format != 0 && format != 1) status = TREMORA_ERR_SAMPLE_FORMAT;
  const size_t sample_bytes = format == 0 ? 2 : 4;
  if (!status) status = tremora::check_sample_count(file, SEGY_HEADER_BYTES, sample_bytes, count);
  return status;
}

// The factor applied to the integer counts.  A gain of 0 or a scale of 0.0
// (of either sign) stands for "not set".
double amplitude_factor(const segy_trace_header& h) {
  const double gain = h.amp_gain == 0 ? 1.0 : static_cast<double>(h.amp_gain);
  const double scale = h.amp_scale == 0.0f ? 1.0 : static_cast<double>(h.amp_scale);
  return scale / gain;
}

// Opens path as a trace of its header's count and sample width, the
// header kept in h.
int open_segy_stream(const char* path, segy_trace_header* h, tremora::trace_stream* ts,
                     seis_read_report* report, FILE* opened = nullptr) {
  ts->file = nullptr;
  std::memset(h, 0, sizeof *h);
  if (!path || !*path) return TREMORA_ERR_ARGUMENT;
  tremora::input_file file;
  int status = tremora::open_input(path, &file, report, opened);
  if (!status) status = read_segy_header(&file, h, report);
  if (status) return status;
  tremora::attach_trace(ts, &file.stream,
                        h->sample_format == 0 ? tremora::trace_segy16 : tremora::trace_segy32,
                        false, amplitude_factor(*h), static_cast<size_t>(sample_count(*h)));
  return TREMORA_OK;
}

int read_segy_reporting(const char* path, segy_trace** out, seis_read_report* report) {
  *out = nullptr;
  segy_trace* trace = static_cast<segy_trace*>(std::calloc(1, sizeof(segy_trace)));
  if (!trace) return TREMORA_ERR_NOMEM;
  tremora::trace_stream ts;
  int status = open_segy_stream(path, &trace->header, &ts, report);
  if (!status) {
    trace->data = static_cast<int32_t*>(tremora::alloc_zeroed(ts.count, sizeof(int32_t)));
    status = trace->data ? tremora::read_counts(&ts, trace->data, report) : TREMORA_ERR_NOMEM;
    tremora::close_trace(&ts);
  }
  if (status) {
    std::free(trace->data);
    std::free(trace);
    return status;
  }
  *out = trace;
  return TREMORA_OK;
}

// Every field of the record that the header gives, all but the samples
// and their extremes.
void fill_segy_fields(const segy_trace_header& h, const char* path, seis_record* rec) {
  const int32_t npts = sample_count(h);
  // A 16-bit interval of 0 or 1 (or one with the top bit set) means the
  // interval did not fit there and lives in the 32-bit field.
  const double interval = h.dt16_us < 2 ? static_cast<double>(h.dt32_us) / 1000000.0
                                        : static_cast<double>(h.dt16_us) / 1000000.0;
  const double sec = static_cast<double>(h.t_second) + static_cast<double>(h.t_msec) / 1000.0;
  tremora::fill_record_timing(rec, npts, h.t_year, h.t_jday, h.t_hour, h.t_minute, sec, interval,
                              amplitude_factor(h));

  tremora::copy_name(rec->station, h.station_id, sizeof h.station_id);
  tremora::copy_name(rec->component, h.channel_id, sizeof h.channel_id);
  tremora::copy_path(rec->file_path, sizeof rec->file_path, path);
  tremora::copy_path(rec->file_name, sizeof rec->file_name, path);
}

}  // namespace

extern "C" segy_trace* read_segy(const char* path) {
  seis_read_report report = {};
  segy_trace* trace = nullptr;
  read_segy_reporting(path, &trace, &report);
  return trace;
}

namespace tremora {

int open_segy_trace(const char* path, seis_record* rec, trace_stream* ts,
                    seis_read_report* report) {
  return open_trace_as(open_segy_stream, fill_segy_fields, path, rec, ts, report);
}

int open_segy_trace_in(FILE* opened, const char* path, seis_record* rec, trace_stream* ts,
                       seis_read_report* report) {
  return open_trace_as(open_segy_stream, fill_segy_fields, path, rec, ts, report, opened);
}

}  // namespace tremora

extern "C" int get_one_segy_report(const char* path, seis_record* rec,
                                   seis_read_report* report) {
  // The samples are converted as they are read: v = count x factor,
  // rounded to single precision.  The extremes start at the first product
  // that is a number, unrounded, against which the stored, rounded values
  // then compete; no adjustment when they end equal.
  return tremora::read_record(tremora::open_segy_trace, path, rec, report);
}

extern "C" int get_one_segy(const char* path, seis_record* rec) {
  return get_one_segy_report(path, rec, nullptr);
}
