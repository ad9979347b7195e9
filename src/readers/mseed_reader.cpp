// miniSEED through libmseed.  The file is read in large pieces into one
// buffer; each record is sized (blockette 1000, or the distance to the next
// header), its header parsed, and only records that the window and the
// patterns want join libmseed's trace list.  Their samples are decoded
// afterwards, side by side, into segments sized once (libmseed would grow
// each segment record by record), or left in the file's bytes for the
// caller to decode where it wants them (defer_samples); a file whose
// records do not simply extend or start segments is read again with
// libmseed unpacking and joining each record in turn.  Every byte that no
// accepted record covers is noted with its offset: libmseed passes over much
// damage in silence.
#include "readers/mseed_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "readers/mseed_pack_threads.h"
#include "readers/mseed_decode.h"
#include "readers/reader_common.h"
#include "util/calendar.h"
#include "util/sample_window.h"

namespace tremora {

namespace {

// Where libmseed's printers deliver during a call; null between calls, when
// whatever it says is dropped.
mseed_messages* g_log_sink = nullptr;
bool g_log_installed = false;

// Messages as libmseed says them, in order, while records are gathered
// for the parallel decode: each tagged with the number of records queued
// for decoding before it, so that the decode's own messages can take their
// places among them afterwards.
struct raw_message {
  size_t queued;
  char text[mseed_message_bytes];
};
struct raw_log {
  std::vector<raw_message> items;
  size_t queued = 0;
  bool failed = false;  // a message could not be kept
};
raw_log* g_raw_sink = nullptr;

void keep_message(mseed_messages* sink, const char* text) {
  // A record's header is parsed twice (alone, then with its samples), so
  // libmseed may say the same thing twice in a row: once is enough.
  if (sink->count > 0 && std::strcmp(sink->text[sink->count - 1], text) == 0) return;
  if (sink->count >= mseed_max_messages) {
    ++sink->dropped;
    return;
  }
  std::memcpy(sink->text[sink->count++], text, mseed_message_bytes);
}

// A message without its trailing newlines, in mseed_message_bytes.
void trimmed(const char* message, char* text) {
  std::memset(text, 0, mseed_message_bytes);
  std::strncpy(text, message, mseed_message_bytes - 1);
  size_t len = std::strlen(text);
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) text[--len] = '\0';
}

void collect(char* message) {
  mseed_messages* sink = g_log_sink;
  if (!sink || !message) return;
  char text[mseed_message_bytes];
  trimmed(message, text);
  if (raw_log* raw = g_raw_sink) {
    try {
      raw->items.emplace_back();
      raw->items.back().queued = raw->queued;
      std::memcpy(raw->items.back().text, text, mseed_message_bytes);
    } catch (...) {
      raw->failed = true;
    }
    return;
  }
  keep_message(sink, text);
}

// Routes libmseed's output to sink for the lifetime of the object.
struct log_scope {
  mseed_messages* previous;
  explicit log_scope(mseed_messages* sink) : previous(g_log_sink) {
    mseed_install_log();
    sink->count = 0;
    sink->dropped = 0;
    g_log_sink = sink;
  }
  ~log_scope() {
    g_log_sink = previous;
    g_raw_sink = nullptr;
  }
  log_scope(const log_scope&) = delete;
  log_scope& operator=(const log_scope&) = delete;
};

// Bytes read from the file per request; the buffer also holds the largest
// record libmseed accepts beyond that.
constexpr size_t chunk_bytes = size_t(1) << 20;
constexpr size_t read_piece = size_t(1) << 20;
// Zeroed bytes past the valid ones: libmseed's length detection reads a
// blockette's type a few bytes beyond the length it is given.
constexpr size_t pad_bytes = 64;
constexpr size_t fixed_header_bytes = 48;
constexpr size_t header_step = 64;  // records start at multiples of 64 bytes

struct input {
  FILE* file = nullptr;
  unsigned char* buf = nullptr;
  size_t cap = 0;
  size_t pos = 0;   // of the next unread byte
  size_t end = 0;   // of the valid bytes
  int64_t base = 0; // file offset of buf[0]
  bool eof = false;
  bool borrowed = false;  // the caller's file, left open
  int error = 0;
  int64_t left = -1;  // bytes of a range still to read (-1: to the file's end)
  ~input() {
    if (file && !borrowed) std::fclose(file);
    std::free(buf);
  }
  int64_t offset() const { return base + static_cast<int64_t>(pos); }
  const char* here() const { return reinterpret_cast<const char*>(buf + pos); }
  char* here_mut() { return reinterpret_cast<char*>(buf + pos); }
  size_t avail() const { return end - pos; }

