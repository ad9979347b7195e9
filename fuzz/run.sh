#!/bin/sh
# Runs one fuzz target for a bounded time on the seed corpus and fails on
# any finding.  Usage: fuzz/run.sh TARGET SECONDS [FUZZ_BUILD_DIR]
# The seeds of fuzz/corpus/NAME (NAME = TARGET without "fuzz_") are read,
# never written; new inputs and findings go under the build directory.
set -eu
target=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${3:-$root/build/fuzz}
bin=$build/$target
seeds=$root/fuzz/corpus/${target#fuzz_}
work=$build/work/$target
artifacts=$build/artifacts/$target

if [ ! -x "$bin" ]; then
  echo "fuzz: $bin is not built (make fuzz-build)" >&2
  exit 1
fi
mkdir -p "$work" "$artifacts"
rm -f "$artifacts"/*
# Each run gets its own scratch files; parallel runs do not share them.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tremora-fuzz.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM

start=$(date +%s)
status=0
TMPDIR=$tmp ASAN_OPTIONS=detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$bin" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$seeds" >"$build/$target.log" 2>&1 || status=$?
elapsed=$(( $(date +%s) - start ))

findings=$(find "$artifacts" -type f | wc -l)
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log" | tail -n 1)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  tail -n 60 "$build/$target.log" >&2
  echo "fuzz: $target FAILED after ${elapsed}s (exit $status, $findings finding(s) in $artifacts)" >&2
  exit 1
fi
echo "fuzz: $target ran ${elapsed}s, ${runs:-?} inputs, no finding"
