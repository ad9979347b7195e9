#!/usr/bin/python3
"""Times the cascade against its peers, side by side, on the same data and sections.

Contenders, all in this one process and interleaved round by round:
  apply            our cascade (build/bench/libtremora_timing.so), on the widest
                   instruction set the processor has, and once more limited to SSE2
  straightforward  one section over the whole series, then the next: the plain form,
                   compiled with the same flags (bench/straightforward.h)
  sosfilt          scipy.signal.sosfilt on float64 and on float32 input
  sosfiltfilt      scipy.signal.sosfiltfilt(padtype=None), float64, for zero phase

Our two forms are timed by a loop in C++ (bench/bench_timing.cpp) that the script calls
through ctypes, so that neither the Python call nor the copying of the input counts; scipy
is timed around its Python call, which includes its argument checks and the allocation of
its output (a few microseconds: it matters only at 10^4 samples). Each figure is the median
over the rounds; within a round the short series are run several times and the fastest run
counts. The sections are Butterworth band-pass designs of scipy.signal.butter, rounded to
float32, the precision of the section store; scipy gets the same rounded coefficients.

Run by `make bench` after the build:
    /usr/bin/python3 tools/bench_compare.py [--build DIR] [--rounds N] [--max-samples N]
"""

import argparse
import ctypes
import os
import platform
import subprocess
import sys
import time

import numpy as np
import scipy
import scipy.signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_readers  # noqa: E402

SECTIONS = (1, 2, 8, 16)
LENGTHS = (10**4, 10**5, 10**6, 10**7)
PATH_NAMES = {0: "plain", 1: "sse2", 2: "avx"}


def machine():
    """CPU model and core count as lscpu reports them."""
    model, cpus = platform.processor() or "unknown", os.cpu_count()
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            key, _, value = line.partition(":")
            if key.strip() == "Model name":
                model = value.strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    return model, cpus


