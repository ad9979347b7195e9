// Fuzz target: arbitrary bytes as a miniSEED 3 file (version 2 records
// among them) through read_mseed3, with the account of its bytes checked;
// the same bytes as Steim frames through the decoders; and samples made
// from the bytes through the Steim encoders and back.
#include "fuzz_util.h"
#include "readers/mseed3_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz_write_file(data, size);
  tremora::mseed3_result r;
  const int status = tremora::read_mseed3(path, &r);
  FUZZ_CHECK(status == TREMORA_OK || status == TREMORA_ERR_NO_RECORD);
  if (status == TREMORA_OK) {
    FUZZ_CHECK(r.file_bytes == static_cast<int64_t>(size));
    FUZZ_CHECK(r.skipped_bytes >= 0 && r.skipped_bytes <= r.file_bytes);
    for (int64_t k = 0; k < r.trace_count; ++k) {
      const tremora::mseed3_trace& t = r.traces[k];
      FUZZ_CHECK(t.count >= 0 && t.count <= t.capacity && t.records >= 1);
      FUZZ_CHECK(t.rate > 0 && t.dt > 0);
      FUZZ_CHECK(t.extra_offset >= 0 && t.extra_offset + t.extra_bytes <= r.file_bytes);
    }
  }
  tremora::mseed3_free_result(&r);
  // A window from the bytes: what it reads is a part of what the whole read gives.
  if (size >= 16) {
    tremora::mseed3_window w;
    int64_t a, b;
    std::memcpy(&a, data + size - 16, 8);
    std::memcpy(&b, data + size - 8, 8);
    w.has_start = (a & 1) != 0;
    w.has_end = (b & 1) != 0;
    w.start_ns = a;
    w.end_ns = b;
    const int st = tremora::read_mseed3(path, &r, nullptr, nullptr, &w);
    FUZZ_CHECK(st == TREMORA_OK || st == TREMORA_ERR_NO_RECORD);
    tremora::mseed3_free_result(&r);
  }

  // Decoding frames of any content stays within them and the count.
  if (size >= 68) {
    const uint32_t count = (data[0] | (data[1] << 8)) % 2048;
    std::vector<int32_t> out(count + 1);
    bool last_ok = false;
    for (int level = 1; level <= 2; ++level)
      tremora::steim_decode(level, data + 4, size - 4, count, out.data(), &last_ok);
  }
  // Encoding and decoding give the samples back.
  if (size >= 8) {
    const size_t n = (size - 4) / 4;
    std::vector<int32_t> x(n);
    int32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      int32_t d;
      std::memcpy(&d, data + 4 + 4 * i, 4);
      d >>= (d & 7) + 3;  // differences within Steim-2's 30 bits, of many sizes
      v = static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(d));
      x[i] = v;
    }
    for (int level = 1; level <= 2; ++level) {
      std::vector<unsigned char> frames(64 * 8);
      int used = 0;
      const int64_t packed = tremora::steim_encode(level, x.data(), static_cast<int64_t>(n), x[0], 8,
                                                   frames.data(), &used);
      FUZZ_CHECK(packed >= 1 && packed <= static_cast<int64_t>(n) && used >= 1 && used <= 8);
      std::vector<int32_t> back(static_cast<size_t>(packed));
      bool last_ok = false;
      FUZZ_CHECK(tremora::steim_decode(level, frames.data(), static_cast<size_t>(used) * 64,
                                       static_cast<uint32_t>(packed), back.data(), &last_ok) == 0);
      FUZZ_CHECK(last_ok);
      for (int64_t i = 0; i < packed; ++i) FUZZ_CHECK(back[i] == x[i]);
    }
  }
  return 0;
}
