/*
 * tremora.h - public C interface of the Tremora seismogram library.
 *
 * Readers for binary SAC, single-trace SEG-Y files (PASSCAL trace
 * header) and Seismic Unix traces, a recursive-filter designer and the
 * cascade that runs it.  Every routine below is exported from the shared
 * library under exactly the name given here.
 *
 * Status codes: routines that can fail return int, 0 on success and one of
 * the TREMORA_ERR_* codes otherwise; tremora_status_text() describes a code.
 * On failure nothing is left allocated for the caller.
 *
 * Memory: what a routine allocates for the caller comes from calloc and is
 * released with free(); each routine's comment says which pointers those
 * are.  Strings a routine returns are static: never free them.
 *
 * R: the entry points that R calls through .C (CALL_GETSEIS, CALL_SETSEIS,
 * jfilt, jchar) are declared in tremora_r.h: they need a running R session.
 * Every routine declared here is plain C: it needs no R, reports by return
 * value and never prints or exits.  The shared libraries hold both kinds,
 * so they refer to libR: a program that loads one outside R makes libR
 * loadable first (e.g. loads it with RTLD_GLOBAL), even to call the plain
 * routines only.
 *
 * Process-wide state: the core is otherwise re-entrant; these few settings
 * are shared by every caller in the process, each for a reason.
 *  - The classic section store: design, apply, get_sections and
 *    set_sections share one filter, as the routines' callers have always
 *    designed once and applied many times without holding a handle; calls
 *    of these must not overlap.  Everything on a caller-owned cascade
 *    (tremora_sos) shares nothing.
 *  - The libmseed log sink: libmseed prints through one process-wide
 *    logger, so the miniSEED reader installs it once and routes its
 *    messages to the report of the call in progress (dropped between
 *    calls).
 *  - The thread setting (tremora_set_threads): one setting for the whole
 *    process, as a user sets the thread count once per session rather than
 *    per call; reading and changing it is atomic.
 *  - The cascade's path for each section count, timed once at the first
 *    filtering of the process (or fixed by TREMORA_CASCADE_PATH): every
 *    path gives the same bits, so only speed depends on it, and timing it
 *    per call would cost more than most filterings.
 *  - One lock around FFTW's planner, which is not re-entrant; the
 *    transforms themselves run on any number of threads at once.
 * The readers share nothing else.
 */
#ifndef TREMORA_H
#define TREMORA_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TREMORA_API __declspec(dllexport)
#else
#define TREMORA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TREMORA_VERSION "0.1.0"

/* The version of the loaded library, TREMORA_VERSION when it was built: a
 * static string, not to be freed. */
TREMORA_API const char* tremora_version(void);

/* ---- status codes ------------------------------------------------------ */

enum {
  TREMORA_OK = 0,
  /* readers */
  TREMORA_ERR_OPEN = 1,          /* the file cannot be opened (errno in the report) */
  TREMORA_ERR_SHORT_HEADER = 2,  /* the file ends inside its header */
  TREMORA_ERR_COUNT = 3,         /* the header's sample count is unusable */
  TREMORA_ERR_SAMPLE_FORMAT = 4, /* SEG-Y sample format other than 0 and 1 */
  TREMORA_ERR_NOMEM = 5,         /* an array could not be allocated */
  TREMORA_ERR_READ = 6,          /* the system reported a read error */
  TREMORA_ERR_NO_READER = 7,     /* format code 3 selects no reader */
  TREMORA_ERR_ARGUMENT = 8,      /* a null pointer or empty path was passed */
  TREMORA_ERR_INTERRUPTED = 9,   /* the caller's interrupt check asked to stop */
  TREMORA_ERR_NOT_REGULAR = 10,  /* the path names a FIFO, socket or device, not a file */
  TREMORA_ERR_NOT_SU = 11,       /* not one Seismic Unix trace (get_one_su: see there) */
  TREMORA_ERR_NO_RECORD = 12,    /* not one miniSEED record in the file */
  TREMORA_ERR_ENCODING = 13,     /* writing: the samples do not fit the encoding */
  TREMORA_ERR_WRITE = 14,        /* writing: the system refused the bytes (errno in the report) */
  TREMORA_ERR_PACK = 15,         /* writing: the records could not be packed */
  TREMORA_ERR_NO_ROOM = 16,      /* writing: a record's headers leave no room for samples */
  /* design: the parameter that was refused */
  TREMORA_ERR_PROTOTYPE = 20,
  TREMORA_ERR_BAND_TYPE = 21,
  TREMORA_ERR_ORDER = 22,
  TREMORA_ERR_INTERVAL = 23,
  TREMORA_ERR_LOW_CORNER = 24,
  TREMORA_ERR_HIGH_CORNER = 25,
  TREMORA_ERR_CORNER_ORDER = 26, /* low_corner not below high_corner */
  TREMORA_ERR_CHEB_ATTEN = 27,
  TREMORA_ERR_CHEB_TRANSITION = 28,
  TREMORA_ERR_SECTION_COUNT = 29, /* set_sections: count outside 0..capacity */
  TREMORA_ERR_NOT_FINITE = 30,   /* design: the parameters give non-finite coefficients */
  TREMORA_ERR_UNSTABLE = 31,     /* design: a rounded section has a pole on or outside the unit circle */
  TREMORA_ERR_INACCURATE = 32    /* design: the single-precision gain departs from the exact one by over 0.1 dB */
};

