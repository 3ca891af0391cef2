// nebtool convert and nebtool plot: their options, as a run's request and
// its outputs' options. Internal to src/tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run.h"
#include "sink.h"
#include "summary.h"
#include "tool.h"
#include "tool_options.h"
#include "tool_run.h"

struct ConvertOptions {
  const char* recording = nullptr;
  const char* registry = nullptr;
  const char* select = nullptr;
  const char* list = nullptr;
  const char* output = nullptr;
  const char* dict = nullptr;      // --dict: the parameter dictionary
  std::vector<std::string> picks;  // --pick: globs on the dictionary's names
  bool dict_names = false;         // column names from the dictionary even where the selection names them
  bool labels = false;             // enumerated values and Bitfield bits by their dictionary names
  bool meta = false;               // the OUT.csv.json sidecar without a dictionary
  uint32_t mask = 0;               // status bits that empty a value field (--mask-invalid*)
  RingMode ring = RING_AUTO;
  bool status = true;
  bool allow_missing = false;
  bool byte_dump = false;
  bool append = false;
  bool strict = false;
  bool changes = false;
  bool progress = false;
  bool quiet = false;
  unsigned time = TIME_IRIG;
  int32_t year = 0;
  Cut from, to;
  uint32_t every = 1;
  bool no_summary = false;             // --no-summary: no OUT.summary.json
  bool skip_if_done = false;           // --skip-if-done
  std::vector<std::string> arguments;  // the command line after "convert", but --skip-if-done
  const char* format = nullptr;        // --format csv|hdf5
  const OutputFormat* output_format = nullptr;  // from --format, or from the output's extension
  bool hdf5_table = false;                      // --hdf5-layout table
  int compress = 1;                             // --compress 0..9
  bool mat73 = false;                           // --mat-version 7.3
  // The options given that apply to some formats only, by their spelling
  // in the formats table, for the output's format to take or refuse.
  std::vector<const char*> format_options;
};

// Reads nebtool convert's options into `o`; TOOL_OK (also after --help,
// with `help` set) or TOOL_USAGE.
int parse_options(int argc, char** argv, ConvertOptions& o, bool& help);

// The options' rows both commands share: the registry, the parameters, the
// cuts and the reading order.
void add_input_options(ConvertOptions& o, std::vector<ToolOption>& rows, bool with_heading);

// The checks both commands make of their options once read; TOOL_OK or
// TOOL_USAGE (said).
int check_input_options(const char* command, ConvertOptions& o, const std::vector<const char*>& arguments);

// The run the options ask for.
RunRequest run_request_of(const ConvertOptions& o, const char* command);

// "--hdf5-layout columns --compress 1 ...": the options as an HDF5 file's
// attribute records them.
std::string hdf5_options_text(const ConvertOptions& o);
