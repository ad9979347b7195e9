#include "readers/mseed_pack_threads.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/run_parts.h"

namespace tremora {

namespace {

// Samples a frame of 64 bytes holds at most: 15 words of 7 (Steim-2) or 4
// (Steim-1) differences.
constexpr int64_t steim2_frame_samples = 105, steim1_frame_samples = 60;
// Samples beyond a record's most that its packing is given, so that the
// encoder, which looks a few differences ahead to choose a word's layout,
// sees what it sees in the whole trace.
constexpr int64_t look_ahead = 16;
// Records a thread's stretch holds at the least: for fewer, a thread costs
// more than it saves.
constexpr int64_t least_records_per_thread = 64;

int64_t most_per_record(const MSRecord* msr) {
  return (msr->reclen / 64) *
         (msr->encoding == DE_STEIM2 ? steim2_frame_samples : steim1_frame_samples);
}

// The record start time msr_pack gives the record whose first sample is
// sample `first` of a trace starting at t0.
hptime_t start_of(hptime_t t0, int64_t first, double rate) {
  return t0 + static_cast<hptime_t>(static_cast<double>(first) / rate * HPTMODULUS + 0.5);
}

// The samples of one Steim word from sample s on, as libmseed's encoder
// lays words out: the most differences that fit one of the word's layouts
// (Steim-2: 7 of 4 bits, 6 of 5, 5 of 6, 4 of 8, 3 of 10, 2 of 15, 1 of 30;
// Steim-1: 4 of 8, 2 of 16, 1 of 32). The difference into the trace's first
// sample is 0, as the packer takes it.
int64_t word_samples(const int32_t* x, int64_t s, int64_t n, bool steim2) {
  auto diff = [&](int64_t i) { return i == 0 ? int64_t{0} : int64_t{x[i]} - x[i - 1]; };
  if (steim2) {
    static const int64_t most[8] = {0, int64_t{1} << 29, 1 << 14, 1 << 9, 1 << 7, 1 << 5, 1 << 4, 1 << 3};
    int64_t k = 1;
    int64_t m = 0;  // the largest magnitude so far, as -d - 1 for a negative d
    for (int64_t c = 1; c <= 7 && s + c <= n; ++c) {
      const int64_t d = diff(s + c - 1);
      const int64_t a = d < 0 ? -d - 1 : d;
      if (a > m) m = a;
      if (m >= most[c]) break;
      k = c;
    }
    return k;
  }
  auto small = [&](int64_t i, int64_t lim) {
    const int64_t d = diff(i);
    return d >= -lim && d < lim;
  };
  if (s + 4 <= n && small(s, 128) && small(s + 1, 128) && small(s + 2, 128) && small(s + 3, 128))
    return 4;
  if (s + 2 <= n && small(s, 32768) && small(s + 1, 32768)) return 2;
  return 1;
}

// The samples of the word that would start at each sample of [begin, end),
// into len (word_samples of each, in passes over blocks that vectorise):
// a class of each difference (the narrowest layout it fits), then the most
// differences whose widest class a layout of that many takes.
bool word_lengths(const int32_t* x, int64_t begin, int64_t end, int64_t n, bool steim2,
                  uint8_t* len) {
  // A difference beyond the encoding's bits (which libmseed refuses).
  bool beyond = false;
  constexpr int64_t block = 4096;
  uint8_t cls[block + 8];
  for (int64_t s = begin; s < end; s += block) {
    const int64_t e = s + block < end ? s + block : end;
    // Whole windows of 7 differences (4 for Steim-1) lie within the trace.
    const int64_t window = steim2 ? 7 : 4;
    const int64_t full = e <= n - window + 1 ? e : (n - window + 1 > s ? n - window + 1 : s);
    const int64_t need = full + window - 1 < n ? full + window - 1 : n;
    int64_t i = s;
#if defined(__SSE2__)
    // Four differences at a time in 32 bits: each fits them once the check
    // has passed (Steim-1's wrap around to their own value).
    if (i == 0) i = 1, cls[0] = 0;
    const __m128i t8 = _mm_set1_epi32(7), t16 = _mm_set1_epi32(15), t32 = _mm_set1_epi32(31),
                  t128 = _mm_set1_epi32(127), t512 = _mm_set1_epi32(511),
                  t16k = _mm_set1_epi32(16383), t32k = _mm_set1_epi32(32767),
                  t30 = _mm_set1_epi32((1 << 29) - 1);
    __m128i far = _mm_setzero_si128();
    for (; i + 4 <= need; i += 4) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i - 1));
      const __m128i d = _mm_sub_epi32(a, b);
      const __m128i m = _mm_xor_si128(d, _mm_srai_epi32(d, 31));
      // The subtraction wrapped where a and b differ in sign and d and a do.
      far = _mm_or_si128(far, _mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, d)));
      if (steim2) far = _mm_or_si128(far, _mm_cmpgt_epi32(m, t30));
      __m128i c;
      if (steim2)
        c = _mm_add_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_cmpgt_epi32(m, t8), _mm_cmpgt_epi32(m, t16)),
                          _mm_add_epi32(_mm_cmpgt_epi32(m, t32), _mm_cmpgt_epi32(m, t128))),
            _mm_add_epi32(_mm_cmpgt_epi32(m, t512), _mm_cmpgt_epi32(m, t16k)));
      else
        c = _mm_add_epi32(_mm_cmpgt_epi32(m, t128), _mm_cmpgt_epi32(m, t32k));
      // Each comparison that holds counts -1.
      c = _mm_sub_epi32(_mm_setzero_si128(), c);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c, c), _mm_setzero_si128());
      const int32_t four = _mm_cvtsi128_si32(bytes);
      std::memcpy(cls + (i - s), &four, 4);
    }
    beyond = beyond || _mm_movemask_epi8(_mm_srai_epi32(far, 31)) != 0;
