#!/usr/bin/python3
"""Writes the example seismograms bundled in inst/extdata.

A synthetic local earthquake recorded at station TRM01 of network XX on
three components, HHZ, HHN and HHE: 60 s at 100 Hz, a P wavelet at 12.0 s
and a larger S wavelet at 19.5 s, each with an exponentially decaying coda,
on top of microseismic noise.  P is strongest on the vertical, S on the
horizontals.  The vertical is written three times:

  local_event.sac          binary SAC, little-endian
  local_event_int32.segy   single-trace SEG-Y (PASSCAL fields), 32-bit counts
  local_event_int16.segy   the same with 16-bit samples; amplitude scale 16
                           and gain 2 restore the counts (factor 8)

and the horizontals as SAC, with their orientation in CMPAZ and CMPINC:

  local_event_HHN.sac      north (azimuth 0, incidence 90)
  local_event_HHE.sac      east (azimuth 90, incidence 90)

The noise comes from a small integer generator of our own, not from a
library whose streams may change between versions, and the samples are
whole digitizer counts: a last-bit difference in exp or sin would have to
straddle a half count to change a byte.  Running the script again
reproduces the committed files exactly.

Usage: /usr/bin/python3 tools/make_extdata.py [output directory]
"""

import math
import os
import struct
import sys

SAMPLING_INTERVAL = 0.01  # seconds
DURATION = 60.0           # seconds
NPTS = int(round(DURATION / SAMPLING_INTERVAL))
START = dict(year=2026, jday=307, hour=14, minute=22, second=5, msec=250)  # 2026-11-03
STATION, COMPONENT, NETWORK = "TRM01", "HHZ", "XX"
P_ARRIVAL, S_ARRIVAL = 12.0, 19.5  # seconds after the first sample
SEED = 20261103
INT16_SCALE, INT16_GAIN = 16.0, 2  # counts = 16-bit value * 16 / 2


