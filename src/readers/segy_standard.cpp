// Standard SEG-Y: the format rule, the decoding of samples and the
// reading of traces through segyio.
#include "readers/segy_standard.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <segyio/segy.h>

#include "readers/reader_common.h"
#include "readers/trace_time.h"
#include "util/sample_window.h"
#include "tremora.h"

namespace tremora {

const segy_field segy_trace_fields[segy_trace_field_count] = {
    {"TRACE_SEQUENCE_LINE", 1, 4},
    {"TRACE_SEQUENCE_FILE", 5, 4},
    {"FieldRecord", 9, 4},
    {"TraceNumber", 13, 4},
    {"EnergySourcePoint", 17, 4},
    {"CDP", 21, 4},
    {"CDP_TRACE", 25, 4},
    {"TraceIdentificationCode", 29, 2},
    {"NSummedTraces", 31, 2},
    {"NStackedTraces", 33, 2},
    {"DataUse", 35, 2},
    {"offset", 37, 4},
    {"ReceiverGroupElevation", 41, 4},
    {"SourceSurfaceElevation", 45, 4},
    {"SourceDepth", 49, 4},
    {"ReceiverDatumElevation", 53, 4},
    {"SourceDatumElevation", 57, 4},
    {"SourceWaterDepth", 61, 4},
    {"GroupWaterDepth", 65, 4},
    {"ElevationScalar", 69, 2},
    {"SourceGroupScalar", 71, 2},
    {"SourceX", 73, 4},
    {"SourceY", 77, 4},
    {"GroupX", 81, 4},
    {"GroupY", 85, 4},
    {"CoordinateUnits", 89, 2},
    {"WeatheringVelocity", 91, 2},
    {"SubWeatheringVelocity", 93, 2},
    {"SourceUpholeTime", 95, 2},
    {"GroupUpholeTime", 97, 2},
    {"SourceStaticCorrection", 99, 2},
    {"GroupStaticCorrection", 101, 2},
    {"TotalStaticApplied", 103, 2},
    {"LagTimeA", 105, 2},
    {"LagTimeB", 107, 2},
    {"DelayRecordingTime", 109, 2},
    {"MuteTimeStart", 111, 2},
    {"MuteTimeEND", 113, 2},
    {"TRACE_SAMPLE_COUNT", 115, 2},
    {"TRACE_SAMPLE_INTERVAL", 117, 2},
    {"GainType", 119, 2},
    {"InstrumentGainConstant", 121, 2},
    {"InstrumentInitialGain", 123, 2},
    {"Correlated", 125, 2},
    {"SweepFrequencyStart", 127, 2},
    {"SweepFrequencyEnd", 129, 2},
    {"SweepLength", 131, 2},
    {"SweepType", 133, 2},
    {"SweepTraceTaperLengthStart", 135, 2},
    {"SweepTraceTaperLengthEnd", 137, 2},
    {"TaperType", 139, 2},
    {"AliasFilterFrequency", 141, 2},
    {"AliasFilterSlope", 143, 2},
    {"NotchFilterFrequency", 145, 2},
    {"NotchFilterSlope", 147, 2},
    {"LowCutFrequency", 149, 2},
    {"HighCutFrequency", 151, 2},
    {"LowCutSlope", 153, 2},
    {"HighCutSlope", 155, 2},
    {"YearDataRecorded", 157, 2},
    {"DayOfYear", 159, 2},
    {"HourOfDay", 161, 2},
    {"MinuteOfHour", 163, 2},
    {"SecondOfMinute", 165, 2},
    {"TimeBaseCode", 167, 2},
    {"TraceWeightingFactor", 169, 2},
    {"GeophoneGroupNumberRoll1", 171, 2},
    {"GeophoneGroupNumberFirstTraceOrigField", 173, 2},
    {"GeophoneGroupNumberLastTraceOrigField", 175, 2},
    {"GapSize", 177, 2},
    {"OverTravel", 179, 2},
    {"CDP_X", 181, 4},
    {"CDP_Y", 185, 4},
    {"INLINE_3D", 189, 4},
    {"CROSSLINE_3D", 193, 4},
    {"ShotPoint", 197, 4},
    {"ShotPointScalar", 201, 2},
    {"TraceValueMeasurementUnit", 203, 2},
    {"TransductionConstantMantissa", 205, 4},
    {"TransductionConstantPower", 209, 2},
    {"TransductionUnit", 211, 2},
    {"TraceIdentifier", 213, 2},
    {"ScalarTraceHeader", 215, 2},
    {"SourceType", 217, 2},
    {"SourceEnergyDirectionMantissa", 219, 4},
    {"SourceEnergyDirectionExponent", 223, 2},
    {"SourceMeasurementMantissa", 225, 4},
    {"SourceMeasurementExponent", 229, 2},
    {"SourceMeasurementUnit", 231, 2},
    {"UnassignedInt1", 233, 4},
    {"UnassignedInt2", 237, 4},
};

const segy_field segy_binary_fields[segy_binary_field_count] = {
    {"JobID", 3201, 4},
    {"LineNumber", 3205, 4},
    {"ReelNumber", 3209, 4},
    {"Traces", 3213, 2},
    {"AuxTraces", 3215, 2},
    {"Interval", 3217, 2},
    {"IntervalOriginal", 3219, 2},
    {"Samples", 3221, 2},
    {"SamplesOriginal", 3223, 2},
    {"Format", 3225, 2},
    {"EnsembleFold", 3227, 2},
    {"SortingCode", 3229, 2},
    {"VerticalSum", 3231, 2},
    {"SweepFrequencyStart", 3233, 2},
    {"SweepFrequencyEnd", 3235, 2},
    {"SweepLength", 3237, 2},
    {"Sweep", 3239, 2},
    {"SweepChannel", 3241, 2},
    {"SweepTaperStart", 3243, 2},
    {"SweepTaperEnd", 3245, 2},
    {"Taper", 3247, 2},
    {"CorrelatedTraces", 3249, 2},
    {"BinaryGainRecovery", 3251, 2},
    {"AmplitudeRecovery", 3253, 2},
    {"MeasurementSystem", 3255, 2},
    {"ImpulseSignalPolarity", 3257, 2},
    {"VibratoryPolarity", 3259, 2},
    {"SEGYRevision", 3501, 2},
    {"TraceFlag", 3503, 2},
    {"ExtendedHeaders", 3505, 2},
};

namespace {

int32_t be16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}
int32_t le16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>((p[1] << 8) | p[0]));
}
uint32_t be32u(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Text of the textual header: control characters but the line ends,
// tab and EBCDIC's new line (0x15) mark binary data.
bool text_like(const unsigned char* head) {
  for (int i = 0; i < segy_text_bytes; ++i) {
    const unsigned char c = head[i];
    if (c > 0 && c < 0x20 && c != 0x09 && c != 0x0a && c != 0x0d && c != 0x15) return false;
  }
  return true;
}

// EBCDIC (code page 037) to ASCII; what has no printable ASCII form is '?'.
const unsigned char ebcdic_ascii[256] = {
    0x20, 0x3f, 0x3f, 0x3f, 0x3f, 0x20, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x20, 0x3f, 0x3f,
    0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x20, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x20, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x20, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x2e, 0x3c, 0x28, 0x2b, 0x7c,
    0x26, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x21, 0x24, 0x2a, 0x29, 0x3b, 0x3f,
    0x2d, 0x2f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x2c, 0x25, 0x5f, 0x3e, 0x3f,
    0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x60, 0x3a, 0x23, 0x40, 0x27, 0x3d, 0x22,
    0x3f, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x3f, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x3f, 0x7e, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x5e, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x5b, 0x5d, 0x3f, 0x3f, 0x3f, 0x3f,
    0x7b, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x7d, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f, 0x50, 0x51, 0x52, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x5c, 0x3f, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f
};

}  // namespace

