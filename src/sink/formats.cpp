// The formats `nebtool convert -o` writes: what chooses each (--format or
// the output's extension) and the options that apply to it alone.
#include <cctype>
#include <cstring>

#include "hdf5_file.h"
#include "mat_file.h"
#include "sink.h"

namespace {

bool ends_with(const char* text, const char* end) {
  size_t n = strlen(text), m = strlen(end);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i)
    if (tolower((unsigned char)text[n - m + i]) != end[i]) return false;
  return true;
}

}  // namespace

const OutputFormat OUTPUT_FORMATS[] = {
    {OutputKind::CSV, "csv", {".csv", nullptr}, "--byte-dump --labels --mask-invalid --meta --append", true, make_csv_sink},
    {OutputKind::HDF5, "hdf5", {".h5", ".hdf5", ".nc", nullptr}, "--hdf5-layout --compress --append", h5_built_in(),
     make_hdf5_sink},
    {OutputKind::MAT, "mat", {".mat", nullptr}, "--mat-version --mask-invalid", mat_built_in(), make_mat_sink},
};
const size_t OUTPUT_FORMAT_COUNT = sizeof OUTPUT_FORMATS / sizeof OUTPUT_FORMATS[0];

const OutputFormat* output_format_named(const char* name) {
  for (const OutputFormat& f : OUTPUT_FORMATS)
    if (strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

const OutputFormat& output_format_of(const char* path) {
  for (const OutputFormat& f : OUTPUT_FORMATS)
    for (const char* const* e = f.extensions; *e != nullptr; ++e)
      if (ends_with(path, *e)) return f;
  return OUTPUT_FORMATS[0];
}

std::string output_format_names(const char* separator) {
  std::string names;
  for (const OutputFormat& f : OUTPUT_FORMATS) {
    if (!f.built_in) continue;
    if (!names.empty()) names += separator;
    names += f.name;
  }
  return names;
}

std::string output_formats_help() {
  std::string text = "the output's format, by default from -o's extension:\n";
  bool first = true;
  for (const OutputFormat& f : OUTPUT_FORMATS) {
    if (!f.built_in) continue;
    text += first ? "" : ", ";
    text += f.name;
    for (const char* const* e = f.extensions; *e != nullptr; ++e) text += std::string(e == f.extensions ? " (" : ", ") + *e;
    text += ")";
    first = false;
  }
  return text + "; any other name is " + OUTPUT_FORMATS[0].name;
}
