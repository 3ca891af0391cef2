// What the pieces of the MATLAB output share: the state of an open output
// and the library's variables. Internal to src/output, and only in a build
// with libmatio.
//
//   mat_file.cpp    the small values, the library's messages, one variable
//                   as a MAT 5 data element, a file's contents for nebtool info
//   mat_write.cpp   the groups and the spill, the columns read back and
//                   written, the compression threads
#pragma once

#if defined(NEBCSV_HAVE_MATIO)

#include <matio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mat_file.h"

namespace matout {

// The library's last message on this thread (it reports through a log
// function, set once, that keeps the message instead of printing it).
void catch_library_messages();
std::string last_library_message();

enum matio_classes class_of(MatClass type);
enum matio_types data_type_of(MatClass type);

// A variable of the value (nullptr `name`: a field or a cell); nullptr when
// the library refuses it.
matvar_t* variable_of(const char* name, const MatValue& value);

// A scratch file that libmatio opens by name: an unnamed scratch file
// reached through platform_handle_name, or else a named file beside the
// output, removed when done.
struct Scratch {
  int handle = -1;
  std::string name;
  bool named = false;  // `name` is a file of its own, removed at the end
};
bool open_scratch(Scratch& s, const std::string& folder, const std::string& fallback);
void close_scratch(Scratch& s);

// Writes `variable` compressed into a MAT 5 file at the scratch's name and
// reads back its data element (the file past its 128-byte header), and the
// header itself when `header` is given. Takes `variable` over. False with
// the status.
bool mat5_element(Scratch& s, const std::string& header_text, matvar_t* variable, std::vector<uint8_t>& element,
                  std::vector<uint8_t>* header, MatStatus& status);

}  // namespace matout

struct MatOutput {
  MatLayout layout;
  std::string folder;
  std::vector<uint32_t> row_bytes;  // of each column: width x element bytes
  std::vector<uint64_t> at;         // of each column: where its rows lie in a group
  uint64_t group_bytes = 0;
  uint32_t group_rows = 0;
  std::vector<uint8_t> group;
  uint32_t fill = 0;     // rows in the group
  uint64_t rows = 0;     // rows before the group
  // The first full groups stay in memory, up to a budget; the later ones
  // go to the spill.
  std::vector<std::vector<uint8_t>> held;
  size_t held_max = 0;
  uint64_t spilled = 0;  // groups in the spill
  int spill = -1;
};

#endif