  // At least need bytes from pos on, unless the file ends first.
  size_t fill(size_t need) {
    if (end - pos >= need || eof) return end - pos;
    if (pos > 0) {
      std::memmove(buf, buf + pos, end - pos);
      base += static_cast<int64_t>(pos);
      end -= pos;
      pos = 0;
    }
    while (end < need && !eof) {
      // Pieces of the file small enough that the buffer's front, where
      // each piece lands, stays in the cache while junk is passed over.
      size_t want = need - end > read_piece ? need - end : read_piece;
      if (want > cap - end) want = cap - end;
      if (left >= 0 && static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
      if (want == 0) {
        eof = true;  // the buffer ends with the file
        break;
      }
      const size_t got = std::fread(buf + end, 1, want, file);
      end += got;
      if (left >= 0) left -= static_cast<int64_t>(got);
      if (got < want) {
        if (std::ferror(file)) error = errno ? errno : EIO;
        eof = true;
      }
    }
    std::memset(buf + end, 0, pad_bytes);
    return end - pos;
  }
  void advance(size_t n) { pos += n; }
};

bool year_day_ok(const char* p);

// The fixed section's first eight bytes as a record starts: a sequence
// number of digits, spaces or NULs, a quality indicator, a space or NUL.
bool signature_ok(const char* p) {
  for (int i = 0; i < 6; ++i)
    if (!((p[i] >= '0' && p[i] <= '9') || p[i] == ' ' || p[i] == '\0')) return false;
  return MS_ISDATAINDICATOR(p[6]) && (p[7] == ' ' || p[7] == '\0');
}

// The start hour, minute and second of the header at a file offset set to
// 0 while the record is sized and parsed, and restored when the step ends.
struct time_patch {
  input* in;
  int64_t offset;
  bool on = false;
  unsigned char saved[3] = {0, 0, 0};
  time_patch(input* i, int64_t off) : in(i), offset(off) {}
  unsigned char* at() const { return in->buf + (offset - in->base) + 24; }
  void apply() {
    std::memcpy(saved, at(), 3);
    std::memset(at(), 0, 3);
    on = true;
  }
  // The field out of range, as libmseed's test of a header reads them.
  int problem(int64_t* value) const {
    const int fields[3] = {field_hour, field_minute, field_second};
    const int limits[3] = {23, 59, 60};
    for (int i = 0; i < 3; ++i) {
      const int v = static_cast<signed char>(saved[i]);
      if (v < 0 || v > limits[i]) {
        *value = saved[i];
        return fields[i];
      }
    }
    return field_none;
  }
  ~time_patch() {
    if (on && offset >= in->base) std::memcpy(at(), saved, 3);
  }
  time_patch(const time_patch&) = delete;
  time_patch& operator=(const time_patch&) = delete;
};

struct reader_state {
  mseed_result* res;
  void skip(int64_t offset, int64_t bytes, int reason, int field = field_none,
            int64_t value = 0) {
    if (bytes <= 0) return;
    res->skipped_bytes += bytes;
    // Adjacent runs of one reason (and one field and value) are one run.
    const int key = reason * (field_count + 1) + field + 1;
    if (res->skip_count > 0) {
      mseed_skip& last = res->skips[res->skip_count - 1];
      if (last.reason == reason && last.field == field && last.value == value &&
          last.offset + last.bytes == offset) {
        last.bytes += bytes;
        return;
      }
    }
    if (res->skips_dropped > 0 || res->skip_count >= mseed_max_skips) {
      // Adjacent runs past the kept ones are counted once.
      if (!(last_dropped_end == offset && last_dropped_reason == key)) ++res->skips_dropped;
      last_dropped_end = offset + bytes;
      last_dropped_reason = key;
      return;
    }
    res->skips[res->skip_count++] = mseed_skip{offset, bytes, reason, field, value};
  }
  void bad_name(int64_t offset, int which, const char* raw, int width) {
    for (int i = 0; i < res->bad_name_count; ++i) {
      const mseed_bad_name& b = res->bad_names[i];
      if (b.which == which && std::memcmp(b.raw, raw, static_cast<size_t>(width)) == 0) return;
    }
    if (res->bad_name_count >= mseed_max_bad_names) {
      ++res->bad_names_dropped;
      return;
    }
    mseed_bad_name& b = res->bad_names[res->bad_name_count++];
    std::memset(&b, 0, sizeof b);
    b.offset = offset;
    b.which = which;
    b.width = width;
    std::memcpy(b.raw, raw, static_cast<size_t>(width));
  }
  void shortened(int64_t offset, int32_t claimed, int32_t used) {
    if (res->shortened_count >= mseed_max_skips) {
      ++res->shortened_dropped;
      return;
    }
    res->shortened[res->shortened_count++] = mseed_shortened{offset, claimed, used};
  }
  int64_t last_dropped_end = -1;
  int last_dropped_reason = -1;
};

// A sane start year and day in either byte order.
bool year_day_ok(const char* p) {
  uint16_t year, day;
  std::memcpy(&year, p + 20, 2);
  std::memcpy(&day, p + 22, 2);
  return MS_ISVALIDYEARDAY(year, day) || MS_ISVALIDYEARDAY(byte_swap16(year), byte_swap16(day));
}

// Whether every blockette of the record lies inside its ulen bytes, as
// libmseed takes their lengths on trust (a blockette 2000 that claims more
// bytes than the record has is copied past its end). The header's byte
// order is decided as libmseed decides it: by a sane year and day as read.
bool blockettes_within(const char* rec, int ulen) {
  uint16_t year, day;
  std::memcpy(&year, rec + 20, 2);
  std::memcpy(&day, rec + 22, 2);
  const bool swap = !MS_ISVALIDYEARDAY(year, day);
  auto u16 = [&](int at) {
    uint16_t v;
    std::memcpy(&v, rec + at, 2);
    return swap ? byte_swap16(v) : v;
  };
  int at = u16(46);
  for (int k = 0; at != 0 && k < 256; ++k) {
    if (at < 48 || at + 4 > ulen) return false;
    const int type = u16(at);
    int length = 4;
    switch (type) {
      case 100: length = 12; break;
      case 200: length = 52; break;
      case 201: length = 60; break;
      case 300: length = 60; break;
      case 310: length = 60; break;
      case 320: length = 64; break;
      case 390: length = 28; break;
      case 395: length = 16; break;
      case 400: length = 16; break;
      case 405: length = 6; break;
      case 500: length = 200; break;
      case 1000: length = 8; break;
      case 1001: length = 8; break;
      case 2000:
        if (at + 6 > ulen) return false;
        length = u16(at + 4);
        break;
      default: break;  // libmseed passes unknown types by their next offset
    }
    if (length < 4 || at + length > ulen) return false;
    const int next = u16(at + 2);
    if (next != 0 && next <= at) return false;  // a chain that loops or runs back
    at = next;
  }
  return true;
}

// A record header that libmseed can size: the fixed section's signature, a
// sane start day in either byte order, and a length that ms_detect finds.
bool header_at(const char* p, size_t avail) {
  if (avail < fixed_header_bytes) return false;
  if (!MS_ISVALIDHEADER(p)) return false;
  if (!year_day_ok(p)) return false;
  return ms_detect(p, static_cast<int>(avail)) > 0;
}

// The first record header inside [p + 64, p + len), at a multiple of 64
// bytes; 0 when there is none.
size_t inner_header(const char* p, size_t len, size_t avail) {
  for (size_t q = header_step; q + fixed_header_bytes <= len; q += header_step)
    if (header_at(p + q, avail - q)) return q;
  return 0;
}

bool matches_select(const MSRecord* msr, const mseed_options* opt) {
  if (!opt || opt->select_count <= 0) return true;
  char id[64];
  std::snprintf(id, sizeof id, "%s.%s.%s.%s", msr->network, msr->station, msr->location,
                msr->channel);
  for (int i = 0; i < opt->select_count; ++i)
    if (opt->select[i] && mseed_glob(opt->select[i], id)) return true;
  return false;
}

// Whether any sample of the record may lie in the window; a sample period of
// slack on each side, the cut by sample comes later.
bool in_window(MSRecord* msr, const mseed_options* opt) {
  if (!opt || (!opt->has_start && !opt->has_end)) return true;
  const double rate = msr->samprate;
  const double period = rate > 0 && std::isfinite(rate) ? HPTMODULUS / rate : 0.0;
  const double first = static_cast<double>(msr->starttime);
  const double last = msr->samplecnt > 0
                          ? first + static_cast<double>(msr->samplecnt - 1) * period
                          : first;
  if (opt->has_start && last + period < static_cast<double>(opt->start)) return false;
  if (opt->has_end && first - period > static_cast<double>(opt->end)) return false;
  return true;
}

bool usable_rate(double rate) { return rate > 0 && std::isfinite(rate); }

// A rate whose samples libmseed can time: its ticks are microseconds, so
// no more than 10^6 samples a second, and the record's last sample within
// the range of its 64-bit ticks.
bool usable_record_rate(const MSRecord* msr) {
  const double rate = msr->samprate;
  if (!usable_rate(rate) || rate > HPTMODULUS) return false;
  const double last = static_cast<double>(msr->starttime) +
                      static_cast<double>(msr->samplecnt - 1) * HPTMODULUS / rate;
  return std::isfinite(last) && std::fabs(last) < 9e18;
}

// Bytes per sample of the encodings that libmseed decodes without looking
// at the record's length (it trusts the sample count); 0 for the Steim
// encodings, whose frames say how many samples they hold.
int fixed_sample_bytes(int encoding) {
  switch (encoding) {
    case DE_ASCII: return 1;
    case DE_INT16: return 2;
    case DE_INT32: return 4;
    case DE_FLOAT32: return 4;
    case DE_FLOAT64: return 8;
    case DE_GEOSCOPE24: return 3;
    case DE_GEOSCOPE163: return 2;
    case DE_GEOSCOPE164: return 2;
    case DE_CDSN: return 2;
    case DE_SRO: return 2;
    case DE_DWWSSN: return 2;
    default: return 0;
  }
}

// The encoding libmseed decodes the record with: without blockette 1000,
// its fallback, Steim-1.
int record_encoding(const MSRecord* msr) { return msr->encoding < 0 ? DE_STEIM1 : msr->encoding; }

bool is_steim(int encoding) { return encoding == DE_STEIM1 || encoding == DE_STEIM2; }

// The differences (one per sample) that whole Steim frames hold, from
// their control words alone; a word of a code no decoder takes adds none.
int64_t steim_differences(const unsigned char* data, int64_t frames, int encoding, bool big) {
  auto word = [big](const unsigned char* p) {
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  };
  int64_t n = 0;
  for (int64_t f = 0; f < frames; ++f) {
    const unsigned char* frame = data + 64 * f;
    const uint32_t control = word(frame);
    // The first frame's words 1 and 2 hold the first and last samples.
    for (int w = f == 0 ? 3 : 1; w < 16; ++w) {
      const unsigned nibble = (control >> (30 - 2 * w)) & 3u;
      if (nibble == 0) continue;
      if (nibble == 1) {
        n += 4;
        continue;
      }
      if (encoding == DE_STEIM1) {
        n += nibble == 2 ? 2 : 1;
        continue;
      }
      const unsigned dnib = word(frame + 4 * w) >> 30;
      if (nibble == 2) n += dnib == 1 ? 1 : dnib == 2 ? 2 : dnib == 3 ? 3 : 0;
      else n += dnib == 0 ? 5 : dnib == 1 ? 6 : dnib == 2 ? 7 : 0;
    }
  }
  return n;
}

// How many of the record's samples its first len bytes hold: for Steim,
// those of the whole frames inside them (at most the count), for the
// fixed-size encodings the whole samples; -1 for an encoding that is not
// decoded or a data section that does not start inside the bytes.
int64_t samples_within(const MSRecord* msr, const char* rec, int len) {
  if (!msr->fsdh) return -1;
  const int offset = msr->fsdh->data_offset;
  if (offset < static_cast<int>(fixed_header_bytes) || offset >= len) return -1;
  const int encoding = record_encoding(msr);
  const int64_t room = len - offset;
  int64_t held;
  if (is_steim(encoding)) {
    held = steim_differences(reinterpret_cast<const unsigned char*>(rec) + offset, room / 64,
                             encoding, msr->byteorder != 0);
  } else {
    const int size = fixed_sample_bytes(encoding);
    if (size == 0) return -1;
    held = room / size;
  }
  return held < msr->samplecnt ? held : msr->samplecnt;
}


// The first header field out of its range, with its value; field_none when
// all are in range.  Times as the fixed section holds them.
int header_problem(const MSRecord* msr, int64_t* value) {
  const BTime& t = msr->fsdh->start_time;
  const struct {
    int field;
    int64_t value;
    bool ok;
  } checks[] = {
      {field_year, t.year, t.year >= 1900 && t.year <= 2100},
      {field_day, t.day, t.day >= 1 && t.day <= (tremora_util::leap_year(t.year) ? 366 : 365)},
      {field_hour, t.hour, t.hour <= 23},
      {field_minute, t.min, t.min <= 59},
      {field_second, t.sec, t.sec <= 60},
      {field_fraction, t.fract, t.fract <= 9999},
      {field_rate_factor, msr->fsdh->samprate_fact,
       msr->samplecnt <= 0 || msr->fsdh->samprate_fact != 0},
      {field_rate_multiplier, msr->fsdh->samprate_mult,
       msr->samplecnt <= 0 || msr->fsdh->samprate_mult != 0},
  };
  for (const auto& c : checks)
    if (!c.ok) {
      *value = c.value;
      return c.field;
    }
  return field_none;
}

// Whether a name field holds only what miniSEED allows: upper-case
// letters, digits, '-' and '_', then padding (spaces, or NULs as some
// writers pad).
bool name_allowed(const char* field, int width) {
  int i = 0;
  for (; i < width; ++i) {
    const char c = field[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) break;
  }
  for (; i < width; ++i)
    if (field[i] != ' ' && field[i] != '\0') return false;
  return true;
}

// The first offset in [from, to) where a record header may start: its
// quality indicator (byte 6) is one of D, R, Q, M and byte 7 a space or
// NUL.  The scan of a hole of zeros or junk runs at the speed of memory.
size_t next_candidate(const unsigned char* buf, size_t from, size_t to) {
  size_t q = from;
#if defined(__SSE2__)
  const __m128i d = _mm_set1_epi8('D'), r = _mm_set1_epi8('R'), qq = _mm_set1_epi8('Q'),
                m = _mm_set1_epi8('M'), space = _mm_set1_epi8(' '), nul = _mm_setzero_si128();
  for (; q + 16 <= to; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + q + 6));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + q + 7));
    const __m128i quality =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_cmpeq_epi8(v, r)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, qq), _mm_cmpeq_epi8(v, m)));
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(w, space), _mm_cmpeq_epi8(w, nul));
    const int mask = _mm_movemask_epi8(_mm_and_si128(quality, blank));
    if (mask) return q + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; q < to; ++q) {
    const unsigned char c = buf[q + 6], b = buf[q + 7];
    if ((c == 'D' || c == 'R' || c == 'Q' || c == 'M') && (b == ' ' || b == 0)) return q;
  }
  return to;
}

