// Fuzz target: arbitrary bytes as a standard SEG-Y file, through the
// format rule and, when it passes, segyio's reading of the reel headers and
// of every trace, with the samples checked against a decoding of the
// bytes here and the IBM conversion against its defining formula.  The
// same bytes also go through the identification of a file's format, detected
// and asked for each format.
#include <cmath>
#include <cstring>

#include "fuzz_util.h"
#include "readers/identify.h"
#include "readers/segy_standard.h"

namespace {

FUZZ_NO_COVERAGE double ibm_reference(const uint8_t* p) {
  const uint32_t w = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 8) | p[3];
  const double fraction = static_cast<double>(w & 0xffffffu) / 16777216.0;
  const double v = fraction * std::pow(16.0, static_cast<int>((w >> 24) & 0x7f) - 64);
  return (w >> 31) ? -v : v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int k = 0; k < 10; ++k) {
    const int f = tremora::file_none + k / 2;
    const tremora::file_identity id =
        tremora::identify_file(data, size, static_cast<int64_t>(size),
                               static_cast<tremora::file_format>(f), k % 2 == 1, "x");
    FUZZ_CHECK(std::strlen(id.message) < sizeof id.message);
    // A file is either read as a format, or refused with a reason, or to
    // be decompressed first.
    FUZZ_CHECK((id.format == tremora::file_none) ==
               (id.message[0] != '\0' || id.compression != tremora::compression_none));
  }
  if (size >= 4) {
    const double v = tremora::ibm_to_double(data);
    FUZZ_CHECK(std::isfinite(v));
    FUZZ_CHECK(v == ibm_reference(data));
  }
  const tremora::segy_std_layout l =
      tremora::probe_segy_standard(data, size, static_cast<int64_t>(size));
  if (l.verdict != tremora::segy_std_ok) return 0;
  FUZZ_CHECK(l.traces >= 1 && l.samples > 0 && l.interval_us > 0);
  FUZZ_CHECK(l.first_trace + l.traces * l.trace_bytes == static_cast<int64_t>(size));
  const int64_t traces = l.traces < 16 ? l.traces : 16;
  if (static_cast<int64_t>(l.samples) * traces > 1 << 20) return 0;
  const char* path = fuzz_write_file(data, size);
  unsigned char text[tremora::segy_text_bytes], binary[tremora::segy_binary_bytes];
  FUZZ_CHECK(tremora::segy_std_reel(data, size, text, binary) == TREMORA_OK);
  FUZZ_CHECK(std::memcmp(text, data, sizeof text) == 0);
  FUZZ_CHECK(std::memcmp(binary, data + tremora::segy_text_bytes, sizeof binary) == 0);
  std::vector<int64_t> which(static_cast<size_t>(traces));
  std::vector<std::vector<double>> out(static_cast<size_t>(traces),
                                       std::vector<double>(static_cast<size_t>(l.samples)));
  std::vector<double*> targets(static_cast<size_t>(traces));
  for (int64_t k = 0; k < traces; ++k) {
    which[k] = l.traces - 1 - k;  // backwards: segyio seeks
    targets[k] = out[k].data();
  }
  std::vector<int32_t> fields(static_cast<size_t>(traces) * tremora::segy_trace_field_count);
  int64_t failed = -2;
  const int status = tremora::segy_std_read_traces(path, l, which.data(), traces, targets.data(),
                                                   fields.data(), &failed);
  if (status == TREMORA_ERR_COUNT) {
    FUZZ_CHECK(failed >= 0 && failed < l.traces);
    return 0;
  }
  FUZZ_CHECK(status == TREMORA_OK && failed == -1);
  std::vector<double> expected(static_cast<size_t>(l.samples));
  for (int64_t k = 0; k < traces; ++k) {
    const uint8_t* at = data + l.first_trace + which[k] * l.trace_bytes;
    tremora::segy_decode_samples(l.format, l.little, at + 240, l.samples, expected.data());
    for (int32_t i = 0; i < l.samples; ++i) FUZZ_CHECK(same_value(out[k][i], expected[i]));
    // The sequence number, by the byte order the rule found.
    FUZZ_CHECK(fields[k * tremora::segy_trace_field_count + 1] ==
               tremora::segy_field_value(at + 4, 4, l.little));
  }
  return 0;
}