int segy_sample_bytes(int format) {
  switch (format) {
    case 1: case 2: case 5: return 4;
    case 3: return 2;
    case 8: return 1;
    default: return 0;
  }
}

segy_std_layout probe_segy_standard(const unsigned char* head, size_t head_bytes,
                                    int64_t file_bytes) {
  segy_std_layout l = {};
  l.file_bytes = file_bytes;
  if (head_bytes < static_cast<size_t>(segy_reel_bytes + segy_trace_header_bytes)) {
    l.verdict = segy_std_short;
    return l;
  }
  l.verdict = segy_std_not_reel;
  if (!text_like(head)) return l;
  const unsigned char* bin = head + segy_text_bytes;
  int32_t (*get16)(const unsigned char*) = be16;
  int code = be16(bin + 24);
  if (code < 1 || code > 16) {
    code = le16(bin + 24);
    if (code < 1 || code > 16) return l;
    get16 = le16;
    l.little = true;
  }
  l.format = code;
  l.sample_bytes = segy_sample_bytes(code);
  if (l.sample_bytes == 0) {
    l.verdict = segy_std_format;
    return l;
  }
  const int32_t rev_word = get16(bin + 300) & 0xffff;
  l.revision = rev_word >= 0x100 ? rev_word >> 8 : rev_word;
  l.ext_headers = l.revision >= 1 ? get16(bin + 304) : 0;
  if (l.ext_headers < 0) {
    l.verdict = segy_std_ext_headers;
    return l;
  }
  if (l.revision >= 2) {
    l.extra_trace_headers = segy_field_value(bin + 306, 4, l.little);
    if (l.extra_trace_headers != 0) {
      l.verdict = segy_std_trace_headers;
      return l;
    }
  }
  l.first_trace = segy_reel_bytes + static_cast<int64_t>(l.ext_headers) * segy_text_bytes;
  // The counts are unsigned 16-bit numbers.
  l.samples = get16(bin + 20) & 0xffff;
  l.interval_us = get16(bin + 16) & 0xffff;
  if ((l.samples == 0 || l.interval_us == 0) && l.ext_headers == 0) {
    const unsigned char* tr = head + segy_reel_bytes;
    if (l.samples == 0) l.samples = get16(tr + 114) & 0xffff;
    if (l.interval_us == 0) l.interval_us = get16(tr + 116) & 0xffff;
  }
  if (l.samples <= 0) {
    l.verdict = segy_std_samples;
    return l;
  }
  if (l.interval_us <= 0) {
    l.verdict = segy_std_interval;
    return l;
  }
  l.trace_bytes = segy_trace_header_bytes + static_cast<int64_t>(l.samples) * l.sample_bytes;
  const int64_t body = file_bytes - l.first_trace;
  if (file_bytes < 0 || body < l.trace_bytes || body % l.trace_bytes != 0) {
    l.verdict = segy_std_size;
    l.traces = body > 0 ? body / l.trace_bytes : 0;
    l.leftover = body > 0 ? body % l.trace_bytes : body;
    return l;
  }
  l.traces = body / l.trace_bytes;
  l.verdict = segy_std_ok;
  return l;
}