// Unpacks the samples of a parsed record from its first len bytes alone:
// libmseed would take the length blockette 1000 claims, which may run past
// the bytes read (a shortened or cut record).  A cut record's samples end
// before its last sample, which the Steim frames also hold: the check of
// one against the other says nothing then, and its message is dropped.
bool decode(MSRecord* msr, char* rec, int len, bool cut) {
  msr->record = rec;
  msr->reclen = len;
  const int logged = g_log_sink ? g_log_sink->count : 0;
  const int swap = (msr->byteorder != 0) != (ms_bigendianhost() != 0);
  const int n = msr_unpack_data(msr, swap, 0);
  if (cut && g_log_sink) {
    for (int i = logged; i < g_log_sink->count;)
      if (std::strstr(g_log_sink->text[i], "integrity check")) {
        std::memmove(g_log_sink->text[i], g_log_sink->text[i + 1],
                     static_cast<size_t>(g_log_sink->count - i - 1) * mseed_message_bytes);
        --g_log_sink->count;
      } else {
        ++i;
      }
  }
  if (n < 0) return false;
  msr->numsamples = n;
  return true;
}

// The records of a read gathered for the parallel decode.  libmseed's
// trace list decides, record by record, which segment each joins, with the
// rules (and the messages) of the record-by-record read; only its samples
// are left out, to be decoded into segments sized once.  A record whose
// outcome is not the plain one (it extends its segment at the end, or
// starts one of its own) ends the gathering: the file is then read record
// by record, the samples joined by libmseed.
struct fast_gather {
  struct job_meta {
    size_t data_at;      // in store
    MSTraceSeg* seg;
    int64_t first;       // of its samples in the segment
    char srcname[64];    // as libmseed names the record in its messages
    bool done;           // decoded
  };
  struct seg_state {
    int64_t start;
    int64_t end;  // the last record's end, as libmseed times it
    int64_t count;
    char type;
    std::vector<size_t> jobs;  // its records, in the order of their samples
  };
  std::vector<mseed_record_job> jobs;
  std::vector<job_meta> meta;
  std::unordered_map<const MSTraceSeg*, seg_state> segs;
  std::unordered_map<const MSTraceID*, int32_t> ids;  // segments of each id so far
  unsigned char* store = nullptr;  // every queued record's data section
  size_t store_len = 0, store_cap = 0;
  raw_log log;
  fast_gather() = default;
  ~fast_gather() { std::free(store); }
  fast_gather(const fast_gather&) = delete;
  fast_gather& operator=(const fast_gather&) = delete;

