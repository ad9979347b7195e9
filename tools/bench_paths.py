#!/usr/bin/python3
"""Times every single-series path of the cascade at every section count, for the path table.

For each count of sections from 2 to the capacity (40), a Butterworth band-pass design of
scipy.signal.butter rounded to float32 runs forward over 10^6 samples on SSE2, AVX and
AVX-512 (tremora_apply_sos forced onto each path the processor has) and on the path
tremora_apply_sos picks itself. Medians over the rounds of the fastest of three calls, in
ns per sample and section. The path table in src/filter/cascade.cpp (cascade_path_for)
comes from this sweep; a row marked "slower" is one where the picked path loses more than
3 % to another.

Run by `make bench` after the build:
    /usr/bin/python3 tools/bench_paths.py [--build DIR] [--rounds N]
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_compare  # noqa: E402

PATHS = ((1, "sse2"), (2, "avx"), (3, "avx512"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="the CMake build directory")
    ap.add_argument("--rounds", type=int, default=7, help="rounds; figures are their medians")
    args = ap.parse_args()
    lib = bench_compare.load_timing(args.build)
    model, cpus = bench_compare.machine()
    have = [(p, name) for p, name in PATHS if lib.timing_select_path(p) == p]
    lib.timing_select_path(4)
    count = 10**6
    x = (np.random.default_rng(7).standard_normal(count) * 1000).astype(np.float32)
    out = np.empty_like(x)
    designs = {n: bench_compare.butterworth_sections(n) for n in range(2, 41)}
    times = {}
    for _ in range(args.rounds):
        for n, sos in designs.items():
            bench_compare.load(lib, sos)
            for p, name in have + [(4, "picked")]:
                lib.timing_select_path(p)
                times.setdefault((n, name), []).append(lib.timing_run(0, x, out, count, 0, 3) / (count * n))
            lib.timing_select_path(4)
    print(f"Single-series paths by section count: {model}, {cpus} cores; 10^6 samples, forward; "
          f"ns per sample and section, medians of {args.rounds} rounds")
    print("sections  " + "".join(f"{name:>9}" for _, name in have) + "   picked  (path)   fastest")
    slower = 0
    for n in designs:
        med = {name: float(np.median(times[(n, name)])) for _, name in have + [(4, "picked")]}
        fastest = min((med[name], name) for _, name in have)
        picked = bench_compare.best_path(lib, n, count)
        flag = ""
        if med[picked] > 1.03 * fastest[0]:
            flag = "  slower"
            slower += 1
        print(f"{n:8d}  " + "".join(f"{med[name]:9.3f}" for _, name in have) +
              f" {med['picked']:8.3f}  ({picked:>6})  {fastest[1]}{flag}")
    print(f"{slower} counts where the picked path loses more than 3 % to another")


if __name__ == "__main__":
    main()
