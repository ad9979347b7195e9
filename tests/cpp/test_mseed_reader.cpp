// The miniSEED reader on files our writer made and then damaged: which bytes
// it accounts to records and which it reports skipped (offset, length,
// reason), which samples arrive, and that nothing reaches the console.
// Also the id patterns and the cut of a segment to a window.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reader_fixtures.h"
#include "readers/mseed_reader.h"

namespace {

using fixtures::bytes;
using fixtures::read_file;
using fixtures::scratch_dir;
using fixtures::write_file;

// The fraction is uneven on purpose of testing: the header's fraction field counts steps of 100
// microseconds, so the last 56 do not fit in it, and the exact comparison of sample times further
// down would show them lost.
constexpr int64_t trace_start = 1709251200LL * 1000000 + 123456;  // 2024-03-01, microseconds

// Values run from -1000 in steps of 37 and wrap inside -1000..1000: index 54 gives 998, index 55
// gives 2035 % 2001 - 1000 = -966. They depend on the index alone, so a test can tell which
// samples arrived, and the wraps mix large differences among the small ones for the Steim
// encodings.
std::vector<int32_t> wave(size_t n) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>((i * 37) % 2001) - 1000;
  return v;
}

// Overloads the fixture's two-argument write_file: this one encodes samples as 100 Hz records,
// that one stores raw bytes. The result is what is on disk, ready to be damaged and put back under
// the same path.
bytes write_file(const std::string& path, const std::vector<int32_t>& s, int encoding,
                 int reclen) {
  // The checks here are EXPECT, not ASSERT, because a fatal assertion needs a function that
  // returns void.
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  tremora::mseed_trace_out t{"XX", "ABC", "00", "HHZ", trace_start, 100.0, s.data(),
                             static_cast<int64_t>(s.size()), 'i', encoding, reclen, 1};
  int32_t seq = 1;
  int err = 0;
  tremora::mseed_messages log;
  EXPECT_EQ(tremora::write_mseed_trace(f, &t, &seq, &err, &log), TREMORA_OK);
  // Closing first flushes the buffered records; read_file would otherwise see a short file.
  std::fclose(f);
  return read_file(path);
}

// Adds up numsamples, the samples really unpacked into the segments, so records that were refused
// or left unread add nothing.
int64_t samples_of(const tremora::mseed_result& r) {
  int64_t n = 0;
  for (MSTraceID* id = r.traces->traces; id; id = id->next)
    for (MSTraceSeg* seg = id->first; seg; seg = seg->next) n += seg->numsamples;
  return n;
}

// Record headers from the writer are big-endian: bytes 0x07 0xD0 give 2000. There is no range
// check, so off + 1 must lie within b.
uint16_t be16(const bytes& b, size_t off) { return static_cast<uint16_t>(b[off] << 8 | b[off + 1]); }

// Offset of blockette 1000's record-length exponent in the record at rec.
size_t reclen_byte(const bytes& b, size_t rec) {
  // Byte 46 of the fixed header holds the offset of the first blockette. Each blockette begins
  // with its type and the offset of the next, two bytes each, counted from the record's start, and
  // 0 ends the chain. In blockette 1000 the exponent is byte 6: a value of 9 means 512 bytes.
  for (uint16_t p = be16(b, rec + 46); p != 0; p = be16(b, rec + p + 2))
    if (be16(b, rec + p) == 1000) return rec + p + 6;
  // Reached when the chain ends without a blockette 1000.
  return 0;
}

// One kind of damage and the report expected for it. The damage itself is applied in the loop by
// comparing names, so a renamed row must be renamed there too, or the file is read undamaged.
struct damage_case {
  const char* name;
  int64_t skip_offset;  // of the first skipped run; -1: none
  // Length of the first skipped run; this and the reason are compared only when a skip is
  // expected.
  int64_t skip_bytes;
  int reason;
  // Index into the per-record sample counts, which gives the number of samples that must be
  // missing from the total.
  int lost_record;      // whose samples are lost; -1: none
  // The record claims more bytes than the reader may use for it, because another record begins
  // inside the claimed length.
  bool shortened;
};

}  // namespace

