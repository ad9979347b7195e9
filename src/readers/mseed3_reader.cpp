// miniSEED 3: records parsed, checked and decoded here; version 2 records
// among them through libmseed's record parser.
#include "readers/mseed3_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <libmseed.h>

#include "util/calendar.h"

namespace tremora {

using tremora_util::days_to_year;

namespace {

// Built from single bytes, so neither the host's byte order nor the alignment of p matters.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  // Each byte is widened to uint32_t before it is shifted; as a plain int, a top byte of 0x80 or
  // more shifted by 24 would overflow.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Little-endian 16- or 32-bit integers into the trace's integers or doubles.
template <class T>
void little_integers(const unsigned char* payload, uint32_t n, bool sixteen, T* y) {
  // The cast through the signed type extends the sign: bytes FF FF become 65535 and then -1. The
  // caller has already checked n times the sample width against a 32-bit payload length, so 4 * i
  // cannot wrap.
  if (sixteen)
    for (uint32_t i = 0; i < n; ++i) y[i] = static_cast<int16_t>(le16(payload + 2 * i));
  else
    for (uint32_t i = 0; i < n; ++i) y[i] = static_cast<int32_t>(le32(payload + 4 * i));
}

// Steim frames are big-endian even inside a version 3 record, whose header and plain samples are
// little-endian.
uint32_t be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void put_le16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_be32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The reflected Castagnoli tables for eight bytes at a time, built at
// compile time: v[0] is the byte-wise table, v[k] a byte k places further on.
struct crc_table {
  uint32_t v[8][256];
  // v() zeroes the table first, as a constexpr constructor may need every element initialised
  // before the loops fill it.
  constexpr crc_table() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // One step per bit of the byte: the low bit is shifted out, and the polynomial is folded in
      // when that bit was set.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      v[0][i] = c;
    }
    // v[t] is v[t - 1] carried over one more zero byte, so the tables must be filled in rising
    // order of t, after v[0] is complete.
    for (int t = 1; t < 8; ++t)
      for (uint32_t i = 0; i < 256; ++i) v[t][i] = (v[t - 1][i] >> 8) ^ v[0][v[t - 1][i] & 0xffu];
  }
};
constexpr crc_table crc_values;

// Sign extension of the low `bits` bits.
int32_t extend(uint32_t v, int bits) {
  // Flipping the sign bit and subtracting it again extends the sign without a branch. With 4 bits,
  // 0xF becomes 7 and then 7 - 8 = -1, while 7 becomes 15 and then 15 - 8 = 7.
  const uint32_t m = 1u << (bits - 1);
  // Callers pass words that still carry other fields above the wanted bits, so those are cleared
  // here. Width 32 has its own case because shifting a 32-bit value by 32 is undefined.
  v &= (bits == 32) ? 0xffffffffu : ((1u << bits) - 1);
  return static_cast<int32_t>((v ^ m) - m);
}

}  // namespace

const char* mseed3_encoding_name(int encoding) {
  switch (encoding) {
    case mseed3_text: return "TEXT";
    case mseed3_int16: return "INT16";
    case mseed3_int32: return "INT32";
    case mseed3_float32: return "FLOAT32";
    case mseed3_float64: return "FLOAT64";
    case mseed3_steim1: return "STEIM1";
    case mseed3_steim2: return "STEIM2";
    case mseed3_opaque: return "OPAQUE";
    default: return "unknown";
  }
}

// Turns the reason that add_skip stored into words; a code outside the list gives "unknown" and
// not a null pointer.
const char* mseed3_skip_text(int reason) {
  switch (reason) {
    case skip3_not_record: return "no record starts there";
    case skip3_truncated: return "the record claims more bytes than lie before the end of the file or the next record";
    case skip3_crc: return "the record's CRC-32C does not match; its samples are left out";
    case skip3_encoding: return "the record's encoding holds no samples that are read";
    case skip3_undecodable: return "the record's payload does not hold its samples";
    case skip3_rate: return "the record has samples but no positive, finite sampling rate";
    case skip3_time: return "the record's start time is out of range";
    default: return "unknown";
  }
}

// crc is the finished checksum of the bytes before p, or 0 at the start. The inversion here undoes
// the one at the return, so a checksum can be taken in several calls, as mseed3_record_crc does.
uint32_t crc32c(const unsigned char* p, size_t n, uint32_t crc) {
  crc = ~crc;
  const auto& t = crc_values.v;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // The running checksum only reaches into the first four bytes of the block. The first byte has
    // seven bytes after it and so uses table 7, and the last one uses table 0.
    const uint32_t lo = crc ^ le32(p + i);
    const uint32_t hi = le32(p + i + 4);
    crc = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
          t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
  }
  // The up to seven bytes left over go through the byte-wise table, which gives the same result as
  // the block loop would.
  for (; i < n; ++i) crc = t[0][(crc ^ p[i]) & 0xffu] ^ (crc >> 8);
  return ~crc;
}

// The length is tested before any byte is read. A true result also promises a whole fixed header,
// on which parse_mseed3_header relies because it is given no length.
bool probe_mseed3(const unsigned char* head, size_t n) {
  return n >= static_cast<size_t>(mseed3_fixed_bytes) && head[0] == 'M' && head[1] == 'S' &&
         head[2] == 3;
}

// Copies the fields without judging them: times, rate and encoding can hold any value here, and
// read_v3 checks them before use.
void parse_mseed3_header(const unsigned char* p, mseed3_header* h) {
  h->flags = p[3];
  h->nanosecond = le32(p + 4);
  h->year = le16(p + 8);
  h->day = le16(p + 10);
  h->hour = p[12];
  h->minute = p[13];
  h->second = p[14];
  h->encoding = p[15];
  // The rate is a little-endian double. Its bits are gathered in an integer and copied over, which
  // avoids an unaligned read and type punning.
  uint64_t bits = static_cast<uint64_t>(le32(p + 16)) | (static_cast<uint64_t>(le32(p + 20)) << 32);
  std::memcpy(&h->rate, &bits, sizeof h->rate);
  h->samples = le32(p + 24);
  h->crc = le32(p + 28);
  h->publication_version = p[32];
  h->sid_bytes = p[33];
  h->extra_bytes = le16(p + 34);
  h->payload_bytes = le32(p + 36);
  // Summed in 64 bits because the payload length alone can fill 32. The result is at least the
  // fixed header, so a caller that advances by it moves forward, but it may exceed the file and
  // has to be compared with the bytes at hand.
  h->record_bytes = mseed3_fixed_bytes + static_cast<int64_t>(h->sid_bytes) + h->extra_bytes +
                    h->payload_bytes;
}