/* An interrupt check the caller passes to long reads and filterings: called
 * between pieces of work, it returns nonzero to stop the routine, which then
 * returns TREMORA_ERR_INTERRUPTED.  A null check never stops. */
typedef int (*tremora_interrupt_check)(void* context);

/* A short English description of a status code: a static string, never
 * NULL and not to be freed ("unknown status" for a code not listed above). */
TREMORA_API const char* tremora_status_text(int status);

/* ---- trace record ------------------------------------------------------ */

typedef struct seis_time16 {
  int16_t year;
  int16_t hour;
  int16_t minute;
  int16_t jday;
  double sec; /* seconds of the minute, milliseconds as a fraction */
} seis_time16;

typedef struct seis_time32 {
  int32_t year;
  int32_t hour;
  int32_t minute;
  int32_t jday;
  double sec;
} seis_time32;

typedef struct seis_record {
  seis_time16 start;
  seis_time32 start32;
  char file_name[100];
  char station[7];
  char component[7];
  char file_path[222];
  float* samples;      /* npts values, calloc'ed by the reader, freed by the owner */
  float* samples_copy; /* a second array with the same values */
  double scale;
  double t_begin;
  double t_end;
  double start_hours;  /* SEG-Y only */
  double reserved;
  float delta;
  int32_t npts;
  double max_value;
  double min_value;
} seis_record;

/* What a reader found besides the record: the reason of a failure and
 * how much of the header's sample count the file really held. */
typedef struct seis_read_report {
  int32_t status;           /* as returned */
  int32_t sys_errno;        /* errno of a failed open or read, else 0 */
  int32_t samples_expected; /* the header's sample count */
  int32_t samples_read;     /* complete samples present in the file */
  int32_t byte_swapped;     /* 1: SAC file in the other byte order, swapped */
} seis_read_report;

/* Largest number of header samples that a truncated file may lack; a file
 * that lacks more is refused as corrupt instead of being padded with zeros. */
#define TREMORA_MAX_ZERO_FILL 16777216

/* ---- SAC --------------------------------------------------------------- */

/* The 632-byte binary SAC header as stored in the file. */
typedef struct sac_header {
  float fhdr[70];   /* bytes 0-279 */
  int32_t nhdr[40]; /* bytes 280-439 */
  char khdr[192];   /* bytes 440-631 */
} sac_header;

#define SAC_HEADER_BYTES 632
/* indices into fhdr */
#define SAC_DELTA 0
#define SAC_SCALE 3
#define SAC_B 5
#define SAC_E 6
/* indices into nhdr */
#define SAC_NZYEAR 0
#define SAC_NZJDAY 1
#define SAC_NZHOUR 2
#define SAC_NZMIN 3
#define SAC_NZSEC 4
#define SAC_NZMSEC 5
#define SAC_NVHDR 6
#define SAC_NPTS 9
/* offsets into khdr */
#define SAC_KSTNM 0
#define SAC_KCMPNM 160

