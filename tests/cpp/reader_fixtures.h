// Small seismogram files written by the reader tests themselves.
#ifndef TREMORA_TESTS_READER_FIXTURES_H
#define TREMORA_TESTS_READER_FIXTURES_H

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tremora.h"

namespace fixtures {

// A fresh directory under the system temporary directory, removed with
// everything in it when the object goes.
class scratch_dir {
 public:
  scratch_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tremora_test_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A path of exactly total characters inside dir (directories made as
// needed, each name well below the system's limit).
inline std::string path_of_length(const scratch_dir& dir, size_t total, char fill) {
  std::string path = dir.path();
  while (total > path.size() + 101) {
    path += "/" + std::string(99, fill);
    std::filesystem::create_directory(path);
  }
  return path + "/" + std::string(total - path.size() - 1, fill);
}

using bytes = std::vector<unsigned char>;

inline void append(bytes* out, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  out->insert(out->end(), p, p + n);
}

inline void write_file(const std::string& path, const bytes& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

inline bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A SAC header with SAC's "undefined" values everywhere, version 6.
inline sac_header blank_sac_header() {
  sac_header h;
  for (float& v : h.fhdr) v = -12345.0f;
  for (int32_t& v : h.nhdr) v = -12345;
  for (size_t i = 0; i < sizeof h.khdr; i += 8) std::memcpy(h.khdr + i, "-12345  ", 8);
  h.nhdr[SAC_NVHDR] = 6;
  return h;
}

// Writes name into a fixed-width text field, padded with blanks.
inline void put_text(char* field, size_t width, const std::string& name) {
  std::memset(field, ' ', width);
  std::memcpy(field, name.data(), name.size() < width ? name.size() : width);
}

inline bytes sac_image(const sac_header& h, const std::vector<float>& samples) {
  bytes out;
  append(&out, &h, sizeof h);
  append(&out, samples.data(), samples.size() * sizeof(float));
  return out;
}

inline uint32_t swapped(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// The same SAC file as written on a machine of the other byte order.
inline bytes sac_image_other_order(const sac_header& h, const std::vector<float>& samples) {
  bytes out = sac_image(h, samples);
  const size_t numeric = sizeof h.fhdr + sizeof h.nhdr;
  for (size_t at = 0; at < out.size(); at += 4) {
    if (at >= numeric && at < sizeof h) continue;  // text is not swapped
    uint32_t v;
    std::memcpy(&v, &out[at], 4);
    v = swapped(v);
    std::memcpy(&out[at], &v, 4);
  }
  return out;
}

inline segy_trace_header blank_segy_header() {
  segy_trace_header h;
  std::memset(&h, 0, sizeof h);
  return h;
}

inline bytes segy_image(const segy_trace_header& h, const std::vector<int32_t>& samples) {
  bytes out;
  append(&out, &h, sizeof h);
  for (int32_t v : samples) {
    if (h.sample_format == 0) {
      const int16_t s = static_cast<int16_t>(v);
      append(&out, &s, sizeof s);
    } else {
      append(&out, &v, sizeof v);
    }
  }
  return out;
}

// What holds after every successful read: two distinct arrays with the
// same samples, equal start-time blocks, t_begin and reserved 0.
inline void expect_record_invariants(const seis_record& rec) {
  EXPECT_NE(rec.samples, nullptr);
  EXPECT_NE(rec.samples_copy, nullptr);
  EXPECT_NE(rec.samples, rec.samples_copy);
  if (rec.npts > 0) {
    EXPECT_EQ(std::memcmp(rec.samples, rec.samples_copy, rec.npts * sizeof(float)), 0);
  }
  EXPECT_EQ(rec.start32.year, rec.start.year);
  EXPECT_EQ(rec.start32.jday, rec.start.jday);
  EXPECT_EQ(rec.start32.hour, rec.start.hour);
  EXPECT_EQ(rec.start32.minute, rec.start.minute);
  EXPECT_EQ(rec.start32.sec, rec.start.sec);
  EXPECT_EQ(rec.t_begin, 0.0);
  EXPECT_EQ(rec.reserved, 0.0);
}

// Frees the record's two arrays.
inline void release(seis_record* rec) {
  std::free(rec->samples);
  std::free(rec->samples_copy);
  rec->samples = rec->samples_copy = nullptr;
}

// Writes image to path and checks the station and component names that
// read_ok (the format's read that expects success) puts in the record.
template <typename ReadOk>
void expect_names(const std::string& path, const bytes& image, ReadOk read_ok,
                  const char* station, const char* component) {
  write_file(path, image);
  seis_record rec;
  read_ok(path, &rec);
  EXPECT_STREQ(rec.station, station);
  EXPECT_STREQ(rec.component, component);
  release(&rec);
}

// Checks that read_report (a format's reporting reader) refuses path with
// status and errno sys_errno in the return value and the report, and hands
// back a record without arrays or samples whatever it held before.
template <typename ReadReport>
void expect_report_refusal(ReadReport read_report, const std::string& what,
                           const std::string& path, int status, int sys_errno) {
  seis_record rec;
  rec.samples = reinterpret_cast<float*>(&rec);  // must be overwritten
  rec.samples_copy = rec.samples;
  rec.npts = 99;
  seis_read_report rep;
  EXPECT_EQ(read_report(path.c_str(), &rec, &rep), status) << what;
  EXPECT_EQ(rep.status, status) << what;
  EXPECT_EQ(rep.sys_errno, sys_errno) << what;
  EXPECT_EQ(rec.samples, nullptr) << what;
  EXPECT_EQ(rec.samples_copy, nullptr) << what;
  EXPECT_EQ(rec.npts, 0) << what;
}

// Writes image under paths of each of the total lengths and checks with
// read_ok (the format's read that expects success) that the file opens by
// its full name while the record keeps the name cut to 99 characters and
// the path to 221.
template <typename ReadOk>
void expect_names_cut(const scratch_dir& dir, const bytes& image, char fill,
                      std::initializer_list<size_t> totals, ReadOk read_ok) {
  ASSERT_LT(dir.path().size() + 10, size_t{99});
  for (size_t total : totals) {
    const std::string path = path_of_length(dir, total, fill);
    ASSERT_EQ(path.size(), total);
    write_file(path, image);
    seis_record rec;
    read_ok(path, &rec);
    EXPECT_EQ(std::string(rec.file_name), path.substr(0, 99)) << total;
    EXPECT_EQ(std::string(rec.file_path), path.substr(0, 221)) << total;
    release(&rec);
  }
}

}  // namespace fixtures

#endif