class SplitMix64:
    """Deterministic 64-bit generator; uniform values are exact multiples of 2^-53."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next_u64(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def uniform(self):
        return (self.next_u64() >> 11) / 9007199254740992.0

    def gaussian(self):
        # Sum of twelve uniforms: near-normal, with unit variance, and
        # computed by additions only.
        return sum(self.uniform() for _ in range(12)) - 6.0


def onset(t, rise):
    """Smooth start of a wavelet at t = 0."""
    return 0.0 if t < 0.0 else 1.0 - math.exp(-t / rise)


# What differs between the components: the generator's seed, the amplitudes
# of the microseism and the wavelets, and the phases of the sines.
VERTICAL = dict(seed=SEED, micro=(300.0, 120.0), micro_phase=(0.7, 2.1), p=18000.0,
                p_coda=3000.0, s=110000.0, s_coda=25000.0, s_phase=0.3)
COMPONENTS = {
    "HHZ": dict(VERTICAL, azimuth=0.0, incidence=0.0),
    "HHN": dict(seed=SEED + 1, micro=(420.0, 150.0), micro_phase=(2.4, 0.2), p=5200.0,
                p_coda=1800.0, s=160000.0, s_coda=34000.0, s_phase=1.9,
                azimuth=0.0, incidence=90.0),
    "HHE": dict(seed=SEED + 2, micro=(380.0, 170.0), micro_phase=(4.0, 1.1), p=-3900.0,
                p_coda=1500.0, s=-135000.0, s_coda=30000.0, s_phase=0.9,
                azimuth=90.0, incidence=90.0),
}


def synthetic_counts(c=VERTICAL):
    rng = SplitMix64(c["seed"])
    white = [rng.gaussian() for _ in range(NPTS + 2)]
    # A three-point average colours the scattered coda a little.
    coloured = [(white[i] + 2.0 * white[i + 1] + white[i + 2]) / 2.449489742783178
                for i in range(NPTS)]
    counts = []
    for i in range(NPTS):
        t = i * SAMPLING_INTERVAL
        tp, ts = t - P_ARRIVAL, t - S_ARRIVAL
        microseism = (c["micro"][0] * math.sin(2.0 * math.pi * 0.18 * t + c["micro_phase"][0]) +
                      c["micro"][1] * math.sin(2.0 * math.pi * 0.31 * t + c["micro_phase"][1]))
        noise = 60.0 * white[i + 1]
        p_wave = p_coda = s_wave = s_coda = 0.0
        if tp >= 0.0:
            p_wave = c["p"] * onset(tp, 0.05) * math.exp(-tp / 0.6) * math.sin(2.0 * math.pi * 7.0 * tp)
            p_coda = c["p_coda"] * onset(tp, 0.3) * math.exp(-tp / 4.0) * coloured[i]
        if ts >= 0.0:
            s_wave = c["s"] * onset(ts, 0.08) * math.exp(-ts / 1.2) * math.sin(2.0 * math.pi * 3.5 * ts + c["s_phase"])
            s_coda = c["s_coda"] * onset(ts, 0.5) * math.exp(-ts / 9.0) * coloured[i]
        counts.append(int(round(microseism + noise + p_wave + p_coda + s_wave + s_coda)))
    return counts


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def text_field(s, width):
    return s.encode("ascii").ljust(width, b" ")[:width]


def sac_bytes(counts, component="HHZ"):
    undefined_f, undefined_i = -12345.0, -12345
    fhdr = [undefined_f] * 70
    nhdr = [undefined_i] * 40
    delta = f32(SAMPLING_INTERVAL)
    fhdr[0] = delta                          # DELTA
    fhdr[1] = float(min(counts))             # DEPMIN
    fhdr[2] = float(max(counts))             # DEPMAX
    fhdr[3] = 1.0                            # SCALE
    fhdr[5] = 0.0                            # B
    fhdr[6] = f32((NPTS - 1) * delta)        # E
    fhdr[8] = P_ARRIVAL                      # A: P pick
    fhdr[10] = S_ARRIVAL                     # T0: S pick
    fhdr[56] = f32(sum(counts) / NPTS)       # DEPMEN
    fhdr[57] = COMPONENTS[component]["azimuth"]    # CMPAZ
    fhdr[58] = COMPONENTS[component]["incidence"]  # CMPINC: 0 vertical, 90 horizontal
    nhdr[0:6] = [START["year"], START["jday"], START["hour"], START["minute"],
                 START["second"], START["msec"]]
    nhdr[6] = 6                              # NVHDR
    nhdr[9] = NPTS                           # NPTS
    nhdr[15] = 1                             # IFTYPE: time series
    nhdr[16] = 5                             # IDEP: unknown
    nhdr[17] = 9                             # IZTYPE: reference time is B
    nhdr[35:39] = [1, 1, 1, 1]               # LEVEN, LPSPOL, LOVROK, LCALDA
    khdr = bytearray(b"-12345  " * 24)
    khdr[0:8] = text_field(STATION, 8)       # KSTNM
    khdr[8:24] = text_field("synthetic local", 16)  # KEVNM
    khdr[40:48] = text_field("P", 8)         # KA
    khdr[48:56] = text_field("S", 8)         # KT0
    khdr[160:168] = text_field(component, 8) # KCMPNM
    khdr[168:176] = text_field(NETWORK, 8)   # KNETWK
    header = struct.pack("<70f", *fhdr) + struct.pack("<40i", *nhdr) + bytes(khdr)
    assert len(header) == 632
    return header + struct.pack("<%df" % NPTS, *[float(c) for c in counts])


def segy_bytes(samples, sample_format, amp_scale, amp_gain):
    h = bytearray(240)
    dt_us = int(round(SAMPLING_INTERVAL * 1e6))
    struct.pack_into("<iiii", h, 0, 1, 1, 1, 1)        # trace numbers: line, reel, record, channel
    struct.pack_into("<h", h, 28, 1)                    # trace identification: seismic data
    struct.pack_into("<hh", h, 114, NPTS, dt_us)        # samples, interval (us)
    struct.pack_into("<hh", h, 118, 1, amp_gain)        # gain type: fixed; gain constant
    struct.pack_into("<hhhhhh", h, 156, START["year"], START["jday"], START["hour"],
                     START["minute"], START["second"], 2)  # time basis: UTC
    h[180:186] = text_field(STATION, 6)
    h[194:198] = text_field(COMPONENT, 4)
    struct.pack_into("<i", h, 200, dt_us)
    struct.pack_into("<hh", h, 204, sample_format, START["msec"])
    struct.pack_into("<f", h, 220, amp_scale)
    struct.pack_into("<i", h, 228, NPTS)
    code = "h" if sample_format == 0 else "i"
    return bytes(h) + struct.pack("<%d%s" % (NPTS, code), *samples)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "inst", "extdata")
    os.makedirs(out, exist_ok=True)
    counts = synthetic_counts()
    factor = INT16_SCALE / INT16_GAIN
    counts16 = [int(round(c / factor)) for c in counts]
    assert max(abs(c) for c in counts16) < 32768
    files = {
        "local_event.sac": sac_bytes(counts),
        "local_event_int32.segy": segy_bytes(counts, 1, 1.0, 1),
        "local_event_int16.segy": segy_bytes(counts16, 0, INT16_SCALE, INT16_GAIN),
    }
    for component in ("HHN", "HHE"):
        files["local_event_%s.sac" % component] = sac_bytes(
            synthetic_counts(COMPONENTS[component]), component)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
