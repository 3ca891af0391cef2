// nebtool info: what an HDF5 or MAT file written by nebtool convert holds
// (its columns with their types, keys and units, the rows, their span, the
// source recording and the options), without HDF5 or MATLAB tools.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hdf5_file.h"
#include "mat_file.h"
#include "sink.h"
#include "tool.h"
#include "tool_options.h"

namespace {

// Checks that the path is a regular file that opens, then picks the reader by the format its name
// stands for: MAT for a MAT name, HDF5 for everything else. Either reader fills a complete
// description before the first line is printed, so a file it rejects leaves standard output empty.
// The listing then has the same shape for both: "# " lines with facts about the file, a CSV header
// and one row per item.
const char HELP_HEAD[] =
    "Usage: nebtool info OUT.h5|OUT.mat\n"
    "Shows what an HDF5 file written by 'nebtool convert -o OUT.h5' holds: the file's\n"
    "attributes (source recording and segments, registry and selection with their\n"
    "CRC-32, options, rows, first frame), then one line per dataset (or table field):\n"
    "  name,type,rows,long_name,units,key,registry_type,description,labels,bit_labels\n"
    "Only the columns the file lists are read, each by its name; a file that cannot\n"
    "be read whole shows nothing.\n"
    "For a MAT file (-o OUT.mat): its version, the rows, the fields of its struct 'meta'\n"
    "(the same facts), then one line per variable: name,class,size\n";

const char HELP_TAIL[] =
    "Exit status: 0 shown, 1 usage error (also: HDF5 or MAT output is not built in),\n"
    "2 the file cannot be shown: not a regular file, not an HDF5 or MAT file, not one\n"
    "nebtool convert wrote, or damaged (the message says where).\n";

// A missing attribute gives an empty string, which becomes an empty CSV column. Names are compared
// exactly and the first match wins.
std::string attribute(const H5Info::Item& item, const char* name) {
  for (const auto& [n, v] : item.attributes)
    if (n == name) return v;
  return std::string();
}

// Quotes only when needed: a,b becomes "a,b", and a quote inside the text is doubled.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string q = "\"";
  for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// The extension array ends with a null pointer, not a count.
std::string extensions_of(const OutputFormat& format) {
  std::string extensions;
  for (const char* const* e = format.extensions; *e != nullptr; ++e) {
    if (!extensions.empty()) extensions += ", ";
    extensions += *e;
  }
  return extensions;
}

// Fifteen significant digits show 0.1 as 0.1, where seventeen would give 0.10000000000000001. The
// longest result, sign and exponent included, fits in 32 bytes.
std::string number_text(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// A small value on one line: numbers and a cell's items by row, the rows
// separated by "; ".
std::string value_text(const MatValue& v) {
  if (v.kind == MatValue::TEXT) return v.text;
  size_t count = v.kind == MatValue::NUMBERS ? v.numbers.size() : v.items.size();
  // Zero rows means the shape is not given, and the items are shown as one column. With no items
  // either, the loop does not run and nothing is divided by zero.
  size_t rows = v.rows == 0 ? count : v.rows;
  std::string text;
  for (size_t i = 0; i < rows; ++i) {
    if (i > 0) text += "; ";
    for (size_t j = 0; rows > 0 && j < count / rows; ++j) {
      if (j > 0) text += ' ';
      // Values are stored column by column, as MATLAB does: 1 2 3 4 5 6 with two rows prints as "1
      // 3 5; 2 4 6".
      size_t at = j * rows + i;
      text += v.kind == MatValue::NUMBERS ? number_text(v.numbers[at]) : value_text(v.items[at]);
    }
  }
  return text;
}

// Field i belongs to item i, so the two lists must run in step. A nested struct gets no line of
// its own; its fields appear with a longer prefix, such as meta.a.b.
void show_fields(const std::string& prefix, const MatValue& s) {
  for (size_t i = 0; i < s.fields.size(); ++i) {
    std::string name = prefix + "." + s.fields[i];
    if (s.items[i].kind == MatValue::STRUCT)
      show_fields(name, s.items[i]);
    else
      printf("# %s: %s\n", name.c_str(), value_text(s.items[i]).c_str());
  }
}

int show_mat(const char* path) {
  const OutputFormat* mat = output_format_named("mat");
  // Asked before the file is read, so a build without the library reports a usage error and not a
  // bad file.
  if (!mat->built_in) {
    tool_error("info: %s: MAT output is not built in (this nebtool was built without libmatio)", path);
    return TOOL_USAGE;
  }
  MatInfo info;
  MatStatus status;
  if (!mat_describe(path, info, status)) {
    tool_error("%s: not a MAT file (or it cannot be read); nebtool info reads the %s files of convert (%s)", path,
               mat->name, extensions_of(*mat).c_str());
    return TOOL_BAD_INPUT;
  }
  printf("# file: MAT version %s (%s)\n", info.version.c_str(), info.header.c_str());
  // The row count is the first dimension of the variable `frame`; without that variable the line
  // is left out.
  for (const MatInfo::Item& item : info.items)
    if (item.name == "frame" && !item.dims.empty()) printf("# rows: %zu\n", item.dims[0]);
  if (info.has_meta) show_fields("meta", info.meta);
  puts("name,class,size");
  for (const MatInfo::Item& item : info.items) {
    std::string size;
    // Dimensions 100 and 1 come out as 100x1.
    for (size_t d : item.dims) {
      if (!size.empty()) size += 'x';
      size += std::to_string(d);
    }
    printf("%s,%s,%s\n", item.name.c_str(), item.type.c_str(), size.c_str());
  }
  // Buffered text may reach its destination only here, so a full disk can first show at this
  // flush.
  return fflush(stdout) == 0 ? TOOL_OK : TOOL_OUTPUT;
}

int show_hdf5(const char* path) {
  const OutputFormat* hdf5 = output_format_named("hdf5");
  if (!hdf5->built_in) {
    tool_error("info: %s: HDF5 output is not built in (this nebtool was built without libhdf5)", path);
    return TOOL_USAGE;
  }
  H5Info info;
  H5Status status;
  if (!h5_describe(path, hdf5_root_attribute_names(), hdf5_column_attribute_names(), info, status)) {
    std::string extensions;
    for (const char* const* e = hdf5->extensions; *e != nullptr; ++e) extensions += (extensions.empty() ? "" : ", ") + std::string(*e);
    // Three causes share one exit status, and only the message tells them apart.
    if (status.code == H5_NOT_OURS)
      tool_error("%s: an HDF5 file, but not one nebtool convert wrote (it has no nebtool_columns attribute)", path);
    else if (status.code == H5_DAMAGED)
      tool_error("%s: damaged, nothing shown: %s", path, status.detail.c_str());
    else
      tool_error("%s: not an HDF5 file; nebtool info reads the %s files of convert (%s)", path, hdf5->name,
                 extensions.c_str());
    return TOOL_BAD_INPUT;
  }
  for (const auto& [name, value] : info.root) {
    // Works on a copy because `info` is left unchanged. Line breaks become semicolons so that a
    // value of several lines stays on its one "# " line.
    std::string shown = value;
    for (char& c : shown)
      if (c == '\n') c = ';';
    printf("# %s: %s\n", name.c_str(), shown.c_str());
  }
  puts("name,type,rows,long_name,units,key,registry_type,description,labels,bit_labels");
  for (const H5Info::Item& item : info.items) {
    // The arguments must keep the order of the header above. The temporary strings behind c_str()
    // live until the call ends.
    printf("%s,%s,%llu,%s,%s,%s,%s,%s,%s,%s\n", csv_field(item.name).c_str(), item.type.c_str(),
           (unsigned long long)item.rows, csv_field(attribute(item, "long_name")).c_str(),
           csv_field(attribute(item, "units")).c_str(), attribute(item, "key").c_str(),
           attribute(item, "type").c_str(), csv_field(attribute(item, "description")).c_str(),
           csv_field(attribute(item, "labels")).c_str(), csv_field(attribute(item, "bit_labels")).c_str());
  }
  return fflush(stdout) == 0 ? TOOL_OK : TOOL_OUTPUT;
}

}  // namespace

int tool_info(int argc, char** argv) {
  ToolCommandLine line = {"info", HELP_HEAD, {}, HELP_TAIL};
  std::vector<const char*> arguments;
  bool help = false;
  if (int status = read_command_line(line, argc, argv, 1, arguments, help)) return status;
  if (help) return TOOL_OK;
  if (arguments.size() != 1) {
    tool_error("info: give one HDF5 or MAT file (see 'nebtool info --help')");
    return TOOL_USAGE;
  }
  const char* path = arguments[0];
  int open_status = 0;
  FileHandle probe = platform_open_regular_owned(path, &open_status);
  if (!probe) {
    // `errno` still belongs to the failed open, so no other call may come between.
    tool_error("%s: %s", path, open_status == OPEN_NOT_REGULAR ? "not a regular file" : strerror(errno));
    return TOOL_BAD_INPUT;
  }
  // The probe only checks the file; the readers get the path and not this handle.
  probe.close();
  return output_format_of(path).kind == OutputKind::MAT ? show_mat(path) : show_hdf5(path);
}
