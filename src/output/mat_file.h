// MATLAB output files through libmatio: one variable per column, the rows
// gathered a group at a time in a scratch file (the spill) and each column
// written whole at the end, then the small variables (structs, cells,
// text). Version 7 (MAT 5 with zlib compression): the columns are
// compressed on worker threads, each into a scratch MAT file of its own, and
// their data elements follow one another in the output. Version 7.3
// (HDF5-based): the columns go in pieces through the library's append.
// Every libmatio call is in the mat_*.cpp files of this folder; nothing here
// prints: every step returns a MatStatus.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Built with libmatio (NEBCSV_HAVE_MATIO); without it every step fails with
// MAT_NOT_BUILT.
bool mat_built_in();

enum class MatClass : uint8_t { DOUBLE, SINGLE, INT32, UINT32, UINT8, CHAR };

// Bytes of one element as the rows hand it over (CHAR: one byte, one
// character whose code is the byte), and as the file keeps it (CHAR: 16
// bits, MATLAB's character).
uint32_t mat_class_bytes(MatClass type);
uint32_t mat_stored_bytes(MatClass type);
// "double", "single", "int32", "uint32", "uint8", "char".
const char* mat_class_name(MatClass type);

// A small value of the structs: text (a char row), numbers of a class or a
// cell array of `items` (`rows` x count / `rows`, by column as MATLAB keeps
// them; `rows` 0: a column; one number is a scalar), or a 1x1 struct
// (`fields` naming `items`).
struct MatValue {
  enum Kind : uint8_t { TEXT, NUMBERS, CELL, STRUCT } kind = TEXT;
  std::string text;
  MatClass type = MatClass::DOUBLE;
  std::vector<double> numbers;
  size_t rows = 0;
  std::vector<std::string> fields;
  std::vector<MatValue> items;
};

MatValue mat_text(const std::string& text);
MatValue mat_number(double value, MatClass type = MatClass::DOUBLE);
MatValue mat_numbers(std::vector<double> values, MatClass type = MatClass::DOUBLE);
MatValue mat_struct();
// Adds a field to a struct.
void mat_field(MatValue& s, const std::string& name, MatValue value);

// A variable of one row per frame: `width` elements a row, [rows x width].
struct MatColumn {
  std::string name;
  MatClass type = MatClass::DOUBLE;
  uint32_t width = 1;
};

enum class MatVersion : uint8_t { V7, V73 };

struct MatLayout {
  MatVersion version = MatVersion::V7;
  std::string header;  // the header's text (MAT 5: at most 116 bytes are kept)
  std::vector<MatColumn> columns;
  uint32_t group_rows = 0;  // rows gathered before they go to the spill; 0: a group of a few tens of MiB
  int held_groups = -1;     // full groups kept in memory before the spill; -1: up to a few hundred MiB
  uint32_t threads = 1;     // version 7: compression threads
};

enum MatCode : int {
  MAT_OK = 0,
  MAT_NOT_BUILT,     // no libmatio in this build
  MAT_CANNOT_CREATE,  // the file, or a scratch file
  MAT_WRITE_FAILED,   // the spill, a variable, the close
  MAT_NO_MEMORY,
  MAT_NOT_MAT,  // describe: not a MAT file
};

struct MatStatus {
  MatCode code = MAT_OK;
  std::string detail;  // the variable or file concerned, and the library's word
  int error = 0;       // errno of a failed write (0: none known)
};

// The largest variable of the version 7 form: a MAT 5 data element counts
// its bytes in 32 bits and MATLAB takes at most 2^31 of them.
constexpr uint64_t MAT5_VARIABLE_BYTES_MAX = (uint64_t(1) << 31) - 1024;

struct MatOutput;
struct MatOutputDeleter {
  void operator()(MatOutput* output) const;
};
using MatOutputPtr = std::unique_ptr<MatOutput, MatOutputDeleter>;

// An output for the layout: the group in memory and the spill in `folder`
// ("" the working folder), nothing written yet.
MatOutputPtr mat_begin(const MatLayout& layout, const char* folder, MatStatus& status);

// Where the next row of column `c` goes (its `width` elements); rows of a
// column follow one another.
uint8_t* mat_slot(MatOutput& output, size_t c);
// Rows that fit before the group is full.
uint32_t mat_room(const MatOutput& output);
// The rows written at the slots count; a full group goes to the spill.
bool mat_advance(MatOutput& output, uint32_t rows, MatStatus& status);
uint64_t mat_rows(const MatOutput& output);

// A variable written after the columns.
struct MatNamed {
  std::string name;
  MatValue value;
};

// Writes the file: version 7 through `file` (open, empty; `path` its name,
// unused), version 7.3 by its name `path` (libmatio creates it); the
// columns, then `extra` in order. The spill is closed either way.
bool mat_finish(MatOutputPtr output, const char* path, std::FILE* file, const std::vector<MatNamed>& extra,
                MatStatus& status);

// A file's variables for nebtool info: name, class and size of each, and
// the variable `meta` when there is one.
struct MatInfo {
  struct Item {
    std::string name, type;  // "uint32", "struct", ...
    std::vector<size_t> dims;
  };
  std::string header;
  std::string version;  // "7" (MAT 5) or "7.3"
  std::vector<Item> items;
  bool has_meta = false;
  MatValue meta;
};
bool mat_describe(const char* path, MatInfo& info, MatStatus& status);