#endif
    for (; i < need; ++i) {
      const int64_t d = i == 0 ? 0 : int64_t{x[i]} - x[i - 1];
      const int64_t m = d < 0 ? -d - 1 : d;
      beyond = beyond || m >= (steim2 ? int64_t{1} << 29 : int64_t{1} << 31);
      cls[i - s] = steim2 ? static_cast<uint8_t>((m >= 8) + (m >= 16) + (m >= 32) + (m >= 128) +
                                                 (m >= 512) + (m >= 16384))
                          : static_cast<uint8_t>((m >= 128) + (m >= 32768));
    }
    i = s;
#if defined(__SSE2__)
    // Sixteen samples at a time: a comparison that holds counts -1.
    auto at_most = [](__m128i m, int limit) {
      const __m128i t = _mm_set1_epi8(static_cast<char>(limit));
      return _mm_cmpeq_epi8(_mm_min_epu8(m, t), m);
    };
    auto load = [&](int64_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cls + (at - s)));
    };
    if (steim2) {
      for (; i + 16 <= full; i += 16) {
        __m128i m = _mm_max_epu8(load(i), load(i + 1));
        __m128i k = at_most(m, 5);
        m = _mm_max_epu8(m, load(i + 2));
        k = _mm_add_epi8(k, at_most(m, 4));
        m = _mm_max_epu8(m, load(i + 3));
        k = _mm_add_epi8(k, at_most(m, 3));
        m = _mm_max_epu8(m, load(i + 4));
        k = _mm_add_epi8(k, at_most(m, 2));
        m = _mm_max_epu8(m, load(i + 5));
        k = _mm_add_epi8(k, at_most(m, 1));
        m = _mm_max_epu8(m, load(i + 6));
        k = _mm_add_epi8(k, at_most(m, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(len + i), _mm_sub_epi8(_mm_set1_epi8(1), k));
      }
    } else {
      for (; i + 16 <= full; i += 16) {
        const __m128i m2 = _mm_max_epu8(load(i), load(i + 1));
        const __m128i m4 = _mm_max_epu8(m2, _mm_max_epu8(load(i + 2), load(i + 3)));
        const __m128i k = _mm_add_epi8(at_most(m2, 1), _mm_add_epi8(at_most(m4, 0), at_most(m4, 0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(len + i), _mm_sub_epi8(_mm_set1_epi8(1), k));
      }
    }
#endif
    if (steim2) {
      for (; i < full; ++i) {
        const uint8_t* c = cls + (i - s);
        // Widest class so far against what a word of that many takes (a
        // word of c differences takes classes up to 7 - c); once one fails
        // every longer one fails too.
        uint8_t m = c[0] > c[1] ? c[0] : c[1];
        int k = 1 + (m <= 5);
        m = m > c[2] ? m : c[2];
        k += m <= 4;
        m = m > c[3] ? m : c[3];
        k += m <= 3;
        m = m > c[4] ? m : c[4];
        k += m <= 2;
        m = m > c[5] ? m : c[5];
        k += m <= 1;
        m = m > c[6] ? m : c[6];
        k += m == 0;
        len[i] = static_cast<uint8_t>(k);
      }
    } else {
      for (; i < full; ++i) {
        const uint8_t* c = cls + (i - s);
        const uint8_t m2 = c[0] > c[1] ? c[0] : c[1];
        const uint8_t m3 = m2 > c[2] ? m2 : c[2];
        const uint8_t m4 = m3 > c[3] ? m3 : c[3];
        len[i] = static_cast<uint8_t>(1 + (m2 <= 1) + 2 * (m4 == 0));
      }
    }
    // The last few samples of the trace, where fewer differences follow.
    for (i = full; i < e; ++i) len[i] = static_cast<uint8_t>(word_samples(x, i, n, steim2));
  }
  return !beyond;
}

// Where records would start that the sequential packing cuts, word by
// word from the first sample (len: each sample's word_lengths): for each
// of the ascending targets, the first record start at or after it (n where
// none is). A record holds `words` words.
void predict_cuts(const uint8_t* len, int64_t n, int64_t words, const int64_t* targets,
                  int64_t count, int64_t* cuts) {
  int64_t s = 0;
  int64_t k = 0;
  while (k < count && s < n) {
    while (k < count && targets[k] <= s) cuts[k++] = s;
    for (int64_t w = 0; w < words && s < n; ++w) s += len[s];
  }
  while (k < count) cuts[k++] = n;
}

// Data words in a record: 15 of each 64-byte frame after the header and
// blockettes, less the first frame's two integration constants.
int64_t record_words(const MSRecord* msr) {
  int64_t header = 48;
  bool has_1000 = false;
  for (const BlktLink* b = msr->blkts; b; b = b->next) {
    header += 4 + b->blktdatalen;
    has_1000 = has_1000 || b->blkt_type == 1000;
  }
  if (!has_1000) header += 4 + static_cast<int64_t>(sizeof(struct blkt_1000_s));
  const int64_t data_offset = (header + 63) / 64 * 64;
  return (msr->reclen - data_offset) / 64 * 15 - 2;
}

// Records as a packer handed them, back to back, with the sample each starts at.
struct record_run {
  std::vector<char> bytes;
  std::vector<int64_t> starts;
  std::vector<int32_t> counts;
  int64_t next = 0;   // sample the next record would start at
  int reclen = 0;
  bool big_endian = true;
  bool failed = false;
  size_t keep = 0;    // records kept (0: all)
};

int record_count(const char* record, bool big_endian) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(record) + 30;
  return big_endian ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
}