  bool keep_bytes(const char* p, size_t n) {
    if (store_len + n > store_cap) {
      size_t cap = store_cap ? store_cap : size_t(1) << 20;
      while (cap < store_len + n) cap *= 2;
      void* m = std::realloc(store, cap);
      if (!m) return false;
      store = static_cast<unsigned char*>(m);
      store_cap = cap;
    }
    std::memcpy(store + store_len, p, n);
    store_len += n;
    return true;
  }

  // Queues a parsed record (not decoded) of len bytes at rec and joins it
  // to the list; false when the record must be left to the read record by
  // record.
  bool add(MSTraceList* traces, MSRecord* msr, const char* rec, int len, bool cut) {
    // Without blockette 1000 libmseed decodes as Steim-1; a blockette 1000
    // that names a code of its own, even a negative one, is taken as named.
    if (msr->encoding < 0 && (msr->encoding != -1 || msr->Blkt1000)) return false;
    const int encoding = record_encoding(msr);
    char type;
    int size;
    if (!mseed_decoded_here(encoding, &type, &size) || msr->datasamples) return false;
    const int offset = msr->fsdh->data_offset;
    if (offset < static_cast<int>(fixed_header_bytes) || offset >= len) return false;
    try {
      jobs.emplace_back();
      meta.emplace_back();
    } catch (...) {
      return false;
    }
    mseed_record_job& job = jobs.back();
    job_meta& m = meta.back();
    std::memset(&job, 0, sizeof job);
    std::memset(&m, 0, sizeof m);
    m.data_at = store_len;
    if (!keep_bytes(rec + offset, static_cast<size_t>(len - offset))) return false;
    job.bytes = len - offset;
    job.encoding = encoding;
    job.big = msr->byteorder != 0;
    // Frames with a code no decoder takes are libmseed's to judge.
    if (!mseed_steim_valid(store + m.data_at, job.bytes, encoding, job.big, msr->samplecnt))
      return false;
    job.check = !cut;
    job.count = msr->samplecnt;
    if (is_steim(encoding)) msr_srcname(msr, m.srcname, 1);
    log.queued = jobs.size();
    msr->numsamples = 0;
    const int64_t end = msr_endtime(msr);
    MSTraceSeg* seg = mstl_addmsr(traces, msr, 0, 1, -1.0, -1.0);
    if (!seg || !traces->last) return false;
    int32_t& known = ids[traces->last];
    const int32_t now = traces->last->numsegments;
    auto it = segs.find(seg);
    if (it == segs.end()) {
      if (now != known + 1 || seg->samplecnt != job.count || seg->starttime != msr->starttime ||
          seg->endtime != end)
        return false;
      try {
        auto made = segs.emplace(seg, seg_state{seg->starttime, end, job.count, type, {}});
        made.first->second.jobs.push_back(jobs.size() - 1);
      } catch (...) {
        return false;
      }
      m.first = 0;
    } else {
      // An append moves the end and keeps the start, a prepend the other
      // way round; a record that starts where the segment starts or ends
      // where it ends (a leap second shortens a record's span) could be
      // either, and is left to the record-by-record read.
      seg_state& st = it->second;
      if (now != known || st.type != type || seg->samplecnt != st.count + job.count ||
          msr->starttime == st.start || end == st.end || seg->starttime != st.start ||
          seg->endtime != end)
        return false;
      try {
        st.jobs.push_back(jobs.size() - 1);
      } catch (...) {
        return false;
      }
      m.first = st.count;
      st.count += job.count;
      st.end = end;
    }
    known = now;
    m.seg = seg;
    return true;
  }