// The checksum covers the record as if its own field, bytes 28 to 31, were zero. Four zero bytes
// are fed in its place, so the record is not altered. bytes must be at least 32, or the last
// length would wrap.
uint32_t mseed3_record_crc(const unsigned char* r, size_t bytes) {
  static const unsigned char zero[4] = {0, 0, 0, 0};
  uint32_t crc = crc32c(r, 28, 0);
  crc = crc32c(zero, 4, crc);
  return crc32c(r + 32, bytes - 32, crc);
}

// Returns 0 when count samples were decoded and 1 when the frames are malformed or run out; out
// may then be partly written. A wrong final sample is no failure: it shows only in *last_ok, and
// the caller decides what to do about it. Level 1 is Steim-1, and any other level is treated as
// Steim-2.
int steim_decode(int level, const unsigned char* frames, size_t bytes, uint32_t count,
                 int32_t* out, bool* last_ok) {
  *last_ok = false;
  if (count == 0) {
    *last_ok = true;
    return 0;
  }
  // Bytes after the last whole 64-byte frame are ignored.
  const size_t nframes = bytes / 64;
  if (nframes == 0) return 1;
  // Words 1 and 2 of the first frame hold the first and the last sample. The first starts the sum,
  // the last checks its end.
  const int32_t x0 = static_cast<int32_t>(be32(frames + 4));
  const int32_t xn = static_cast<int32_t>(be32(frames + 8));
  uint32_t got = 0;
  uint32_t value = 0;  // wraps as 32-bit two's complement arithmetic does
  // A word holds at most seven differences, in Steim-2's 4-bit packing.
  int32_t d[8];
  for (size_t f = 0; f < nframes && got < count; ++f) {
    const unsigned char* fr = frames + 64 * f;
    const uint32_t control = be32(fr);
    for (int k = 1; k < 16 && got < count; ++k) {
      if (f == 0 && k < 3) continue;  // the integration constants
      // The control word has two bits for each of the frame's 16 words, highest first. Word 3 is
      // described after a shift of 30 - 6 = 24, word 15 after a shift of 0.
      const uint32_t code = (control >> (30 - 2 * k)) & 3u;
      const uint32_t w = be32(fr + 4 * k);
      int nd = 0;
      // Code 0 marks a word without differences, such as the padding at the end of a record.
      if (code == 0) continue;
      if (level == 1) {
        if (code == 1) {
          nd = 4;
          for (int i = 0; i < 4; ++i) d[i] = extend(w >> (24 - 8 * i), 8);
        } else if (code == 2) {
          nd = 2;
          d[0] = extend(w >> 16, 16);
          d[1] = extend(w, 16);
        } else {
          nd = 1;
          d[0] = static_cast<int32_t>(w);
        }
      } else {
        // In Steim-2 the word's top two bits choose among the packings of codes 2 and 3. With code
        // 1 those bits belong to the first difference, so dnib is not consulted there.
        const uint32_t dnib = w >> 30;
        int width = 0;
        if (code == 1) {
          nd = 4;
          width = 8;
        } else if (code == 2) {
          if (dnib == 1) { nd = 1; width = 30; }
          else if (dnib == 2) { nd = 2; width = 15; }
          else if (dnib == 3) { nd = 3; width = 10; }
          else return 1;
        } else {
          if (dnib == 0) { nd = 5; width = 6; }
          else if (dnib == 1) { nd = 6; width = 5; }
          else if (dnib == 2) { nd = 7; width = 4; }
          else return 1;
        }
        // The first difference sits highest. Three of 10 bits are taken with shifts of 20, 10 and
        // 0, and extend clears the selector bits and the neighbours above.
        for (int i = 0; i < nd; ++i) d[i] = extend(w >> (width * (nd - 1 - i)), width);
      }
      // Stops at count even in the middle of a word, so leftover slots in the last word do not
      // become samples and out is not overrun.
      for (int i = 0; i < nd && got < count; ++i) {
        // The first difference leads from the previous record; X0 is the
        // first sample.
        value = got == 0 ? static_cast<uint32_t>(x0) : value + static_cast<uint32_t>(d[i]);
        out[got++] = static_cast<int32_t>(value);
      }
    }
  }
  // The frames ended before they yielded the samples the header claims.
  if (got < count) return 1;
  *last_ok = out[count - 1] == xn;
  return 0;
}

// Packs as many samples of x as fit and returns that number, which may be less than n; the caller
// goes on from there with a new record. out must hold max_frames * 64 bytes. previous is the
// sample before x[0], from which the first difference is taken.
int64_t steim_encode(int level, const int32_t* x, int64_t n, int32_t previous, int max_frames,
                     unsigned char* out, int* frames) {
  struct option { int count, width; uint32_t code, dnib; };
  // Both lists run from the most differences per word to the fewest, so the first option that fits
  // is the densest.
  static const option steim1[] = {{4, 8, 1, 0}, {2, 16, 2, 0}, {1, 32, 3, 0}};
  static const option steim2[] = {{7, 4, 3, 2}, {6, 5, 3, 1}, {5, 6, 3, 0}, {4, 8, 1, 0},
                                  {3, 10, 2, 3}, {2, 15, 2, 2}, {1, 30, 2, 1}};
  const option* opts = level == 1 ? steim1 : steim2;
  const int nopts = level == 1 ? 3 : 7;
  // Words that are not filled must read as zero with control code 0, which the decoder passes
  // over.
  std::memset(out, 0, static_cast<size_t>(max_frames) * 64);
  int64_t i = 0;  // next sample whose difference is packed
  int f = 0;
  *frames = 0;
  auto diff = [&](int64_t j) -> int64_t {
    // Taken in 64 bits, since the difference of two 32-bit samples can need 33.
    return static_cast<int64_t>(x[j]) - (j == 0 ? static_cast<int64_t>(previous) : x[j - 1]);
  };
  for (f = 0; f < max_frames && i < n; ++f) {
    unsigned char* fr = out + 64 * f;
    uint32_t control = 0;
    // In the first frame, words 1 and 2 stay free for the first and last sample, so data begins at
    // word 3.
    for (int k = (f == 0 ? 3 : 1); k < 16 && i < n; ++k) {
      for (int o = 0; o < nopts; ++o) {
        const option& op = opts[o];
        // Near the end there may be too few samples for a dense packing; a less dense one, down to
        // a single difference, is tried instead.
        if (op.count > n - i) continue;
        bool fits = true;
        // The bounds are those of a signed field: width 4 takes -8 to 7.
        const int64_t lim = op.width == 32 ? (int64_t{1} << 31) : (int64_t{1} << (op.width - 1));
        for (int j = 0; j < op.count && fits; ++j) {
          const int64_t dj = diff(i + j);
          // Steim-1's 32-bit difference wraps as the decoder's sum does.
          fits = op.width == 32 || (dj >= -lim && dj < lim);
        }
        // When no option fits, as for a Steim-2 difference beyond 30 bits, i stays where it is and
        // the function returns fewer samples than asked. If that happens at the first sample the
        // result is 0, which write_mseed3_trace reports as TREMORA_ERR_NO_ROOM.
        if (!fits) continue;
        uint32_t w = 0;
        for (int j = 0; j < op.count; ++j) {
          const uint32_t mask = op.width == 32 ? 0xffffffffu : ((1u << op.width) - 1);
          // The order mirrors steim_decode: of two 16-bit differences the first is shifted by 16
          // and the second by 0. The mask keeps a negative value's sign bits out of its
          // neighbours.
          w |= (static_cast<uint32_t>(diff(i + j)) & mask) << (op.width * (op.count - 1 - j));
        }
        // The selector goes into the two bits that the packings of codes 2 and 3 leave free; the
        // four bytes of code 1 fill the whole word.
        if (level == 2 && op.code != 1) w |= op.dnib << 30;
        put_be32(fr + 4 * k, w);
        control |= op.code << (30 - 2 * k);
        i += op.count;
        break;
      }
    }
    // Written last, because each packed word adds its code to it.
    put_be32(fr, control);
  }
  *frames = f;
  // The last sample is known only once packing has stopped. It is x[i - 1], the last one packed,
  // and not the last of the input.
  if (i > 0) {
    put_be32(out + 4, static_cast<uint32_t>(x[0]));
    put_be32(out + 8, static_cast<uint32_t>(x[i - 1]));
  }
  return i;
}

