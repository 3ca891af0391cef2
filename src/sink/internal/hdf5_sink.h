// The HDF5 output's parts: its layout (the datasets or table fields with
// their attributes, the file's attributes) and its state. Internal to
// src/sink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hdf5_file.h"
#include "run.h"
#include "sink.h"

// Fill values: netCDF's defaults for the types, so readers that know them
// mask them without the attribute too.
constexpr int32_t FILL_INT = -2147483647;
constexpr uint32_t FILL_UINT = 4294967295u;
constexpr float FILL_FLOAT = 9.9692099683868690e+36f;
constexpr uint8_t FILL_BYTE = 255;
constexpr uint32_t DATETIME_LENGTH = 26;  // YYYY-MM-DDThh:mm:ss.ffffff

// What one output column holds.
enum class Source : uint8_t { FRAME, TIME, IRIG_DAY, IRIG_TIME, DATETIME, VALUE, STATUS };

struct OutColumn {
  Source source;
  size_t param = 0;  // VALUE, STATUS: the engine column
  H5Type type = H5Type::U32;
  uint32_t length = 1;
  bool missing = false;  // no value: fill values
  bool hex = false;      // table: Binary, Bitfield as hex text
  uint32_t bytes = 0;    // hex: the value's bytes
  bool plain = false;    // VALUE: a 4-byte value copied as it is (set with the layout)
};

struct H5Sink {
  H5Sink(Run& run, const SinkOptions& o) : r(run), options(o) {}
  Run& r;
  SinkOptions options;
  H5Layout layout;
  std::vector<OutColumn> out;
  H5OutputPtr file;
  H5Status status;
  std::string target;  // the output, for the messages
  bool append = false;
  uint64_t rows_before = 0;  // --append: rows the file held
};

// The columns (or table fields) and the file's attributes of the run.
void build_h5_layout(H5Sink& h);

// Attributes known once the rows are written: the rows and their span, and
// the reference of `time` (an appended file keeps its first row's).
std::vector<H5Attribute> late_h5_attributes(const H5Sink& h, std::string& time_units);
