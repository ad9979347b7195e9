// Record headers of miniSEED 2 files, for the archive index (see
// mseed_scan.h).  The file is read in pieces of 1 MiB; a record's samples
// are never decoded.
#include "archive/mseed_scan.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "util/calendar.h"

namespace tremora {
namespace {

constexpr size_t piece_bytes = size_t(1) << 20;
constexpr int64_t min_record = 128;
constexpr int64_t max_record = int64_t(1) << 20;
constexpr int64_t header_step = 64;

// A window on the file: bytes [base, base + len) in buf.
struct window {
  FILE* f = nullptr;
  int64_t size = 0;
  std::vector<unsigned char> buf;
  int64_t base = 0;
  size_t len = 0;
  bool failed = false;

  // Pointer to [off, off + n) of the file, or null when the file ends first
  // (or cannot be read).
  const unsigned char* at(int64_t off, int64_t n) {
    if (off < 0 || n < 0 || off + n > size) return nullptr;
    if (off >= base && off + n <= base + static_cast<int64_t>(len)) return buf.data() + (off - base);
    const size_t want = static_cast<size_t>(n) > piece_bytes ? static_cast<size_t>(n) : piece_bytes;
    const int64_t rest = size - off;
    const size_t get = static_cast<int64_t>(want) < rest ? want : static_cast<size_t>(rest);
    try {
      if (buf.size() < get) buf.resize(get);
    } catch (const std::bad_alloc&) {
      failed = true;
      return nullptr;
    }
    if (fseeko(f, static_cast<off_t>(off), SEEK_SET) != 0 ||
        std::fread(buf.data(), 1, get, f) != get) {
      failed = true;
      len = 0;
      return nullptr;
    }
    base = off;
    len = get;
    return buf.data();
  }
};

uint16_t u16(const unsigned char* p, bool big) {
  return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
int16_t i16(const unsigned char* p, bool big) { return static_cast<int16_t>(u16(p, big)); }
uint32_t u32(const unsigned char* p, bool big) {
  return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
             : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

bool valid_year_day(unsigned year, unsigned day) {
  return year >= 1900 && year <= 2100 && day >= 1 && day <= 366;
}

// The fixed header's signature: sequence digits (or spaces, NULs), a quality
// letter, a time of day in range and a start day valid in one byte order.
// *big tells which.
bool header_at(const unsigned char* p, bool* big) {
  for (int i = 0; i < 6; ++i)
    if (!((p[i] >= '0' && p[i] <= '9') || p[i] == ' ' || p[i] == 0)) return false;
  if (!(p[6] == 'D' || p[6] == 'R' || p[6] == 'Q' || p[6] == 'M')) return false;
  if (!(p[7] == ' ' || p[7] == 0)) return false;
  if (p[24] > 23 || p[25] > 59 || p[26] > 60) return false;
  if (valid_year_day(u16(p + 20, true), u16(p + 22, true))) {
    *big = true;
    return true;
  }
  if (valid_year_day(u16(p + 20, false), u16(p + 22, false))) {
    *big = false;
    return true;
  }
  return false;
}

// The nominal rate of the header's factor and multiplier.
double nominal_rate(int factor, int mult) {
  if (factor > 0 && mult > 0) return static_cast<double>(factor) * mult;
  if (factor > 0 && mult < 0) return -static_cast<double>(factor) / mult;
  if (factor < 0 && mult > 0) return -static_cast<double>(mult) / factor;
  if (factor < 0 && mult < 0) return 1.0 / (static_cast<double>(factor) * mult);
  return 0.0;
}

void copy_name(char* dst, const unsigned char* src, int n) {
  int len = n;
  while (len > 0 && (src[len - 1] == ' ' || src[len - 1] == 0)) --len;
  int k = 0;
  for (int i = 0; i < len; ++i)
    if (src[i] != ' ') dst[k++] = static_cast<char>(src[i]);
  dst[k] = '\0';
}

struct record {
  mseed_run r;  // as a run of one record
  bool has_samples;
};

// The record at off: false when none starts there.
bool parse_record(window* w, int64_t off, record* rec) {
  const unsigned char* p = w->at(off, 48);
  if (!p) return false;
  bool big;
  if (!header_at(p, &big)) return false;
  unsigned char h[48];
  std::memcpy(h, p, 48);
  mseed_run& r = rec->r;
  copy_name(r.station, h + 8, 5);
  copy_name(r.location, h + 13, 2);
  copy_name(r.channel, h + 15, 3);
  copy_name(r.network, h + 18, 2);
  const unsigned samples = u16(h + 30, big);
  double rate = nominal_rate(i16(h + 32, big), i16(h + 34, big));
  const int nblk = h[39];
  const int32_t correction = static_cast<int32_t>(u32(h + 40, big));
  const unsigned data_offset = u16(h + 44, big);
  unsigned next = u16(h + 46, big);
  int64_t reclen = 0;
  int encoding = -1;
  int micro = 0;
  // The blockette chain, within the first 64 kB and at most as many links
  // as the header counts (a loop in the chain ends there).
  for (int k = 0; k < nblk && next >= 48 && next + 4 <= 65535; ++k) {
    const unsigned char* b = w->at(off + next, 8);
    if (!b) break;
    const unsigned type = u16(b, big);
    const unsigned following = u16(b + 2, big);
    if (type == 1000) {
      encoding = b[4];
      if (b[6] >= 7 && b[6] <= 20) reclen = int64_t(1) << b[6];
    } else if (type == 1001) {
      micro = static_cast<signed char>(b[5]);
    } else if (type == 100) {
      const unsigned char* c = w->at(off + next + 4, 4);
      if (c) {
        const uint32_t bits = u32(c, big);
        float f;
        std::memcpy(&f, &bits, 4);
        if (std::isfinite(f) && f > 0) rate = f;
      }
    }
    if (following != 0 && following <= next) break;
    next = following;
  }
  if (reclen == 0) {
    // No length given: up to the next record header, else the file's end.
    for (int64_t q = header_step; q <= max_record; q += header_step) {
      if (off + q >= w->size) {
        reclen = w->size - off;
        break;
      }
      const unsigned char* n = w->at(off + q, 48);
      bool b2;
      if (n && header_at(n, &b2)) {
        reclen = q;
        break;
      }
    }
  }
  if (reclen < min_record && reclen != w->size - off) return false;
  if (reclen <= 0 || reclen > max_record || off + reclen > w->size) return false;
  const int64_t day = tremora_util::days_to_year(u16(h + 20, big)) + (u16(h + 22, big) - 1);
  int64_t t = (((day * 24 + h[24]) * 60 + h[25]) * 60 + h[26]) * int64_t(1000000) +
              int64_t(u16(h + 28, big)) * 100 + micro;
  if (correction != 0 && !(h[36] & 0x02)) t += int64_t(correction) * 100;
  r.start = t;
  r.samprate = rate;
  r.samples = samples;
  // As the reader: a rate it can time (at most 1 MHz, the last sample within
  // the range of the ticks), else the record holds no samples it reads.
  const double span = rate > 0 ? (samples - 1.0) * 1e6 / rate : 0.0;
  rec->has_samples = samples > 0 && rate > 0 && rate <= 1e6 && encoding != 0 &&
                     data_offset >= 48 && data_offset < reclen &&
                     std::fabs(static_cast<double>(t) + span) < 9e18;
  r.end = rec->has_samples ? t + static_cast<int64_t>(std::llround(span)) : t;
  r.offset = off;
  r.length = reclen;
  return true;
}

bool same_id(const mseed_run& a, const mseed_run& b) {
  return std::strcmp(a.network, b.network) == 0 && std::strcmp(a.station, b.station) == 0 &&
         std::strcmp(a.location, b.location) == 0 && std::strcmp(a.channel, b.channel) == 0;
}

// Whether rec continues run: next in the file, the same id and rate, and
// its first sample one interval after the run's last (within half of it).
bool continues(const mseed_run& run, const mseed_run& rec) {
  if (rec.offset != run.offset + run.length || !same_id(run, rec)) return false;
  if (std::fabs(rec.samprate - run.samprate) > 1e-9 * run.samprate) return false;
  const double period = 1e6 / run.samprate;
  const double expected = static_cast<double>(run.end) + period;
  return std::fabs(static_cast<double>(rec.start) - expected) <= 0.5 * period;
}

// The file opened for reading when it is a regular file: without blocking
// (a FIFO's open waits for a writer), checked, then as a stream.  Null with
// *regular false for other kinds, with errno set when it cannot be opened.
FILE* open_regular(const char* path, bool* regular) {
  *regular = true;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *regular = false;
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

void scan_mseed_file(const char* path, mseed_scan_result* out) {
  out->status = TREMORA_ERR_NO_RECORD;
  out->sys_errno = 0;
  out->size = 0;
  out->skipped_bytes = 0;
  out->runs.clear();
  window w;
  bool regular;
  errno = 0;
  w.f = open_regular(path, &regular);
  if (!w.f) {
    out->status = regular ? TREMORA_ERR_OPEN : TREMORA_ERR_NOT_REGULAR;
    out->sys_errno = regular ? (errno ? errno : EIO) : 0;
    return;
  }
  if (fseeko(w.f, 0, SEEK_END) != 0 || (w.size = static_cast<int64_t>(ftello(w.f))) < 0) {
    out->status = TREMORA_ERR_READ;
    out->sys_errno = errno;
    std::fclose(w.f);
    return;
  }
  out->size = w.size;
  record rec;
  int64_t off = 0;
  bool first = true;
  while (off < w.size) {
    if (!parse_record(&w, off, &rec)) {
      if (w.failed) break;
      if (first) break;  // not a miniSEED file: its first bytes are no record
      // Past bytes that start no record, one at a time.
      ++out->skipped_bytes;
      ++off;
      continue;
    }
    if (first) {
      out->status = TREMORA_OK;
      first = false;
    }
    off += rec.r.length;
    if (!rec.has_samples) continue;
    try {
      if (!out->runs.empty() && continues(out->runs.back(), rec.r)) {
        mseed_run& run = out->runs.back();
        run.end = rec.r.end;
        run.length += rec.r.length;
        run.samples += rec.r.samples;
      } else {
        out->runs.push_back(rec.r);
      }
    } catch (const std::bad_alloc&) {
      out->skipped_bytes += w.size - off;
      break;
    }
  }
  if (w.failed && out->status == TREMORA_OK) out->skipped_bytes += w.size - off;
  if (w.failed && first) {
    out->status = TREMORA_ERR_READ;
    out->sys_errno = EIO;
  }
  std::fclose(w.f);
}

int mseed_window_bytes(const char* path, int64_t start, int64_t end, int64_t* offset,
                       int64_t* length) {
  window w;
  bool regular;
  w.f = open_regular(path, &regular);
  if (!w.f) return regular ? -1 : -2;
  if (fseeko(w.f, 0, SEEK_END) != 0 || (w.size = static_cast<int64_t>(ftello(w.f))) < 0) {
    std::fclose(w.f);
    return -1;
  }
  record rec;
  int64_t off = 0, first = -1, last = -1;
  int status = 1;
  while (off < w.size) {
    if (!parse_record(&w, off, &rec)) {
      status = -1;
      break;
    }
    if (rec.has_samples) {
      // A sample period of slack on each side, as the reader's own test.
      const double period = 1e6 / rec.r.samprate;
      if (static_cast<double>(rec.r.end) + period >= static_cast<double>(start) &&
          static_cast<double>(rec.r.start) - period <= static_cast<double>(end)) {
        if (first < 0) first = off;
        last = off + rec.r.length;
      }
    }
    off += rec.r.length;
  }
  std::fclose(w.f);
  if (status < 0) return -1;
  if (first < 0) return 0;
  *offset = first;
  *length = last - first;
  return 1;
}

void scan_mseed_files(const std::vector<std::string>& paths, int threads,
                      std::vector<mseed_scan_result>* out) {
  out->resize(paths.size());
  const size_t n = paths.size();
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i = next++; i < n; i = next++) scan_mseed_file(paths[i].c_str(), &(*out)[i]);
  };
  if (threads < 1) threads = 1;
  if (static_cast<size_t>(threads) > n) threads = static_cast<int>(n);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (...) {
      break;  // fewer threads: the others take the files
    }
  }
  work();
  for (auto& t : pool) t.join();
}

}  // namespace tremora
