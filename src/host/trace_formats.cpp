#include "host/trace_formats.h"

#include <cstring>

namespace tremora {

namespace {

struct format_name {
  const char* name;
  trace_reader reader;
};
const format_name format_names[] = {
    {"sac", reader_sac}, {"segy", reader_segy}, {"su", reader_su}};

}  // namespace

trace_reader reader_of_code(int code) {
  if (code == format_none) return reader_none;
  return code == format_sac ? reader_sac : reader_segy;
}

bool reader_of_name(const char* name, trace_reader* reader) {
  for (const format_name& f : format_names) {
    if (std::strcmp(name, f.name) == 0) {
      *reader = f.reader;
      return true;
    }
  }
  return false;
}

int open_trace_with(trace_reader reader, const char* path, seis_record* rec, trace_stream* ts,
                    seis_read_report* report, FILE* opened) {
  switch (reader) {
    case reader_sac:
      return opened ? open_sac_trace_in(opened, path, rec, ts, report)
                    : open_sac_trace(path, rec, ts, report);
    case reader_segy:
      return opened ? open_segy_trace_in(opened, path, rec, ts, report)
                    : open_segy_trace(path, rec, ts, report);
    case reader_su:
      return opened ? open_su_trace_in(opened, path, rec, ts, report)
                    : open_su_trace(path, rec, ts, report);
    case reader_none: break;
  }
  if (opened) std::fclose(opened);
  *report = seis_read_report{};
  ts->file = nullptr;
  return report->status = TREMORA_ERR_NO_READER;
}

int open_trace_by_code(int code, const char* path, seis_record* rec, trace_stream* ts,
                       seis_read_report* report) {
  return open_trace_with(reader_of_code(code), path, rec, ts, report);
}

}  // namespace tremora