// Each row damages a fresh copy of one good file, and one sum must hold for all of them: record
// bytes plus skipped bytes equal the file's size. The samples that arrive are then checked against
// the counts in the undamaged headers.
TEST(MseedReader, AccountsForEveryByteOfDamagedFiles) {
  scratch_dir dir;
  const std::string path = dir.file("in.mseed");
  const std::vector<int32_t> s = wave(2500);
  const bytes good = write_file(path, s, DE_STEIM2, 512);
  const size_t n = good.size();
  // The offsets in the table are multiples of 512 and mean record starts only if the file is made
  // of whole records.
  ASSERT_EQ(n % 512, 0u);
  std::vector<int> per;  // samples per record
  // Bytes 30 and 31 of the fixed header are the record's sample count. They are taken before any
  // damage, so they stay a reference for the totals.
  for (size_t o = 0; o < n; o += 512) per.push_back(be16(good, o + 30));

  // Offsets and lengths follow from the edits below. Cutting 412 bytes leaves 512 - 412 = 100 of
  // the last record: after 64 bytes of header that is 36, less than one 64-byte frame, so these
  // bytes are a skip and not a cut record with samples. The INT32 row uses 256-byte records and
  // has its own branch below, which takes just the reason from here.
  const damage_case cases[] = {
      {"intact", -1, 0, 0, -1, false},
      {"truncated", -1, 0, 0, -1, false},
      {"truncated before a frame", static_cast<int64_t>(n - 512), 100, tremora::skip_truncated,
       static_cast<int>(n / 512) - 1, false},
      {"junk after", static_cast<int64_t>(n), 33, tremora::skip_not_record, -1, false},
      {"stray byte", 1024, 1, tremora::skip_not_record, -1, false},
      {"length too small", 0, 256, tremora::skip_undecodable, 0, false},
      {"length swallowing the next", -1, 0, 0, -1, true},
      {"corrupt frames", 512, 512, tremora::skip_undecodable, 1, false},
      {"zero rate", 1536, 512, tremora::skip_bad_header, 3, false},
      {"count beyond the frames", 1024, 512, tremora::skip_undecodable, 2, false},
      {"INT32 count beyond the record", 0, 0, tremora::skip_undecodable, -1, false},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes b = good;
    // A std::string, so that == compares the text and not two pointers.
    const std::string name = c.name;
    // Leaves 512 - 300 = 212 bytes of the last record: 64 of header and 148 of data, which is two
    // whole frames and a piece of a third.
    if (name == "truncated") b.resize(n - 300);
    if (name == "truncated before a frame") b.resize(n - 412);
    if (name == "junk after") b.insert(b.end(), 33, 0x41);
    // Everything from the third record on moves up by one byte, so the reader has to find records
    // again at odd offsets, and still lose no sample.
    if (name == "stray byte") b.insert(b.begin() + 1024, 0x20);
    // The exponent 8 makes the record claim 256 bytes, while its sample count still describes
    // frames filling 512. The first skip covers the claimed 256.
    if (name == "length too small") b[reclen_byte(b, 0)] = 8;
    // The exponent 10 claims 1024 bytes, which covers the record at 1536 as well. Its header there
    // must win, so that neither record loses samples.
    if (name == "length swallowing the next") b[reclen_byte(b, 1024)] = 10;
    // Data starts 64 bytes into the record, so this hits the first frame from its byte 16 on. The
    // header, the frame's control word and the stored first and last samples stay whole; the
    // damage shows only in decoding.
    if (name == "corrupt frames") std::memset(&b[512 + 80], 0x55, 40);
    // Bytes 32 to 35 are the rate factor and the rate multiplier, both set to 0 here.
    if (name == "zero rate") std::memset(&b[1536 + 32], 0, 4);
    // Setting the high byte makes the count at least 0x3000 = 12288. Seven frames of 15 data words
    // with at most 7 differences each hold no more than 735.
    if (name == "count beyond the frames") b[1024 + 30] = 0x30;
    if (name == "INT32 count beyond the record") {
      // 2500 samples of INT32 in 256-byte records; the first claims 60000.
      b = write_file(path, s, DE_INT32, 256);
      // 0xEA60 is 60000 samples, or 240000 bytes, where the record has 256 - 64 = 192 bytes of
      // data, room for 48.
      b[30] = 0xEA;
      b[31] = 0x60;
    }
    write_file(path, b);
    // Both captures end before the first ASSERT below, since a return out of the test in between
    // would leave them active.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tremora::mseed_result r;
    const int status = tremora::read_mseed(path.c_str(), nullptr, &r);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(status, TREMORA_OK);
    EXPECT_EQ(r.file_bytes, static_cast<int64_t>(b.size()));
    // No byte may be counted twice or left out, whatever the damage; the bytes present of a cut
    // record count as record bytes.
    EXPECT_EQ(r.record_bytes + r.skipped_bytes, r.file_bytes);
    if (c.skip_offset < 0) {
      EXPECT_EQ(r.skip_count, 0);
    } else if (name == "INT32 count beyond the record") {
      ASSERT_GE(r.skip_count, 1);
      EXPECT_EQ(r.skips[0].offset, 0);
      EXPECT_EQ(r.skips[0].bytes, 256);
      EXPECT_EQ(r.skips[0].reason, c.reason);
    } else {
      // At least one and not exactly one: what follows the first run, such as the other half of a
      // record with too small a length, may be reported on its own.
      ASSERT_GE(r.skip_count, 1);
      EXPECT_EQ(r.skips[0].offset, c.skip_offset);
      EXPECT_EQ(r.skips[0].bytes, c.skip_bytes);
      EXPECT_EQ(r.skips[0].reason, c.reason);
    }
    EXPECT_EQ(r.shortened_count, c.shortened ? 1 : 0);
    if (c.shortened) {
      EXPECT_EQ(r.shortened[0].offset, 1024);
      EXPECT_EQ(r.shortened[0].claimed, 1024);
      EXPECT_EQ(r.shortened[0].used, 512);
    }
    // A cut record is reported apart from the skips, because part of its samples is kept.
    EXPECT_EQ(r.has_cut, name == "truncated" ? 1 : 0);
    if (name == "truncated") {
      // Two whole frames of the last record are in the file.
      EXPECT_EQ(r.cut.offset, static_cast<int64_t>(n - 512));
      EXPECT_EQ(r.cut.claimed, 512);
      EXPECT_EQ(r.cut.present, 212);
      // The count the header claims, of which the whole frames present yield just a part.
      EXPECT_EQ(r.cut.samples, per.back());
      EXPECT_GT(r.cut.kept, 0);
      EXPECT_LT(r.cut.kept, r.cut.samples);
      EXPECT_EQ(samples_of(r), 2500 - (r.cut.samples - r.cut.kept));
      EXPECT_EQ(r.log.count, 0);  // no integrity check against the missing last sample
    } else if (name == "INT32 count beyond the record") {
      // The refused first record held 48 samples, so 2500 - 48 = 2452 must arrive.
      EXPECT_EQ(samples_of(r), static_cast<int64_t>(s.size()) - (256 - 64) / 4);
    } else if (name != "corrupt frames") {
      // The total is left unchecked for the corrupt frames; the other rows lose exactly the
      // samples of one record, or none.
      EXPECT_EQ(samples_of(r), 2500 - (c.lost_record >= 0 ? per[c.lost_record] : 0));
    }
    tremora::mseed_free_result(&r);
  }
}