double ibm_to_double(const unsigned char* bytes) {
  const uint32_t w = be32u(bytes);
  const uint32_t fraction = w & 0x00ffffffu;
  if (fraction == 0) return (w >> 31) ? -0.0 : 0.0;
  const int exponent = static_cast<int>((w >> 24) & 0x7f) - 64;
  // fraction / 2^24 * 16^exponent: 24 bits and a power of two, so exact.
  const double v = std::ldexp(static_cast<double>(fraction), 4 * exponent - 24);
  return (w >> 31) ? -v : v;
}

void segy_decode_samples(int format, bool little, const unsigned char* p, int32_t count,
                         double* out) {
  // A sample's bytes turned most significant first, whatever their size:
  // the file's order is the sample's own, never that of 4-byte words.
  unsigned char b[4];
  const int size = segy_sample_bytes(format);
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* s = p + static_cast<size_t>(i) * size;
    for (int k = 0; k < size; ++k) b[k] = little ? s[size - 1 - k] : s[k];
    switch (format) {
      case 1: out[i] = ibm_to_double(b); break;
      case 2: out[i] = static_cast<double>(static_cast<int32_t>(be32u(b))); break;
      case 3: out[i] = static_cast<double>(be16(b)); break;
      case 5: {
        const uint32_t w = be32u(b);
        float f;
        std::memcpy(&f, &w, sizeof f);
        out[i] = static_cast<double>(f);
        break;
      }
      case 8: out[i] = static_cast<double>(static_cast<int8_t>(b[0])); break;
      default: out[i] = 0; break;
    }
  }
}

