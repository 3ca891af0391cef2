// nebcsv's CSV rows: the row writer over the message buffers, and the same
// rows made from frame captures.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base.h"
#include "inputs.h"
#include "pdd.h"
#include "recording.h"

// ------------------------------------------------------------ CSV writer

// State of the CSV output: the open file, the output buffer and the value
// buffer. Created once; csv_open allocates, csv_close releases (the buffers
// also go when the writer is destroyed).
//
// Rows reach the file only whole: they collect in the output buffer, which
// is written with one raw write when the next row would not fit and at the
// close. A row that does not fit the buffer alone is written in pieces as
// it is made (memory stays bounded at any selection width), its last piece
// at once. A write that fails part-way (a full disk) is undone back to the
// end of the last whole row, so the file always ends at a row boundary;
// what it held before the open is never touched.
struct CsvWriter {
  int file = -1;        // raw handle
  bool failed = false;  // a write or the close failed
  bool group_status = true;
  std::unique_ptr<char[]> row;  // output buffer: whole rows waiting, then the row being built
  uint32_t row_capacity = 0;
  uint32_t pending = 0;  // bytes of whole rows at the start of `row`
  // The row being built has been partly written (larger than the buffer):
  // set before its first piece is written and cleared once row_end is past
  // it, so that a stop handler that ends the process at once may cut the
  // file back to row_end while it is set.
  bool row_split = false;
  int64_t file_end = 0;  // size of the file: at the open, then after every write
  int64_t row_end = 0;   // end of the last whole row in the file
  // The value buffer, VALUE_BUFFER_WORDS words, zeroed at the open (pages
  // that no read reaches cost no memory).
  ZeroedBytes values;
};

inline uint32_t* csv_values(const CsvWriter& writer) {
  return reinterpret_cast<uint32_t*>(writer.values.get());
}

// Size of the output buffer. It grows only for one entry's columns larger
// than itself (write_csv_row), or for a finished row handed whole that is
// larger (csv_write_row_text, rows of at most NEBCSV_ROW_LIMIT).
constexpr uint32_t CSV_BUFFER_BYTES = 256 * 1024;

// Opens `csv_name` for appending. false when it cannot be opened.
bool csv_open(CsvWriter& writer, const char* csv_name, bool group_status);

// Adds one row for the current frame. false once a write has failed.
bool write_csv_row(CsvWriter& writer, const SelectionTable& table, uint32_t count, const Pdd& pdd,
                   uint32_t frame_number, const IrigTime& time);

// Adds one finished row (its text starts with its line feed). `reach` is
// the most room write_csv_row would have asked for at once while building
// it, from the row's start (nebcsv_row_of_capture gives it), so the waiting rows go
// out at the same rows as they would from write_csv_row. false once a write
// has failed.
bool csv_write_row_text(CsvWriter& writer, const char* text, uint32_t length, uint64_t reach);

// Writes the waiting rows and closes; false when anything written was lost.
bool csv_close(CsvWriter& writer);


// ------------------------------------------------------------ rows from captures
//
// nebcsv's row of a frame made from its capture (the read plan's, see
// engine.h): the same bytes write_csv_row makes from the buffers.
struct ReadPlan;

struct NebcsvRowPlan {
  // The rows can come from captures: the plan's captures hold every value
  // and no row is longer than NEBCSV_ROW_LIMIT.
  bool from_captures = false;
  std::vector<uint32_t> room;  // per step: bytes write_csv_row makes room for before its columns
  uint64_t row_bytes_max = 0;  // the longest row the steps can make
};

constexpr uint64_t NEBCSV_ROW_LIMIT = 4u << 20;

void nebcsv_rows_plan(const ReadPlan& plan, NebcsvRowPlan& rows);

// Makes the row of a capture into `out` (room for rows.row_bytes_max
// bytes); returns its length and sets `reach` for csv_write_row_text.
uint32_t nebcsv_row_of_capture(const ReadPlan& plan, const NebcsvRowPlan& rows, const uint8_t* capture, char* out,
                               uint64_t* reach);
