// Steim records packed on threads against libmseed's msr_pack of the same
// trace: the same bytes, the same sequence number and start time left for
// the next trace, whether the threads start where sequential records start
// (as predicted) or anywhere (records then packed anew).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "readers/mseed_pack_threads.h"

namespace {

using bytes = std::vector<char>;

void keep(char* record, int reclen, void* data) {
  bytes* b = static_cast<bytes*>(data);
  b->insert(b->end(), record, record + reclen);
}

struct packing {
  bytes file;
  int records = -1;
  int64_t packed = 0;
  int next_sequence = 0;
  hptime_t next_start = 0;
};

struct trace_case {
  const char* name;
  int encoding;
  int reclen;
  int byteorder;
  double rate;
  hptime_t start;
  bool usec;  // with blockette 1001, as the writer adds it
  int sequence;
};

MSRecord* record_of(const trace_case& c, std::vector<int32_t>& x) {
  MSRecord* msr = msr_init(nullptr);
  std::strcpy(msr->network, "XX");
  std::strcpy(msr->station, "ABC");
  std::strcpy(msr->location, "00");
  std::strcpy(msr->channel, "HHZ");
  msr->dataquality = 'D';
  msr->starttime = c.start;
  msr->samprate = c.rate;
  msr->reclen = c.reclen;
  msr->encoding = static_cast<int8_t>(c.encoding);
  msr->byteorder = static_cast<int8_t>(c.byteorder);
  msr->sequence_number = c.sequence;
  msr->datasamples = x.data();
  msr->numsamples = static_cast<int64_t>(x.size());
  msr->sampletype = 'i';
  if (c.usec) {
    struct blkt_1001_s b;
    std::memset(&b, 0, sizeof b);
    msr_addblockette(msr, reinterpret_cast<char*>(&b), sizeof b, 1001, 0);
  }
  return msr;
}

// mode 0: msr_pack; 1: on 4 threads as predicted; 2: from the given starts.
packing pack(const trace_case& c, std::vector<int32_t>& x, int mode,
             const std::vector<int64_t>& starts = {}) {
  MSRecord* msr = record_of(c, x);
  packing p;
  if (mode == 0)
    p.records = msr_pack(msr, keep, &p.file, &p.packed, 1, 0);
  else if (mode == 1)
    p.records = tremora::mseed_pack_threads(msr, keep, &p.file, &p.packed, 4);
  else
    p.records = tremora::mseed_pack_stretches(msr, keep, &p.file, &p.packed, starts.data(),
                                              static_cast<int>(starts.size()));
  p.next_sequence = msr->sequence_number;
  p.next_start = msr->starttime;
  msr->datasamples = nullptr;
  msr_free(&msr);
  return p;
}

uint32_t lcg(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// Kinds of samples: a random walk, a sine with noise, quiet stretches
// between loud ones (records of very different lengths), a constant (every
// record the longest), steps of the largest differences Steim-2 takes.
std::vector<int32_t> samples(const std::string& kind, size_t n) {
  std::vector<int32_t> x(n);
  uint32_t s = 12345;
  double v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int noise = static_cast<int>(lcg(&s) % 201) - 100;
    if (kind == "walk") {
      v += noise * 7;
      x[i] = static_cast<int32_t>(v);
    } else if (kind == "sine") {
      x[i] = static_cast<int32_t>(std::lround(3000 * std::sin(i * 0.01))) + noise / 10;
    } else if (kind == "bursts") {
      x[i] = (i / 20000) % 3 == 0 ? static_cast<int32_t>(lcg(&s) % 2000000) - 1000000 : noise % 4;
    } else if (kind == "constant") {
      x[i] = 42;
    } else {
      x[i] = (i % 2 == 0) ? -(1 << 28) : (1 << 28) - 1;
    }
  }
  return x;
}

TEST(MseedPackThreads, SameBytesAsSequentialPacking) {
  const hptime_t t = 1709251200LL * 1000000;
  const trace_case cases[] = {
      {"walk", DE_STEIM2, 4096, 1, 100.0, t, false, 1},
      {"walk", DE_STEIM1, 512, 0, 100.0, t, false, 1},
      {"sine", DE_STEIM2, 512, 1, 40.0, t + 123457, true, 1},
      {"sine", DE_STEIM1, 4096, 1, 3.0, t + 51, true, 7},
      {"bursts", DE_STEIM2, 256, 0, 1.0 / 7, -1000000000000051LL, true, 1},
      {"bursts", DE_STEIM2, 1024, 1, 100.0, t, false, 1},
      // Sequence numbers past 999999 start again at 1.
      {"constant", DE_STEIM2, 512, 1, 100.0, t, false, 999990},
      {"steps", DE_STEIM2, 512, 1, 200.0, t + 5, true, 1},
      {"steps", DE_STEIM1, 256, 1, 200.0, t, false, 1},
  };
  for (const trace_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " encoding " + std::to_string(c.encoding) + " reclen " +
                 std::to_string(c.reclen));
    std::vector<int32_t> x = samples(c.name, 1500001);
    MSRecord* probe = record_of(c, x);
    EXPECT_TRUE(tremora::mseed_pack_threads_apply(probe, 4));
    probe->datasamples = nullptr;
    msr_free(&probe);
    const packing seq = pack(c, x, 0);
    ASSERT_GT(seq.records, 8);
    const int64_t n = static_cast<int64_t>(x.size());
    // Starts as predicted; starts that are no record's (one sample off,
    // the middle of a record, far apart, two at the same sample).
    const std::vector<std::vector<int64_t>> starts = {
        {0, n / 3 + 1, 2 * n / 3 - 1}, {0, 7, 100000, 100001}, {0, n / 2, n / 2}, {0}};
    for (int mode = 1; mode <= 1 + static_cast<int>(starts.size()); ++mode) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      const packing par = pack(c, x, mode > 1 ? 2 : 1, mode > 1 ? starts[mode - 2] : starts[0]);
      EXPECT_EQ(par.records, seq.records);
      EXPECT_EQ(par.packed, n);
      EXPECT_EQ(par.next_sequence, seq.next_sequence);
      EXPECT_EQ(par.next_start, seq.next_start);
      ASSERT_EQ(par.file.size(), seq.file.size());
      EXPECT_TRUE(par.file == seq.file);
    }
  }
}