int32_t segy_field_value(const unsigned char* at, int size, bool little) {
  if (size == 2) return little ? le16(at) : be16(at);
  const uint32_t w = little ? (static_cast<uint32_t>(at[3]) << 24) | (static_cast<uint32_t>(at[2]) << 16) |
                                  (static_cast<uint32_t>(at[1]) << 8) | at[0]
                            : be32u(at);
  return static_cast<int32_t>(w);
}

void segy_text_lines(const unsigned char* raw, char* out) {
  // ASCII when the header holds more ASCII blanks than EBCDIC ones (0x40,
  // '@' in ASCII); a header of NULs reads as blanks either way.
  int ascii_blanks = 0, ebcdic_blanks = 0;
  for (int i = 0; i < segy_text_bytes; ++i) {
    ascii_blanks += raw[i] == 0x20;
    ebcdic_blanks += raw[i] == 0x40;
  }
  const bool ascii = ascii_blanks >= ebcdic_blanks;
  for (int i = 0; i < segy_text_bytes; ++i) {
    const unsigned char c = raw[i];
    char o;
    if (ascii)
      o = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : (c == 0 || c < 0x20) ? ' ' : '?';
    else
      o = static_cast<char>(ebcdic_ascii[c]);
    out[i] = o;
  }
}

int segy_std_reel(const unsigned char* head, size_t head_bytes, unsigned char* text,
                  unsigned char* binary) {
  if (head_bytes < static_cast<size_t>(segy_text_bytes + segy_binary_bytes))
    return TREMORA_ERR_SHORT_HEADER;
  std::memcpy(text, head, segy_text_bytes);
  std::memcpy(binary, head + segy_text_bytes, segy_binary_bytes);
  return TREMORA_OK;
}

segy_file_handle* segy_std_open(const char* path, const segy_std_layout& layout, int* status) {
  *status = TREMORA_OK;
  if (layout.verdict != segy_std_ok) {
    *status = TREMORA_ERR_ARGUMENT;
    return nullptr;
  }
  segy_file* fp = segy_open(path, "rb");
  if (!fp) {
    *status = TREMORA_ERR_OPEN;
    return nullptr;
  }
  // Bytes as stored: segyio 1.8 swaps little-endian samples of 1 and 2
  // bytes as 4-byte words, so the byte order is undone here instead.
  if (segy_set_format(fp, layout.format | SEGY_MSB) != SEGY_OK) {
    segy_close(fp);
    *status = TREMORA_ERR_READ;
    return nullptr;
  }
  return fp;
}

void segy_std_close(segy_file_handle* fp) {
  if (fp) segy_close(fp);
}

int segy_std_read_traces(const char* path, const segy_std_layout& layout, const int64_t* which,
                         int64_t count, double* const* data, int32_t* fields,
                         int64_t* failed_trace, const int64_t* first, const int64_t* kept) {
  *failed_trace = -1;
  int status = TREMORA_OK;
  segy_file* fp = segy_std_open(path, layout, &status);
  if (!fp) return status;
  status = segy_std_read_traces_in(fp, layout, which, count, data, fields, failed_trace, first,
                                   kept);
  segy_close(fp);
  return status;
}

