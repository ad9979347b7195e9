// Fuzz target: arbitrary bytes as a SAC file, through get_one_sac_report,
// get_one_sac and read_sac, with the record checked against the bytes and
// the reading of the R entry points against the record, also when an
// interrupt check stops it.
#include <algorithm>

#include "fuzz_util.h"
#include "tremora.h"

namespace {

// Decodes the input on its own, so that what the reader returns is compared with values the reader
// did not compute. Offsets are not bounds-checked: a caller must know that off + 4 lies within
// size. The entry point sets swapped before the first read whose order matters.
struct sac_bytes {
  const uint8_t* data;
  size_t size;
  bool swapped;
  FUZZ_NO_COVERAGE uint32_t word(size_t off) const {
    const uint32_t v = load_u32(data + off);
    return swapped ? bswap32(v) : v;
  }
  FUZZ_NO_COVERAGE int32_t i32(size_t off) const { return static_cast<int32_t>(word(off)); }
  // The swap is done on the integer word, before the bits become a float, so NaN payloads survive
  // for same_bits.
  FUZZ_NO_COVERAGE float f32(size_t off) const {
    const uint32_t w = word(off);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
  }
};

float bits_to_float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

// Without NaN samples the extremes start at the first sample and a
// constant trace gets min = max - 1; with NaN samples, which neither start
// nor replace one, they bound every sample that is a number.
FUZZ_NO_COVERAGE void check_extremes(const float* s, int32_t n, double max_value,
                                     double min_value) {
  if (n <= 0) return;
  bool any_nan = false;
  for (int32_t i = 0; i < n; ++i) any_nan = any_nan || std::isnan(s[i]);
  if (!any_nan) {
    double mx = s[0], mn = s[0];
    for (int32_t i = 0; i < n; ++i) {
      if (s[i] > mx) mx = s[i];
      if (s[i] < mn) mn = s[i];
    }
    // The subtraction is in double: a constant 5 must report 5 and 4, while for a constant 1e20 it
    // rounds away and both extremes are equal.
    if (mx == mn) mn = mx - 1.0;
    FUZZ_CHECK(max_value == mx && min_value == mn);
    return;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!std::isnan(s[i])) FUZZ_CHECK(min_value <= s[i] && s[i] <= max_value);
}

// Runs only after a successful read. check_reading has by then insisted that a shorter input
// fails, so the size subtraction below cannot wrap.
FUZZ_NO_COVERAGE void check_record(const sac_bytes& b, const char* path, const seis_record& rec,
                  const seis_read_report& rep) {
  const int32_t npts = b.i32(316);
  FUZZ_CHECK(npts >= 0);
  FUZZ_CHECK(rec.npts == npts);
  FUZZ_CHECK(rep.samples_expected == npts);
  // The division drops a trailing partial sample: 641 bytes leave 9 after the header, which is 2
  // samples.
  const int64_t avail = static_cast<int64_t>(b.size - SAC_HEADER_BYTES) / 4;
  const int64_t present = std::min<int64_t>(npts, avail);
  FUZZ_CHECK(rep.samples_read == present);
  FUZZ_CHECK(npts - present <= TREMORA_MAX_ZERO_FILL);

  FUZZ_CHECK(rec.samples && rec.samples_copy && rec.samples != rec.samples_copy);
  for (int64_t i = 0; i < npts; ++i) {
    // Padding must be positive zero, since the comparison is by bits and -0.0 would fail it.
    const float want = i < present ? bits_to_float(b.word(SAC_HEADER_BYTES + 4 * i)) : 0.0f;
    FUZZ_CHECK(same_bits(rec.samples[i], want));
    FUZZ_CHECK(same_bits(rec.samples_copy[i], want));
  }

  const float delta = b.f32(0), e = b.f32(24), bb = b.f32(20);
  FUZZ_CHECK(same_bits(rec.delta, delta));
  FUZZ_CHECK(same_value(rec.scale, static_cast<double>(b.f32(12))));
  FUZZ_CHECK(rec.t_begin == 0.0 && rec.reserved == 0.0);
  const double span = static_cast<double>(e) - static_cast<double>(bb);
  const double q = span / static_cast<double>(delta) + 1.0;
  // The header's span counts only if it agrees with npts. With delta 0.5, b 0 and npts 100, e =
  // 49.5 gives q = 100 and t_end 49.5; e = 0 gives q = 1, so t_end is 100 * 0.5 = 50. A zero delta
  // makes q non-finite and also takes the product.
  const bool consistent = std::isfinite(q) && std::trunc(q) == static_cast<double>(npts);
  FUZZ_CHECK(same_value(rec.t_end, consistent ? span : npts * static_cast<double>(delta)));

  // Both time structs are expected to hold the value cut to 16 bits, even the 32-bit one: a header
  // year of 70000 becomes 4464 in each.
  const int16_t year = static_cast<int16_t>(b.i32(280)), jday = static_cast<int16_t>(b.i32(284));
  const int16_t hour = static_cast<int16_t>(b.i32(288)), minute = static_cast<int16_t>(b.i32(292));
  FUZZ_CHECK(rec.start.year == year && rec.start.jday == jday);
  FUZZ_CHECK(rec.start.hour == hour && rec.start.minute == minute);
  FUZZ_CHECK(rec.start32.year == year && rec.start32.jday == jday);
  FUZZ_CHECK(rec.start32.hour == hour && rec.start32.minute == minute);
  const double sec = b.i32(296) + b.i32(300) / 1000.0;
  FUZZ_CHECK(rec.start.sec == sec && rec.start32.sec == sec);

  check_extremes(rec.samples, npts, rec.max_value, rec.min_value);

  const char* k = reinterpret_cast<const char*>(b.data);
  // The header fields are 8 bytes wide but the record keeps 6 characters and a NUL, so ABCDEFGH
  // must come back as ABCDEF.
  FUZZ_CHECK(record_name_ok(rec.station, sizeof rec.station, field_name(k + 440, 8, 6)));
  FUZZ_CHECK(record_name_ok(rec.component, sizeof rec.component, field_name(k + 600, 8, 6)));
  FUZZ_CHECK(std::strcmp(rec.file_name, path) == 0 && std::strcmp(rec.file_path, path) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz_write_file(data, size);

  sac_bytes b{data, size, false};
  if (size >= SAC_HEADER_BYTES) {
    const uint32_t nv = load_u32(data + 304);
    // A version word that is 6 in neither order leaves the input treated as native.
    b.swapped = nv != 6 && bswap32(nv) == 6;
    const int64_t present = static_cast<int64_t>(size - SAC_HEADER_BYTES) / 4;
    // The count is read through b, so swapped must be settled first. With no samples present, a
    // count of 9000 is skipped, while 20000000 exceeds the zero-fill limit and goes on to be
    // refused.
    if (fuzz_skip_count(b.i32(316), present)) return 0;
  }

  const int status = check_reading(
      get_one_sac_report, get_one_sac, tremora::open_sac_trace, path, size, SAC_HEADER_BYTES,
      [&](const seis_record& rec, const seis_read_report& rep) {
        FUZZ_CHECK(rep.byte_swapped == (b.swapped ? 1 : 0));
        check_record(b, path, rec, rep);
      });

  // read_sac releases the array it is handed and returns a new one.
  sac_header hdr;
  // A live array goes in so that the release of the old one is exercised too; it must come from
  // the malloc family because read_sac frees it.
  float* raw = static_cast<float*>(std::calloc(3, sizeof(float)));
  const int rs = read_sac(path, &hdr, &raw);
  // Both readers must succeed or fail together, except that either may run out of memory on its
  // own.
  FUZZ_CHECK((rs == TREMORA_OK) == (status == TREMORA_OK) || rs == TREMORA_ERR_NOMEM ||
             status == TREMORA_ERR_NOMEM);
  if (rs != TREMORA_OK) {
    FUZZ_CHECK(raw == nullptr);
  } else {
    // The header as returned may be native or swapped back; its count
    // decides how many floats the array must hold.
    const bool hdr_swapped_back = b.swapped && hdr.nhdr[SAC_NVHDR] == 6;
    const int32_t n = b.swapped && !hdr_swapped_back
                          ? static_cast<int32_t>(bswap32(static_cast<uint32_t>(hdr.nhdr[SAC_NPTS])))
                          : hdr.nhdr[SAC_NPTS];
    FUZZ_CHECK(n == b.i32(316));
    FUZZ_CHECK(n == 0 || raw != nullptr);
    const int64_t avail = static_cast<int64_t>(size - SAC_HEADER_BYTES) / 4;
    for (int64_t i = 0; i < n; ++i) {
      uint32_t want = 0;
      if (i < avail) {
        want = load_u32(data + SAC_HEADER_BYTES + 4 * i);
        // Samples are expected in the same order as the returned header: swapped when it came back
        // native, otherwise as the file stores them.
        if (hdr_swapped_back) want = bswap32(want);
      }
      FUZZ_CHECK(same_bits(raw[i], bits_to_float(want)));
    }
  }
  std::free(raw);
  return 0;
}
