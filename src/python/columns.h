// A chunk of a reading as the module hands it over: numpy arrays that take
// its blocks over, or the columns of a DataFrame made one at a time; and
// what a row of either takes, for sizing the chunks.
#pragma once

#include <pybind11/pybind11.h>

#include "reader.h"

namespace py = pybind11;

// What the caller gets of a reading.
struct Delivery {
  bool dataframe = false;   // a DataFrame, else a dict of arrays
  bool mask = false;        // mask_invalid: masked arrays; NaN and None in a DataFrame
  bool text_bytes = false;  // Text as fixed bytes (S<length>), else as str
};

// The chunk's blocks as numpy arrays without a copy: frame, time, and per
// column NAME and (with statuses) NAME_status.
py::dict arrays_of(const Reading& r, ArrayChunk& chunk);

// The chunk as a DataFrame's columns, in that order. A column that needs
// other values than its block (float64 with NaN, str, bytes or None)
// frees the block as soon as it is made, so the chunk's arrays and the
// DataFrame are never held whole at once.
py::dict frame_columns(const Reading& r, ArrayChunk& chunk, const Delivery& d);

// What the peak of a chunked reading delivered as `d` takes: the chunk the
// caller holds and the next one, filled and made into its form.
ChunkCost chunk_peak(const ArrayReading& a, const Delivery& d);