TEST(MseedReader, DecodesOnlyTheBytesOfTheRecordAsRead) {
  scratch_dir dir;
  const std::string path = dir.file("over.mseed");
  bytes b = write_file(path, wave(2500), DE_STEIM1, 512);
  // Two records remain, so the first one's claim of 2 to the power 16 bytes runs past the next
  // record and past the end of the file.
  b.resize(1024);
  // The first record claims 65536 bytes and 2000 samples; the next record
  // starts 512 bytes on.
  b[reclen_byte(b, 0)] = 16;
  // 2000 is 7 * 256 + 208. Steim1 holds at most 4 differences in a word, so 7 frames of 15 words
  // give 420 at most, and the decoder would run out of the 512 bytes if it were not stopped there.
  b[30] = 2000 >> 8;
  b[31] = 2000 & 0xFF;
  write_file(path, b);
  int64_t first_sum = 0;
  // Samples decoded from stray memory could differ from read to read, so the sum of the first
  // round must come back in the others.
  for (int round = 0; round < 5; ++round) {
    tremora::mseed_result r;
    ASSERT_EQ(tremora::read_mseed(path.c_str(), nullptr, &r), TREMORA_OK);
    ASSERT_EQ(r.shortened_count, 1);
    EXPECT_EQ(r.shortened[0].used, 512);
    ASSERT_EQ(r.skip_count, 1);
    EXPECT_EQ(r.skips[0].offset, 0);
    EXPECT_EQ(r.skips[0].bytes, 512);
    EXPECT_EQ(r.skips[0].reason, tremora::skip_undecodable);
    EXPECT_EQ(r.records_refused, 1);
    // Only the second record's samples may arrive, as many as its own header says.
    EXPECT_EQ(samples_of(r), be16(b, 512 + 30));
    int64_t sum = 0;
    for (MSTraceSeg* seg = r.traces->traces->first; seg; seg = seg->next)
      for (int64_t i = 0; i < seg->numsamples; ++i)
        sum += static_cast<const int32_t*>(seg->datasamples)[i];
    if (round == 0) first_sum = sum;
    EXPECT_EQ(sum, first_sum);
    tremora::mseed_free_result(&r);
  }
}