/* Reads the header and the samples of a SAC file, in either byte order, into
 * the caller's *hdr and a new array.  Returns 0 or a status code.  *raw is
 * freed first (it may be NULL) and replaced by a calloc'ed array of NPTS
 * floats in the machine's byte order, which the caller frees; samples the
 * file lacks are 0.  On failure *raw is NULL and *hdr is unspecified. */
TREMORA_API int read_sac(const char* path, sac_header* hdr, float** raw);
/* Fill rec (the caller's storage) from a SAC file and return 0 or a status
 * code.  On success rec->samples and rec->samples_copy are two calloc'ed
 * arrays of rec->npts floats (at least one element each, equal values), and
 * the caller frees both; pointers rec held before are overwritten, not
 * freed.  On failure both are NULL, npts is 0 and nothing is allocated.  A
 * file whose samples end early still succeeds, the missing samples 0.  The
 * _report form also fills *report (the caller's, on success and failure;
 * NULL to skip it): the status, errno of a failed open or read, the
 * header's sample count and how many the file held, and whether the file
 * was byte-swapped. */
TREMORA_API int get_one_sac(const char* path, seis_record* rec);
TREMORA_API int get_one_sac_report(const char* path, seis_record* rec,
                                   seis_read_report* report);

/* ---- SEG-Y ------------------------------------------------------------- */

/* The 240-byte SEG-Y trace header with the PASSCAL fields, as stored. */
typedef struct segy_trace_header {
  unsigned char unused_0[114];
  int16_t nsamp16;         /* 114 */
  int16_t dt16_us;         /* 116 */
  unsigned char unused_118[2];
  int16_t amp_gain;        /* 120 */
  unsigned char unused_122[34];
  int16_t t_year;          /* 156 */
  int16_t t_jday;          /* 158 */
  int16_t t_hour;          /* 160 */
  int16_t t_minute;        /* 162 */
  int16_t t_second;        /* 164 */
  unsigned char unused_166[14];
  char station_id[6];      /* 180 */
  unsigned char unused_186[8];
  char channel_id[4];      /* 194 */
  unsigned char unused_198[2];
  int32_t dt32_us;         /* 200 */
  int16_t sample_format;   /* 204: 0 = 16-bit, 1 = 32-bit integers */
  int16_t t_msec;          /* 206 */
  unsigned char unused_208[12];
  float amp_scale;         /* 220 */
  unsigned char unused_224[4];
  int32_t nsamp32;         /* 228 */
  unsigned char unused_232[8];
} segy_trace_header;

#define SEGY_HEADER_BYTES 240

typedef struct segy_trace {
  segy_trace_header header;
  int32_t* data; /* the samples as 32-bit integers */
} segy_trace;

/* Reads a SEG-Y trace: the header as stored and the samples as 32-bit
 * integers (16-bit ones widened; samples the file lacks are 0).  Returns a
 * calloc'ed block whose data array is calloc'ed too: the caller frees data
 * and then the block.  Returns NULL on any failure; get_one_segy_report
 * tells why. */
TREMORA_API segy_trace* read_segy(const char* path);
/* As get_one_sac and get_one_sac_report, for a SEG-Y file: 0 or a status
 * code, two calloc'ed arrays for the caller to free on success, nothing
 * allocated on failure.  The samples are the file's counts times the
 * amplitude factor (amp_scale over amp_gain, a 0 in either standing for
 * "not set"), rounded to single precision; rec->scale holds the factor. */
TREMORA_API int get_one_segy(const char* path, seis_record* rec);
TREMORA_API int get_one_segy_report(const char* path, seis_record* rec,
                                    seis_read_report* report);

/* ---- Seismic Unix ------------------------------------------------------ */

