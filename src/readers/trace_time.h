// The start and the interval of a single-trace file (SAC, Seismic Unix,
// PASSCAL SEG-Y) as read_seis gives them, decided once here so that the
// time window is cut by the very times the trace is given.  Internal to
// the library.
#ifndef TREMORA_READERS_TRACE_TIME_H
#define TREMORA_READERS_TRACE_TIME_H

#include <cstdint>

#include "readers/su_layout.h"
#include "tremora.h"

namespace tremora {

// Why a start is what it is, for the warning the host words.
enum start_note {
  start_given,           // from the header as it stands
  start_no_reference,    // SAC: a field of NZYEAR ... NZMSEC undefined; no start
  start_no_begin,        // SAC: B undefined, the reference time taken
  start_unset,           // Seismic Unix: every time field 0; no start
  start_two_digit_year   // Seismic Unix: a year below 100 read as 1970-2069
};

struct trace_timing {
  bool has_start;
  double start;     // seconds since 1970, to the microsecond (SAC, SEG-Y)
  double interval;  // the seconds the file means
  start_note note;
  int year_stored;  // start_two_digit_year: the header's year and the one read
  int year_read;
};

// Seconds since 1970 of calendar fields, any year of the proleptic
// Gregorian calendar; a day of 366, an hour of 24 or a negative minute
// roll over as the values say.  Whole days, hours and minutes are summed
// exactly; sec is added last.
double calendar_seconds(double year, double jday, double hour, double minute, double sec);

// The reference time of SAC's NZYEAR, NZJDAY, NZHOUR, NZMIN, NZSEC and
// NZMSEC (all defined), in seconds since 1970: the read start's and
// write_sac's and the picks' alike.
double sac_reference_seconds(const double nz[6]);

// The interval SAC's single-precision DELTA stands for: the shortest decimal
// (of at most 9 significant digits) with that single-precision value, e.g.
// 0.01 for 0.0099999998; DELTA itself when none is.
double sac_interval(float delta);

// h in the machine's byte order.  The start: the reference time plus B.
trace_timing sac_timing(const sac_header& h);
// The interval whole microseconds when they give the record's delta in
// single precision, else delta; the start the time fields to the millisecond.
trace_timing segy_timing(const segy_trace_header& h, float delta);
trace_timing su_timing(const su_layout& l);

}  // namespace tremora

#endif