  // Sizes every segment once and decodes the queued records into them on
  // up to threads threads (with defer, sizes them without samples and
  // leaves the decode to samples()); then puts libmseed's messages and the
  // decode's into the read's log in the order of the record-by-record
  // read.  TREMORA_OK, TREMORA_ERR_NOMEM, or -1 when a record does not
  // decode here (the file is then read record by record).
  int finish(mseed_messages* sink, int threads, bool defer) {
    for (auto& s : segs) {
      MSTraceSeg* seg = const_cast<MSTraceSeg*>(s.first);
      seg->numsamples = s.second.count;
      seg->sampletype = s.second.type;
      if (defer) continue;
      const size_t size = s.second.type == 'd' ? 8 : 4;
      void* d = std::malloc(static_cast<size_t>(s.second.count > 0 ? s.second.count : 1) * size);
      if (!d) return TREMORA_ERR_NOMEM;
      seg->datasamples = d;
    }
    for (size_t i = 0; i < jobs.size(); ++i) jobs[i].data = store + meta[i].data_at;
    if (defer) return TREMORA_OK;
    for (size_t i = 0; i < jobs.size(); ++i) {
      const MSTraceSeg* seg = meta[i].seg;
      const size_t size = seg->sampletype == 'd' ? 8 : 4;
      jobs[i].out = static_cast<char*>(seg->datasamples) + static_cast<size_t>(meta[i].first) * size;
    }
    if (!mseed_decode_records(jobs.data(), jobs.size(), threads)) return -1;
    for (job_meta& m : meta) m.done = true;
    settle_log(sink);
    return TREMORA_OK;
  }

  // One record into scratch, for its checks; false when it does not decode.
  bool decode_alone(size_t i, std::vector<double>* scratch) {
    mseed_record_job& job = jobs[i];
    try {
      scratch->resize(static_cast<size_t>(job.count));
    } catch (...) {
      return false;
    }
    job.out = scratch->data();
    job.as_double = true;
    mseed_decode_record(&job);
    meta[i].done = true;
    return job.ok;
  }

  bool samples(const MSTraceSeg* seg, int64_t first, int64_t count, double* y, int threads) {
    if (!store) return false;  // settled: the records' bytes are gone
    auto it = segs.find(seg);
    if (it == segs.end() || first < 0 || count < 0 || first + count > it->second.count) return false;
    const std::vector<size_t>& list = it->second.jobs;
    const int64_t stop = first + count;
    std::vector<mseed_record_job> inside;
    std::vector<size_t> inside_index;
    std::vector<double> scratch;
    try {
      for (size_t i : list) {
        const int64_t lo = meta[i].first, hi = lo + jobs[i].count;
        if (hi <= first || lo >= stop) continue;
        if (lo >= first && hi <= stop) {
          // Wholly inside: straight into y.
          inside.push_back(jobs[i]);
          inside.back().out = y + (lo - first);
          inside.back().as_double = true;
          inside_index.push_back(i);
          continue;
        }
        // A record the window cuts: whole into scratch, then its part.
        if (!decode_alone(i, &scratch)) return false;
        const int64_t a = lo > first ? lo : first, b = hi < stop ? hi : stop;
        std::memcpy(y + (a - first), scratch.data() + (a - lo),
                    static_cast<size_t>(b - a) * sizeof(double));
      }
    } catch (...) {
      return false;
    }
    const bool ok = mseed_decode_records(inside.data(), inside.size(), threads);
    for (size_t k = 0; k < inside.size(); ++k) {
      mseed_record_job& job = jobs[inside_index[k]];
      job.ok = inside[k].ok;
      job.integrity_off = inside[k].integrity_off;
      job.last = inside[k].last;
      job.xn = inside[k].xn;
      meta[inside_index[k]].done = true;
    }
    return ok;
  }

  // The records no call of samples() decoded, for their checks; then the log.
  bool settle(mseed_messages* sink) {
    std::vector<double> scratch;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (!meta[i].done && !decode_alone(i, &scratch)) return false;
    for (const mseed_record_job& job : jobs)
      if (!job.ok) return false;
    settle_log(sink);
    std::free(store);
    store = nullptr;
    return true;
  }

  void settle_log(mseed_messages* sink) {
    sink->count = 0;
    sink->dropped = 0;
    size_t next = 0;  // the next job whose message may be due
    auto decode_messages = [&](size_t upto) {
      for (; next < upto; ++next) {
        const mseed_record_job& j = jobs[next];
        if (!j.integrity_off) continue;
        char said[mseed_message_bytes * 2];
        std::snprintf(said, sizeof said,
                      "%s: Warning: Data integrity check for Steim%d failed, Last sample=%d, Xn=%d\n",
                      meta[next].srcname, j.encoding == DE_STEIM2 ? 2 : 1, j.last, j.xn);
        char text[mseed_message_bytes];
        trimmed(said, text);
        keep_message(sink, text);
      }
    };
    for (const raw_message& r : log.items) {
      decode_messages(r.queued);
      keep_message(sink, r.text);
    }
    decode_messages(jobs.size());
  }
};

}  // namespace

void mseed_install_log() {
  if (g_log_installed) return;
  ms_loginit(collect, nullptr, collect, nullptr);
  g_log_installed = true;
}

const char* mseed_skip_text(int reason) {
  switch (reason) {
    case skip_not_record: return "not part of any miniSEED record";
    case skip_truncated: return "a record cut short by the end of the file before any of its samples";
    case skip_undecodable: return "a record whose samples cannot be decoded";
    case skip_bad_rate:
      return "a record whose sample rate is not usable (not positive, above 1 MHz, or its "
             "samples beyond the time range)";
    case skip_no_trace: return "a record that cannot join its trace";
    case skip_bad_header: return "a record whose header holds a field out of range";
    default: return "skipped";
  }
}

const char* mseed_field_text(int field) {
  switch (field) {
    case field_year: return "year";
    case field_day: return "day of year";
    case field_hour: return "hour";
    case field_minute: return "minute";
    case field_second: return "second";
    case field_fraction: return "fraction of a second (0.0001 s)";
    case field_rate_factor: return "sample rate factor";
    case field_rate_multiplier: return "sample rate multiplier";
    default: return "field";
  }
}

const char* mseed_field_range(int field) {
  switch (field) {
    case field_year: return "1900-2100";
    case field_day: return "1-365, 366 in a leap year";
    case field_hour: return "0-23";
    case field_minute: return "0-59";
    case field_second: return "0-60";
    case field_fraction: return "0-9999";
    case field_rate_factor:
    case field_rate_multiplier: return "nonzero in a record with samples";
    default: return "";
  }
}

