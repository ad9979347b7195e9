"""What the Python oracles share: R code run against the built package, and
the doubles it writes.  R_LIBS points at the package (ctest sets it)."""

import os
import subprocess

import numpy as np


def run_r(code, tmp):
    """Runs R code with `out` bound to the directory tmp."""
    script = os.path.join(tmp, "run.R")
    with open(script, "w") as f:
        f.write('suppressMessages(library(tremora))\nout <- "%s"\n%s\n' % (tmp, code))
    subprocess.run(["Rscript", script], check=True, env=dict(os.environ))


def doubles(path):
    """Little-endian doubles from a file R wrote.  R's NA is a signalling
    NaN, which numpy's nan-aware reductions do not skip: a quiet NaN in its
    place."""
    v = np.fromfile(path, dtype="<f8")
    return np.where(np.isnan(v), np.nan, v)