TEST(MseedReader, RefusesRecordsWhoseBlockettesRunPastThem) {
  // libmseed copies a blockette by the length its type has: a chain that
  // points at one near the end of the last record would be copied past the
  // bytes read (ASan sees the copy), so such a record never reaches it.
  scratch_dir dir;
  const std::string path = dir.file("blockette.mseed");
  bytes b = write_file(path, wave(120), DE_INT32, 256);
  // INT32 records of 256 bytes hold 48 samples, so 120 samples make three records and the last
  // starts at 512.
  const size_t last = b.size() - 256;
  b[last + 46] = 0;  // the first blockette 200 bytes in: a blockette 500 (200 bytes) there
  b[last + 47] = 200;
  // Type 500 is 0x01F4. At 200 bytes in, with a length of 200, the blockette would end at 400,
  // beyond the record's 256.
  b[last + 200] = 500 >> 8;
  b[last + 201] = 500 & 0xFF;
  // A next offset of 0 ends the chain, so the blockette's length is the one thing that runs past
  // the record.
  b[last + 202] = 0;
  b[last + 203] = 0;
  write_file(path, b);
  tremora::mseed_result r;
  ASSERT_EQ(tremora::read_mseed(path.c_str(), nullptr, &r), TREMORA_OK);
  EXPECT_EQ(r.records_refused, 1);
  ASSERT_GE(r.skip_count, 1);
  // The damage is in the last record, so its run is looked for at the end of the list.
  EXPECT_EQ(r.skips[r.skip_count - 1].offset, static_cast<int64_t>(last));
  EXPECT_EQ(r.skips[r.skip_count - 1].reason, tremora::skip_undecodable);
  EXPECT_EQ(r.records_selected, r.records);
  tremora::mseed_free_result(&r);
}

TEST(MseedReader, RefusesHeaderFieldsOutOfRange) {
  scratch_dir dir;
  const std::string path = dir.file("fields.mseed");
  // Every case damages the second record, so a sound record stands before it and others follow,
  // and exactly one skip must result.
  const bytes good = write_file(path, wave(600), DE_INT32, 256);
  struct field_case {
    size_t at;  // offset in the second record's header, big-endian
    int width;
    int value;
    int field;
  } cases[] = {
      {20, 2, 0, tremora::field_year},       {20, 2, 2106, tremora::field_year},
      {22, 2, 0, tremora::field_day},        {22, 2, 367, tremora::field_day},
      {24, 1, 24, tremora::field_hour},      {25, 1, 60, tremora::field_minute},
      {26, 1, 61, tremora::field_second},    {28, 2, 10000, tremora::field_fraction},
      {32, 2, 0, tremora::field_rate_factor}, {34, 2, 0, tremora::field_rate_multiplier},
  };
  // The values lie outside what a field may hold: the fraction counts ten-thousandths of a second
  // and ends at 9999, a day of the year at 366. For seconds 61 is used, as 60 can be a leap
  // second.
  for (const field_case& c : cases) {
    SCOPED_TRACE(c.field);
    bytes b = good;
    if (c.width == 2) {
      // High byte first: the year 2106 becomes 8 and 58, as 8 * 256 + 58 = 2106.
      b[256 + c.at] = static_cast<unsigned char>(c.value >> 8);
      b[256 + c.at + 1] = static_cast<unsigned char>(c.value & 0xFF);
    } else {
      b[256 + c.at] = static_cast<unsigned char>(c.value);
    }
    write_file(path, b);
    tremora::mseed_result r;
    ASSERT_EQ(tremora::read_mseed(path.c_str(), nullptr, &r), TREMORA_OK);
    ASSERT_EQ(r.skip_count, 1);
    EXPECT_EQ(r.skips[0].offset, 256);
    EXPECT_EQ(r.skips[0].bytes, 256);
    EXPECT_EQ(r.skips[0].reason, tremora::skip_bad_header);
    EXPECT_EQ(r.skips[0].field, c.field);
    // The report carries the offending value itself, which must be the number written above.
    EXPECT_EQ(r.skips[0].value, c.value);
    EXPECT_EQ(r.record_bytes + r.skipped_bytes, r.file_bytes);
    // One record of 48 samples is lost, so 552 of the 600 arrive.
    EXPECT_EQ(samples_of(r), 600 - be16(good, 256 + 30));
    tremora::mseed_free_result(&r);
  }
}