// Splits an identifier of the form "FDSN:" plus six parts joined by underscores. nb is the size of
// each output buffer. Every check comes before the copying, so on false the four names are empty
// strings and not half filled.
bool fdsn_sid_names(const char* sid, size_t len, char* network, char* station, char* location,
                    char* channel, size_t nb) {
  network[0] = station[0] = location[0] = channel[0] = '\0';
  if (len < 5 || std::memcmp(sid, "FDSN:", 5) != 0) return false;
  const char* parts[6];
  size_t lens[6];
  size_t np = 0, start = 5;
  // i runs up to len itself so that the end of the text closes the last part. That test comes
  // first, so sid[len] is not read.
  for (size_t i = 5; i <= len; ++i) {
    if (i == len || sid[i] == '_') {
      // Checked before the store, as a seventh part would land beyond the arrays.
      if (np >= 6) return false;
      parts[np] = sid + start;
      lens[np] = i - start;
      ++np;
      start = i + 1;
    }
  }
  if (np != 6) return false;
  // A part of exactly nb bytes is refused as well, because the terminating zero needs a place.
  for (int i = 0; i < 3; ++i)
    if (lens[i] >= nb) return false;
  // The 2 stands for the underscores that may be put between the three channel parts.
  if (lens[3] + lens[4] + lens[5] + 2 >= nb) return false;
  std::memcpy(network, parts[0], lens[0]);
  network[lens[0]] = '\0';
  std::memcpy(station, parts[1], lens[1]);
  station[lens[1]] = '\0';
  std::memcpy(location, parts[2], lens[2]);
  location[lens[2]] = '\0';
  // Three single letters are written together, so B, H and Z give "BHZ", as version 2 names a
  // channel. If any part is longer or empty, the underscores stay to keep the parts apart:
  // "B_H_ZZ".
  const bool single = lens[3] == 1 && lens[4] == 1 && lens[5] == 1;
  size_t k = 0;
  for (int p = 3; p < 6; ++p) {
    if (!single && p > 3) channel[k++] = '_';
    std::memcpy(channel + k, parts[p], lens[p]);
    k += lens[p];
  }
  channel[k] = '\0';
  return true;
}