int segy_std_read_traces_in(segy_file_handle* fp, const segy_std_layout& layout,
                            const int64_t* which, int64_t count, double* const* data,
                            int32_t* fields, int64_t* failed_trace, const int64_t* first,
                            const int64_t* kept) {
  *failed_trace = -1;
  if (layout.verdict != segy_std_ok) return TREMORA_ERR_ARGUMENT;
  for (int64_t k = 0; k < count; ++k)
    if (which[k] < 0 || which[k] >= layout.traces || which[k] > 2147483647) {
      *failed_trace = which[k];
      return TREMORA_ERR_ARGUMENT;
    }
  const long trace0 = static_cast<long>(layout.first_trace);
  const int bsize = static_cast<int>(static_cast<int64_t>(layout.samples) * layout.sample_bytes);
  int status = TREMORA_OK;
  // One trace's samples, as segyio hands them over (most significant
  // byte first); a 16-bit count of 4-byte samples bounds it at 256 KiB.
  unsigned char* samples = nullptr;
  if (status == TREMORA_OK) {
    samples = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bsize)));
    if (!samples) status = TREMORA_ERR_NOMEM;
  }
  char header[SEGY_TRACE_HEADER_SIZE];
  for (int64_t k = 0; k < count && status == TREMORA_OK; ++k) {
    const int traceno = static_cast<int>(which[k]);
    if (segy_traceheader(fp, traceno, header, trace0, bsize) != SEGY_OK ||
        (data && segy_readtrace(fp, traceno, samples, trace0, bsize) != SEGY_OK)) {
      status = TREMORA_ERR_READ;
      *failed_trace = which[k];
      break;
    }
    int32_t* f = fields + k * segy_trace_field_count;
    const unsigned char* h = reinterpret_cast<const unsigned char*>(header);
    for (int i = 0; i < segy_trace_field_count; ++i)
      f[i] = segy_field_value(h + segy_trace_fields[i].byte - 1, segy_trace_fields[i].size,
                              layout.little);
    // TRACE_SAMPLE_COUNT, bytes 115-116, unsigned.
    const int32_t own = f[38] & 0xffff;
    if (own != 0 && own != layout.samples) {
      status = TREMORA_ERR_COUNT;
      *failed_trace = which[k];
      break;
    }
    if (!data) continue;
    if (first && (first[k] < 0 || kept[k] < 0 || first[k] + kept[k] > layout.samples)) {
      status = TREMORA_ERR_ARGUMENT;
      *failed_trace = which[k];
      break;
    }
    if (first)
      segy_decode_samples(layout.format, layout.little,
                          samples + static_cast<size_t>(first[k]) * layout.sample_bytes,
                          static_cast<int32_t>(kept[k]), data[k]);
    else
      segy_decode_samples(layout.format, layout.little, samples, layout.samples, data[k]);
  }
  std::free(samples);
  return status;
}

void segy_std_trace_starts(const int32_t* fields, int64_t count, double* starts,
                           segy_start_note* notes) {
  static const char* const names[5] = {"YearDataRecorded", "DayOfYear", "HourOfDay",
                                       "MinuteOfHour", "SecondOfMinute"};
  int at[5];
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < segy_trace_field_count; ++i)
      if (std::strcmp(segy_trace_fields[i].name, names[j]) == 0) at[j] = i;
  for (int64_t k = 0; k < count; ++k) {
    const int32_t* f = fields + k * segy_trace_field_count;
    double t[5];
    bool unset = true;
    for (int j = 0; j < 5; ++j) {
      t[j] = f[at[j]];
      if (f[at[j]] != 0) unset = false;
    }
    if (unset) {
      notes[k] = segy_start_unset;
      starts[k] = std::nan("");
      continue;
    }
    notes[k] = segy_start_given;
    if (t[0] >= 0 && t[0] < 100) {
      notes[k] = segy_start_two_digit_year;
      t[0] += t[0] >= 70 ? 1900 : 2000;
    }
    starts[k] = tremora_util::to_microsecond(calendar_seconds(t[0], t[1], t[2], t[3], t[4]));
  }
}

}  // namespace tremora