void collect_record(char* record, int reclen, void* data) {
  record_run* run = static_cast<record_run*>(data);
  if (run->failed || reclen != run->reclen) {
    run->failed = true;
    return;
  }
  if (run->keep && run->starts.size() >= run->keep) return;
  const int count = record_count(record, run->big_endian);
  try {
    run->bytes.insert(run->bytes.end(), record, record + reclen);
    run->starts.push_back(run->next);
    run->counts.push_back(count);
  } catch (...) {
    run->failed = true;
    return;
  }
  run->next += count;
}

// A copy of msr to pack with: the same header and blockettes, its own state.
MSRecord* packer_of(MSRecord* msr) {
  MSRecord* p = msr_duplicate(msr, 0);
  if (!p) return nullptr;
  if (!p->ststate || p->ststate == msr->ststate) {
    // libmseed frees the state with free().
    p->ststate = static_cast<StreamState*>(std::calloc(1, sizeof(StreamState)));
    if (!p->ststate) {
      p->datasamples = nullptr;
      msr_free(&p);
      return nullptr;
    }
  }
  std::memset(p->ststate, 0, sizeof(StreamState));
  return p;
}

void release(MSRecord** p) {
  if (!*p) return;
  (*p)->datasamples = nullptr;
  msr_free(p);
}