TEST(MseedReader, RefusesFilesWithoutRecords) {
  scratch_dir dir;
  const std::string path = dir.file("x.bin");
  // An empty file; 47 digits, one byte short of the 48-byte fixed header; zeros; and a run of 'D',
  // which is a valid quality letter but no sequence number.
  const bytes cases[] = {bytes(), bytes(47, 0x30), bytes(5000, 0x00), bytes(300, 'D')};
  for (const bytes& b : cases) {
    write_file(path, b);
    tremora::mseed_result r;
    EXPECT_EQ(tremora::read_mseed(path.c_str(), nullptr, &r), TREMORA_ERR_NO_RECORD);
    // A failed read leaves no trace list behind, so the test has nothing to free.
    EXPECT_EQ(r.traces, nullptr);
  }
  tremora::mseed_result r;
  EXPECT_EQ(tremora::read_mseed(dir.file("absent").c_str(), nullptr, &r), TREMORA_ERR_OPEN);
  EXPECT_NE(r.sys_errno, 0);
}

TEST(MseedReader, WindowAndPatternsChooseRecordsBeforeUnpacking) {
  scratch_dir dir;
  const std::string path = dir.file("w.mseed");
  const std::vector<int32_t> s = wave(20000);
  write_file(path, s, DE_STEIM2, 512);
  tremora::mseed_result whole;
  ASSERT_EQ(tremora::read_mseed(path.c_str(), nullptr, &whole), TREMORA_OK);
  const char* pats[] = {"XX.ABC.00.HH?"};
  // The window runs from 100 s to 101 s after the start, each bound preceded by the flag that
  // turns it on.
  tremora::mseed_options opt{1, trace_start + 100 * 1000000LL, 1, trace_start + 101 * 1000000LL,
                             pats, 1, nullptr, nullptr};
  tremora::mseed_result part;
  ASSERT_EQ(tremora::read_mseed(path.c_str(), &opt, &part), TREMORA_OK);
  EXPECT_EQ(part.records, whole.records);
  // The window's 101 samples lie in one record or straddle two, so unpacking more would mean the
  // choice was not made from the headers.
  EXPECT_LE(part.records_read, 2);
  MSTraceSeg* seg = part.traces->traces->first;
  int64_t first, count;
  tremora::mseed_window_range(seg, &opt, &first, &count);
  // At 100 Hz the window covers indices 10000 to 10100 of the trace, both ends included.
  EXPECT_EQ(count, 101);
  // The segment begins with the first record unpacked, not with the trace. Dividing the difference
  // by 10000 microseconds per sample gives its index in s, to which first is then added.
  const int64_t offset = (seg->starttime - trace_start) / 10000;
  const int32_t* d = static_cast<const int32_t*>(seg->datasamples);
  for (int64_t i = 0; i < count; ++i) EXPECT_EQ(d[first + i], s[offset + first + i]);
  EXPECT_EQ(tremora::mseed_sample_time(seg, first), trace_start + 100 * 1000000LL);
  const char* none[] = {"YY.*"};
  tremora::mseed_options other{0, 0, 0, 0, none, 1, nullptr, nullptr};
  tremora::mseed_result empty;
  // A pattern that matches nothing is no error: the file does hold records, so the status is OK
  // and the trace list exists but is empty.
  ASSERT_EQ(tremora::read_mseed(path.c_str(), &other, &empty), TREMORA_OK);
  EXPECT_EQ(empty.records_read, 0);
  EXPECT_EQ(empty.records_selected, 0);
  EXPECT_EQ(part.records_selected, whole.records);  // the window does not unselect
  EXPECT_EQ(empty.traces->numtraces, 0);
  tremora::mseed_free_result(&whole);
  tremora::mseed_free_result(&part);
  tremora::mseed_free_result(&empty);
}

