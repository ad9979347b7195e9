/*
 * Turns the outcome of a trace read into text in the caller's buffer, or into an R condition. The
 * text routines write through snprintf, so an overlong path is cut and the result still ends in a
 * null byte. raise_read_failure takes its error sentence from status_text.
 */
#include "host/status_text.h"

#include <cstdio>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "host/interrupt.h"

namespace tremora {

void status_text(char* buf, size_t size, int status, const seis_read_report* report,
                 const char* path) {
  const char* reason = tremora_status_text(status);
  // A null report counts as errno 0, which leaves out the parenthesised system reason.
  const int sys_errno = report ? report->sys_errno : 0;
  if (path && sys_errno)
    std::snprintf(buf, size, "cannot read '%s': %s (%s)", path, reason, std::strerror(sys_errno));
  else if (path)
    std::snprintf(buf, size, "cannot read '%s': %s", path, reason);
  else if (sys_errno)
    std::snprintf(buf, size, "%s (%s)", reason, std::strerror(sys_errno));
  else
    std::snprintf(buf, size, "%s", reason);
}

bool short_read_text(char* buf, size_t size, const char* path, const seis_read_report& report) {
  buf[0] = '\0';
  // With 900 of 1000 samples read the warning is written; with 1000 of 1000 buf stays empty.
  if (report.samples_read >= report.samples_expected) return false;
  std::snprintf(buf, size, "'%s' holds %d of the header's %d samples; the rest are 0", path,
                static_cast<int>(report.samples_read), static_cast<int>(report.samples_expected));
  return true;
}

void capacity_text(char* buf, size_t size, const char* path, int samples, int room) {
  std::snprintf(buf, size,
                "'%s' holds %d samples, more than the %d that y has room for: none were "
                "written, n is the file's count",
                path, samples, room);
}

void raise_read_failure(int status, const seis_read_report* report, const char* path) {
  char msg[condition_bytes];
  if (status == TREMORA_ERR_INTERRUPTED) {
    std::snprintf(msg, sizeof msg, "the read of '%s'", path ? path : "");
    tremora_r_raise_interrupt(msg);
  }
  status_text(msg, sizeof msg, status, report, status == TREMORA_ERR_NO_READER ? nullptr : path);
  // The text goes in as an argument, not as the format, because a path may contain percent signs.
  Rf_error("%s", msg);
}

}  // namespace tremora