// Packs samples [first, first + count) of msr's trace into run with msr_pack,
// the difference into the first taken from the sample before it.
void pack_stretch(MSRecord* p, const int32_t* x, int64_t first, int64_t count, bool flush,
                  record_run* run) {
  StreamState* state = p->ststate;
  std::memset(state, 0, sizeof(StreamState));
  if (first > 0) {
    state->lastintsample = x[first - 1];
    state->comphistory = 1;
  }
  p->datasamples = const_cast<int32_t*>(x + first);
  p->numsamples = count;
  run->next = first;
  int64_t packed = 0;
  if (msr_pack(p, collect_record, run, &packed, flush ? 1 : 0, 0) < 0) run->failed = true;
  p->datasamples = nullptr;
}

// Where a record of the sequential packing comes from.
struct placed {
  record_run* run;
  size_t index;
  int64_t first;
};

}  // namespace

bool mseed_pack_threads_apply(const MSRecord* msr, int threads) {
  if (!msr || threads < 2 || msr->sampletype != 'i' || !msr->datasamples || !(msr->samprate > 0))
    return false;
  if (msr->encoding != DE_STEIM1 && msr->encoding != DE_STEIM2) return false;
  // A record's sample count is 16 bits: records that could hold more are
  // left to the sequential packer, and so are byte orders forced through
  // libmseed's environment variables.
  if (msr->reclen < 256 || msr->reclen > 32768 || (msr->byteorder != 0 && msr->byteorder != 1))
    return false;
  if (msr->sequence_number < 1) return false;
  if (std::getenv("PACK_HEADER_BYTEORDER") || std::getenv("PACK_DATA_BYTEORDER")) return false;
  return msr->numsamples >= 2 * least_records_per_thread * most_per_record(msr);
}

int mseed_pack_threads(MSRecord* msr, void (*handler)(char*, int, void*), void* data,
                       int64_t* packed, int threads) {
  const int64_t n = msr->numsamples;
  const int64_t most = most_per_record(msr);
  const int64_t reach = most + look_ahead;
  const int64_t words = record_words(msr);
  int64_t parts = n / (least_records_per_thread * most);
  if (parts > threads) parts = threads;
  if (parts < 1) parts = 1;
  // The threads' stretches start where sequential records start, as the
  // layout of the words predicts them; without memory for that, or with
  // differences libmseed refuses (its refusal then said once, from this
  // thread), the sequential packing it is.
  const int32_t* x = static_cast<const int32_t*>(msr->datasamples);
  std::vector<int64_t> starts, targets;
  std::vector<char> fits;
  uint8_t* len = nullptr;
  try {
    starts.assign(static_cast<size_t>(parts), 0);
    for (int64_t w = 1; w < parts; ++w) targets.push_back(n / parts * w);
    fits.assign(static_cast<size_t>(parts), 0);
    len = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  } catch (...) {
  }
  if (!len || words <= 0) {
    std::free(len);
    return msr_pack(msr, handler, data, packed, 1, 0);
  }
  // The words' lengths side by side, then one walk along them.
  const bool steim2 = msr->encoding == DE_STEIM2;
  auto piece = [&](int64_t w) {
    fits[static_cast<size_t>(w)] = word_lengths(
        x, n / parts * w, w == parts - 1 ? n : n / parts * (w + 1), n, steim2, len);
  };
  tremora_util::run_parts(parts, piece);
  bool all_fit = true;
  for (char f : fits) all_fit = all_fit && f;
  if (all_fit) predict_cuts(len, n, words, targets.data(), parts - 1, starts.data() + 1);
  std::free(len);
  if (!all_fit) return msr_pack(msr, handler, data, packed, 1, 0);
  for (int64_t w = 1; w < parts; ++w)
    if (starts[static_cast<size_t>(w)] <= starts[static_cast<size_t>(w) - 1] + reach ||
        starts[static_cast<size_t>(w)] >= n - reach) {
      parts = 1;  // one thread packs all, as msr_pack does
      break;
    }
  return mseed_pack_stretches(msr, handler, data, packed, starts.data(), static_cast<int>(parts));
}