namespace {

// Zero bytes allocated behind the file's content; r->file_bytes does not count them.
constexpr size_t pad_bytes = 64;

void add_skip(mseed3_result* r, int64_t offset, int64_t bytes, int reason, int encoding = 0,
              uint32_t stored = 0, uint32_t computed = 0) {
  // Counted before anything else, so the total is right even for skips that are merged or no
  // longer listed.
  r->skipped_bytes += bytes;
  // A run of junk grows the skip before it.
  if (reason == skip3_not_record && r->skip_count > 0) {
    // read_mseed3 reports junk one byte at a time. Joining neighbours turns 1000 stray bytes into
    // one entry of 1000 bytes, which keeps the fixed-size list from filling up.
    mseed3_skip& last = r->skips[r->skip_count - 1];
    if (last.reason == skip3_not_record && last.offset + last.bytes == offset) {
      last.bytes += bytes;
      return;
    }
  }
  // A full list only stops the recording of details; reading goes on and the surplus is counted.
  if (r->skip_count >= mseed3_max_skips) {
    ++r->skips_dropped;
    return;
  }
  r->skips[r->skip_count++] = {offset, bytes, reason, encoding, stored, computed};
}

// Whether a version 2 record may start at p: its sequence number, quality
// letter and reserved byte as version 2 has them (libmseed decides).
bool v2_candidate(const unsigned char* p, int64_t avail) {
  // 48 bytes is the fixed header of a version 2 record.
  if (avail < 48) return false;
  for (int i = 0; i < 6; ++i)
    if (!(p[i] == ' ' || p[i] == 0 || (p[i] >= '0' && p[i] <= '9'))) return false;
  return (p[6] == 'D' || p[6] == 'R' || p[6] == 'Q' || p[6] == 'M') && (p[7] == ' ' || p[7] == 0);
}

// One record's samples and description, before it joins a trace.
struct piece {
  // A version 3 identifier has a one-byte length, so 255 bytes and the terminating zero fit.
  char sid[256];
  char network[16], station[16], location[16], channel[16];
  int format_version;
  int64_t start_ns;
  double rate;
  // Kept beside the rate because a version 3 header may give the period itself; storing it avoids
  // the rounding of inverting it twice.
  double dt;
  int encoding;
  int publication_version;
  int flags;
  int64_t extra_offset;
  int extra_bytes;
  bool integer;  // its samples are whole numbers of 32 bits
  int64_t count;
  bool last_mismatch;
};

// The names decide, which lets version 2 and version 3 records of one channel join. When network,
// station and channel are all blank, as for an identifier fdsn_sid_names cannot split, the whole
// identifier must agree too.
bool same_id(const mseed3_trace& t, const piece& p) {
  return std::strcmp(t.network, p.network) == 0 && std::strcmp(t.station, p.station) == 0 &&
         std::strcmp(t.location, p.location) == 0 && std::strcmp(t.channel, p.channel) == 0 &&
         (t.network[0] || t.station[0] || t.channel[0] || std::strcmp(t.sid, p.sid) == 0);
}

// The trace the piece continues (same id and rate, starting within half a
// sample of where the trace ends), else a new one (*created), with room for
// the piece's samples after its own; null when memory runs out.
mseed3_trace* trace_for(mseed3_result* r, const piece& p, bool* created) {
  *created = false;
  mseed3_trace* t = nullptr;
  // Searched from the newest trace back, since a record most often continues one begun lately; the
  // first match wins.
  for (int64_t k = r->trace_count - 1; k >= 0 && !t; --k) {
    mseed3_trace& c = r->traces[k];
    if (!same_id(c, p) || c.rate != p.rate) continue;
    const double period_ns = 1e9 / c.rate;
    // At 100 Hz the period is 10 ms, so a trace of 500 samples starting at 0 expects its next
    // record at 5 s and accepts one from 4.995 s to 5.005 s. Gaps and overlaps beyond that start a
    // new trace.
    const double expected = static_cast<double>(c.start_ns) + c.count * period_ns;
    if (std::fabs(static_cast<double>(p.start_ns) - expected) <= 0.5 * period_ns) t = &c;
  }
  if (!t) {
    if (r->trace_count == r->trace_capacity) {
      const int64_t cap = r->trace_capacity ? 2 * r->trace_capacity : 8;
      // The array may move, so a trace pointer taken before this call must not be used after it.
      void* m = std::realloc(r->traces, static_cast<size_t>(cap) * sizeof(mseed3_trace));
      if (!m) return nullptr;
      r->traces = static_cast<mseed3_trace*>(m);
      r->trace_capacity = cap;
    }
    t = &r->traces[r->trace_count++];
    *created = true;
    // Zeroed memory leaves both sample buffers null and count and capacity at 0, so the growth
    // step below works as a first allocation.
    std::memset(t, 0, sizeof *t);
    std::memcpy(t->sid, p.sid, sizeof t->sid);
    std::memcpy(t->network, p.network, 16);
    std::memcpy(t->station, p.station, 16);
    std::memcpy(t->location, p.location, 16);
    std::memcpy(t->channel, p.channel, 16);
    t->format_version = p.format_version;
    t->start_ns = p.start_ns;
    t->rate = p.rate;
    t->dt = p.dt;
    t->encoding = p.encoding;
    t->publication_version = p.publication_version;
    t->flags = p.flags;
    t->extra_offset = p.extra_offset;
    t->extra_bytes = p.extra_bytes;
    t->integer = p.integer;
  }
  if (t->integer && !p.integer) {
    // Floating-point samples join: the trace turns to doubles.
    const int64_t cap = t->capacity > 0 ? t->capacity : 1;
    double* d = static_cast<double*>(std::malloc(static_cast<size_t>(cap) * sizeof(double)));
    if (!d) {
      if (*created) --r->trace_count;
      return nullptr;
    }
    // A double holds every 32-bit integer exactly, so the samples already read do not change.
    for (int64_t i = 0; i < t->count; ++i) d[i] = t->ints[i];
    std::free(t->ints);
    t->ints = nullptr;
    t->samples = d;
    t->integer = false;
  }
  // Capacity starts at 4096 and doubles, so a long trace made of many small records is not copied
  // for each one.
  if (t->count + p.count > t->capacity) {
    int64_t cap = t->capacity ? t->capacity : 4096;
    while (cap < t->count + p.count) cap *= 2;
    const size_t width = t->integer ? sizeof(int32_t) : sizeof(double);
    void* m = std::realloc(t->integer ? static_cast<void*>(t->ints) : static_cast<void*>(t->samples),
                           static_cast<size_t>(cap) * width);
    // A failed realloc leaves the old buffer with the trace, where mseed3_free_result finds it. A
    // trace created in this call has no buffer yet, so taking it off the count loses nothing.
    if (!m) {
      if (*created) --r->trace_count;
      return nullptr;
    }
    if (t->integer)
      t->ints = static_cast<int32_t*>(m);
    else
      t->samples = static_cast<double*>(m);
    t->capacity = cap;
  }
  // There is room for the samples, but count still excludes them until commit_piece is called.
  return t;
}

// The piece's samples, written at the trace's end, join it.
void commit_piece(mseed3_result* r, mseed3_trace* t, const piece& p) {
  // count grows only here, after decoding has succeeded. Until then, whatever was written past the
  // trace's end is not part of it.
  t->count += p.count;
  ++t->records;
  t->last_mismatch = t->last_mismatch || p.last_mismatch;
  ++r->records;
}

// A piece whose samples turned out unreadable leaves no trace behind.
void drop_piece(mseed3_result* r, bool created) {
  // A new trace is the last in the array, so lowering the count removes it. An older trace keeps
  // its samples, and the next piece overwrites the failed ones.
  if (created) {
    std::free(r->traces[r->trace_count - 1].samples);
    std::free(r->traces[r->trace_count - 1].ints);
    --r->trace_count;
  }
}

// Scratch room for one record's samples.
struct scratch {
  int32_t* ints = nullptr;
  int64_t capacity = 0;
  // Only grows, so one buffer serves all records of a file. On failure the old buffer and its
  // capacity stay valid.
  bool reserve(int64_t n) {
    if (n <= capacity) return true;
    void* b = std::realloc(ints, static_cast<size_t>(n) * sizeof(int32_t));
    if (!b) return false;
    ints = static_cast<int32_t*>(b);
    capacity = n;
    return true;
  }
  ~scratch() { std::free(ints); }
};

// The first offset in [from, to) where a whole record starts: a version 3
// record whose CRC matches, or one that libmseed takes for version 2; to
// when none does.  Asked only where a record is damaged or cut short, so
// that a wrong length does not swallow the records after it.
int64_t next_record(const mseed3_result* r, int64_t from, int64_t to) {
  for (int64_t k = from; k < to; ++k) {
    const unsigned char* p = r->file + k;
    const int64_t avail = r->file_bytes - k;
    if (probe_mseed3(p, static_cast<size_t>(avail))) {
      mseed3_header h;
      parse_mseed3_header(p, &h);
      // The length is compared with the bytes left before the checksum is taken, which would
      // otherwise read past the file.
      if (h.record_bytes <= avail &&
          mseed3_record_crc(p, static_cast<size_t>(h.record_bytes)) == h.crc)
        return k;
    } else if (v2_candidate(p, avail)) {
      // libmseed takes the length as an int, so a long remainder is cut to 1 MiB before the cast.
      const int reclen = ms_detect(reinterpret_cast<const char*>(p),
                                   static_cast<int>(avail > (1 << 20) ? (1 << 20) : avail));
      if (reclen > 0 && reclen <= avail) return k;
    }
  }
  return to;
}

// Whether samples [start, start + (n - 1) period] lie wholly outside the
// window, by more than a period (the caller cuts exactly).
bool outside_window(const mseed3_result* r, int64_t start_ns, double period_ns, int64_t n) {
  // Worked out in double, where adding a long record's duration or a period cannot overflow as
  // 64-bit nanoseconds could.
  const double first = static_cast<double>(start_ns);
  const double last = first + static_cast<double>(n > 0 ? n - 1 : 0) * period_ns;
  return (r->has_end && first > static_cast<double>(r->end_ns) + period_ns) ||
         (r->has_start && last < static_cast<double>(r->start_ns) - period_ns);
}

// The start of a version 3 record in nanoseconds and its period, when
// its fields are in range.
bool v3_timing(const mseed3_header& h, int64_t* start_ns, double* period_ns) {
  // The years keep the result within 64-bit nanoseconds. Second 60 is let through for leap seconds
  // and lands on the first second of the next minute. The outputs are untouched when this returns
  // false.
  if (h.year < 1678 || h.year > 2261 || h.day < 1 || h.day > 366 || h.hour > 23 ||
      h.minute > 59 || h.second > 60 || h.nanosecond > 999999999u)
    return false;
  // A negative rate is a period in seconds: -10 means 0.1 Hz. Zero and NaN fail both comparisons,
  // become 0 and are refused below.
  const double rate = h.rate > 0 ? h.rate : h.rate < 0 ? -1.0 / h.rate : 0.0;
  if (!(rate > 0) || !std::isfinite(rate) || rate > 1e9) return false;
  const int64_t days = days_to_year(h.year) + h.day - 1;
  *start_ns = ((days * 86400 + h.hour * 3600 + h.minute * 60 + h.second) * 1000000000LL) +
              h.nanosecond;
  *period_ns = 1e9 / rate;
  return true;
}

// The version 3 record at offset (record_bytes within the file): its
// piece, or a skip; *used the bytes taken (a record whose CRC fails ends
// where a whole record starts within it).  Returns a status.
int read_v3(mseed3_result* r, int64_t offset, const mseed3_header& h, scratch* s, int64_t* used) {
  const unsigned char* rec = r->file + offset;
  *used = h.record_bytes;
  int64_t when = 0;
  double period = 0;
  // Records outside the window are passed over before the checksum and decoding, which saves that
  // work but leaves their checksum untested. If the timing is invalid, the record goes on to the
  // checks below, which record the reason.
  if ((r->has_start || r->has_end) && h.samples > 0 && v3_timing(h, &when, &period) &&
      outside_window(r, when, period, h.samples)) {
    ++r->records_outside;
    return TREMORA_OK;
  }
  const uint32_t computed = mseed3_record_crc(rec, static_cast<size_t>(h.record_bytes));
  // After a mismatch the stated length may itself be wrong. The search therefore starts one byte
  // on, and only the bytes before the next whole record are skipped.
  if (computed != h.crc) {
    *used = next_record(r, offset + 1, offset + h.record_bytes) - offset;
    add_skip(r, offset, *used, skip3_crc, 0, h.crc, computed);
    return TREMORA_OK;
  }
  piece p;
  std::memset(&p, 0, sizeof p);
  std::memcpy(p.sid, rec + mseed3_fixed_bytes, h.sid_bytes);
  p.sid[h.sid_bytes] = '\0';
  // The result can be ignored: on failure the names are blank, and same_id then compares the
  // identifier.
  fdsn_sid_names(p.sid, h.sid_bytes, p.network, p.station, p.location, p.channel, 16);
  p.format_version = 3;
  p.encoding = h.encoding;
  p.publication_version = h.publication_version;
  p.flags = h.flags;
  p.extra_offset = offset + mseed3_fixed_bytes + h.sid_bytes;
  p.extra_bytes = h.extra_bytes;
  // *used is already set, so the reader moves past it. No trace is made and r->records does not
  // count it.
  if (h.samples == 0) return TREMORA_OK;  // a record of headers alone
  // These are the limits of v3_timing, tested separately so that a bad time and a bad rate are
  // recorded as different skips. A change to one place is needed in the other.
  if (h.year < 1678 || h.year > 2261 || h.day < 1 || h.day > 366 || h.hour > 23 ||
      h.minute > 59 || h.second > 60 || h.nanosecond > 999999999u) {
    add_skip(r, offset, h.record_bytes, skip3_time);
    return TREMORA_OK;
  }
  const double rate = h.rate > 0 ? h.rate : h.rate < 0 ? -1.0 / h.rate : 0.0;
  if (!(rate > 0) || !std::isfinite(rate) || rate > 1e9) {
    add_skip(r, offset, h.record_bytes, skip3_rate);
    return TREMORA_OK;
  }
  p.rate = rate;
  p.dt = h.rate < 0 ? -h.rate : 1.0 / h.rate;
  const int64_t days = days_to_year(h.year) + h.day - 1;
  p.start_ns = ((days * 86400 + h.hour * 3600 + h.minute * 60 + h.second) * 1000000000LL) +
               h.nanosecond;
  const unsigned char* payload = p.extra_offset + h.extra_bytes + r->file;
  const size_t bytes = h.payload_bytes;
  const uint32_t n = h.samples;
  int size = 0;
  // size stays 0 for Steim, whose samples have no fixed width; the two checks below depend on
  // that.
  switch (h.encoding) {
    case mseed3_int16: size = 2; break;
    case mseed3_int32: case mseed3_float32: size = 4; break;
    case mseed3_float64: size = 8; break;
    case mseed3_steim1: case mseed3_steim2: break;
    default:
      add_skip(r, offset, h.record_bytes, skip3_encoding, h.encoding);
      return TREMORA_OK;
  }
  // The product is taken in 64 bits. In 32 bits, a claim of 2^30 + 1 samples of four bytes would
  // wrap to 4 and pass.
  if (size && static_cast<uint64_t>(n) * size > bytes) {
    add_skip(r, offset, h.record_bytes, skip3_undecodable);
    return TREMORA_OK;
  }
  // Limits the claimed count by the payload before any room is made for it: 128 bytes are two
  // frames and allow at most 210 samples.
  if (!size && static_cast<uint64_t>(n) > static_cast<uint64_t>(bytes / 64) * 105) {
    // No more than 105 differences fit a Steim-2 frame (15 words of 7).
    add_skip(r, offset, h.record_bytes, skip3_undecodable);
    return TREMORA_OK;
  }
  p.count = n;
  p.integer = h.encoding != mseed3_float32 && h.encoding != mseed3_float64;
  bool created = false;
  mseed3_trace* t = trace_for(r, p, &created);
  if (!t) return TREMORA_ERR_NOMEM;
  // The trace's kind decides here, not the record's: an integer record may join a trace that has
  // already turned to doubles, and is then converted below.
  if (t->integer) {
    int32_t* y = t->ints + t->count;
    switch (h.encoding) {
      case mseed3_int16: case mseed3_int32:
        little_integers(payload, n, h.encoding == mseed3_int16, y);
        break;
      default: {
        bool last_ok = false;
        // Decodes straight into the spare room of the trace. If it fails part of the way, the
        // partial output is not counted.
        if (steim_decode(h.encoding == mseed3_steim1 ? 1 : 2, payload, bytes, n, y, &last_ok) != 0) {
          drop_piece(r, created);
          add_skip(r, offset, h.record_bytes, skip3_undecodable);
          return TREMORA_OK;
        }
        // The samples are kept although the sum does not end at the stored last sample; the trace
        // and the result only record that it happened.
        if (!last_ok) {
          ++r->mismatches;
          p.last_mismatch = true;
        }
      }
    }
    commit_piece(r, t, p);
    return TREMORA_OK;
  }
  double* y = t->samples + t->count;
  switch (h.encoding) {
    case mseed3_int16: case mseed3_int32:
      little_integers(payload, n, h.encoding == mseed3_int16, y);
      break;
    case mseed3_float32:
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = le32(payload + 4 * i);
        float v;
        std::memcpy(&v, &w, 4);
        y[i] = v;
      }
      break;
    case mseed3_float64:
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t w = static_cast<uint64_t>(le32(payload + 8 * i)) |
                           (static_cast<uint64_t>(le32(payload + 8 * i + 4)) << 32);
        std::memcpy(&y[i], &w, 8);
      }
      break;
    default: {
      bool last_ok = false;
      // The decoder yields 32-bit integers, so for a trace of doubles they pass through the
      // scratch buffer first.
      if (!s->reserve(n)) {
        drop_piece(r, created);
        return TREMORA_ERR_NOMEM;
      }
      if (steim_decode(h.encoding == mseed3_steim1 ? 1 : 2, payload, bytes, n, s->ints,
                       &last_ok) != 0) {
        drop_piece(r, created);
        add_skip(r, offset, h.record_bytes, skip3_undecodable);
        return TREMORA_OK;
      }
      for (uint32_t i = 0; i < n; ++i) y[i] = s->ints[i];
      if (!last_ok) {
        ++r->mismatches;
        p.last_mismatch = true;
      }
    }
  }
  commit_piece(r, t, p);
  return TREMORA_OK;
}

