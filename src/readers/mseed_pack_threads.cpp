#include "readers/mseed_pack_threads.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace tremora {

namespace {

// Samples a frame of 64 bytes holds at most: 15 words of 7 (Steim-2) or 4
// (Steim-1) differences.
constexpr int64_t steim2_frame_samples = 105, steim1_frame_samples = 60;
// Samples beyond a record's most that its packing is given, so that the
// encoder, which looks a few differences ahead to choose a word's layout,
// sees what it sees in the whole trace.
constexpr int64_t look_ahead = 16;
// Records a thread's stretch holds at the least: below that the threads'
// cuts have too little room to fall in step with the true ones.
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

// Where records would start that the sequential packing cuts, word by
// word from the first sample: for each of the ascending targets, the first
// record start at or after it (n where none is). A record holds `words`
// words.
void predict_cuts(const int32_t* x, int64_t n, bool steim2, int64_t words, const int64_t* targets,
                  int64_t count, int64_t* cuts) {
  int64_t s = 0;
  int64_t k = 0;
  while (k < count && s < n) {
    while (k < count && targets[k] <= s) cuts[k++] = s;
    for (int64_t w = 0; w < words && s < n; ++w) s += word_samples(x, s, n, steim2);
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
  const record_run* run;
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
  // layout of the words predicts them.
  std::vector<int64_t> starts, targets;
  try {
    starts.assign(static_cast<size_t>(parts), 0);
    for (int64_t w = 1; w < parts; ++w) targets.push_back(n / parts * w);
  } catch (...) {
    if (packed) *packed = 0;
    return -1;
  }
  if (parts > 1 && words > 0)
    predict_cuts(static_cast<const int32_t*>(msr->datasamples), n, msr->encoding == DE_STEIM2, words,
                 targets.data(), parts - 1, starts.data() + 1);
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
  std::vector<std::thread> workers;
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
    int64_t started = 1;
    for (int64_t w = 1; w < parts; ++w) {
      try {
        workers.emplace_back(stretch, w);
        ++started;
      } catch (...) {
        break;
      }
    }
    stretch(0);
    for (int64_t w = started; w < parts; ++w) stretch(w);
    for (std::thread& t : workers) t.join();
    workers.clear();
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
      const record_run& run = runs[w];
      size_t& c = cursor[w];
      while (c < run.starts.size() && run.starts[c] < at) ++c;
      if (c < run.starts.size() && run.starts[c] == at) {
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
      if (anew.failed || anew.starts.size() == before) throw std::bad_alloc();
      for (size_t k = before; k < anew.starts.size(); ++k) {
        order.push_back({&anew, k, anew.starts[k]});
        at = anew.starts[k] + anew.counts[k];
      }
    }
    if (at != n) throw std::bad_alloc();

    // Each record's header is the one libmseed writes for its place: that
    // of a record of one sample packed with its start time and sequence
    // number, with the record's own count.
    std::vector<char> all;
    all.resize(order.size() * static_cast<size_t>(msr->reclen));
    const int64_t seq0 =
        msr->sequence_number > 999999 || msr->sequence_number < 1 ? 1 : msr->sequence_number;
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
        const char* rec = r.run->bytes.data() + r.index * reclen;
        const unsigned char* off = reinterpret_cast<const unsigned char*>(rec) + 44;
        const size_t data_offset = big ? (off[0] << 8 | off[1]) : (off[1] << 8 | off[0]);
        if (made != 1 || head.failed || head.starts.size() != 1 || data_offset < 48 ||
            data_offset >= reclen) {
          *failed = true;
          return;
        }
        char* out = all.data() + k * reclen;
        std::memcpy(out, head.bytes.data(), data_offset);
        std::memcpy(out + 30, rec + 30, 2);
        std::memcpy(out + data_offset, rec + data_offset, reclen - data_offset);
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
    started = 1;
    for (int64_t w = 1; w < parts; ++w) {
      try {
        workers.emplace_back(piece, w);
        ++started;
      } catch (...) {
        break;
      }
    }
    piece(0);
    for (int64_t w = started; w < parts; ++w) piece(w);
    for (std::thread& t : workers) t.join();
    workers.clear();
    for (char f : failed)
      if (f) throw std::bad_alloc();
    const int seq = static_cast<int>((seq0 - 1 + static_cast<int64_t>(order.size())) % 999999 + 1);
    for (size_t k = 0; k < order.size(); ++k)
      handler(all.data() + k * static_cast<size_t>(msr->reclen), msr->reclen, data);
    const int records = static_cast<int>(order.size());
    header->datasamples = nullptr;
    msr->sequence_number = seq;
    msr->starttime = start_of(t0, n, rate);
    if (packed) *packed = n;
    result = records;
  } catch (...) {
    for (std::thread& t : workers) t.join();
    result = -1;
  }
  for (MSRecord*& p : packers) release(&p);
  release(&header);
  return result;
}

}  // namespace tremora
