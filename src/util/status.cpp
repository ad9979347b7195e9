#include "tremora.h"

extern "C" const char* tremora_status_text(int status) {
  switch (status) {
    case TREMORA_OK: return "success";
    case TREMORA_ERR_OPEN: return "cannot open the file";
    case TREMORA_ERR_SHORT_HEADER: return "the file is shorter than its header";
    case TREMORA_ERR_COUNT: return "the header's sample count is unusable";
    case TREMORA_ERR_SAMPLE_FORMAT: return "unknown SEG-Y sample format (0: 16-bit, 1: 32-bit integers)";
    case TREMORA_ERR_NOMEM: return "not enough memory for the samples";
    case TREMORA_ERR_READ: return "read error";
    case TREMORA_ERR_NO_READER: return "format code 3 selects no reader";
    case TREMORA_ERR_ARGUMENT: return "missing argument";
    case TREMORA_ERR_INTERRUPTED: return "interrupted";
    case TREMORA_ERR_NOT_REGULAR: return "not a regular file (a FIFO, socket or device)";
    case TREMORA_ERR_NOT_SU: return "not a Seismic Unix trace (a 240-byte header, then 4 bytes for each of its samples)";
    case TREMORA_ERR_NO_RECORD: return "no miniSEED record in the file";
    case TREMORA_ERR_ENCODING: return "the samples do not fit the encoding";
    case TREMORA_ERR_WRITE: return "write error";
    case TREMORA_ERR_PACK: return "libmseed could not pack the records";
    case TREMORA_ERR_NO_ROOM: return "the identifier and extra headers leave no room for samples";
    case TREMORA_ERR_PROTOTYPE: return "unknown prototype code";
    case TREMORA_ERR_BAND_TYPE: return "unknown band type code";
    case TREMORA_ERR_ORDER: return "filter order out of range";
    case TREMORA_ERR_INTERVAL: return "sampling interval not positive";
    case TREMORA_ERR_LOW_CORNER: return "low corner outside (0, Nyquist)";
    case TREMORA_ERR_HIGH_CORNER: return "high corner outside (0, Nyquist)";
    case TREMORA_ERR_CORNER_ORDER: return "low corner not below high corner";
    case TREMORA_ERR_CHEB_ATTEN: return "Chebyshev attenuation not above 1";
    case TREMORA_ERR_CHEB_TRANSITION: return "Chebyshev transition band not above 0";
    case TREMORA_ERR_SECTION_COUNT: return "section count outside the store's capacity";
    case TREMORA_ERR_NOT_FINITE: return "the parameters give non-finite filter coefficients";
    case TREMORA_ERR_INACCURATE: return "the single-precision filter departs from its exact design by more than 0.1 dB (raise the corner or design in double precision)";
    case TREMORA_ERR_UNSTABLE: return "a filter section has a pole on or outside the unit circle (raise the corner or design in double precision)";
    default: return "unknown status";
  }
}