// A version 2 record at offset: *used its length, 0 when libmseed does
// not take it as a record.
int read_v2(mseed3_result* r, int64_t offset, int64_t* used) {
  *used = 0;
  char* rec = reinterpret_cast<char*>(r->file + offset);
  const int64_t avail = r->file_bytes - offset;
  const int reclen = ms_detect(rec, static_cast<int>(avail > (1 << 20) ? (1 << 20) : avail));
  // *used is still 0, which makes read_mseed3 treat this byte as junk and try again at the next
  // one.
  if (reclen <= 0 || reclen > avail) return TREMORA_OK;
  MSRecord* msr = nullptr;
  // The first pass unpacks the header only, so that encoding, sizes and window can be checked
  // before libmseed touches the samples.
  if (msr_unpack(rec, reclen, &msr, 0, 0) != MS_NOERROR || !msr || !msr->fsdh) {
    if (msr) msr_free(&msr);
    return TREMORA_OK;
  }
  *used = reclen;
  // libmseed would read past the record for a plain encoding whose count
  // the data section cannot hold.
  const int data_offset = msr->fsdh->data_offset;
  int size = 0;
  switch (msr->encoding) {
    case DE_INT16: size = 2; break;
    case DE_INT32: case DE_FLOAT32: size = 4; break;
    case DE_FLOAT64: size = 8; break;
    case DE_STEIM1: case DE_STEIM2: break;
    default: size = -1;
  }
  if (msr->samplecnt > 0 && size < 0) {
    add_skip(r, offset, reclen, skip3_encoding, msr->encoding);
    msr_free(&msr);
    return TREMORA_OK;
  }
  // The data must begin after the 48-byte header and inside the record, and plain samples must
  // fit. A 512-byte record with data at 64 has 448 bytes, enough for 112 samples of four bytes.
  if (msr->samplecnt > 0 &&
      (data_offset < 48 || data_offset >= reclen ||
       (size > 0 && msr->samplecnt * size > reclen - data_offset))) {
    add_skip(r, offset, reclen, skip3_undecodable);
    msr_free(&msr);
    return TREMORA_OK;
  }
  // A record without samples is stepped over, since *used is set, and adds nothing to a trace.
  if (msr->samplecnt == 0) {
    msr_free(&msr);
    return TREMORA_OK;
  }
  if ((r->has_start || r->has_end) && msr->samprate > 0 && std::isfinite(msr->samprate)) {
    const int64_t us = static_cast<int64_t>(msr_starttime(msr));
    // The limits keep us * 1000 from overflowing. A time beyond them is not tested against the
    // window here and is recorded as skip3_time further down.
    if (us > -9223372036854775LL && us < 9223372036854775LL &&
        outside_window(r, us * 1000, 1e9 / msr->samprate, msr->samplecnt)) {
      msr_free(&msr);
      ++r->records_outside;
      return TREMORA_OK;
    }
  }
  msr_free(&msr);
  // The second pass decodes the samples; fewer or more of them than the header states count as
  // undecodable.
  if (msr_unpack(rec, reclen, &msr, 1, 0) != MS_NOERROR || !msr ||
      msr->numsamples != msr->samplecnt) {
    if (msr) msr_free(&msr);
    add_skip(r, offset, reclen, skip3_undecodable);
    return TREMORA_OK;
  }
  if (!(msr->samprate > 0) || !std::isfinite(msr->samprate)) {
    msr_free(&msr);
    add_skip(r, offset, reclen, skip3_rate);
    return TREMORA_OK;
  }
  piece p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.network, 16, "%s", msr->network);
  std::snprintf(p.station, 16, "%s", msr->station);
  std::snprintf(p.location, 16, "%s", msr->location);
  std::snprintf(p.channel, 16, "%s", msr->channel);
  // A three-letter channel is split so that "BHZ" ends the identifier as B_H_Z, the form of a
  // version 3 record of the same channel.
  if (std::strlen(p.channel) == 3)
    std::snprintf(p.sid, sizeof p.sid, "FDSN:%s_%s_%s_%c_%c_%c", p.network, p.station,
                  p.location, p.channel[0], p.channel[1], p.channel[2]);
  else
    std::snprintf(p.sid, sizeof p.sid, "FDSN:%s_%s_%s_%s", p.network, p.station, p.location,
                  p.channel);
  p.format_version = 2;
  p.encoding = msr->encoding;
  // For version 2 this field carries the quality letter, such as 'D' or 'M', and not a number
  // counted up from 1.
  p.publication_version = msr->dataquality;
  p.rate = msr->samprate;
  p.dt = 1.0 / msr->samprate;
  const int64_t start_us = static_cast<int64_t>(msr_starttime(msr));
  // Nanoseconds in 64 bits: the years 1678-2261.
  if (start_us < -9223372036854775LL || start_us > 9223372036854775LL) {
    msr_free(&msr);
    add_skip(r, offset, reclen, skip3_time);
    return TREMORA_OK;
  }
  p.start_ns = start_us * 1000;
  const int64_t n = msr->numsamples;
  p.count = n;
  p.integer = msr->sampletype == 'i';
  bool created = false;
  mseed3_trace* t = trace_for(r, p, &created);
  if (!t) {
    msr_free(&msr);
    return TREMORA_ERR_NOMEM;
  }
  // As in read_v3, the trace may hold doubles although this record has integers; the loop below
  // converts each sample type.
  if (t->integer) {
    std::memcpy(t->ints + t->count, msr->datasamples, static_cast<size_t>(n) * sizeof(int32_t));
    msr_free(&msr);
    commit_piece(r, t, p);
    ++r->records_v2;
    return TREMORA_OK;
  }
  double* y = t->samples + t->count;
  for (int64_t i = 0; i < n; ++i) {
    switch (msr->sampletype) {
      case 'i': y[i] = static_cast<const int32_t*>(msr->datasamples)[i]; break;
      case 'f': y[i] = static_cast<const float*>(msr->datasamples)[i]; break;
      case 'd': y[i] = static_cast<const double*>(msr->datasamples)[i]; break;
      default: y[i] = 0;
    }
  }
  msr_free(&msr);
  commit_piece(r, t, p);
  ++r->records_v2;
  return TREMORA_OK;
}

}  // namespace