int64_t mseed_sample_time(const MSTraceSeg* seg, int64_t i) {
  if (i == 0 || !usable_rate(seg->samprate)) return seg->starttime;
  return tremora_util::sample_microsecond(seg->starttime, HPTMODULUS / seg->samprate, i);
}

void mseed_window_range(const MSTraceSeg* seg, const mseed_options* opt, int64_t* first,
                        int64_t* count) {
  // The ticks of libmseed 2 are whole microseconds: the one window rule of
  // every format applies as it is.
  static_assert(HPTMODULUS == 1000000, "sample times in whole microseconds");
  const int64_t n = seg->numsamples;
  if (!opt || !usable_rate(seg->samprate) || n <= 0) {
    *first = 0;
    *count = n > 0 ? n : 0;
    return;
  }
  tremora_util::window_samples_us(seg->starttime, HPTMODULUS / seg->samprate, n,
                                  opt->has_start, opt->start, opt->has_end, opt->end, first,
                                  count);
}

void mseed_free_result(mseed_result* out) {
  if (!out) return;
  if (out->traces) mstl_free(&out->traces, 1);
  delete static_cast<fast_gather*>(out->pending);
  out->pending = nullptr;
}

bool mseed_samples(mseed_result* out, const MSTraceSeg* seg, int64_t first, int64_t count,
                   double* y, int threads) {
  if (!out || !out->pending || !seg || (count > 0 && !y)) return false;
  return static_cast<fast_gather*>(out->pending)->samples(seg, first, count, y, threads);
}

bool mseed_settle(mseed_result* out) {
  if (!out || !out->pending) return false;
  return static_cast<fast_gather*>(out->pending)->settle(&out->log);
}

