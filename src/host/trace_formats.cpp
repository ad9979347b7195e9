#include "host/trace_formats.h"

#include <cstring>

namespace tremora {

namespace {

struct format_name {
  const char* name;
  int code;
};
const format_name format_names[] = {{"sac", format_sac}, {"segy", format_segy}};

}  // namespace

bool format_code_of_name(const char* name, int* code) {
  for (const format_name& f : format_names) {
    if (std::strcmp(name, f.name) == 0) {
      *code = f.code;
      return true;
    }
  }
  return false;
}

int open_trace_by_code(int code, const char* path, seis_record* rec, trace_stream* ts,
                       seis_read_report* report) {
  if (code == format_none) {
    *report = seis_read_report{};
    ts->file = nullptr;
    return report->status = TREMORA_ERR_NO_READER;
  }
  return code == format_sac ? open_sac_trace(path, rec, ts, report)
                            : open_segy_trace(path, rec, ts, report);
}

}  // namespace tremora