// Works on a result that is only partly filled, because read_mseed3 zeroes it first and freeing
// null does nothing. Afterwards the pointers and the count are cleared, so a second call finds
// nothing to free.
void mseed3_free_result(mseed3_result* r) {
  for (int64_t k = 0; k < r->trace_count; ++k) {
    std::free(r->traces[k].samples);
    std::free(r->traces[k].ints);
  }
  std::free(r->traces);
  std::free(r->file);
  r->traces = nullptr;
  r->file = nullptr;
  r->trace_count = 0;
}

int read_mseed3(const char* path, mseed3_result* r, mseed3_interrupt_check check, void* context,
                const mseed3_window* window) {
  // Earlier content is overwritten and not freed, so a result must be released before it is used
  // again. After an error return the file and any traces may still be attached, and
  // mseed3_free_result has to be called then too.
  std::memset(r, 0, sizeof *r);
  if (window) {
    r->has_start = window->has_start;
    r->has_end = window->has_end;
    r->start_ns = window->start_ns;
    r->end_ns = window->end_ns;
  }
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    r->sys_errno = errno;
    return TREMORA_ERR_OPEN;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    r->sys_errno = errno;
    std::fclose(f);
    return TREMORA_ERR_READ;
  }
  // The buffer is sized from the file's stated length, which means nothing for a pipe or a device.
  if (!S_ISREG(st.st_mode)) {
    std::fclose(f);
    return TREMORA_ERR_NOT_REGULAR;
  }
  r->file_bytes = st.st_size;
  // With the padding added, an empty file still asks for 64 bytes, so a null result means that
  // memory ran out.
  r->file = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(r->file_bytes) + pad_bytes, 1));
  if (!r->file) {
    std::fclose(f);
    return TREMORA_ERR_NOMEM;
  }
  const size_t got = std::fread(r->file, 1, static_cast<size_t>(r->file_bytes), f);
  const bool failed = std::ferror(f);
  // Saved before fclose, which may change errno.
  const int err = errno;
  std::fclose(f);
  if (failed) {
    r->sys_errno = err;
    return TREMORA_ERR_READ;
  }
  // If the file shrank since its size was taken, only the bytes really read are parsed.
  r->file_bytes = static_cast<int64_t>(got);
  scratch s;
  int64_t at = 0;
  int64_t steps = 0;
  // Each pass advances by at least one byte: a record is no shorter than its header, a search
  // starts one byte on, and junk counts as one.
  while (at < r->file_bytes) {
    // The caller's check runs at every 256th step, where a step is one record or one junk byte.
    if (check && (++steps & 255) == 0 && check(context)) return TREMORA_ERR_INTERRUPTED;
    const int64_t avail = r->file_bytes - at;
    const unsigned char* p = r->file + at;
    if (probe_mseed3(p, static_cast<size_t>(avail))) {
      mseed3_header h;
      parse_mseed3_header(p, &h);
      // A cut or damaged record must not hide those after it, so reading resumes at the next whole
      // record, or ends if there is none.
      if (h.record_bytes > avail) {
        const int64_t next = next_record(r, at + 1, r->file_bytes);
        add_skip(r, at, next - at, skip3_truncated);
        at = next;
        continue;
      }
      int64_t used = 0;
      const int status = read_v3(r, at, h, &s, &used);
      if (status != TREMORA_OK) return status;
      at += used;
      continue;
    }
    if (v2_candidate(p, avail)) {
      int64_t used = 0;
      const int status = read_v2(r, at, &used);
      if (status != TREMORA_OK) return status;
      if (used > 0) {
        at += used;
        continue;
      }
    }
    add_skip(r, at, 1, skip3_not_record);
    ++at;
  }
  if (r->records == 0 && r->trace_count == 0) {
    // Records of headers alone are records too.
    bool any = false;
    // A version 3 header at any offset is enough, even if its record was skipped or lies outside
    // the window.
    for (int64_t k = 0; k + mseed3_fixed_bytes <= r->file_bytes && !any; ++k)
      any = probe_mseed3(r->file + k, static_cast<size_t>(r->file_bytes - k));
    if (!any) return TREMORA_ERR_NO_RECORD;
  }
  return TREMORA_OK;
}