namespace {

// What a gathering pass returns when the file is to be read record by record.
constexpr int read_again = -1000;

// One pass over the file.  With fast, the records' samples are gathered
// and decoded afterwards, side by side; without, each record is decoded
// and joined by libmseed in turn.
int read_pass(const char* path, const mseed_options* opt, mseed_result* out, fast_gather* fast) {
  std::memset(out, 0, sizeof *out);
  FILE* const opened = opt ? opt->opened : nullptr;
  if (!opened && (!path || !*path)) return TREMORA_ERR_ARGUMENT;
  log_scope logging(&out->log);
  if (fast) g_raw_sink = &fast->log;
  reader_state state{out};

  input in;
  if (opened) {
    in.file = opened;
    in.borrowed = true;
    // The caller may have read from it, and a second pass reads it again.
    if (!(opt->has_range) && fseeko(in.file, 0, SEEK_SET) != 0) {
      out->sys_errno = errno;
      return TREMORA_ERR_READ;
    }
    std::clearerr(in.file);
  } else {
    in.file = std::fopen(path, "rb");
  }
  if (!in.file) {
    out->sys_errno = errno;
    return TREMORA_ERR_OPEN;
  }
  in.cap = chunk_bytes + 2 * static_cast<size_t>(MAXRECLEN);
  // A small file gets a buffer of its size (one byte more, so that the read
  // that reaches its end comes back short).
  struct stat st;
  if (opt && opt->has_range) {
    if (opt->range_offset < 0 || opt->range_length < 0) return TREMORA_ERR_ARGUMENT;
    if (fseeko(in.file, static_cast<off_t>(opt->range_offset), SEEK_SET) != 0) {
      out->sys_errno = errno;
      return TREMORA_ERR_READ;
    }
    in.base = opt->range_offset;
    in.left = opt->range_length;
    if (static_cast<uint64_t>(opt->range_length) < in.cap)
      in.cap = static_cast<size_t>(opt->range_length) + 1;
  } else if (fstat(fileno(in.file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<uint64_t>(st.st_size) < in.cap)
    in.cap = static_cast<size_t>(st.st_size) + 1;
  // Not zeroed: nothing is read past the bytes filled and the zeroed pad
  // after them (a megabyte cleared per read costs what a small read does).
  in.buf = static_cast<unsigned char*>(std::malloc(in.cap + pad_bytes));
  if (in.buf) std::memset(in.buf, 0, pad_bytes);
  out->traces = mstl_init(nullptr);
  if (!in.buf || !out->traces) {
    mseed_free_result(out);
    return TREMORA_ERR_NOMEM;
  }
  const bool filtering =
      opt && (opt->has_start || opt->has_end || opt->select_count > 0);
  // Each record decodes as its header says, whatever libmseed's environment
  // variables (UNPACK_DATA_FORMAT and the like) would impose; records
  // without blockette 1000 as Steim-1 (see data_fits).
  MS_UNPACKENCODINGFORMAT(-1);
  MS_UNPACKENCODINGFALLBACK(DE_STEIM1);
  MS_UNPACKHEADERBYTEORDER(-1);
  MS_UNPACKDATABYTEORDER(-1);

  MSRecord* msr = nullptr;
  int status = TREMORA_OK;
  const tremora_interrupt_check check = opt ? opt->check : nullptr;
  // Asked every 64 steps (a record, or a byte passed over): no step reads
  // more than about one piece of the file, so the answer comes soon.
  for (uint32_t step = 0;; ++step) {
    if (check && (step & 63u) == 0 && check(opt->check_context)) {
      status = TREMORA_ERR_INTERRUPTED;
      break;
    }
    size_t avail = in.fill(256);
    if (in.error) break;
    if (avail == 0) break;
    const int64_t off = in.offset();
    // A header whose hour, minute or second is out of range fails
    // libmseed's test of a header: it is sized and parsed with them as 0,
    // then refused naming the field; its bytes are restored on every path.
    time_patch patch(&in, off);
    if (avail >= fixed_header_bytes && !MS_ISVALIDHEADER(in.here()) &&
        signature_ok(in.here()) && year_day_ok(in.here()))
      patch.apply();
    if (avail < fixed_header_bytes || !MS_ISVALIDHEADER(in.here())) {
      if (avail >= 3 && in.here()[0] == 'M' && in.here()[1] == 'S' && in.here()[2] == 3)
        out->version3_seen = 1;
      // Past a run of bytes that cannot start a record, up to the next
      // byte that might: a stray byte shifts every later record off its
      // 64-byte grid, so every offset is a candidate.
      size_t n = avail;
      if (avail >= fixed_header_bytes || !in.eof) {
        // Candidates whose first eight bytes cannot start a record are
        // passed here; the rest are judged by the step that reaches them.
        // Offsets with less than a fixed header after them wait for more.
        const size_t to = in.end - in.pos > fixed_header_bytes
                              ? in.end - fixed_header_bytes + 1
                              : in.pos + 1;
        size_t q = in.pos + 1;
        while ((q = next_candidate(in.buf, q, to)) < to &&
               !signature_ok(reinterpret_cast<const char*>(in.buf + q)))
          ++q;
        n = q - in.pos;
      }
      state.skip(off, static_cast<int64_t>(n), skip_not_record);
      in.advance(n);
      continue;
    }
    // The record's length: blockette 1000, or the next header libmseed
    // finds; more of the file may be needed for the latter.
    int len = ms_detect(in.here(), static_cast<int>(avail));
    while (len == 0 && !in.eof && avail < static_cast<size_t>(MAXRECLEN) + fixed_header_bytes) {
      avail = in.fill(avail + chunk_bytes);
      len = ms_detect(in.here(), static_cast<int>(avail));
    }
    if (in.error) break;
    if (len == 0 && in.eof) len = static_cast<int>(avail);  // no length given: to the end
    if (len < MINRECLEN || len > MAXRECLEN) {
      state.skip(off, 1, skip_not_record);
      in.advance(1);
      continue;
    }
    avail = in.fill(static_cast<size_t>(len));
    if (in.error) break;
    size_t used = static_cast<size_t>(len);
    const bool cut = avail < used;
    if (cut) used = avail;
    // A record whose length swallows the next one: read up to that header.
    const size_t inner = inner_header(in.here(), used, avail);
    const bool last_cut = cut && !inner;
    if (inner) {
      state.shortened(off, len, static_cast<int32_t>(inner));
      used = inner;
    }
    const int ulen = static_cast<int>(used);
    char* rec = in.here_mut();
    if (ulen >= static_cast<int>(fixed_header_bytes) && !blockettes_within(rec, ulen)) {
      // A record, but one whose blockettes claim bytes it does not have:
      // refused whole, as libmseed would read past it. Without patterns
      // every record counts as selected; with them its names stay unread.
      ++out->records;
      if (!opt || opt->select_count == 0) ++out->records_selected;
      ++out->records_refused;
      state.skip(off, ulen, skip_undecodable);
      in.advance(used);
      continue;
    }
    if (msr_parse(rec, ulen, &msr, ulen, 0, 0) != MS_NOERROR || !msr->fsdh) {
      if (last_cut) {
        // Not even its header is whole.
        state.skip(off, static_cast<int64_t>(avail), skip_truncated);
        in.advance(avail);
        continue;
      }
      // A signature without a record behind it: scan on.
      state.skip(off, 1, skip_not_record);
      in.advance(1);
      continue;
    }
    // What the bytes in the file hold of a cut record's samples.
    const int64_t counted = msr->samplecnt;
    const int64_t held = last_cut && counted > 0 ? samples_within(msr, rec, ulen) : 0;
    if (last_cut && counted > 0 && held <= 0) {
      // Cut before its first whole frame or sample.
      state.skip(off, static_cast<int64_t>(avail), skip_truncated);
      in.advance(avail);
      continue;
    }
    ++out->records;
    in.advance(used);
    const bool selected = matches_select(msr, opt);
    if (selected) ++out->records_selected;
    int64_t field_value = 0;
    const int field =
        patch.on ? patch.problem(&field_value) : header_problem(msr, &field_value);
    if (last_cut && counted > 0) msr->samplecnt = held;
    int refused = -1;
    if (field != field_none) {
      refused = skip_bad_header;
    } else if (msr->samplecnt <= 0 || msr->encoding == DE_ASCII) {
      // no samples to keep
    } else if (filtering && (!selected || !in_window(msr, opt))) {
      // not wanted
    } else if (!usable_record_rate(msr)) {
      refused = skip_bad_rate;
    } else if (fast && samples_within(msr, rec, ulen) >= msr->samplecnt) {
      if (!fast->add(out->traces, msr, rec, ulen, last_cut)) {
        status = read_again;
        break;
      }
      refused = skip_reasons;  // read, its samples decoded later
    } else if (samples_within(msr, rec, ulen) < msr->samplecnt ||
               !decode(msr, rec, ulen, last_cut)) {
      refused = skip_undecodable;
    } else if (msr->numsamples != msr->samplecnt || msr->sampletype == 'a' ||
               !msr->datasamples) {
      refused = skip_undecodable;
    } else if (!mstl_addmsr(out->traces, msr, 0, 1, -1.0, -1.0)) {
      refused = skip_no_trace;
    } else {
      refused = skip_reasons;  // read
    }
    if (refused >= 0 && refused < skip_reasons) {
      ++out->records_refused;
      state.skip(off, ulen, refused, refused == skip_bad_header ? field : field_none,
                 field_value);
      continue;
    }
    out->record_bytes += ulen;
    const struct {
      int which;
      const char* raw;
      int width;
    } names[] = {{name_network, msr->fsdh->network, 2},
                 {name_station, msr->fsdh->station, 5},
                 {name_location, msr->fsdh->location, 2},
                 {name_channel, msr->fsdh->channel, 3}};
    for (const auto& n : names)
      if (!name_allowed(n.raw, n.width)) state.bad_name(off, n.which, n.raw, n.width);
    if (last_cut && counted > 0 && refused == skip_reasons) {
      out->has_cut = 1;
      out->cut = mseed_cut{off, len, ulen, counted, held};
    }
    if (refused < 0) continue;
    ++out->records_read;
    MSTraceID* id = out->traces->last;
    if (id && !id->prvtptr) {
      mseed_id_info* info = static_cast<mseed_id_info*>(std::calloc(1, sizeof(mseed_id_info)));
      if (!info) {
        status = TREMORA_ERR_NOMEM;
        break;
      }
      info->encoding = msr->encoding;
      info->byteorder = msr->byteorder;
      info->reclen = ulen;
      info->dataquality = msr->dataquality;
      id->prvtptr = info;
    }
  }
  msr_free(&msr);
  out->file_bytes = in.offset();
  if (status == TREMORA_OK && in.error) {
    out->sys_errno = in.error;
    status = TREMORA_ERR_READ;
  }
  if (status == TREMORA_OK && out->records == 0) status = TREMORA_ERR_NO_RECORD;
  if (fast && status == TREMORA_OK) {
    if (fast->log.failed) status = read_again;
    else status = fast->finish(&out->log, opt ? opt->threads : 1, opt && opt->defer_samples);
    if (status == -1) status = read_again;
    out->side_by_side = status == TREMORA_OK;
  }
  // A failure is worded as the record-by-record read words it.
  if (fast && status != TREMORA_OK && status != TREMORA_ERR_INTERRUPTED) status = read_again;
  if (status != TREMORA_OK) mseed_free_result(out);
  return status;
}

}  // namespace

int read_mseed(const char* path, const mseed_options* opt, mseed_result* out) {
  if (!out) return TREMORA_ERR_ARGUMENT;
  if (!(opt && opt->record_by_record)) {
    fast_gather* fast = new (std::nothrow) fast_gather;
    if (fast) {
      const int status = read_pass(path, opt, out, fast);
      if (status == TREMORA_OK && opt && opt->defer_samples) {
        out->pending = fast;  // released with the result
      } else {
        delete fast;
      }
      if (status != read_again) return status;
    }
  }
  return read_pass(path, opt, out, nullptr);
}

namespace {

struct write_sink {
  FILE* file;
  int error;
  bool failed;
};

void write_record(char* record, int reclen, void* data) {
  write_sink* sink = static_cast<write_sink*>(data);
  if (sink->failed) return;
  errno = 0;
  if (std::fwrite(record, 1, static_cast<size_t>(reclen), sink->file) !=
      static_cast<size_t>(reclen)) {
    sink->failed = true;
    sink->error = errno ? errno : EIO;
  }
}

void copy_name(char* dst, const char* src, size_t width) {
  std::memset(dst, 0, 11);
  if (src) std::strncpy(dst, src, width);
}

}  // namespace

bool mseed_interval_kept(double dt, double* kept) {
  *kept = std::nan("");
  if (!(dt > 0) || !std::isfinite(dt)) return false;
  const double rate = 1.0 / dt;
  if (!std::isfinite(rate) || rate > HPTMODULUS) return false;
  // The packer derives the header's factor and multiplier the same way.
  int16_t factor = 0, multiplier = 0;
  if (ms_genfactmult(rate, &factor, &multiplier) != 0) return false;
  const double stored = ms_nomsamprate(factor, multiplier);
  if (!usable_rate(stored)) return false;
  *kept = 1.0 / stored;
  return *kept == dt;
}

namespace {

// The most samples a header's 16-bit count holds.
constexpr int64_t max_record_samples = 65535;

// The most samples a record of reclen bytes can hold in an encoding: after
// the header (48 bytes at the least, a 64-byte frame before Steim frames),
// 105 (Steim-2) or 60 (Steim-1) a frame, else the bytes over the sample size.
int64_t record_samples_most(int encoding, int reclen) {
  const int64_t data = reclen - 48;
  switch (encoding) {
    case DE_STEIM2: return (reclen / 64 - 1) * 105;
    case DE_STEIM1: return (reclen / 64 - 1) * 60;
    case DE_INT16: return data / 2;
    case DE_FLOAT64: return data / 8;
    default: return data / 4;
  }
}

}  // namespace

int write_mseed_trace(FILE* file, const mseed_trace_out* t, int32_t* sequence, int* sys_errno,
                      mseed_messages* log) {
  if (!file || !t || !sequence || !log || !t->samples || t->count <= 0) return TREMORA_ERR_ARGUMENT;
  log_scope logging(log);
  MSRecord* msr = msr_init(nullptr);
  if (!msr) return TREMORA_ERR_NOMEM;
  copy_name(msr->network, t->network, 2);
  copy_name(msr->station, t->station, 5);
  copy_name(msr->location, t->location, 2);
  copy_name(msr->channel, t->channel, 3);
  msr->dataquality = 'D';
  msr->starttime = t->start;
  msr->samprate = t->samprate;
  msr->reclen = t->reclen;
  msr->encoding = static_cast<int8_t>(t->encoding);
  msr->byteorder = t->big_endian ? 1 : 0;
  msr->sequence_number = *sequence;
  msr->datasamples = const_cast<void*>(t->samples);
  msr->numsamples = t->count;
  msr->sampletype = t->sampletype;
  // The fixed header keeps start times to 100 us; blockette 1001 adds the
  // microseconds.  Needed when the start or any later record's start (a
  // period that is no multiple of 100 us) falls between those steps.
  const double period_steps = 1e4 / t->samprate;
  const bool need_usec =
      t->start % 100 != 0 || period_steps != std::floor(period_steps);
  int status = TREMORA_OK;
  if (need_usec) {
    struct blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof b1001);
    if (!msr_addblockette(msr, reinterpret_cast<char*>(&b1001), sizeof b1001, 1001, 0))
      status = TREMORA_ERR_NOMEM;
  }
  write_sink sink{file, 0, false};
  int64_t packed = 0;
  if (status == TREMORA_OK) {
    const int64_t chunk = record_samples_most(t->encoding, t->reclen) > max_record_samples
                              ? max_record_samples
                              : t->count;
    int records = 0;
    if (chunk >= t->count) {
      // On threads the records come out byte for byte as msr_pack's.
      records = mseed_pack_threads_apply(msr, t->threads)
                    ? mseed_pack_threads(msr, write_record, &sink, &packed, t->threads)
                    : msr_pack(msr, write_record, &sink, &packed, 1, 0);
    } else {
      // A record's header counts its samples in 16 bits, and libmseed fills
      // a long record beyond that (the count then wraps and the samples
      // past it are lost to every reader): the packer is given at most that
      // many at a time, each piece starting where the last ended, with the
      // Steim differences running on.
      const size_t size = t->sampletype == 'd' ? 8 : 4;
      const char* base = static_cast<const char*>(t->samples);
      for (int64_t first = 0; first < t->count && records >= 0 && !sink.failed; first += chunk) {
        const int64_t count = t->count - first < chunk ? t->count - first : chunk;
        msr->datasamples = const_cast<char*>(base + static_cast<size_t>(first) * size);
        msr->numsamples = count;
        msr->starttime = t->start + static_cast<hptime_t>(static_cast<double>(first) / t->samprate *
                                                              HPTMODULUS + 0.5);
        int64_t piece = 0;
        const int made = msr_pack(msr, write_record, &sink, &piece, 1, 0);
        records = made < 0 ? -1 : records + made;
        packed += piece;
      }
    }
    if (sink.failed) {
      *sys_errno = sink.error;
      status = TREMORA_ERR_WRITE;
    } else if (records < 0 || packed != t->count) {
      status = TREMORA_ERR_PACK;
    }
    *sequence = msr->sequence_number;
  }
  msr->datasamples = nullptr;
  msr_free(&msr);
  return status;
}

}  // namespace tremora
