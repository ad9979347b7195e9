// The format codes of the read entry points, in one place: the .C readers
// take the code itself, the .Call reader a name or a code.
#ifndef TREMORA_HOST_TRACE_FORMATS_H
#define TREMORA_HOST_TRACE_FORMATS_H

#include "readers/trace_stream.h"
#include "tremora.h"

namespace tremora {

// 2 reads SAC, 3 selects no reader, every other value reads SEG-Y (1 is
// its own code).
enum { format_segy = 1, format_sac = 2, format_none = 3 };

// The code of a format name: "sac" or "segy".  False for any other name.
bool format_code_of_name(const char* name, int* code);

// Opens path with the reader that code selects and reads its header, as
// open_sac_trace and open_segy_trace do; format_none opens nothing and is
// TREMORA_ERR_NO_READER.  report is cleared first.
int open_trace_by_code(int code, const char* path, seis_record* rec, trace_stream* ts,
                       seis_read_report* report);

}  // namespace tremora

#endif
