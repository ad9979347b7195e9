// Registration of the R entry points.  The .C table carries argument types
// so that R checks what it passes (as.single() vectors as float*).
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "host/host.h"
#include "readers/mseed_reader.h"
#include "tremora_r.h"

// Through void (*)(void), the one function type that converts to any other.
#define FN(f) reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&f))

static R_NativePrimitiveArgType getseis_t[] = {STRSXP, INTSXP, REALSXP, INTSXP,
                                               REALSXP, INTSXP, REALSXP};
static R_NativePrimitiveArgType setseis_t[] = {STRSXP, INTSXP, INTSXP, REALSXP,
                                               INTSXP, REALSXP, STRSXP, STRSXP};
static R_NativePrimitiveArgType jfilt_t[] = {SINGLESXP, INTSXP,  INTSXP,  INTSXP,
                                             STRSXP,    STRSXP,  REALSXP, REALSXP,
                                             REALSXP,   REALSXP, REALSXP, SINGLESXP};
static R_NativePrimitiveArgType jchar_t[] = {STRSXP, STRSXP};

static const R_CMethodDef c_methods[] = {
    {"CALL_GETSEIS", FN(CALL_GETSEIS), 7, getseis_t},
    {"CALL_SETSEIS", FN(CALL_SETSEIS), 8, setseis_t},
    {"jfilt", FN(jfilt), 12, jfilt_t},
    {"jchar", FN(jchar), 2, jchar_t},
    {NULL, NULL, 0, NULL}};

static const R_CallMethodDef call_methods[] = {
    {"tremora_read_trace", FN(tremora_read_trace), 2},
    {"tremora_read_seis", FN(tremora_read_seis), 9},
    {"tremora_file_head", FN(tremora_file_head), 3},
    {"tremora_identify", FN(tremora_identify), 5},
    {"tremora_id_matches", FN(tremora_id_matches), 2},
    {"tremora_segy_read", FN(tremora_segy_read), 7},
    {"tremora_segy_fields", FN(tremora_segy_fields), 0},
    {"tremora_mseed3_read", FN(tremora_mseed3_read), 4},
    {"tremora_mseed3_write", FN(tremora_mseed3_write), 4},
    {"tremora_sac_header_bytes", FN(tremora_sac_header_bytes), 3},
    {"tremora_sac_reference", FN(tremora_sac_reference), 1},
    {"tremora_sections", FN(tremora_sections), 9},
    {"tremora_check_design", FN(tremora_check_design), 10},
    {"tremora_filter", FN(tremora_filter), 14},
    {"tremora_sos_apply", FN(tremora_sos_apply), 5},
    {"tremora_unstable_rows", FN(tremora_unstable_rows), 2},
    {"tremora_julian_day", FN(tremora_julian_day), 3},
    {"tremora_days_to_year", FN(tremora_days_to_year), 1},
    {"tremora_year_and_day", FN(tremora_year_and_day), 1},
    {"tremora_mseed_read", FN(tremora_mseed_read), 6},
    {"tremora_mseed_write", FN(tremora_mseed_write), 6},
    {"tremora_resample", FN(tremora_resample), 5},
    {"tremora_interpolate", FN(tremora_interpolate), 7},
    {"tremora_rotation_matrix", FN(tremora_rotation_matrix), 3},
    {"tremora_zne_matrix", FN(tremora_zne_matrix), 2},
    {"tremora_rotate", FN(tremora_rotate), 3},
    {"tremora_series_step", FN(tremora_series_step), 5},
    {"tremora_sta_lta", FN(tremora_sta_lta), 4},
    {"tremora_sta_lta_list", FN(tremora_sta_lta_list), 5},
    {"tremora_trigger_onset", FN(tremora_trigger_onset), 5},
    {"tremora_sta_lta_triggers", FN(tremora_sta_lta_triggers), 9},
    {"tremora_xcorr", FN(tremora_xcorr), 4},
    {"tremora_match", FN(tremora_match), 2},
    {"tremora_process_step", FN(tremora_process_step), 5},
    {"tremora_window_bounds", FN(tremora_window_bounds), 4},
    {"tremora_cascade_path", FN(tremora_cascade_path), 1},
    {"tremora_mseed_sample_check", FN(tremora_mseed_sample_check), 2},
    {"tremora_mseed_samples", FN(tremora_mseed_samples), 3},
    {"tremora_decimate", FN(tremora_decimate), 6},
    {"tremora_welch", FN(tremora_welch), 9},
    {"tremora_spectrogram", FN(tremora_spectrogram), 9},
    {"tremora_band_densities", FN(tremora_band_densities), 13},
    {"tremora_keep_file_attributes", FN(tremora_keep_file_attributes), 2},
    {"tremora_response", FN(tremora_response), 5},
    {"tremora_remove_response", FN(tremora_remove_response), 12},
    {"tremora_mseed_scan", FN(tremora_mseed_scan), 2},
    {"tremora_mseed_window_bytes", FN(tremora_mseed_window_bytes), 3},
    {"tremora_mseed_read_ranges", FN(tremora_mseed_read_ranges), 6},
    {NULL, NULL, 0}};

extern "C" TREMORA_API void R_init_tremora(DllInfo* dll) {
  R_registerRoutines(dll, c_methods, call_methods, NULL, NULL);
  // R finds only the routines above: .C("design", ...) and the like would
  // pass R vectors where the routine expects C pointers and structures.
  // The plain names stay exported for C and Python callers, who look them
  // up in the shared library themselves.
  R_useDynamicSymbols(dll, FALSE);
  // libmseed's printers go to our collector, never to the console.
  tremora::mseed_install_log();
}
