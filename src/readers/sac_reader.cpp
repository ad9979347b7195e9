// Binary SAC: a 632-byte header (70 floats, 40 ints, 192 bytes of text)
// followed by NPTS single-precision samples.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "readers/reader_common.h"
#include "readers/trace_stream.h"
#include "tremora.h"

static_assert(sizeof(sac_header) == SAC_HEADER_BYTES, "SAC header image must be 632 bytes");
static_assert(offsetof(sac_header, nhdr) == 280 && offsetof(sac_header, khdr) == 440,
              "SAC header sections at bytes 280 and 440");

namespace {

constexpr int32_t header_version = 6;
constexpr size_t numeric_words = 70 + 40;

// Byte order: a file written on a machine of the other order reads with a
// garbled header version.  When NVHDR is not 6 as read but is 6 with its
// bytes reversed, every numeric header field and every sample is swapped;
// a file that reads correctly as stored is never touched.
bool other_byte_order(const sac_header& hdr) {
  const int32_t version = hdr.nhdr[SAC_NVHDR];
  if (version == header_version) return false;
  const uint32_t swapped = tremora::byte_swap32(static_cast<uint32_t>(version));
  return static_cast<int32_t>(swapped) == header_version;
}

// Opens path and reads its header, in native order whatever the file's;
// the file is left open at the first sample, its count checked.
int open_sac(const char* path, tremora::input_file* file, sac_header* hdr, bool* swapped,
             seis_read_report* report, FILE* opened = nullptr) {
  int status = tremora::open_input(path, file, report, opened);
  if (status) return status;
  status = tremora::read_header(file, hdr, SAC_HEADER_BYTES, report);
  if (status) return status;

  *swapped = other_byte_order(*hdr);
  if (*swapped) tremora::byte_swap32_words(hdr, numeric_words);
  report->byte_swapped = *swapped ? 1 : 0;

  const int32_t npts = hdr->nhdr[SAC_NPTS];
  report->samples_expected = npts;
  return tremora::check_sample_count(file, SAC_HEADER_BYTES, sizeof(float), npts);
}

// Opens path as a trace of its header's count, the header kept in hdr.
int open_sac_stream(const char* path, sac_header* hdr, tremora::trace_stream* ts,
                    seis_read_report* report, FILE* opened = nullptr) {
  ts->file = nullptr;
  if (!path || !*path) return TREMORA_ERR_ARGUMENT;
  tremora::input_file file;
  bool swapped = false;
  const int status = open_sac(path, &file, hdr, &swapped, report, opened);
  if (status) return status;
  tremora::attach_trace(ts, &file.stream, tremora::trace_sac, swapped, 1.0,
                        static_cast<size_t>(hdr->nhdr[SAC_NPTS]));
  return TREMORA_OK;
}

int read_sac_reporting(const char* path, sac_header* hdr, float** raw,
                       seis_read_report* report) {
  if (raw) {
    std::free(*raw);
    *raw = nullptr;
  }
  if (!path || !*path || !hdr || !raw) return TREMORA_ERR_ARGUMENT;

  tremora::trace_stream ts;
  int status = open_sac_stream(path, hdr, &ts, report);
  if (status) return status;
  float* data = static_cast<float*>(tremora::alloc_zeroed(ts.count, sizeof(float)));
  status = data ? tremora::read_floats(&ts, data, report) : TREMORA_ERR_NOMEM;
  tremora::close_trace(&ts);
  if (status) {
    std::free(data);
    return status;
  }
  *raw = data;
  return TREMORA_OK;
}

// (E - B) / DELTA + 1, truncated, must equal NPTS for the header's span to
// be taken as it stands.  A quotient that is not finite, or too large for
// any count, is a mismatch.
bool span_matches_count(float b, float e, float delta, int32_t npts) {
  const double k = (static_cast<double>(e) - static_cast<double>(b)) / static_cast<double>(delta) + 1.0;
  if (!std::isfinite(k) || k >= 2147483648.0 || k <= -2147483649.0) return false;
  return static_cast<int32_t>(k) == npts;
}

// Every field of the record that the header gives, all but the samples
// and their extremes.
void fill_sac_fields(const sac_header& hdr, const char* path, seis_record* rec) {
  const int32_t npts = hdr.nhdr[SAC_NPTS];
  const float delta = hdr.fhdr[SAC_DELTA];
  const float b = hdr.fhdr[SAC_B];
  const float e = hdr.fhdr[SAC_E];
  rec->t_begin = 0.0;
  rec->delta = delta;
  rec->npts = npts;
  rec->t_end = span_matches_count(b, e, delta, npts)
                   ? static_cast<double>(e) - static_cast<double>(b)
                   : static_cast<double>(npts) * static_cast<double>(delta);

  rec->start.year = static_cast<int16_t>(hdr.nhdr[SAC_NZYEAR]);
  rec->start.jday = static_cast<int16_t>(hdr.nhdr[SAC_NZJDAY]);
  rec->start.hour = static_cast<int16_t>(hdr.nhdr[SAC_NZHOUR]);
  rec->start.minute = static_cast<int16_t>(hdr.nhdr[SAC_NZMIN]);
  rec->start.sec = static_cast<double>(hdr.nhdr[SAC_NZSEC]) +
                   static_cast<double>(hdr.nhdr[SAC_NZMSEC]) / 1000.0;
  rec->start32.year = rec->start.year;
  rec->start32.jday = rec->start.jday;
  rec->start32.hour = rec->start.hour;
  rec->start32.minute = rec->start.minute;
  rec->start32.sec = rec->start.sec;

  rec->scale = static_cast<double>(hdr.fhdr[SAC_SCALE]);
  rec->reserved = 0.0;
  rec->samples = nullptr;
  rec->samples_copy = nullptr;

  tremora::copy_name(rec->station, hdr.khdr + SAC_KSTNM, 8);
  tremora::copy_name(rec->component, hdr.khdr + SAC_KCMPNM, 8);
  tremora::copy_path(rec->file_path, sizeof rec->file_path, path);
  tremora::copy_path(rec->file_name, sizeof rec->file_name, path);
}

}  // namespace

namespace tremora {

int open_sac_trace(const char* path, seis_record* rec, trace_stream* ts,
                   seis_read_report* report) {
  return open_trace_as(open_sac_stream, fill_sac_fields, path, rec, ts, report);
}

int open_sac_trace_in(FILE* opened, const char* path, seis_record* rec, trace_stream* ts,
                      seis_read_report* report) {
  return open_trace_as(open_sac_stream, fill_sac_fields, path, rec, ts, report, opened);
}

}  // namespace tremora

extern "C" int read_sac(const char* path, sac_header* hdr, float** raw) {
  seis_read_report report = {};
  return read_sac_reporting(path, hdr, raw, &report);
}

extern "C" int get_one_sac_report(const char* path, seis_record* rec,
                                  seis_read_report* report) {
  const int status = tremora::read_record(tremora::open_sac_trace, path, rec, report);
  // A constant trace still gets a span of 1 between its extremes; so does
  // one without samples or with NaN only, whose extremes are both 0.
  if (status == TREMORA_OK && rec->max_value == rec->min_value)
    rec->min_value = rec->max_value - 1.0;
  return status;
}

extern "C" int get_one_sac(const char* path, seis_record* rec) {
  return get_one_sac_report(path, rec, nullptr);
}
