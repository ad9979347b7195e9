// The formats of the read entry points, in one place: the .C readers take
// a format code, the .Call readers a name or a code.
#ifndef TREMORA_HOST_TRACE_FORMATS_H
#define TREMORA_HOST_TRACE_FORMATS_H

#include "readers/trace_stream.h"
#include "tremora.h"

namespace tremora {

// .C format codes: 2 reads SAC, 3 selects no reader, every other value
// reads SEG-Y (1 is its own code).  Seismic Unix has no code, so that no
// code changes reader: only its name reaches it.
enum { format_segy = 1, format_sac = 2, format_none = 3 };

enum trace_reader { reader_sac, reader_segy, reader_su, reader_none };

// The reader of a .C format code.
trace_reader reader_of_code(int code);

// The reader of a name: "sac", "segy" or "su".  False for any other name.
bool reader_of_name(const char* name, trace_reader* reader);

// Opens path with the reader and reads its header, as open_sac_trace,
// open_segy_trace and open_su_trace do; reader_none opens nothing and is
// TREMORA_ERR_NO_READER.  report is cleared first.  opened: the file open
// already (see open_sac_trace_in), closed whatever happens; null opens path.
int open_trace_with(trace_reader reader, const char* path, seis_record* rec, trace_stream* ts,
                    seis_read_report* report, FILE* opened = nullptr);

// open_trace_with the reader of a .C format code.
int open_trace_by_code(int code, const char* path, seis_record* rec, trace_stream* ts,
                       seis_read_report* report);

}  // namespace tremora

#endif
