// nebtool registry: the registry header and every parameter row as CSV.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "recording.h"
#include "tool.h"
#include "tool_options.h"
#include "inputs.h"

namespace {

// Turns the command line into a RegistryOptions, opens the registry and writes two blocks to
// standard output: '#' lines first, then CSV. print_rows walks the parameter types in table order,
// drops the rows the filters refuse and builds each line as one string, with the dictionary's
// columns at its end when one was loaded. The helpers that extend the line put the comma in front
// of their field, so the order of their calls is the order of the columns and must match the
// header line. Options, registry and dictionary are dealt with before the first print, and a
// failure in one of them returns its exit status at once.
const char HELP_HEAD[] =
    "Usage: nebtool registry FILE [filters]\n"
    "       nebtool registry --dataset REC.01 [filters]\n"
    "       nebtool registry --registry FILE|DATASET [--dataset REC.01] [filters]\n"
    "Lists a registry: its header as lines starting with '#', then one CSV line per\n"
    "parameter row of every type, after a header line:\n"
    "  type,type_code,func,inst,chan,param,row,buffer,rate_group,byte_offset,mask,shift,\n"
    "  scale,bias,length,encoding,status_param\n"
    "Fields a type's rows do not have are empty. --dataset reads the registry embedded\n"
    "in a recording's first segment. With --dict, three columns follow: the name,\n"
    "unit and description the dictionary gives the key (empty when it has none).\n";

const char HELP_TAIL[] =
    "Exit status: 0 listed, 1 usage error, 2 the registry cannot be used,\n"
    "3 the listing cannot be written.\n";

// The arrays sized by this share one index: 0 func, 1 inst, 2 chan, 3 param. A change of order has
// to be made in all of them, in matches and in the key(0) to key(3) calls.
constexpr int KEY_PARTS = 4;

struct RegistryOptions {
  const char* registry = nullptr;  // --registry FILE|DATASET
  const char* file = nullptr;      // the registry file; nullptr: the one embedded in `dataset`
  const char* dataset = nullptr;
  int32_t type = 0;  // 0: every type
  // Kept apart from the value because 0 is a valid key part: '--inst 0' must filter, while no
  // --inst must not.
  bool has_key[KEY_PARTS] = {};
  int64_t key[KEY_PARTS] = {};  // Func, Inst, Chan, Param
  const char* dict = nullptr;
};

const char* const KEY_OPTIONS[KEY_PARTS] = {"--func", "--inst", "--chan", "--param"};
// The largest value each part accepts: 16 bits for func and inst, 8 for chan, 24 for param.
// '--chan 256' is therefore out of range, '--chan 0xFF' is not.
const int64_t KEY_MAX[KEY_PARTS] = {0xFFFF, 0xFFFF, 0xFF, 0xFFFFFF};

// The options write straight into `o` through references, so `o` has to outlive the returned
// command line.
ToolCommandLine command_line(RegistryOptions& o) {
  auto key = [&o](int k) {
    // `k` is captured by value, since it is a parameter of the outer lambda and gone by the time
    // the option is read.
    return [&o, k](const char* value, std::string& error) {
      o.has_key[k] = true;
      return number_value(KEY_OPTIONS[k], value, 0, KEY_MAX[k], o.key[k], error);
    };
  };
  auto type = [&o](const char* value, std::string& error) {
    // Parsing alone is not enough: the code must also belong to a known type, or the listing would
    // match no type and come out without rows.
    if (parse_param_type(value, o.type) && param_type_info(o.type) != nullptr) return true;
    error = std::string("--type '") + value + "' names no parameter type";
    return false;
  };
  return {
      "registry",
      HELP_HEAD,
      {
          option_heading("Registry:"),
          text_option("--registry", "FILE|DATASET",
                      "a registry file (as FILE), or DATASET: the one embedded in\n"
                      "the recording --dataset names",
                      o.registry),
          text_option("--dataset", "REC.01", "the recording whose embedded registry is listed", o.dataset),
          text_option("--dict", "FILE", "a parameter dictionary: name, unit and description columns", o.dict),
          option_heading("Filters (rows must match all given):"),
          call_option("--type", "T",
                      "type name (Float, Binary, Int, Text, Unsigned Int, Status,\n"
                      "Enumerated, Bitfield) or code 1..8",
                      type),
          call_option("--func", "N", nullptr, key(0)),
          call_option("--inst", "N", nullptr, key(1)),
          call_option("--chan", "N", nullptr, key(2)),
          call_option("--param", "N", "key parts (decimal or 0x hex)", key(3)),
      },
      HELP_TAIL};
}

// Leaves the registry's source in `o.file` or `o.dataset`. A non-zero return is the exit status;
// with `help` set the sources are not checked, so the caller must look at `help` before using
// them.
int parse_options(int argc, char** argv, RegistryOptions& o, bool& help) {
  std::vector<const char*> arguments;
  if (int status = read_command_line(command_line(o), argc, argv, 1, arguments, help)) return status;
  if (help) return TOOL_OK;
  // FILE and --registry are two ways to name the same thing, so one excludes the other. In both
  // refused cases the last plain argument is the one reported.
  if (arguments.size() > 1 || (!arguments.empty() && o.registry != nullptr))
    return unexpected_argument("registry", arguments.back());
  const char* named = !arguments.empty() ? arguments[0] : o.registry;
  // The keyword is tested before the name is taken as a path, for FILE as well as for --registry;
  // otherwise DATASET would be opened as a file of that name.
  if (named != nullptr && is_dataset_keyword(named)) {
    if (int status = registry_choice("registry", named, o.dataset, o.file)) return status;
    return TOOL_OK;
  }
  o.file = named;
  // True when both are given or both are missing: exactly one source is wanted.
  if ((o.file == nullptr) == (o.dataset == nullptr)) {
    tool_error("registry: give a registry FILE or --dataset REC.01 (see 'nebtool registry --help')");
    return TOOL_USAGE;
  }
  return TOOL_OK;
}

// Prints the four bytes from the highest down, in decimal: 0x01020A04 gives 1.2.10.4.
void print_version(const char* label, uint32_t v) {
  printf("# %s: %u.%u.%u.%u\n", label, v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void print_header(const OpenRegistry& r, const char* source) {
  RegistryHeader h = registry_header(*r.image);
  const RegistryTables& t = r.pdd.tables;
  printf("# registry: %s\n", source);
  printf("# endian_marker: 0x%08" PRIX32 "\n", h.endian_marker);
  printf("# registry_size: %" PRIu32 "\n", h.registry_size);
  printf("# registry_version: 0x%08" PRIX32 "\n", h.registry_version);
  printf("# generation_id: 0x%08" PRIX32 "\n", h.generation_id);
  uint32_t m = h.module_location;
  // Bit 24 is tested first, so it wins if both bits are set. For example 0x02030405 prints side
  // co-pilot, host 3, user slot 4, UIC buffer 5.
  const char* side = (m & (1u << 24)) ? "pilot" : (m & (1u << 25)) ? "co-pilot" : "none";
  printf("# module_location: 0x%08" PRIX32 " (bus side %s, host %u, user slot %u, UIC buffer %u)\n", m, side,
         (m >> 16) & 0xFF, (m >> 8) & 0xFF, m & 0xFF);
  print_version("server_version", h.server_version);
  print_version("ascb_data_version", h.ascb_data_version);
  print_version("config_data_version", h.config_data_version);
  print_version("tool_data_version", h.tool_data_version);
  printf("# part_number: %s\n", h.part_number);
  printf("# project_name: %s\n", h.project_name);
  printf("# configuration_name: %s\n", h.configuration_name);
  printf("# unit_name: %s\n", h.unit_name);
  printf("# module_name: %s\n", h.module_name);
  printf("# schedule_slots: %" PRIu32 "\n", t.table[TABLE_SCHEDULE].count);
  printf("# rate_groups: %" PRIu32 "\n", t.table[TABLE_RATE_GROUPS].count);
  printf("# buffers: %" PRIu32 "\n", t.table[TABLE_BUFFERS].count);
  std::string rows;
  // These counts cover the whole registry. The filters do not change them, so they can be higher
  // than the number of CSV lines that follow.
  for (const ParamTypeInfo& type : PARAM_TYPES) {
    if (!rows.empty()) rows += ", ";
    rows += type.name;
    rows += ' ';
    rows += std::to_string(pdd_param_rows(r.pdd, type.code));
  }
  printf("# parameter_rows: %s\n", rows.c_str());
}

// The row packs its key into two words, which are split here into the order of KEY_OPTIONS. Parts
// without an option match anything; the others must all be equal.
bool matches(const RegistryOptions& o, const ParamRow& row) {
  const int64_t key[KEY_PARTS] = {key_func(row.func_inst), key_inst(row.func_inst), key_chan(row.chan_param),
                                  key_param(row.chan_param)};
  for (int k = 0; k < KEY_PARTS; ++k)
    if (o.has_key[k] && o.key[k] != key[k]) return false;
  return true;
}

// Appends one field. An absent one still gets its comma, which keeps the later columns in place.
// The arguments are evaluated by the caller even when `present` is false, so they must be readable
// in that case too.
void put(std::string& line, bool present, const char* format, ...) NEB_PRINTF(3, 4);
void put(std::string& line, bool present, const char* format, ...) {
  line += ',';
  if (!present) return;
  // Enough for the numbers passed here. Longer text would be cut by vsnprintf, so names and
  // descriptions do not belong in this function.
  char text[64];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  line += text;
}

// The rate group of the row's buffer, when the buffer row exists.
void put_rate_group(std::string& line, const OpenRegistry& r, uint32_t buffer) {
  bool exists = buffer < r.pdd.tables.table[TABLE_BUFFERS].count;
  // The second test of `exists` keeps pdd_buffer_info from being called with an index past the
  // table: with 3 buffers, a row naming buffer 7 gets an empty field.
  put(line, exists, "%" PRIu32, exists ? pdd_buffer_info(r.pdd, int32_t(buffer)).rate_group : 0);
}

// `p` must have been filled by pdd_param_row, since its `info` is followed without a test. That
// type's w_ members decide which optional fields are written; NO_WORD leaves the field empty.
std::string row_line(const OpenRegistry& r, const ParamRow& p) {
  const ParamTypeInfo& t = *p.info;
  std::string line = t.name;
  put(line, true, "%" PRId32, t.code);
  put(line, true, "%" PRId32, key_func(p.func_inst));
  put(line, true, "%" PRId32, key_inst(p.func_inst));
  put(line, true, "%" PRId32, key_chan(p.chan_param));
  put(line, true, "%" PRId32, key_param(p.chan_param));
  put(line, true, "%" PRIu32, p.row);
  put(line, true, "%" PRIu32, p.buffer);
  put_rate_group(line, r, p.buffer);
  put(line, true, "%" PRIu32, p.byte_offset);
  put(line, t.w_mask != NO_WORD, "0x%08" PRIX32, p.mask);
  put(line, t.w_shift != NO_WORD, "%" PRIu32, p.shift);
  // Nine significant digits are enough to read a 32-bit float back unchanged.
  put(line, t.w_scale != NO_WORD, "%.9g", double(p.scale));
  // A Float row's bias is a floating-point number and held in a member of its own; the other types
  // that have a bias use the integer one.
  if (t.code == PARAM_FLOAT)
    put(line, true, "%.9g", double(p.float_bias));
  else
    put(line, t.w_bias != NO_WORD, "%" PRId32, p.int_bias);
  put(line, t.w_length != NO_WORD, "%" PRIu32, p.length);
  put(line, t.w_encoding != NO_WORD, "%" PRIu32, p.encoding);
  put(line, t.w_status_param != NO_WORD, "%" PRIu32, p.status_param);
  return line;
}

// The dictionary's name, unit and description of the row's key.
void put_dictionary_columns(std::string& line, const Dictionary& d, const ParamRow& p) {
  const DictEntry* e = dict_find_key(d, key_func(p.func_inst), key_inst(p.func_inst), key_chan(p.chan_param),
                                     key_param(p.chan_param));
  if (e == nullptr) {
    // Three empty fields, as many as the names print_rows adds to the header line.
    line += ",,,";
    return;
  }
  for (const std::string* field : {&e->name, &e->unit, &e->description}) {
    line += ',';
    append_csv_field(line, *field);
  }
}

void print_rows(const OpenRegistry& r, const RegistryOptions& o, const Dictionary* d) {
  printf(
      "type,type_code,func,inst,chan,param,row,buffer,rate_group,byte_offset,mask,shift,scale,bias,length,"
      "encoding,status_param%s\n",
      d != nullptr ? ",name,unit,description" : "");
  for (const ParamTypeInfo& t : PARAM_TYPES) {
    if (o.type != 0 && o.type != t.code) continue;
    uint32_t rows = pdd_param_rows(r.pdd, t.code);
    for (uint32_t i = 0; i < rows; ++i) {
      ParamRow p;
      // The order of the tests matters: `p` holds a row only after pdd_param_row has succeeded. A
      // row it refuses gets no line.
      if (!pdd_param_row(r.pdd, t.code, i, p) || !matches(o, p)) continue;
      std::string line = row_line(r, p);
      if (d != nullptr) put_dictionary_columns(line, *d, p);
      puts(line.c_str());
    }
  }
}

// Where nebtool registry takes each kind of file.
const InputHints REGISTRY_COMMAND_HINTS = {{
    "--dataset takes a recording's first segment",  // recording
    "nebtool registry takes a registry file",       // registry
    nullptr,                                        // selection file
    nullptr,                                        // parameter list
}};

}  // namespace

int tool_registry(int argc, char** argv) {
  RegistryOptions o;
  bool help = false;
  if (int status = parse_options(argc, argv, o, help)) return status;
  if (help) return TOOL_OK;
  OpenRegistry registry;
  // `false` leaves the buffer states out; the listing needs only the tables.
  if (int status = open_tool_registry(o.file, o.dataset, false, registry, &REGISTRY_COMMAND_HINTS)) return status;
  Dictionary dictionary;
  if (o.dict != nullptr) {
    if (int status = load_tool_dictionary(o.dict, dictionary)) return status;
  }
  print_header(registry, o.file != nullptr ? o.file : o.dataset);
  print_rows(registry, o, o.dict != nullptr ? &dictionary : nullptr);
  // Output is buffered, so a write error may show only at this flush; its status becomes the
  // command's.
  return finish_output();
}
