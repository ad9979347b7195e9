// The readers on long traces with a warm page cache: get_one_sac and
// get_one_segy (32-bit and 16-bit samples) against the measuring stick, a
// plain read of the same file plus the two arrays a record keeps.
//
// The files (TREMORA_BENCH_SAMPLES samples, 2*10^7 unless the environment
// says otherwise) are written at start to a fresh temporary directory and
// removed at exit; or to the existing directory TREMORA_BENCH_DIR, where
// they are left for other programs to read (trace.sac, trace32.segy,
// trace16.segy).  Each benchmark also reports peak_bytes_per_sample: the
// rise of the resident-set peak over one further call, divided by the
// sample count (the kernel's peak is reset through /proc/self/clear_refs;
// -1 where that is not possible).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tremora.h"

namespace {

int32_t sample_count() {
  const char* env = std::getenv("TREMORA_BENCH_SAMPLES");
  const long n = env ? std::atol(env) : 0;
  return n > 0 && n < 500000000L ? static_cast<int32_t>(n) : 20000000;
}

struct bench_files {
  std::string dir, sac, segy32, segy16;
  int32_t npts = 0;
};

bench_files files;

void put(std::vector<unsigned char>& image, size_t offset, const void* value, size_t bytes) {
  std::memcpy(image.data() + offset, value, bytes);
}

bool write_file(const std::string& path, const std::vector<unsigned char>& header,
                const void* samples, size_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  ok = ok && std::fwrite(samples, 1, bytes, f) == bytes;
  return std::fclose(f) == 0 && ok;
}

bool keep_files = false;

// A seismogram-like series: noise of a few thousand counts.
bool write_bench_files() {
  const char* given = std::getenv("TREMORA_BENCH_DIR");
  if (given && *given) {
    files.dir = given;
    keep_files = true;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tremora-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const char* made = mkdtemp(name.data());
    if (!made) return false;
    files.dir = made;
  }
  files.sac = files.dir + "/trace.sac";
  files.segy32 = files.dir + "/trace32.segy";
  files.segy16 = files.dir + "/trace16.segy";
  const int32_t n = files.npts = sample_count();

  std::mt19937 gen(20240229u);
  std::normal_distribution<float> noise(0.0f, 3000.0f);
  std::vector<float> values(static_cast<size_t>(n));
  for (float& v : values) v = noise(gen);

  std::vector<unsigned char> sac(SAC_HEADER_BYTES, 0);
  const float delta = 0.01f, b = 0.0f, e = static_cast<float>(n - 1) * delta, scale = 1.0f;
  put(sac, 4 * SAC_DELTA, &delta, 4);
  put(sac, 4 * SAC_SCALE, &scale, 4);
  put(sac, 4 * SAC_B, &b, 4);
  put(sac, 4 * SAC_E, &e, 4);
  const int32_t ints[10] = {2024, 45, 10, 20, 30, 500, 6, 0, 0, n};
  put(sac, 280, ints, sizeof ints);
  // IFTYPE and LEVEN: an evenly sampled time series, so that R reads it without a warning.
  const int32_t time_series = 1, evenly = 1;
  put(sac, 280 + 4 * 15, &time_series, 4);
  put(sac, 280 + 4 * 35, &evenly, 4);
  put(sac, 440, "BENCH   ", 8);
  put(sac, 600, "HHZ     ", 8);
  if (!write_file(files.sac, sac, values.data(), values.size() * sizeof(float))) return false;

  std::vector<unsigned char> segy(SEGY_HEADER_BYTES, 0);
  const int16_t one = 1, time[5] = {2024, 45, 10, 20, 30};
  const int32_t dt_us = 10000;
  const float amp = 0.5f;
  put(segy, 116, &one, 2);
  put(segy, 120, &one, 2);
  put(segy, 156, time, sizeof time);
  put(segy, 180, "BENCH ", 6);
  put(segy, 194, "HHZ ", 4);
  put(segy, 200, &dt_us, 4);
  put(segy, 220, &amp, 4);
  put(segy, 228, &n, 4);
  std::vector<int32_t> i32(values.size());
  std::vector<int16_t> i16(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    i32[i] = static_cast<int32_t>(values[i] * 100.0f);
    i16[i] = static_cast<int16_t>(values[i] < -32768.0f ? -32768
                                  : values[i] > 32767.0f ? 32767
                                                         : static_cast<int>(values[i]));
  }
  int16_t format = 1;
  put(segy, 204, &format, 2);
  if (!write_file(files.segy32, segy, i32.data(), i32.size() * 4)) return false;
  format = 0;
  put(segy, 204, &format, 2);
  return write_file(files.segy16, segy, i16.data(), i16.size() * 2);
}

void remove_bench_files() {
  if (keep_files) return;
  for (const std::string* p : {&files.sac, &files.segy32, &files.segy16}) std::remove(p->c_str());
  if (!files.dir.empty()) rmdir(files.dir.c_str());
}

long status_kib(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const size_t len = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, len) == 0 && line[len] == ':') value = std::atol(line + len + 1);
  std::fclose(f);
  return value;
}

