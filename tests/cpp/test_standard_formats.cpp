// Standard SEG-Y's rule and IBM floats; miniSEED 3's CRC, Steim frames and
// source identifiers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "readers/mseed3_reader.h"
#include "readers/segy_standard.h"

namespace {

TEST(IbmFloat, KnownWordsAreExact) {
  struct row { uint32_t word; double value; };
  const row rows[] = {
      {0x00000000u, 0.0},           {0x41100000u, 1.0},
      {0xC276A000u, -118.625},      {0x42640000u, 100.0},
      {0x40800000u, 0.5},           {0x3F100000u, std::ldexp(1.0, -8)},
      // The smallest and largest magnitudes: 16^-65 and (1 - 2^-24) 16^63.
      {0x00100000u, std::ldexp(1.0, -260)},
      {0x7FFFFFFFu, std::ldexp(16777215.0, 252 - 24)},
      // Unnormalised: a fraction below 1/16 keeps its value.
      {0x41000001u, std::ldexp(1.0, -20)}};
  for (const row& r : rows) {
    const unsigned char b[4] = {static_cast<unsigned char>(r.word >> 24),
                                static_cast<unsigned char>(r.word >> 16),
                                static_cast<unsigned char>(r.word >> 8),
                                static_cast<unsigned char>(r.word)};
    EXPECT_EQ(tremora::ibm_to_double(b), r.value) << std::hex << r.word;
  }
}

std::vector<unsigned char> reel(int format, bool little, int samples, int traces,
                                int extra_bytes = 0) {
  std::vector<unsigned char> f(3600, 0x40);  // EBCDIC blanks
  std::fill(f.begin() + 3200, f.end(), 0);
  auto put16 = [&](size_t at, int v) {
    f[at + (little ? 1 : 0)] = static_cast<unsigned char>(v >> 8);
    f[at + (little ? 0 : 1)] = static_cast<unsigned char>(v);
  };
  put16(3216, 1000);
  put16(3220, samples);
  put16(3224, format);
  const int size = tremora::segy_sample_bytes(format) ? tremora::segy_sample_bytes(format) : 4;
  f.resize(3600 + static_cast<size_t>(traces) * (240 + samples * size) + extra_bytes, 0);
  return f;
}

TEST(SegyStandardProbe, VerdictsAndByteOrder) {
  struct row { std::vector<unsigned char> bytes; tremora::segy_std_verdict verdict; bool little; };
  std::vector<unsigned char> text_binary = reel(5, false, 10, 2);
  text_binary[100] = 0x01;
  // Revision 2 with additional trace headers; revision 1 leaves those bytes unused.
  std::vector<unsigned char> extra2 = reel(5, true, 10, 2);
  extra2[3500] = 0;
  extra2[3501] = 2;
  extra2[3506] = 1;
  std::vector<unsigned char> extra1 = extra2;
  extra1[3501] = 1;
  const row rows[] = {
      {reel(5, false, 10, 2), tremora::segy_std_ok, false},
      {reel(3, true, 10, 3), tremora::segy_std_ok, true},
      {reel(8, false, 7, 1), tremora::segy_std_ok, false},
      {reel(4, false, 10, 2), tremora::segy_std_format, false},
      {reel(5, false, 10, 2, 3), tremora::segy_std_size, false},
      {reel(5, false, 0, 2), tremora::segy_std_samples, false},
      {reel(0, false, 10, 2), tremora::segy_std_not_reel, false},
      {text_binary, tremora::segy_std_not_reel, false},
      {extra2, tremora::segy_std_trace_headers, true},
      {extra1, tremora::segy_std_ok, true},
      {std::vector<unsigned char>(3000, 0x40), tremora::segy_std_short, false}};
  for (const row& r : rows) {
    const tremora::segy_std_layout l =
        tremora::probe_segy_standard(r.bytes.data(), r.bytes.size(), static_cast<int64_t>(r.bytes.size()));
    EXPECT_EQ(l.verdict, r.verdict);
    if (l.verdict == tremora::segy_std_ok) {
      EXPECT_EQ(l.little, r.little);
    }
  }
  const auto ok = reel(5, false, 10, 2);
  EXPECT_EQ(tremora::probe_segy_standard(ok.data(), ok.size(), -1).verdict, tremora::segy_std_size);
  EXPECT_EQ(tremora::probe_segy_standard(ok.data(), ok.size(), ok.size()).traces, 2);
}

TEST(Crc32c, CheckValue) {
  const char* s = "123456789";
  EXPECT_EQ(tremora::crc32c(reinterpret_cast<const unsigned char*>(s), 9, 0), 0xE3069283u);
  // Continued in pieces, the same.
  const uint32_t part = tremora::crc32c(reinterpret_cast<const unsigned char*>(s), 4, 0);
  EXPECT_EQ(tremora::crc32c(reinterpret_cast<const unsigned char*>(s) + 4, 5, part), 0xE3069283u);
}

TEST(Steim, EncodeDecodeRoundTripAtTheLimits) {
  for (int level = 1; level <= 2; ++level) {
    const int64_t limit = level == 1 ? (int64_t{1} << 31) - 1 : (int64_t{1} << 29) - 1;
    std::vector<int32_t> x;
    int64_t v = 0;
    const int64_t steps[] = {0, 1, -1, 7, -8, 15, -16, 31, -32, 127, -128, 511, -512, 16383,
                             -16384, 32767, -32768, limit / 2, -(limit / 2), 3, 0, 0, 0};
    for (int rep = 0; rep < 20; ++rep)
      for (int64_t s : steps) {
        if (v + s > INT32_MAX || v + s < INT32_MIN) s = -s;
        v += s;
        x.push_back(static_cast<int32_t>(v));
      }
    std::vector<unsigned char> frames(64 * 63);
    int used = 0;
    const int64_t n = tremora::steim_encode(level, x.data(), static_cast<int64_t>(x.size()), x[0],
                                            63, frames.data(), &used);
    ASSERT_EQ(n, static_cast<int64_t>(x.size())) << level;
    std::vector<int32_t> back(x.size());
    bool last_ok = false;
    ASSERT_EQ(tremora::steim_decode(level, frames.data(), static_cast<size_t>(used) * 64,
                                    static_cast<uint32_t>(n), back.data(), &last_ok), 0);
    EXPECT_TRUE(last_ok);
    EXPECT_EQ(back, x);
    // Frames that end before the count: refused, not read past.
    EXPECT_EQ(tremora::steim_decode(level, frames.data(), 64, static_cast<uint32_t>(n),
                                    back.data(), &last_ok), 1);
  }
}

TEST(FdsnSourceId, Names) {
  struct row { const char* sid; bool ok; const char* net; const char* sta; const char* loc; const char* cha; };
  const row rows[] = {{"FDSN:XX_TEST__B_H_Z", true, "XX", "TEST", "", "BHZ"},
                      {"FDSN:IU_COLA_00_LL_H_1", true, "IU", "COLA", "00", "LL_H_1"},
                      {"FDSN:XX_TEST_B_H_Z", false, "", "", "", ""},
                      {"FDSN:A_B_C_D_E_F_G", false, "", "", "", ""},
                      {"XX_TEST__B_H_Z", false, "", "", "", ""}};
  for (const row& r : rows) {
    char net[16], sta[16], loc[16], cha[16];
    EXPECT_EQ(tremora::fdsn_sid_names(r.sid, std::strlen(r.sid), net, sta, loc, cha, 16), r.ok);
    EXPECT_STREQ(net, r.net);
    EXPECT_STREQ(sta, r.sta);
    EXPECT_STREQ(loc, r.loc);
    EXPECT_STREQ(cha, r.cha);
  }
}

TEST(Mseed3Read, MissingFileIsAReadError) {
  tremora::mseed3_result r;
  EXPECT_EQ(tremora::read_mseed3("/nonexistent/file.ms3", &r), TREMORA_ERR_OPEN);
  EXPECT_NE(r.sys_errno, 0);
  tremora::mseed3_free_result(&r);
}

}  // namespace