/* A Seismic Unix trace: the 240-byte SEG-Y trace header, without a reel
 * header, in the byte order of the machine that wrote it, then ns IEEE
 * single-precision samples.  The file is taken as one when, in one byte
 * order and not in the other, the 16-bit field at byte 204 is 0 or 5, the
 * 32-bit field at byte 228 is 0 or ns, the file holds exactly
 * 240 + 4 * ns bytes (ns unsigned 16 bits at byte 114), the interval
 * (unsigned 16 bits at byte 116, microseconds) is 2 or more and the time
 * fields at bytes 156-165 lie in range (year 0-9999, day 0-366, hour 0-23,
 * minute 0-59, second 0-60); anything else is TREMORA_ERR_NOT_SU.
 * report->byte_swapped tells a file of the other byte order.
 * As get_one_segy otherwise: two calloc'ed arrays of the samples as stored
 * (scale 1), the start from the time fields to the second, with a year of
 * 1-99 (or 0 with any other time field set) read as 1970-2069; a header
 * whose time fields are all 0 gives year 0 and day 0, that is no time.
 * The station and component names are empty: the header has none. */
TREMORA_API int get_one_su(const char* path, seis_record* rec);
TREMORA_API int get_one_su_report(const char* path, seis_record* rec,
                                  seis_read_report* report);

/* ---- filters ----------------------------------------------------------- */

/* Sections the store holds: band-pass and band-reject designs of order 20. */
#define TREMORA_SOS_CAPACITY 40
#define TREMORA_MAX_ORDER 20

/* Designs a filter into the process-wide section store, replacing what it
 * held.  Returns 0, or the TREMORA_ERR_* code of the refused parameter; a
 * refused design leaves an empty store.  Nothing passes to the caller to
 * free. */
TREMORA_API int design(int order, const char* band_type, const char* prototype,
                       float cheb_atten, float cheb_transition, float low_corner,
                       float high_corner, float interval);
/* Runs the stored cascade over count samples of series in place; zero_phase
 * nonzero adds the backward pass.  Returns nothing, and nothing passes to
 * the caller to free; an empty store, a count of 0 or less, or a NULL series
 * leaves series as it was. */
TREMORA_API void apply(float* series, int count, int zero_phase);
/* Copies up to capacity sections of the store (b0 b1 b2 into num, a0 a1 a2
 * into den, three floats each, into the caller's arrays of 3 * capacity
 * floats; either may be NULL) and returns the number of sections in the
 * store, which may exceed capacity. */
TREMORA_API int get_sections(float* num, float* den, int capacity);
/* Loads count sections in the layout of get_sections into the store,
 * copying them.  Returns 0; TREMORA_ERR_SECTION_COUNT when count is
 * negative or over TREMORA_SOS_CAPACITY, TREMORA_ERR_ARGUMENT when num or
 * den is NULL with a count above 0; the store is unchanged then. */
TREMORA_API int set_sections(const float* num, const float* den, int count);

/* ---- filters the caller owns -------------------------------------------- */

/* A designed cascade, owned by the caller. */
typedef struct tremora_sos {
  int count; /* sections in use */
  /* section k (0-based): b0 b1 b2 / a0 a1 a2 at 3k..3k+2 */
  float num[3 * TREMORA_SOS_CAPACITY], den[3 * TREMORA_SOS_CAPACITY];
} tremora_sos;

/* The same cascade designed and run in double precision. */
typedef struct tremora_sos_double {
  int count;
  double num[3 * TREMORA_SOS_CAPACITY], den[3 * TREMORA_SOS_CAPACITY];
} tremora_sos_double;

/* None of the routines below reads or writes a global filter: any number of
 * threads may design and filter at once, each with its own cascade (a
 * cascade that no one writes may be shared by any number of filterings). */

/* Designs a filter into *out, in single precision with the bits of design().
 * Returns 0, or the TREMORA_ERR_* code of the refused parameter;
 * TREMORA_ERR_UNSTABLE when a rounded section has a pole on or outside the
 * unit circle, TREMORA_ERR_INACCURATE when the rounded sections' gain
 * departs from the same design in double precision by more than 0.1 dB
 * anywhere from 0 Hz to the Nyquist frequency (low corners: the double
 * design below handles them).  Unlike design(), a Chebyshev transition of 0
 * is refused (TREMORA_ERR_CHEB_TRANSITION): its pass band would lie at the
 * stop band's level.  Every entry past out->count is 0; a refused design
 * leaves out all zeros. */
TREMORA_API int tremora_design_sos(int order, const char* band_type, const char* prototype,
                                   float cheb_atten, float cheb_transition, float low_corner,
                                   float high_corner, float interval, tremora_sos* out);