// Cuts the trace into records of at most max_record_bytes and writes them in order. If it fails
// part of the way, the records already written stay in the file.
int write_mseed3_trace(std::FILE* file, const mseed3_trace_out* t, int* sys_errno) {
  *sys_errno = 0;
  const size_t sid_len = std::strlen(t->sid);
  const size_t extra_len = t->extra ? std::strlen(t->extra) : 0;
  // The header stores the identifier's length in one byte and that of the extra headers in two.
  if (sid_len > 255 || extra_len > 65535) return TREMORA_ERR_NO_ROOM;
  const int64_t head = mseed3_fixed_bytes + static_cast<int64_t>(sid_len) + extra_len;
  // Every record needs room for at least one 64-byte Steim frame after its headers; the same
  // minimum applies to the plain encodings.
  if (head + 64 > t->max_record_bytes) return TREMORA_ERR_NO_ROOM;
  const int64_t room = t->max_record_bytes - head;
  unsigned char* rec = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(t->max_record_bytes)));
  int32_t* ints = nullptr;
  const bool steim = t->encoding == mseed3_steim1 || t->encoding == mseed3_steim2;
  if (steim || t->encoding == mseed3_int32 || t->encoding == mseed3_int16)
    ints = static_cast<int32_t*>(std::malloc(static_cast<size_t>(t->count > 0 ? t->count : 1) * sizeof(int32_t)));
  if (!rec || ((steim || t->encoding == mseed3_int32 || t->encoding == mseed3_int16) && !ints)) {
    std::free(rec);
    std::free(ints);
    return TREMORA_ERR_NOMEM;
  }
  // The cast drops fractions and is defined only for values in the 32-bit range, so an integer
  // encoding requires samples that are whole numbers of its width.
  if (ints)
    for (int64_t i = 0; i < t->count; ++i) ints[i] = static_cast<int32_t>(t->samples[i]);
  int status = TREMORA_OK;
  // The samples written so far. Each record's start is computed from this index and the trace's
  // start, so rounding does not build up from record to record.
  int64_t i = 0;
  // The rate as stored: Hz, or minus the period in seconds.
  const double period_ns = t->rate > 0 ? 1e9 / t->rate : -t->rate * 1e9;
  while (i < t->count && status == TREMORA_OK) {
    int64_t n = 0;
    int64_t payload = 0;
    unsigned char* data = rec + head;
    switch (t->encoding) {
      case mseed3_int16: case mseed3_int32: case mseed3_float32: case mseed3_float64: {
        const int size = t->encoding == mseed3_int16 ? 2 : t->encoding == mseed3_float64 ? 8 : 4;
        // With 512-byte records and 60 bytes of headers, 452 bytes remain, which hold 113 samples
        // of four bytes.
        n = room / size;
        if (n > t->count - i) n = t->count - i;
        for (int64_t k = 0; k < n; ++k) {
          unsigned char* q = data + size * k;
          if (t->encoding == mseed3_int16) {
            put_le16(q, static_cast<uint16_t>(ints[i + k]));
          } else if (t->encoding == mseed3_int32) {
            put_le32(q, static_cast<uint32_t>(ints[i + k]));
          } else if (t->encoding == mseed3_float32) {
            const float v = static_cast<float>(t->samples[i + k]);
            uint32_t w;
            std::memcpy(&w, &v, 4);
            put_le32(q, w);
          } else {
            uint64_t w;
            std::memcpy(&w, &t->samples[i + k], 8);
            put_le32(q, static_cast<uint32_t>(w));
            put_le32(q + 4, static_cast<uint32_t>(w >> 32));
          }
        }
        payload = n * size;
        break;
      }
      default: {
        int frames = 0;
        // The first record's first difference is 0: its sample is X0.
        n = steim_encode(t->encoding == mseed3_steim1 ? 1 : 2, ints + i, t->count - i,
                         i > 0 ? ints[i - 1] : ints[0], static_cast<int>(room / 64), data,
                         &frames);
        payload = static_cast<int64_t>(frames) * 64;
      }
    }
    // No progress was possible, for example because a difference does not fit Steim-2; without
    // this exit the loop would not end.
    if (n <= 0) {
      status = TREMORA_ERR_NO_ROOM;
      break;
    }
    // The start of the record's first sample, from the trace's start.
    const int64_t start = t->start_ns + static_cast<int64_t>(std::llround(i * period_ns));
    // Rounds down, also before 1970. A start of -1 ns gives second -1 and 999999999 ns; plain
    // division would give second 0 and a negative remainder, which the header cannot store.
    const int64_t sec = start >= 0 ? start / 1000000000 : -((-start + 999999999) / 1000000000);
    const int64_t nanos = start - sec * 1000000000;
    // The same rounding for days: second -1 falls on day -1 at second 86399, which is 23:59:59.
    int64_t days = sec >= 0 ? sec / 86400 : -((-sec + 86399) / 86400);
    const int64_t tod = sec - days * 86400;
    int64_t year = 0, doy = 0;
    tremora_util::year_and_day(days, &year, &doy);
    unsigned char* p = rec;
    p[0] = 'M';
    p[1] = 'S';
    p[2] = 3;
    p[3] = 0;
    put_le32(p + 4, static_cast<uint32_t>(nanos));
    put_le16(p + 8, static_cast<uint16_t>(year));
    put_le16(p + 10, static_cast<uint16_t>(doy));
    p[12] = static_cast<unsigned char>(tod / 3600);
    p[13] = static_cast<unsigned char>((tod / 60) % 60);
    p[14] = static_cast<unsigned char>(tod % 60);
    p[15] = static_cast<unsigned char>(t->encoding);
    uint64_t rb;
    // The bits go out as given, so a rate stated as a negative period stays one in the file.
    std::memcpy(&rb, &t->rate, 8);
    put_le32(p + 16, static_cast<uint32_t>(rb));
    put_le32(p + 20, static_cast<uint32_t>(rb >> 32));
    put_le32(p + 24, static_cast<uint32_t>(n));
    put_le32(p + 28, 0);
    p[32] = static_cast<unsigned char>(t->publication_version);
    p[33] = static_cast<unsigned char>(sid_len);
    put_le16(p + 34, static_cast<uint16_t>(extra_len));
    put_le32(p + 36, static_cast<uint32_t>(payload));
    std::memcpy(p + mseed3_fixed_bytes, t->sid, sid_len);
    if (extra_len) std::memcpy(p + mseed3_fixed_bytes + sid_len, t->extra, extra_len);
    const size_t total = static_cast<size_t>(head + payload);
    // Must come last: the checksum covers the finished header, identifier, extra headers and
    // payload.
    put_le32(p + 28, mseed3_record_crc(p, total));
    if (std::fwrite(p, 1, total, file) != total) {
      *sys_errno = errno;
      status = TREMORA_ERR_WRITE;
    }
    i += n;
  }
  std::free(rec);
  std::free(ints);
  return status;
}

}  // namespace tremora
