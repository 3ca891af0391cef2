// The MATLAB output's parts: its variables (one per column, named as
// MATLAB identifiers) and the structs written after them, and its state.
// Internal to src/sink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mat_file.h"
#include "run.h"
#include "sink.h"

// What one column variable holds.
enum class MatSource : uint8_t { FRAME, TIME, IRIG_DAY, IRIG_TIME, DATETIME, VALUE, STATUS };

struct MatVariable {
  MatSource source;
  size_t param = 0;       // VALUE, STATUS: the engine column
  bool missing = false;   // the parameter cannot be read: NaN or 0, status MAT_NO_VALUE
  bool word = false;      // VALUE: a 4-byte value copied as it is
  bool bitfield = false;  // VALUE: a Bitfield of up to 4 bytes as a uint32
  bool maskable = false;  // VALUE: single, NaN where the status meets the mask
};

// The status of a parameter that cannot be read (--allow-missing).
constexpr uint8_t MAT_NO_VALUE = 255;
constexpr uint32_t MAT_DATETIME_LENGTH = 26;  // YYYY-MM-DDThh:mm:ss.ffffff

struct MatSink {
  MatSink(Run& run, const SinkOptions& o) : r(run), options(o) {}
  Run& r;
  SinkOptions options;
  MatLayout layout;
  std::vector<MatVariable> variables;  // beside layout.columns
  std::vector<std::string> names;      // of each parameter: its variable
  MatOutputPtr file;
  MatStatus status;
  std::string target;        // the output, for the messages
  uint64_t rows_max = 0;     // version 7: the rows its widest variable holds
  size_t widest = 0;         // that variable
};

// The column variables of the run, their names and the file's header.
void build_mat_layout(MatSink& m);

// The variables after the columns: time_start, names, units, descriptions,
// labels, meta.
std::vector<MatNamed> mat_structs(const MatSink& m);

// A name as a MATLAB identifier: letters, digits and underscores, a letter
// first, at most `length` characters, no keyword.
std::string mat_identifier(const std::string& name, size_t length);