int mseed_pack_stretches(MSRecord* msr, void (*handler)(char*, int, void*), void* data,
                         int64_t* packed, const int64_t* starts, int parts) {
  if (packed) *packed = 0;
  if (parts < 1 || starts[0] != 0) return -1;
  const int64_t n = msr->numsamples;
  const int32_t* x = static_cast<const int32_t*>(msr->datasamples);
  const int64_t most = most_per_record(msr);
  const int64_t reach = most + look_ahead;
  const hptime_t t0 = msr->starttime;
  const double rate = msr->samprate;
  const bool big = msr->byteorder == 1;

  std::vector<record_run> runs;
  std::vector<MSRecord*> packers;
  std::vector<int64_t> bound;
  MSRecord* header = nullptr;
  int result = -1;
  try {
    runs.resize(static_cast<size_t>(parts) + 1);  // the last for records packed anew
    packers.assign(static_cast<size_t>(parts), nullptr);
    bound.assign(starts, starts + parts);
    bound.push_back(n);
    for (int w = 0; w < parts; ++w)
      if (bound[static_cast<size_t>(w) + 1] < bound[static_cast<size_t>(w)]) return -1;
    for (record_run& r : runs) {
      r.reclen = msr->reclen;
      r.big_endian = big;
    }
    bool ready = true;
    for (MSRecord*& p : packers) ready = ready && (p = packer_of(msr)) != nullptr;
    header = packer_of(msr);
    if (!ready || !header) throw std::bad_alloc();
    {
      // A first record packed on this thread alone, so that whatever
      // libmseed sets up on its first use (the byte orders it reads from
      // the environment) is set before the threads pack.
      record_run warm;
      warm.reclen = msr->reclen;
      warm.big_endian = big;
      pack_stretch(header, x, 0, 1, true, &warm);
      if (warm.failed) throw std::bad_alloc();
    }

    // Thread w packs the records its stretch [bound[w], bound[w + 1]) starts,
    // each with the samples that follow it in the trace (the last thread's
    // to the trace's end, as the sequential packing ends).
    auto stretch = [&](int64_t w) {
      const int64_t first = bound[static_cast<size_t>(w)];
      const int64_t after = bound[static_cast<size_t>(w) + 1] + reach;
      const bool last = w == parts - 1 || after >= n;
      const int64_t end = last ? n : after;
      record_run* run = &runs[static_cast<size_t>(w)];
      try {
        run->bytes.reserve(static_cast<size_t>((end - first) / most + 8) * 2 *
                           static_cast<size_t>(msr->reclen));
      } catch (...) {
      }
      if (end > first) pack_stretch(packers[static_cast<size_t>(w)], x, first, end - first, last, run);
    };
    tremora_util::run_parts(parts, stretch);
    for (const record_run& r : runs)
      if (r.failed) throw std::bad_alloc();

    // The sequential cuts, from the first sample: a thread's record where
    // one starts at the next cut within its stretch, else one packed anew.
    std::vector<placed> order;
    order.reserve(static_cast<size_t>(n / (most / 8 + 1) + 16));
    std::vector<size_t> cursor(static_cast<size_t>(parts), 0);
    record_run& anew = runs.back();
    int64_t at = 0;
    size_t w = 0;
    while (at < n) {
      while (w + 1 < static_cast<size_t>(parts) && at >= bound[w + 1]) ++w;
      record_run& run = runs[w];
      size_t& c = cursor[w];
      while (c < run.starts.size() && run.starts[c] < at) ++c;
      if (c < run.starts.size() && run.starts[c] == at && run.counts[c] > 0) {
        order.push_back({&run, c, at});
        at += run.counts[c];
        continue;
      }
      // Packed anew from here: one record with its look-ahead, or the last
      // records of the trace as the sequential packing flushes them.
      const size_t before = anew.starts.size();
      const bool tail = n - at <= reach;
      anew.keep = tail ? 0 : before + 1;
      pack_stretch(packers[0], x, at, tail ? n - at : reach, tail, &anew);
      if (anew.failed || anew.starts.size() == before || anew.counts[before] <= 0)
        throw std::bad_alloc();
      for (size_t k = before; k < anew.starts.size(); ++k) {
        order.push_back({&anew, k, anew.starts[k]});
        at = anew.starts[k] + anew.counts[k];
      }
    }
    if (at != n) throw std::bad_alloc();

    // Each record's header is the one libmseed writes for its place: that
    // of a record of one sample packed with its start time and sequence
    // number, with the record's own count.
    // libmseed starts again at 1 past 999999.
    const int64_t seq0 = msr->sequence_number > 999999 ? 1 : msr->sequence_number;
    const size_t reclen = static_cast<size_t>(msr->reclen);
    // Records [from, to) of `order` with their headers, packed with `h`.
    auto finish = [&](MSRecord* h, size_t from, size_t to, bool* failed) {
      record_run head;
      head.reclen = msr->reclen;
      head.big_endian = big;
      for (size_t k = from; k < to; ++k) {
        const placed& r = order[k];
        head.bytes.clear();
        head.starts.clear();
        head.counts.clear();
        h->starttime = start_of(t0, r.first, rate);
        // Numbers run from 1 to 999999 and round again.
        h->sequence_number = static_cast<int>((seq0 - 1 + static_cast<int64_t>(k)) % 999999 + 1);
        h->ststate->comphistory = 0;
        h->datasamples = const_cast<int32_t*>(x + r.first);
        h->numsamples = 1;
        int64_t one_packed = 0;
        const int made = msr_pack(h, collect_record, &head, &one_packed, 1, 0);
        h->datasamples = nullptr;
        char* rec = r.run->bytes.data() + r.index * reclen;
        const unsigned char* off = reinterpret_cast<const unsigned char*>(rec) + 44;
        const size_t data_offset = big ? (off[0] << 8 | off[1]) : (off[1] << 8 | off[0]);
        if (made != 1 || head.failed || head.starts.size() != 1 || data_offset < 48 ||
            data_offset >= reclen) {
          *failed = true;
          return;
        }
        // The header in place, but for the record's own sample count.
        std::memcpy(rec, head.bytes.data(), 30);
        std::memcpy(rec + 32, head.bytes.data() + 32, data_offset - 32);
      }
    };
    std::vector<MSRecord*> heads(static_cast<size_t>(parts), nullptr);
    heads[0] = header;
    for (int64_t w = 1; w < parts; ++w) heads[static_cast<size_t>(w)] = packers[static_cast<size_t>(w)];
    std::vector<char> failed(static_cast<size_t>(parts), 0);
    auto piece = [&](int64_t w) {
      bool f = false;
      finish(heads[static_cast<size_t>(w)], order.size() * static_cast<size_t>(w) / static_cast<size_t>(parts),
             order.size() * static_cast<size_t>(w + 1) / static_cast<size_t>(parts), &f);
      failed[static_cast<size_t>(w)] = f;
    };
    tremora_util::run_parts(parts, piece);
    for (char f : failed)
      if (f) throw std::bad_alloc();
    const int seq = static_cast<int>((seq0 - 1 + static_cast<int64_t>(order.size())) % 999999 + 1);
    for (const placed& r : order)
      handler(r.run->bytes.data() + r.index * reclen, msr->reclen, data);
    const int records = static_cast<int>(order.size());
    header->datasamples = nullptr;
    msr->sequence_number = seq;
    msr->starttime = start_of(t0, n, rate);
    if (packed) *packed = n;
    result = records;
  } catch (...) {
    result = -1;
  }
  for (MSRecord*& p : packers) release(&p);
  release(&header);
  return result;
}

}  // namespace tremora