/* The same design stages in double precision (Bessel poles computed for
 * every order); the same codes and refusals but TREMORA_ERR_INACCURATE, and
 * the same zeros past out->count. */
TREMORA_API int tremora_design_sos_double(int order, const char* band_type, const char* prototype,
                                          double cheb_atten, double cheb_transition,
                                          double low_corner, double high_corner, double interval,
                                          tremora_sos_double* out);
/* Runs the cascade over count samples in place (forward; zero_phase nonzero
 * adds the backward pass), with the bits of apply(). */
TREMORA_API void tremora_apply_sos(const tremora_sos* sos, float* series, int count,
                                   int zero_phase);
/* The same in double precision on a double series. */
TREMORA_API void tremora_apply_sos_double(const tremora_sos_double* sos, double* series,
                                          int count, int zero_phase);
/* The forms above with an interrupt check, called between pieces of work
 * (about every 10^6 samples times sections).  Return 0, or
 * TREMORA_ERR_INTERRUPTED when the check asked to stop: the series then
 * holds partly filtered samples. */
TREMORA_API int tremora_apply_sos_checked(const tremora_sos* sos, float* series, int count,
                                          int zero_phase, tremora_interrupt_check check,
                                          void* context);
TREMORA_API int tremora_apply_sos_double_checked(const tremora_sos_double* sos, double* series,
                                                 int count, int zero_phase,
                                                 tremora_interrupt_check check, void* context);
/* Filters n_series series with one cascade, each series[i] of counts[i]
 * samples, each with the bits tremora_apply_sos gives it alone, spread over
 * `threads` threads (0: the setting of tremora_set_threads).  Returns 0, or
 * TREMORA_ERR_ARGUMENT (null pointers, negative counts or threads) without
 * touching any series. */
TREMORA_API int tremora_apply_sos_many(const tremora_sos* sos, float* const* series,
                                       const int* counts, int n_series, int zero_phase,
                                       int threads);
/* The same in double precision: each series gets the bits that
 * tremora_apply_sos_double gives it alone. */
TREMORA_API int tremora_apply_sos_double_many(const tremora_sos_double* sos, double* const* series,
                                              const int* counts, int n_series, int zero_phase,
                                              int threads);
/* The forms above with an interrupt check: the series go to the threads in
 * batches of some 0.1 to 0.3 s of work, the check called between batches (a
 * batch of one series runs the checked single-series cascade).  Return 0,
 * TREMORA_ERR_ARGUMENT as above, or TREMORA_ERR_INTERRUPTED when the check
 * asked to stop: the series of the batches not run are then untouched, a
 * series being filtered partly filtered. */
TREMORA_API int tremora_apply_sos_many_checked(const tremora_sos* sos, float* const* series,
                                               const int* counts, int n_series, int zero_phase,
                                               int threads, tremora_interrupt_check check,
                                               void* context);
TREMORA_API int tremora_apply_sos_double_many_checked(const tremora_sos_double* sos,
                                                      double* const* series, const int* counts,
                                                      int n_series, int zero_phase, int threads,
                                                      tremora_interrupt_check check,
                                                      void* context);
/* The thread count that tremora_apply_sos_many uses when asked for 0: 1
 * until set.  The setter returns 0, or TREMORA_ERR_ARGUMENT for a count
 * below 1 (the setting is then unchanged). */
TREMORA_API int tremora_set_threads(int threads);
TREMORA_API int tremora_get_threads(void);

/* ---- calendar and strings ---------------------------------------------- */

/* Writes to *jd the day number (Julian day, counted at noon) of a date of
 * the Gregorian calendar, proleptic before 1582; 1 January 2000 is 2451545.
 * Returns nothing; a NULL jd is ignored.  Nothing is range-checked: days
 * past a month's end count on into the next month, months outside 1..12 give
 * no meaningful number, and day numbers beyond the int32 range (some 5.8
 * million years) wrap. */
TREMORA_API void tojul(int32_t year, int32_t month, int32_t day, int32_t* jd);
/* Index of the first blank (space) in s; the length of s when it has none,
 * 0 for NULL. */
TREMORA_API int32_t gblank(const char* s);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TREMORA_H */