// Stops when it has been asked `stop_at` times (0: never).
struct stop_after {
  int calls;
  int stop_at;
};

// The count is raised before it is compared, so it is at least 1 and a stop_at of 0 never matches.
// A nonzero result asks the reader to stop, and it is given just once: a reader that went on
// asking would push calls past stop_at.
int count_and_stop(void* context) {
  stop_after* s = static_cast<stop_after*>(context);
  return ++s->calls == s->stop_at;
}

TEST(MseedReader, InterruptCheckStopsTheReadWithNothingLeft) {
  scratch_dir dir;
  const std::string path = dir.file("long.mseed");
  // About 2300 records of 256 bytes, some 600 KB: the check is asked
  // dozens of times while they are read.
  const std::vector<int32_t> s = wave(120000);
  write_file(path, s, DE_INT32, 256);
  // The full read doubles as a measurement: its number of calls supplies the stopping points tried
  // below.
  stop_after never{0, 0};
  tremora::mseed_options opt{};
  opt.check = count_and_stop;
  opt.check_context = &never;
  tremora::mseed_result whole;
  ASSERT_EQ(tremora::read_mseed(path.c_str(), &opt, &whole), TREMORA_OK);
  EXPECT_EQ(samples_of(whole), static_cast<int64_t>(s.size()));
  EXPECT_GT(never.calls, 20);
  tremora::mseed_free_result(&whole);
  // At once, half way (with records in the trace list), and on the last
  // time the check is asked.
  for (int stop_at : {1, never.calls / 2, never.calls}) {
    stop_after stop{0, stop_at};
    opt.check_context = &stop;
    tremora::mseed_result r;
    EXPECT_EQ(tremora::read_mseed(path.c_str(), &opt, &r), TREMORA_ERR_INTERRUPTED)
        << "stop at " << stop_at;
    // Equal counts show that the reader did not ask again after it was told to stop.
    EXPECT_EQ(stop.calls, stop_at);
    EXPECT_EQ(r.traces, nullptr);  // released: the leak checker sees the rest
    EXPECT_STREQ(tremora_status_text(TREMORA_ERR_INTERRUPTED), "interrupted");
  }
}

// A file given open is read from where each read starts, whatever its
// position, without opening its name again (here gone), and left open.
TEST(MseedReader, ReadsAFileGivenOpenWithoutItsName) {
  scratch_dir dir;
  const std::string path = dir.file("open.mseed");
  const std::vector<int32_t> s = wave(3000);
  const bytes b = write_file(path, s, DE_STEIM2, 512);
  // The range case leaves out 1024 bytes, so a larger file is needed for its length to be
  // positive.
  ASSERT_GT(b.size(), 1024u);
  struct open_case {
    const char* name;
    int record_by_record;
    int has_range;
  } cases[] = {{"side by side", 0, 0}, {"record by record", 1, 0}, {"a range", 0, 1}};
  for (const open_case& c : cases) {
    tremora::mseed_options opt{};
    opt.record_by_record = c.record_by_record;
    opt.has_range = c.has_range;
    // The range starts at the second record and ends 512 bytes before the file does, so both of
    // its ends lie on record boundaries.
    opt.range_offset = c.has_range ? 512 : 0;
    opt.range_length = c.has_range ? static_cast<int64_t>(b.size()) - 1024 : 0;
    tremora::mseed_result by_name;
    // The read by name is the reference and has to come first, as the name is removed next.
    ASSERT_EQ(tremora::read_mseed(path.c_str(), &opt, &by_name), TREMORA_OK) << c.name;

    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char head[700];
    // 700 bytes put the position inside the second record, where a read that trusted it would go
    // wrong.
    ASSERT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);  // as a look at its head does
    // On POSIX systems an open file outlives its name, so the data can now be reached through f
    // alone.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    opt.opened = f;
    tremora::mseed_result opened;
    ASSERT_EQ(tremora::read_mseed("", &opt, &opened), TREMORA_OK) << c.name;
    EXPECT_EQ(opened.records, by_name.records) << c.name;
    EXPECT_EQ(opened.record_bytes, by_name.record_bytes) << c.name;
    EXPECT_EQ(opened.skipped_bytes, by_name.skipped_bytes) << c.name;
    EXPECT_EQ(opened.side_by_side, by_name.side_by_side) << c.name;
    // Fatal, because the comparison of memory below uses one segment's length for both.
    ASSERT_EQ(samples_of(opened), samples_of(by_name)) << c.name;
    const MSTraceSeg* a = by_name.traces->traces->first;
    const MSTraceSeg* o = opened.traces->traces->first;
    EXPECT_EQ(o->starttime, a->starttime) << c.name;
    EXPECT_EQ(std::memcmp(o->datasamples, a->datasamples,
                          static_cast<size_t>(a->numsamples) * sizeof(int32_t)), 0)
        << c.name;
    // Still open, and ours to close.
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fclose(f), 0);
    tremora::mseed_free_result(&opened);
    tremora::mseed_free_result(&by_name);
    // The file was removed above, and the next case reads it by name again.
    write_file(path, s, DE_STEIM2, 512);
  }
}

