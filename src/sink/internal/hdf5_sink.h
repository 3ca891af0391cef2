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
  bool hex = false;      // table: Binary, longer Bitfield as hex text
  bool bits = false;     // a Bitfield of up to 4 bytes as a uint32 (its bytes, the first lowest)
  uint32_t bytes = 0;    // hex, bits: the value's bytes
  bool plain = false;    // VALUE: a 4-byte value copied as it is (set with the layout)
};

// Where `time` counts from: the first frame read, given as its time since
// 1970 when its year is known (EPOCH), or since the start of its year when
// it is not (IN_YEAR); NONE when its IRIG time is no time of the year.
struct TimeReference {
  enum Kind : uint8_t { NONE, EPOCH, IN_YEAR } kind = NONE;
  int64_t us = 0;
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
  // --append: the file's time reference, and what this run's time is moved
  // by to count from it (set with the first rows).
  TimeReference file_time;
  bool time_placed = false;
  int64_t time_shift = 0;
};

// The columns (or table fields) and the file's attributes of the run.
void build_h5_layout(H5Sink& h);

// The limits of the file format the layout must keep (the table's record
// type, the attribute names): false with the run's issue (bad input: the
// same inputs fail the same way).
bool check_h5_limits(H5Sink& h);

TimeReference run_time_reference(const Run& r);
// --append: the reference the file's `time` was written with, from its
// attributes (H5Sink::file_time); and this run's shift once its first frame is read.
void read_file_time(H5Sink& h);
void place_appended_time(H5Sink& h);

// Attributes known once the rows are written: of the file (the rows and
// their span), and into `time` those of the time column (its reference:
// an appended file keeps its first run's).
std::vector<H5Attribute> late_h5_attributes(const H5Sink& h, std::vector<H5Attribute>& time);
