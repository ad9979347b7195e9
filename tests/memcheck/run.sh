#!/bin/sh
# Runs memcheck.R in R under valgrind and fails on any invalid access,
# use of uninitialised memory or definitely lost block.
# Usage: tests/memcheck/run.sh REPO_ROOT LOG_DIR   (R_LIBS must hold tremora)
set -eu
root=$1
logdir=$2
mkdir -p "$logdir"
log=$logdir/memcheck-valgrind.log
out=$logdir/memcheck-R.log
status=0
R -d "valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite \
  --track-origins=yes --error-exitcode=99 --num-callers=30 \
  --suppressions=$root/tests/memcheck/r.supp --log-file=$log" \
  --vanilla --slave -f "$root/tests/memcheck/memcheck.R" --args "$root" >"$out" 2>&1 || status=$?
cat "$out"
errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -n 1)
lost=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -n 1)
echo "memcheck: valgrind reports ${errors:-?} errors, ${lost:-?} bytes definitely lost (log: $log)"
if [ "$status" -ne 0 ] || [ "${errors:-1}" != 0 ]; then
  # The error records, with the frames that show whose they are.
  grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|.*definitely lost|   (at|by) )' "$log" | head -n 120 >&2
  echo "memcheck: FAILED (R exit status $status)" >&2
  exit 1
fi