TEST(MseedPackThreads, DifferencesLibmseedRefusesAsItRefusesThem) {
  // A step beyond Steim-2's 30 bits, or Steim-1's 32, halfway: the threads
  // leave the trace to msr_pack, and what it makes of it is the result.
  const hptime_t t = 1709251200LL * 1000000;
  for (int encoding : {DE_STEIM2, DE_STEIM1}) {
    std::vector<int32_t> x = samples("walk", 1500001);
    x[750000] = encoding == DE_STEIM2 ? x[749999] + (1 << 29) : INT32_MIN;
    x[749999] = encoding == DE_STEIM2 ? x[749999] : INT32_MAX;
    const trace_case c = {"walk", encoding, 4096, 1, 100.0, t, false, 1};
    const packing seq = pack(c, x, 0);
    const packing par = pack(c, x, 1);
    EXPECT_EQ(par.records, seq.records);
    EXPECT_EQ(par.packed, seq.packed);
    EXPECT_TRUE(par.file == seq.file);
  }
}

TEST(MseedPackThreads, LeftToSequentialPacking) {
  std::vector<int32_t> x = samples("walk", 1500001);
  const hptime_t t = 1709251200LL * 1000000;
  // Too few samples for the threads, a record whose count could pass 16
  // bits, integers that are no Steim, one thread.
  const trace_case few = {"walk", DE_STEIM2, 4096, 1, 100.0, t, false, 1};
  const trace_case huge = {"walk", DE_STEIM2, 65536, 1, 100.0, t, false, 1};
  const trace_case int32 = {"walk", DE_INT32, 4096, 1, 100.0, t, false, 1};
  std::vector<int32_t> short_x(x.begin(), x.begin() + 100000);
  MSRecord* a = record_of(few, short_x);
  MSRecord* b = record_of(huge, x);
  MSRecord* c = record_of(int32, x);
  MSRecord* d = record_of(few, x);
  EXPECT_FALSE(tremora::mseed_pack_threads_apply(a, 4));
  EXPECT_FALSE(tremora::mseed_pack_threads_apply(b, 4));
  EXPECT_FALSE(tremora::mseed_pack_threads_apply(c, 4));
  EXPECT_FALSE(tremora::mseed_pack_threads_apply(d, 1));
  EXPECT_TRUE(tremora::mseed_pack_threads_apply(d, 2));
  for (MSRecord* m : {a, b, c, d}) {
    m->datasamples = nullptr;
    msr_free(&m);
  }
}

}  // namespace
