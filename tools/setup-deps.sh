#!/bin/sh
# Installs the Debian packages that building, testing and benchmarking need.
# Idempotent: when every package is already present it does nothing.
set -eu

PKGS="make cmake g++ pkg-config clang libclang-rt-14-dev
r-base-core r-base-dev r-cran-testthat r-cran-roxygen2
googletest libgtest-dev libbenchmark-dev
python3 python3-numpy python3-scipy python3-segyio
mseed2sac sac2mseed valgrind devscripts tidy
libmseed-dev r-cran-future r-cran-future.apply r-cran-progressr
r-cran-future.batchtools r-cran-batchtools slurm-wlm munge"

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-deps: missing Debian packages:$missing (run as root to install them)" >&2
  exit 1
fi
echo "setup-deps: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
