// nebtool info: what an HDF5 file written by nebtool convert holds (its
// columns with their types, keys and units, the rows, their span, the
// source recording and the options), without HDF5 tools.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hdf5_file.h"
#include "sink.h"
#include "tool.h"
#include "tool_options.h"

namespace {

const char HELP_HEAD[] =
    "Usage: nebtool info OUT.h5\n"
    "Shows what an HDF5 file written by 'nebtool convert -o OUT.h5' holds: the file's\n"
    "attributes (source recording and segments, registry and selection with their\n"
    "CRC-32, options, rows, first frame), then one line per dataset (or table field):\n"
    "  name,type,rows,long_name,units,key,registry_type,description,labels,bit_labels\n"
    "Only the columns the file lists are read, each by its name; a file that cannot\n"
    "be read whole shows nothing.\n";

const char HELP_TAIL[] =
    "Exit status: 0 shown, 1 usage error (also: HDF5 is not built in), 2 the file\n"
    "cannot be shown: not a regular file, not an HDF5 file, not one nebtool convert\n"
    "wrote, or damaged (the message says where).\n";

std::string attribute(const H5Info::Item& item, const char* name) {
  for (const auto& [n, v] : item.attributes)
    if (n == name) return v;
  return std::string();
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string q = "\"";
  for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

int tool_info(int argc, char** argv) {
  ToolCommandLine line = {"info", HELP_HEAD, {}, HELP_TAIL};
  std::vector<const char*> arguments;
  bool help = false;
  if (int status = read_command_line(line, argc, argv, 1, arguments, help)) return status;
  if (help) return TOOL_OK;
  if (arguments.size() != 1) {
    tool_error("info: give one HDF5 file (see 'nebtool info --help')");
    return TOOL_USAGE;
  }
  const char* path = arguments[0];
  const OutputFormat* hdf5 = output_format_named("hdf5");
  if (!hdf5->built_in) {
    tool_error("info: %s: HDF5 output is not built in (this nebtool was built without libhdf5)", path);
    return TOOL_USAGE;
  }
  int open_status = 0;
  FileHandle probe = platform_open_regular_owned(path, &open_status);
  if (!probe) {
    tool_error("%s: %s", path, open_status == OPEN_NOT_REGULAR ? "not a regular file" : strerror(errno));
    return TOOL_BAD_INPUT;
  }
  probe.close();
  H5Info info;
  H5Status status;
  if (!h5_describe(path, hdf5_root_attribute_names(), hdf5_column_attribute_names(), info, status)) {
    std::string extensions;
    for (const char* const* e = hdf5->extensions; *e != nullptr; ++e) extensions += (extensions.empty() ? "" : ", ") + std::string(*e);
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
    std::string shown = value;
    for (char& c : shown)
      if (c == '\n') c = ';';
    printf("# %s: %s\n", name.c_str(), shown.c_str());
  }
  puts("name,type,rows,long_name,units,key,registry_type,description,labels,bit_labels");
  for (const H5Info::Item& item : info.items) {
    printf("%s,%s,%llu,%s,%s,%s,%s,%s,%s,%s\n", csv_field(item.name).c_str(), item.type.c_str(),
           (unsigned long long)item.rows, csv_field(attribute(item, "long_name")).c_str(),
           csv_field(attribute(item, "units")).c_str(), attribute(item, "key").c_str(),
           attribute(item, "type").c_str(), csv_field(attribute(item, "description")).c_str(),
           csv_field(attribute(item, "labels")).c_str(), csv_field(attribute(item, "bit_labels")).c_str());
  }
  return fflush(stdout) == 0 ? TOOL_OK : TOOL_OUTPUT;
}
