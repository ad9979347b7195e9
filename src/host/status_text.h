// The words of the host's read conditions, in one place: every R error and
// warning about a trace file is worded here, whichever entry point raises
// it.  The routines only write text (no R call); raise_read_failure raises.
#ifndef TREMORA_HOST_STATUS_TEXT_H
#define TREMORA_HOST_STATUS_TEXT_H

#include <cstddef>

#include "tremora.h"

namespace tremora {

// Room for any of the texts below (paths longer than that are cut).
constexpr size_t condition_bytes = 1024;

// The sentence for a status: "cannot read 'PATH': REASON" when path is
// given, "REASON" alone when it is null, with the system's words for
// report->sys_errno in parentheses when the report (which may be null)
// holds one.  REASON is tremora_status_text(status).  Usable for any
// status code, also outside reading (a status in, a sentence out).
void status_text(char* buf, size_t size, int status, const seis_read_report* report,
                 const char* path);

// The warning of a file whose samples end before the header's count:
// "'PATH' holds N of the header's M samples; the rest are 0".  Returns
// false and leaves buf empty when the file held every sample.
bool short_read_text(char* buf, size_t size, const char* path, const seis_read_report& report);

// The warning of a file that holds more samples than the caller has room
// for (a file that grew since its count was asked for).
void capacity_text(char* buf, size_t size, const char* path, int samples, int room);

// Raises the R condition of a failed read: R's interrupt for
// TREMORA_ERR_INTERRUPTED, else an R error worded by status_text (no file
// named for TREMORA_ERR_NO_READER, which is about the format code).  Call
// it as the last statement of the routine R called, with nothing of ours
// allocated and no C++ object alive.
[[noreturn]] void raise_read_failure(int status, const seis_read_report* report,
                                     const char* path);

}  // namespace tremora

#endif
