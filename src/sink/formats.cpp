// The formats `nebtool convert -o` writes: what chooses each (--format or
// the output's extension) and the options that apply to it alone.
#include <cctype>
#include <cstring>
#include <vector>

#include "hdf5_file.h"
#include "mat_file.h"
#include "sink.h"

namespace {

// Only `text` is lowered, so `end` must be lowercase: "RUN.CSV" ends with ".csv". The cast is
// needed because tolower is undefined for the negative values a plain char may hold.
bool ends_with(const char* text, const char* end) {
  size_t n = strlen(text), m = strlen(end);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i)
    if (tolower((unsigned char)text[n - m + i]) != end[i]) return false;
  return true;
}

// `word` is one of the space-separated words of `list`.
bool has_word(const char* list, const char* word) {
  // Both neighbours of a hit are checked, so "--mask" is not found inside "--mask-invalid": the
  // character after it is '-'. The search steps on by the word's length, so `word` must not be
  // empty.
  size_t n = strlen(word);
  for (const char* at = list; (at = strstr(at, word)) != nullptr; at += n)
    if ((at == list || at[-1] == ' ') && (at[n] == ' ' || at[n] == '\0')) return true;
  return false;
}

// " (.h5, .hdf5, .nc)"
std::string extensions_text(const OutputFormat& f) {
  std::string text;
  for (const char* const* e = f.extensions; *e != nullptr; ++e) text += std::string(e == f.extensions ? " (" : ", ") + *e;
  return text + ")";
}

}  // namespace

// The order matters: entry 0 is the fallback of output_format_of and the default the help text
// names. Extensions are lowercase, with their dot, and end in nullptr, which stops the loops over
// them. Options are separated by single spaces for has_word.
const OutputFormat OUTPUT_FORMATS[] = {
    {OutputKind::CSV, "csv", "CSV", {".csv", nullptr},
     "--byte-dump --labels --mask-invalid --mask-buffer-invalid --meta --append", true, make_csv_sink},
    {OutputKind::HDF5, "hdf5", "HDF5", {".h5", ".hdf5", ".nc", nullptr},
     "--hdf5-layout --compress --byte-dump --mask-invalid --mask-buffer-invalid --append", h5_built_in(),
     make_hdf5_sink},
    {OutputKind::MAT, "mat", "MAT", {".mat", nullptr}, "--mat-version --mask-invalid --mask-buffer-invalid", mat_built_in(),
     make_mat_sink},
};
const size_t OUTPUT_FORMAT_COUNT = sizeof OUTPUT_FORMATS / sizeof OUTPUT_FORMATS[0];

const OutputFormat* output_format_named(const char* name) {
  for (const OutputFormat& f : OUTPUT_FORMATS)
    if (strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

// Never fails: "-", a bare name and an unknown extension all give entry 0, and unclaimed_extension
// tells the last case apart. `built_in` is not looked at, so the result may be a format this build
// cannot write.
const OutputFormat& output_format_of(const char* path) {
  for (const OutputFormat& f : OUTPUT_FORMATS)
    for (const char* const* e = f.extensions; *e != nullptr; ++e)
      if (ends_with(path, *e)) return f;
  return OUTPUT_FORMATS[0];
}

std::string unclaimed_extension(const char* path) {
  const char* name = path;
  // Only the part after the last separator counts, so the dot in "out.d/run" is not taken for an
  // extension.
  for (const char* at = path; *at != '\0'; ++at)
    if (*at == '/' || *at == '\\') name = at + 1;
  const char* dot = strrchr(name, '.');
  // "run", ".hidden" and "run." count as having no extension; "run.xyz" goes on and gives ".xyz".
  if (dot == nullptr || dot == name || dot[1] == '\0') return "";
  for (const OutputFormat& f : OUTPUT_FORMATS)
    for (const char* const* e = f.extensions; *e != nullptr; ++e)
      if (ends_with(name, *e)) return "";
  return dot;
}

bool format_bound_option(const char* option) {
  for (const OutputFormat& f : OUTPUT_FORMATS)
    if (has_word(f.options, option)) return true;
  return false;
}

bool format_takes_option(const OutputFormat& format, const char* option) { return has_word(format.options, option); }

// Expects an option that format_bound_option accepts, or the list of titles is empty. "--append"
// gives "--append applies to CSV and HDF5 output; run.mat is MAT"; an option of a single format
// also shows its extensions.
std::string format_option_refusal(const char* option, const char* output, const OutputFormat& format) {
  std::vector<const OutputFormat*> taking;
  for (const OutputFormat& f : OUTPUT_FORMATS)
    if (has_word(f.options, option)) taking.push_back(&f);
  std::string text = std::string(option) + " applies to ";
  for (size_t i = 0; i < taking.size(); ++i) {
    text += i == 0 ? "" : i + 1 == taking.size() ? " and " : ", ";
    text += taking[i]->title;
    if (taking.size() == 1) text += " output" + extensions_text(*taking[i]);
  }
  if (taking.size() > 1) text += " output";
  return text + "; " + output + " is " + format.title;
}

std::string unclaimed_extension_refusal(const char* output, const std::string& extension) {
  std::string text = std::string(output) + ": " + extension + " names no output format: give -o NAME";
  bool first = true;
  for (const OutputFormat& f : OUTPUT_FORMATS) {
    if (!f.built_in) continue;
    for (const char* const* e = f.extensions; *e != nullptr; ++e) {
      // A comma parts formats and a slash the extensions of one format: ".csv, .h5/.hdf5/.nc,
      // .mat" when all are built in.
      text += std::string(first ? "" : e == f.extensions ? ", " : "/") + *e;
      first = false;
    }
  }
  return text + ", or name the format with --format";
}

// An empty result means the name is accepted: one ending in .html or .htm in any case, or one
// without an extension.
std::string page_name_refusal(const char* output, const char* option) {
  const char* name = output;
  for (const char* at = output; *at != '\0'; ++at)
    if (*at == '/' || *at == '\\') name = at + 1;
  const char* dot = strrchr(name, '.');
  if (dot == nullptr || dot == name || dot[1] == '\0' || ends_with(name, ".html") || ends_with(name, ".htm"))
    return "";
  return std::string(output) + ": " + dot + " names no page: give " + option + " NAME.html (an HTML page)";
}

std::string output_format_names(const char* separator) {
  std::string names;
  for (const OutputFormat& f : OUTPUT_FORMATS) {
    if (!f.built_in) continue;
    // `names` is empty only before the first built-in format, so skipped formats leave no stray
    // separator.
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
    text += extensions_text(f);
    first = false;
  }
  return text + "; a name without an extension, and -, is " + OUTPUT_FORMATS[0].name;
}