TEST(MseedReader, WindowRangeIncludesBothBounds) {
  struct range_case {
    double rate;
    int64_t start, end;  // relative to the segment start, microseconds
    // The index is not compared when no sample is expected.
    int64_t first, count;
  } cases[] = {
      {100, 0, 0, 0, 1},                 {100, 10000, 30000, 1, 3},
      {100, 9999, 30001, 1, 3},          {100, 10001, 29999, 2, 1},
      {100, -5000000, 5000000, 0, 501},  {3, 333333, 666667, 1, 2},
      {3, 333334, 666666, 2, 0},         {100, 20000000, 30000000, 1000, 0},
      {0.1, 0, 100000000, 0, 11},
  };
  // Sample times count in whole microseconds: at 3 Hz samples 1 and 2 fall on 333333 and 666667,
  // so a window with just these bounds holds both, and one narrower by a microsecond at each end
  // holds none. With 1000 samples at 100 Hz the segment ends at 9.99 s, so a window from 20 s is
  // empty.
  for (const range_case& c : cases) {
    MSTraceSeg seg;
    // The range must follow from start, rate and sample count alone; no sample data is attached.
    std::memset(&seg, 0, sizeof seg);
    seg.starttime = trace_start;
    seg.samprate = c.rate;
    seg.numsamples = 1000;
    tremora::mseed_options opt{1, trace_start + c.start, 1, trace_start + c.end, nullptr, 0,
                               nullptr, nullptr};
    int64_t first, count;
    tremora::mseed_window_range(&seg, &opt, &first, &count);
    EXPECT_EQ(count, c.count) << c.rate << " " << c.start << " " << c.end;
    if (c.count > 0) {
      EXPECT_EQ(first, c.first);
    }
  }
}

TEST(MseedReader, GlobMatchesWholeIds) {
  struct glob_case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"XX.ABC.00.HHZ", "XX.ABC.00.HHZ", true}, {"XX.ABC.00.HH?", "XX.ABC.00.HHN", true},
      {"*", "", true},                          {"*.*.*.*", "XX.ABC..HHZ", true},
      {"XX.*", "YY.ABC.00.HHZ", false},         {"XX.ABC", "XX.ABC.00.HHZ", false},
      {"*Z", "XX.ABC.00.HHZ", true},            {"*Z", "XX.ABC.00.HHZN", false},
      {"?", "", false},                         {"X*X*X", "XaXbX", true},
      {"X*X*X", "XaXb", false},                 {"xx.abc.00.hh?", "XX.ABC.00.HHZ", true},
      {"XX.ABC.*", "xx.abc.00.hhz", true},      {"*.ABD.*", "XX.abc.00.HHZ", false},
  };
  // A star matches any run, dots and the empty one included, and a question mark exactly one
  // character; letter case is ignored. "X*X*X" fails on "XaXb" because no third X is left to
  // match.
  for (const glob_case& c : cases)
    EXPECT_EQ(tremora::mseed_glob(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}