def load_timing(build):
    path = os.path.join(build, "bench", "libtremora_timing.so")
    if not os.path.exists(path):
        sys.exit(f"bench_compare: {path} is missing; build first (make build)")
    lib = ctypes.CDLL(path)
    f32p = np.ctypeslib.ndpointer(np.float32, flags="C_CONTIGUOUS")
    lib.timing_set_sections.argtypes = [f32p, f32p, ctypes.c_int]
    lib.timing_set_sections.restype = ctypes.c_int
    lib.timing_select_path.argtypes = [ctypes.c_int]
    lib.timing_select_path.restype = ctypes.c_int
    lib.timing_run.argtypes = [ctypes.c_int, f32p, f32p, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    lib.timing_run.restype = ctypes.c_double
    return lib


def butterworth_sections(n):
    """n float32 sections of a band-pass Butterworth design, 0.5 to 5 Hz at 100 Hz."""
    sos = scipy.signal.butter(n, [0.01, 0.1], btype="bandpass", output="sos").astype(np.float32)
    a1, a2 = sos[:, 4].astype(np.float64), sos[:, 5].astype(np.float64)
    if not np.all((np.abs(a2) < 1) & (np.abs(a1) < 1 + a2)):
        sys.exit(f"bench_compare: the float32 design of {n} sections is not stable")
    return sos


def fastest(fn, calls):
    best = None
    for _ in range(calls):
        t0 = time.perf_counter()
        fn()
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best * 1e9


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="the CMake build directory")
    ap.add_argument("--rounds", type=int, default=5, help="rounds; figures are their medians")
    ap.add_argument("--max-samples", type=int, default=max(LENGTHS))
    args = ap.parse_args()

    lib = load_timing(args.build)
    widest = lib.timing_select_path(2)
    lengths = [n for n in LENGTHS if n <= args.max_samples]
    rng = np.random.default_rng(20240611)
    x32 = (rng.standard_normal(max(lengths)) * 1000).astype(np.float32)
    x64 = x32.astype(np.float64)
    outputs = {name: np.empty_like(x32) for name in ("apply", "apply sse2", "straightforward")}
    designs = {n: butterworth_sections(n) for n in SECTIONS}

    # Contenders per mode: name -> function(sections, count) -> ns.
    def ours(path, out):
        def run(n, count, zero_phase):
            lib.timing_select_path(path)
            ns = lib.timing_run(0, x32[:count], out, count, zero_phase, max(1, 2 * 10**6 // (count * n)))
            lib.timing_select_path(widest)
            return ns
        return run

    def straightforward(n, count, zero_phase):
        out = outputs["straightforward"]
        return lib.timing_run(1, x32[:count], out, count, zero_phase, max(1, 10**6 // (count * n)))

    def sosfilt(dtype):
        def run(n, count, zero_phase):
            sos, x = (designs[n].astype(dtype), (x64 if dtype == np.float64 else x32)[:count])
            return fastest(lambda: scipy.signal.sosfilt(sos, x), max(1, 10**6 // (count * n)))
        return run

    def sosfiltfilt(n, count, zero_phase):
        sos, x = designs[n].astype(np.float64), x64[:count]
        return fastest(lambda: scipy.signal.sosfiltfilt(sos, x, padtype=None), max(1, 10**6 // (count * n)))

    apply_widest, apply_sse2 = ours(widest, outputs["apply"]), ours(1, outputs["apply sse2"])
    forward = [("apply", apply_widest), ("apply sse2", apply_sse2), ("straightforward", straightforward),
               ("sosfilt f64", sosfilt(np.float64)), ("sosfilt f32", sosfilt(np.float32))]
    backward = [("apply", apply_widest), ("apply sse2", apply_sse2), ("straightforward", straightforward),
                ("sosfiltfilt f64", sosfiltfilt)]
    cases = [(zp, count, n) for zp in (0, 1) for count in lengths for n in SECTIONS]
    times = {case: {} for case in cases}
    identical = {case: True for case in cases}

    for _ in range(args.rounds):
        for case in cases:
            zp, count, n = case
            sos = designs[n]
            num = np.ascontiguousarray(sos[:, :3])
            den = np.ascontiguousarray(sos[:, 3:])
            if lib.timing_set_sections(num.ravel(), den.ravel(), n) != 0:
                sys.exit("bench_compare: the sections were refused")
            for name, fn in forward if zp == 0 else backward:
                times[case].setdefault(name, []).append(fn(n, count, zp))
            plain = outputs["straightforward"][:count].view(np.uint32)
            for name in ("apply", "apply sse2"):
                identical[case] &= bool(np.array_equal(outputs[name][:count].view(np.uint32), plain))

    model, cpus = machine()
    print(f"Machine: {model}, {cpus} cores; single-threaded")
    print(f"apply path: {PATH_NAMES.get(widest, widest)} (the widest this processor has); "
          f"Python {platform.python_version()}, numpy {np.__version__}, scipy {scipy.__version__}"
          f" (OPENBLAS_CORETYPE={os.environ.get('OPENBLAS_CORETYPE', 'unset')}; sosfilt uses no BLAS)")
    print(f"Medians of {args.rounds} rounds; ns per sample and section (and pass); "
          "x: how many times faster apply is")
    for zp, title, names in ((0, "Forward", [n for n, _ in forward]),
                             (1, "Zero phase (forward and backward)", [n for n, _ in backward])):
        print()
        print(title)
        peers = [n for n in names if n != "apply"]
        header = f"{'sections':>8} {'samples':>9} " + " ".join(f"{n:>15}" for n in names) + "  " + \
            " ".join(f"{'x ' + n:>17}" for n in peers) + "  same bits"
        print(header)
        for count in lengths:
            for n in SECTIONS:
                case = (zp, count, n)
                work_units = count * n * (2 if zp else 1)
                med = {k: float(np.median(v)) for k, v in times[case].items()}
                cells = " ".join(f"{med[k] / work_units:15.3f}" for k in names)
                ratios = " ".join(f"{med[k] / med['apply']:17.2f}" for k in peers)
                print(f"{n:>8} {count:>9} {cells}  {ratios}  {'yes' if identical[case] else 'NO'}")

    # ---- Reader rows: get_one_sac and get_one_segy against a plain read of the file plus
    # two copies, and reading into R through the entry points against readBin.
    print()
    print("Reading, files of 2*10^7 samples, warm page cache (medians):")
    print(bench_readers.format_rows(bench_readers.reader_rows(build=args.build,
                                                              runs=args.rounds)))
    print()

    if not all(identical.values()):
        sys.exit("bench_compare: apply and the straightforward form differ")


if __name__ == "__main__":
    main()
