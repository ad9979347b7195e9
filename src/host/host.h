// Declarations shared by the R entry points (the .C ones are in tremora.h).
#ifndef TREMORA_HOST_HOST_H
#define TREMORA_HOST_HOST_H

#include <Rinternals.h>

#include "tremora.h"

extern "C" {
// .Call: read one file into a list (data, dt, n, start fields, names).
SEXP tremora_read_trace(SEXP file, SEXP format);
// .Call: the same list; a file that cannot be read is the R error naming
// it by `name`, the name the user gave.
SEXP tremora_read_seis(SEXP file, SEXP format, SEXP name, SEXP inner, SEXP starttime,
                       SEXP endtime, SEXP select, SEXP threads, SEXP record_by_record);
// .Call: kind ("file", "directory", "special", "error"), size and the
// first bytes of a file, without opening what is not a regular file, and
// why it cannot be read in the readers' words.
SEXP tremora_file_head(SEXP file, SEXP bytes, SEXP name);
SEXP tremora_id_matches(SEXP ids, SEXP patterns);
SEXP tremora_identify(SEXP head, SEXP size, SEXP format, SEXP inner, SEXP name);
// Whether the first bytes of a file of the given size are one Seismic Unix
// trace: list(ok, reason, swapped, several), several: a whole number of
// them, which no other format's reading may take.
// .Call: the 632 bytes of a SAC header from a named list of its fields
// (missing and NA as SAC's undefined values); swap: the other byte order.
SEXP tremora_sac_reference(SEXP nz);
SEXP tremora_sac_header_bytes(SEXP fields, SEXP swap, SEXP what);
// .Call (filter_call.cpp): design a filter as jfilt does, in "single" or
// "double" precision; its sections as a matrix b0..a2.
SEXP tremora_sections(SEXP order, SEXP band_type, SEXP prototype, SEXP cheb_atten,
                      SEXP cheb_transition, SEXP low_corner, SEXP high_corner,
                      SEXP interval, SEXP precision);
// .Call: design once and filter a double vector, or each vector of a list,
// with jfilt's bits in single precision; a new vector (or list) back.
SEXP tremora_filter(SEXP series, SEXP order, SEXP band_type, SEXP prototype,
                    SEXP cheb_atten, SEXP cheb_transition, SEXP low_corner,
                    SEXP high_corner, SEXP interval, SEXP zero_phase, SEXP demean,
                    SEXP precision, SEXP threads, SEXP labels);
// .Call: NULL when the designer accepts the filter, else the R error that
// names the argument refused, with `where` (the traces meant) appended.
SEXP tremora_check_design(SEXP order, SEXP band_type, SEXP prototype, SEXP cheb_atten,
                          SEXP cheb_transition, SEXP low_corner, SEXP high_corner,
                          SEXP interval, SEXP precision, SEXP where);
// .Call: run a matrix of sections (b0..a2 per row) over a series.
SEXP tremora_sos_apply(SEXP series, SEXP sos, SEXP zero_phase, SEXP precision, SEXP threads);
// .Call: the rows of a matrix of sections that are not stable.
SEXP tremora_unstable_rows(SEXP sos, SEXP precision);
// .Call: day numbers of integer vectors of one length (NA gives NA).
SEXP tremora_julian_day(SEXP year, SEXP month, SEXP day);
SEXP tremora_days_to_year(SEXP year);
SEXP tremora_year_and_day(SEXP days);
// .Call: a miniSEED file's segments, cut to a window and patterns, and the
// warnings to raise for it.
SEXP tremora_mseed_read(SEXP file, SEXP starttime, SEXP endtime, SEXP select, SEXP threads,
                        SEXP record_by_record);
// .Call: whether the first bytes of a file of the given size are a
// standard SEG-Y file that is read (list(ok, reel, reason, ...)).
// .Call: the reel headers and the traces (all, or by 1-based number) of a
// standard SEG-Y file, or list(reason) when it cannot be read.
SEXP tremora_segy_read(SEXP file, SEXP head, SEXP size, SEXP which, SEXP name, SEXP starttime,
                       SEXP endtime);
// .Call: the trace header's fields by segyio's names, with byte and size.
SEXP tremora_segy_fields();
// .Call: whether the bytes start a miniSEED 3 record.
// .Call: a file that starts with a miniSEED 3 record as a list of traces
// and the warnings to raise for it; records wholly outside the window
// (NULL or seconds since 1970) are not read.
SEXP tremora_mseed3_read(SEXP file, SEXP name, SEXP starttime, SEXP endtime);
// .Call: traces written as miniSEED 3 records into one file.
SEXP tremora_mseed3_write(SEXP file, SEXP traces, SEXP encoding, SEXP reclen);
// .Call: traces written as miniSEED records into one file.
SEXP tremora_mseed_write(SEXP file, SEXP traces, SEXP encoding, SEXP reclen, SEXP big_endian,
                         SEXP threads);
// .Call (signal_call.cpp): the signal tools on double vectors; `what` names
// the trace in errors.
SEXP tremora_resample(SEXP x, SEXP up, SEXP down, SEXP hann, SEXP what);
SEXP tremora_interpolate(SEXP x, SEXP first, SEXP step, SEXP count, SEXP method, SEXP a,
                         SEXP what);
SEXP tremora_rotation_matrix(SEXP method, SEXP back_azimuth, SEXP inclination);
SEXP tremora_zne_matrix(SEXP azimuth, SEXP dip);
SEXP tremora_rotate(SEXP matrix, SEXP components, SEXP what);
SEXP tremora_series_step(SEXP x, SEXP step, SEXP dt, SEXP parameter, SEXP what);
// .Call (events_call.cpp): STA/LTA of a series; trigger on/off indices of a
// characteristic function; STA/LTA triggers of a list of series on
// threads; cross-correlation; template matching.
SEXP tremora_sta_lta(SEXP x, SEXP nsta, SEXP nlta, SEXP method);
SEXP tremora_sta_lta_list(SEXP series, SEXP nsta, SEXP nlta, SEXP method, SEXP threads);
SEXP tremora_trigger_onset(SEXP cft, SEXP on, SEXP off, SEXP max_samples, SEXP drop);
SEXP tremora_sta_lta_triggers(SEXP series, SEXP nsta, SEXP nlta, SEXP max_samples, SEXP method,
                              SEXP on, SEXP off, SEXP drop, SEXP threads);
SEXP tremora_xcorr(SEXP a, SEXP b, SEXP max_lag, SEXP normalize);
SEXP tremora_match(SEXP x, SEXP tmpl);
// .Call (decimate_call.cpp): one trace's samples decimated after the
// anti-alias cascade; NULL when R's own mean is needed.
SEXP tremora_decimate(SEXP x, SEXP sos, SEXP factor, SEXP gain, SEXP id, SEXP threads);

// .Call (mseed_check_call.cpp): whether a miniSEED encoding keeps every
// sample; c(reason, single).
SEXP tremora_mseed_sample_check(SEXP d, SEXP encoding);
// The same check on threads, with the samples as the packer takes them;
// list(c(reason, single), samples or NULL).
SEXP tremora_mseed_samples(SEXP d, SEXP encoding, SEXP threads);

// .Call (cascade_path_call.cpp): how the cascade picks its path by section
// count; returns the path of each count.
SEXP tremora_cascade_path(SEXP how);

// .Call (process_call.cpp): demean, linear detrend or taper of one trace's
// samples, after the checks every step makes.
SEXP tremora_process_step(SEXP x, SEXP step, SEXP params, SEXP id, SEXP threads);
SEXP tremora_window_bounds(SEXP start, SEXP dt, SEXP from, SEXP to);
// .Call (psd_call.cpp): Welch's one-sided density of a series.
SEXP tremora_welch(SEXP x, SEXP nperseg, SEXP nfft, SEXP step, SEXP window, SEXP detrend,
                   SEXP fs, SEXP threads, SEXP label);
// .Call: the density of every segment, a segments by bins matrix.
SEXP tremora_spectrogram(SEXP x, SEXP nperseg, SEXP nfft, SEXP step, SEXP window,
                         SEXP detrend, SEXP fs, SEXP threads, SEXP label);
// .Call: the band-averaged densities (dB) of noise segments, segments by bands.
SEXP tremora_band_densities(SEXP x, SEXP starts, SEXP span, SEXP nperseg, SEXP nfft, SEXP step,
                            SEXP window, SEXP detrend, SEXP fs, SEXP response_power,
                            SEXP band_low, SEXP band_high, SEXP threads);
// .Call: gives file `to` the mode of file `from` (and its owner, as root);
// "" or the reason it could not.
SEXP tremora_keep_file_attributes(SEXP from, SEXP to);
// .Call (response_call.cpp): a chain of response stages at frequencies,
// times scale * (2 pi i f)^power.
SEXP tremora_response(SEXP stages, SEXP frequency, SEXP power, SEXP scale, SEXP clamp);
// .Call: responses removed from a list of series, each with its stages.
SEXP tremora_remove_response(SEXP series, SEXP stages, SEXP dt, SEXP power, SEXP scale,
                             SEXP water_level, SEXP pre_filt, SEXP zero_mean, SEXP taper,
                             SEXP fraction, SEXP threads, SEXP simulate);
SEXP tremora_mseed_scan(SEXP paths, SEXP threads);
SEXP tremora_mseed_window_bytes(SEXP paths, SEXP starttime, SEXP endtime);
SEXP tremora_mseed_read_ranges(SEXP files, SEXP offsets, SEXP lengths, SEXP starttime,
                               SEXP endtime, SEXP select);
}


#endif
