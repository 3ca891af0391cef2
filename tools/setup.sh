#!/usr/bin/env bash
# Installs the Debian packages that building and testing nebcsv needs (for
# Linux, for the Windows cross build under Wine, and for fuzzing).
# `setup.sh --build` installs only what building the programs needs (the
# demo's use). Safe to run again: packages already present are left alone.
set -euo pipefail
pkgs=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev
  # nebtool's JSON: the run summary and the CSV's sidecar (headers only, so
  # the Windows cross build takes it too)
  nlohmann-json3-dev
  # HDF5 output and the Python module (built for Debian's /usr/bin/python3)
  libhdf5-dev pybind11-dev python3-dev python3-numpy
  # MAT output (MATLAB files)
  libmatio-dev
  # the Python module's to_dataframe (the demo uses it)
  python3-pandas)
if [ "${1:-}" != "--build" ]; then
  pkgs+=(
    # the Windows cross build and its test run (tools/test-windows.sh)
    g++-mingw-w64-x86-64-posix googletest wine wine64
    # the fuzz targets (tools/fuzz.sh)
    clang libclang-rt-14-dev
    # reading outputs back in the tests: h5py, xarray over netCDF-4, pandas
    # (read_hdf needs PyTables), Dask for the campaign example
    python3-h5py python3-xarray python3-netcdf4 python3-pandas python3-tables
    python3-dask python3-distributed
    # reading MAT outputs back in the tests: Octave's load (a few minutes to
    # install), scipy.io.loadmat
    octave python3-scipy
    # campaigns: a single-node Slurm in the tests, GNU parallel
    slurm-wlm munge parallel
    # pages: markup checks and rendering to PNG
    libxml2-utils chromium)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