bool reset_peak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool wrote = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && wrote;
}

// Bytes of resident-set peak per sample that one call of read adds.
template <typename Read>
double peak_bytes_per_sample(Read read) {
  if (!reset_peak()) return -1.0;
  const long before = status_kib("VmRSS");
  read();
  const long peak = status_kib("VmHWM");
  if (before < 0 || peak < 0) return -1.0;
  return static_cast<double>(peak - before) * 1024.0 / static_cast<double>(files.npts);
}

void finish(benchmark::State& state, double peak) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.npts));
  state.counters["samples"] = files.npts;
  state.counters["peak_bytes_per_sample"] = peak;
}

// What a reader has to do at the least: the file into memory in one read,
// and two arrays of npts floats filled from it.
enum stick_kind { stick_sac, stick_segy32, stick_segy16 };

bool plain_read_two_copies(stick_kind kind) {
  const std::string& path =
      kind == stick_sac ? files.sac : kind == stick_segy32 ? files.segy32 : files.segy16;
  const size_t header = kind == stick_sac ? SAC_HEADER_BYTES : SEGY_HEADER_BYTES;
  const size_t width = kind == stick_segy16 ? 2 : 4;
  const size_t n = static_cast<size_t>(files.npts);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const size_t bytes = header + width * n;
  unsigned char* image = static_cast<unsigned char*>(std::malloc(bytes));
  const bool read = image && std::fread(image, 1, bytes, f) == bytes;
  std::fclose(f);
  float* a = static_cast<float*>(std::calloc(n, sizeof(float)));
  float* b = static_cast<float*>(std::calloc(n, sizeof(float)));
  const bool ok = read && a && b;
  if (ok) {
    const unsigned char* s = image + header;
    if (kind == stick_sac) {
      std::memcpy(a, s, n * sizeof(float));
      std::memcpy(b, s, n * sizeof(float));
    } else if (kind == stick_segy32) {
      const int32_t* v = reinterpret_cast<const int32_t*>(s);
      for (size_t i = 0; i < n; ++i) a[i] = static_cast<float>(v[i]);
      std::memcpy(b, a, n * sizeof(float));
    } else {
      const int16_t* v = reinterpret_cast<const int16_t*>(s);
      for (size_t i = 0; i < n; ++i) a[i] = static_cast<float>(v[i]);
      std::memcpy(b, a, n * sizeof(float));
    }
    benchmark::DoNotOptimize(a[n / 2]);
    benchmark::DoNotOptimize(b[n / 3]);
  }
  std::free(image);
  std::free(a);
  std::free(b);
  return ok;
}

void BM_plain_read_two_copies(benchmark::State& state, stick_kind kind) {
  for (auto _ : state) {
    if (!plain_read_two_copies(kind)) {
      state.SkipWithError("plain read failed");
      return;
    }
  }
  finish(state, peak_bytes_per_sample([&] { plain_read_two_copies(kind); }));
}

bool read_record(int (*reader)(const char*, seis_record*), const std::string& path) {
  seis_record rec;
  const int status = reader(path.c_str(), &rec);
  if (status == TREMORA_OK) {
    benchmark::DoNotOptimize(rec.samples[rec.npts / 2]);
    benchmark::DoNotOptimize(rec.max_value);
  }
  std::free(rec.samples);
  std::free(rec.samples_copy);
  return status == TREMORA_OK && rec.npts == files.npts;
}

void BM_get_one_sac(benchmark::State& state) {
  for (auto _ : state) {
    if (!read_record(get_one_sac, files.sac)) {
      state.SkipWithError("get_one_sac failed");
      return;
    }
  }
  finish(state, peak_bytes_per_sample([] { read_record(get_one_sac, files.sac); }));
}

void BM_get_one_segy(benchmark::State& state, int bits) {
  const std::string& path = bits == 32 ? files.segy32 : files.segy16;
  for (auto _ : state) {
    if (!read_record(get_one_segy, path)) {
      state.SkipWithError("get_one_segy failed");
      return;
    }
  }
  finish(state, peak_bytes_per_sample([&] { read_record(get_one_segy, path); }));
}

BENCHMARK_CAPTURE(BM_plain_read_two_copies, sac, stick_sac)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plain_read_two_copies, segy32, stick_segy32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plain_read_two_copies, segy16, stick_segy16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_one_sac)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_get_one_segy, segy32, 32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_get_one_segy, segy16, 16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!write_bench_files()) {
    std::fprintf(stderr, "bench_readers: cannot write the trace files\n");
    remove_bench_files();
    return 1;
  }
  // A first read of each file puts it in the page cache in full.
  plain_read_two_copies(stick_sac);
  plain_read_two_copies(stick_segy32);
  plain_read_two_copies(stick_segy16);
  benchmark::AddCustomContext("samples", std::to_string(files.npts));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_bench_files();
  return 0;
}
