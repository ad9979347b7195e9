#include "readers/identify.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "readers/mseed3_reader.h"

namespace tremora {

namespace {

bool machine_little() {
  const uint16_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 1;
}

// Signed integer of `size` bytes (2 or 4) at `offset`, in the order asked.
int32_t int_at(const unsigned char* head, size_t offset, int size, bool little) {
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) {
    const unsigned char byte = head[offset + (little ? size - 1 - i : i)];
    v = (v << 8) | byte;
  }
  if (size == 2) return static_cast<int16_t>(static_cast<uint16_t>(v));
  return static_cast<int32_t>(v);
}

float float_at(const unsigned char* head, size_t offset, bool little) {
  const uint32_t bits = static_cast<uint32_t>(int_at(head, offset, 4, little));
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A number as R's format(x, digits = 7) writes it: the fewest significant
// digits up to 7 that keep its value, fixed notation unless scientific is
// narrower.
void r_number(char* buf, size_t size, double v) {
  if (std::isnan(v)) { std::snprintf(buf, size, "NaN"); return; }
  if (std::isinf(v)) { std::snprintf(buf, size, "%s", v > 0 ? "Inf" : "-Inf"); return; }
  if (v == 0) { std::snprintf(buf, size, "0"); return; }
  char sci[64];
  std::snprintf(sci, sizeof sci, "%.6e", v);
  const char* e = std::strchr(sci, 'e');
  const int power = std::atoi(e + 1);
  int sig = 7;
  // The mantissa's digits, without sign and point; trailing zeros are not
  // significant.
  char digits[16];
  int nd = 0;
  for (const char* p = sci; p < e && nd < 15; ++p)
    if (*p >= '0' && *p <= '9') digits[nd++] = *p;
  while (sig > 1 && digits[sig - 1] == '0') --sig;
  const int right = sig - power - 1 > 0 ? sig - power - 1 : 0;
  char fixed[400], scientific[64];
  std::snprintf(fixed, sizeof fixed, "%.*f", right, v);
  std::snprintf(scientific, sizeof scientific, "%.*e", sig - 1, v);
  std::snprintf(buf, size, "%s", std::strlen(fixed) <= std::strlen(scientific) ? fixed : scientific);
}

// Room for a reason, which a message then quotes with the file's name.
constexpr size_t reason_bytes = 512;

struct check_result {
  bool ok;
  bool several;  // several Seismic Unix traces
  char reason[reason_bytes];
};

check_result passed() {
  check_result r;
  r.ok = true;
  r.several = false;
  r.reason[0] = '\0';
  return r;
}

check_result failed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
check_result failed(const char* fmt, ...) {
  check_result r;
  r.ok = false;
  r.several = false;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(r.reason, sizeof r.reason, fmt, ap);
  va_end(ap);
  return r;
}

check_result check_sac(const unsigned char* head, size_t n) {
  if (n < 632) return failed("it is shorter than a SAC header, 632 bytes");
  const bool native = machine_little();
  bool little;
  if (int_at(head, 304, 4, native) == 6)
    little = native;
  else if (int_at(head, 304, 4, !native) == 6)
    little = !native;
  else
    return failed("its header version NVHDR is %d, not 6", int_at(head, 304, 4, native));
  const int32_t npts = int_at(head, 316, 4, little);
  if (npts < 0) return failed("its sample count NPTS is %d", npts);
  const float delta = float_at(head, 0, little);
  if (!std::isfinite(delta) || delta <= 0) {
    char shown[400];
    r_number(shown, sizeof shown, delta);
    return failed("its sampling interval DELTA is %s", shown);
  }
  return passed();
}

check_result check_su(const unsigned char* head, size_t n, int64_t file_bytes) {
  const su_layout l = probe_su(head, n, file_bytes);
  if (l.verdict == su_ok) return passed();
  check_result r = failed("%s", "");
  su_reason_text(r.reason, sizeof r.reason, l);
  r.several = l.verdict == su_several;
  return r;
}

bool is_reel(const segy_std_layout& l) {
  return l.verdict != segy_std_short && l.verdict != segy_std_not_reel;
}

// A standard file (reel headers first), else the PASSCAL trace, whose
// fields are in the machine's order.
check_result check_segy(const unsigned char* head, size_t n, int64_t file_bytes) {
  const segy_std_layout reel = probe_segy_standard(head, n, file_bytes);
  if (reel.verdict == segy_std_ok) return passed();
  if (is_reel(reel)) {
    check_result r = failed("%s", "");
    segy_std_reason_text(r.reason, sizeof r.reason, reel);
    return r;
  }
  if (n < 240) return failed("it is shorter than a trace header, 240 bytes");
  const bool le = machine_little();
  const int32_t fmt = int_at(head, 204, 2, le);
  if (fmt != 0 && fmt != 1)
    return failed("its sample format is %d, not 0 (16-bit) or 1 (32-bit integers)%s", fmt,
                  fmt == 5 ? "; 5 is IEEE floats, which format = \"su\" reads" : "");
  const int32_t dt16 = int_at(head, 116, 2, le);
  const int32_t dt_us = dt16 < 2 ? int_at(head, 200, 4, le) : dt16;
  if (dt_us <= 0) return failed("its sampling interval is %d microseconds", dt_us);
  const int32_t n32 = int_at(head, 228, 4, le);
  const int32_t samples = n32 != 0 ? n32 : int_at(head, 114, 2, le);
  if (samples < 0) return failed("its sample count is %d", samples);
  // The three checks above pass for many a binary file (an executable
  // among them); a trace header also has its time of day in range and
  // names of text.
  static const size_t time_at[6] = {156, 158, 160, 162, 164, 206};
  static const int32_t limit[6] = {9999, 367, 24, 60, 60, 999};
  static const char* const field[6] = {"year", "day", "hour", "minute", "second", "millisecond"};
  for (int i = 0; i < 6; ++i) {
    const int32_t v = int_at(head, time_at[i], 2, le);
    if (v < 0 || v > limit[i]) return failed("its %s field is %d", field[i], v);
  }
  static const size_t name_at[10] = {180, 181, 182, 183, 184, 185, 194, 195, 196, 197};
  for (size_t at : name_at) {
    const unsigned char c = head[at];
    if ((c > 0 && c < 0x20) || c == 0x7f)
      return failed("its station or channel name holds control characters");
  }
  if (!std::isfinite(float_at(head, 220, le)))
    return failed("its amplitude scale is not a finite number");
  return passed();
}

check_result check_mseed(const unsigned char* head, size_t n) {
  if (probe_mseed3(head, n)) return passed();
  if (n < 48) return failed("it is shorter than a miniSEED record header, 48 bytes");
  bool ok = true;
  for (int i = 0; i < 6; ++i) {
    const unsigned char c = head[i];
    if (!(c == 0 || c == 0x20 || (c >= 0x30 && c <= 0x39))) ok = false;
  }
  if (std::strchr("DRQM", head[6]) == nullptr || head[6] == 0) ok = false;
  if (head[7] != 0x20 && head[7] != 0) ok = false;
  if (!ok) return failed("it does not start with a miniSEED data record");
  return passed();
}

check_result check_format(file_format f, const unsigned char* head, size_t n, int64_t file_bytes) {
  switch (f) {
    case file_mseed: return check_mseed(head, n);
    case file_sac: return check_sac(head, n);
    case file_su: return check_su(head, n, file_bytes);
    case file_segy: return check_segy(head, n, file_bytes);
    case file_none: break;
  }
  return failed("no format");
}

const char* format_display(file_format f) {
  switch (f) {
    case file_mseed: return "miniSEED";
    case file_sac: return "SAC";
    case file_su: return "Seismic Unix";
    case file_segy: return "SEG-Y";
    case file_none: break;
  }
  return "";
}

}  // namespace

const char* format_key(file_format f) {
  switch (f) {
    case file_mseed: return "mseed";
    case file_sac: return "sac";
    case file_su: return "su";
    case file_segy: return "segy";
    case file_none: break;
  }
  return "";
}

bool format_of_key(const char* key, file_format* f) {
  const file_format all[4] = {file_mseed, file_sac, file_su, file_segy};
  for (file_format g : all)
    if (std::strcmp(key, format_key(g)) == 0) {
      *f = g;
      return true;
    }
  return false;
}

const char* compression_name(file_compression c) {
  switch (c) {
    case compression_gzip: return "gzip";
    case compression_bzip2: return "bzip2";
    case compression_xz: return "xz";
    case compression_none: break;
  }
  return "";
}

file_compression compression_of(const unsigned char* head, size_t n) {
  static const unsigned char gz[] = {0x1f, 0x8b};
  static const unsigned char bz[] = {0x42, 0x5a, 0x68};
  static const unsigned char xz[] = {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};
  if (n >= sizeof gz && std::memcmp(head, gz, sizeof gz) == 0) return compression_gzip;
  if (n >= sizeof bz && std::memcmp(head, bz, sizeof bz) == 0) return compression_bzip2;
  if (n >= sizeof xz && std::memcmp(head, xz, sizeof xz) == 0) return compression_xz;
  return compression_none;
}

// miniSEED first: its record signature at byte 0 is the most specific.
// Seismic Unix before SEG-Y: its size rule (exactly 4 bytes a sample) is
// what tells IEEE floats from 16-bit integers under a format field of 0.
file_format detect_file_format(const unsigned char* head, size_t n, int64_t file_bytes) {
  static const file_format order[4] = {file_mseed, file_sac, file_su, file_segy};
  for (file_format f : order) {
    const check_result r = check_format(f, head, n, file_bytes);
    if (r.ok) return f;
    // Several Seismic Unix traces would pass for a 16-bit SEG-Y trace.
    if (r.several) return file_none;
  }
  return file_none;
}

file_identity identify_file(const unsigned char* head, size_t n, int64_t file_bytes,
                            file_format asked, bool inner, const char* name) {
  file_identity id;
  id.format = file_none;
  id.compression = compression_none;
  id.mseed3 = id.segy_standard = id.su_fits = false;
  id.message[0] = '\0';
  const size_t room = sizeof id.message;

  check_result given = passed();
  if (asked != file_none) given = check_format(asked, head, n, file_bytes);
  const file_compression packed = compression_of(head, n);
  if (inner) {
    if (packed != compression_none && detect_file_format(head, n, file_bytes) == file_none) {
      std::snprintf(id.message, room,
                    "cannot read '%s': its %s content is compressed again; decompress it first",
                    name, compression_name(packed));
      return id;
    }
  } else if ((asked == file_none || !given.ok) && packed != compression_none) {
    id.compression = packed;
    return id;
  }

  file_format f = asked;
  if (asked == file_none) {
    f = detect_file_format(head, n, file_bytes);
    if (f == file_none) {
      const check_result su = check_su(head, n, file_bytes);
      const segy_std_layout reel = probe_segy_standard(head, n, file_bytes);
      if (su.several) {
        std::snprintf(id.message, room, "cannot read '%s': %s", name, su.reason);
      } else if (is_reel(reel)) {
        char reason[reason_bytes];
        segy_std_reason_text(reason, sizeof reason, reel);
        std::snprintf(id.message, room, "cannot read '%s': it is a standard SEG-Y file, but %s",
                      name, reason);
      } else {
        std::snprintf(id.message, room,
                      "cannot read '%s': it is none of the formats read (SAC, SEG-Y standard or "
                      "single-trace, Seismic Unix, miniSEED)",
                      name);
      }
      return id;
    }
  } else if (asked != file_mseed && !given.ok) {
    // The miniSEED reader finds records past leading junk itself.
    std::snprintf(id.message, room, "cannot read '%s': it is not a %s file (%s)", name,
                  format_display(asked), given.reason);
    return id;
  }
  id.format = f;
  id.mseed3 = f == file_mseed && probe_mseed3(head, n);
  id.segy_standard =
      f == file_segy && probe_segy_standard(head, n, file_bytes).verdict == segy_std_ok;
  id.su_fits = f == file_segy && check_su(head, n, file_bytes).ok;
  return id;
}

// Why the bytes are no Seismic Unix trace, in the words of read_seis.
void su_reason_text(char* buf, size_t size, const su_layout& l) {
  static const char* const field[5] = {"year", "day", "hour", "minute", "second"};
  switch (l.verdict) {
    case su_ok: std::snprintf(buf, size, "%s", ""); break;
    case su_short:
      std::snprintf(buf, size, "it is shorter than a trace header, 240 bytes");
      break;
    case su_format_code:
      std::snprintf(buf, size, "the 16-bit field at byte 204 is %d, not 0 or 5", l.failed_value);
      break;
    case su_count_fields:
      std::snprintf(buf, size, "its 32-bit sample count at byte 228 differs from ns, %d", l.ns);
      break;
    case su_size:
      std::snprintf(buf, size,
                    "it holds %.0f bytes, not 240 + 4 x %d samples = %.0f as one trace of IEEE floats",
                    static_cast<double>(l.file_bytes), l.ns, static_cast<double>(l.expected_bytes));
      break;
    case su_several:
      std::snprintf(buf, size,
                    "it is a Seismic Unix file of %.0f traces of %d samples; only single traces are read",
                    static_cast<double>(l.traces), l.ns);
      break;
    case su_interval:
      std::snprintf(buf, size,
                    "its sampling interval dt is %d microseconds (below 2: the PASSCAL layout's "
                    "mark for an interval at byte 200)", l.dt_us);
      break;
    case su_time:
      std::snprintf(buf, size, "its %s field is %d", field[l.failed_field], l.failed_value);
      break;
    case su_ambiguous:
      std::snprintf(buf, size,
                    "its header reads as plausibly in either byte order (ns %d), so the byte order cannot be told",
                    l.ns);
      break;
  }
}

// Why the bytes are no standard SEG-Y file that is read, in the words of
// read_seis.
void segy_std_reason_text(char* buf, size_t size, const segy_std_layout& l) {
  switch (l.verdict) {
    case segy_std_ok: std::snprintf(buf, size, "%s", ""); break;
    case segy_std_short:
      std::snprintf(buf, size, "it is shorter than the 3600-byte reel header and a trace header");
      break;
    case segy_std_not_reel:
      std::snprintf(buf, size, "it has no 3600-byte reel header (text, then a sample format code 1-16)");
      break;
    case segy_std_format:
      std::snprintf(buf, size,
                    "its sample format code is %d; formats 1 (IBM floats), 2 (32-bit integers), "
                    "3 (16-bit), 5 (IEEE floats) and 8 (8-bit) are read", l.format);
      break;
    case segy_std_samples:
      std::snprintf(buf, size, "its binary header and first trace header give no sample count");
      break;
    case segy_std_interval:
      std::snprintf(buf, size, "its binary header and first trace header give no sampling interval");
      break;
    case segy_std_ext_headers:
      std::snprintf(buf, size, "its count of extended textual headers is %d (variable); not read",
                    l.ext_headers);
      break;
    case segy_std_trace_headers:
      std::snprintf(buf, size,
                    "its traces may carry up to %.0f additional 240-byte trace headers (binary header "
                    "bytes 3507-3510); such traces are not read",
                    static_cast<double>(l.extra_trace_headers));
      break;
    case segy_std_size:
      if (l.file_bytes < 0)
        std::snprintf(buf, size, "its size is not known");
      else
        std::snprintf(buf, size,
                      "its %.0f bytes after the reel headers are not whole traces of %d samples "
                      "(%.0f bytes each): %.0f bytes are left over; traces of varying length are "
                      "not read",
                      static_cast<double>(l.file_bytes - l.first_trace), l.samples,
                      static_cast<double>(l.trace_bytes), static_cast<double>(l.leftover));
      break;
  }
}

}  // namespace tremora
