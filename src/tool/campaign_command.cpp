// nebtool campaign: the pieces a batch engine needs to convert a folder of
// recordings one task per recording (tools/campaign/): `list`, the first
// segments under a folder in a fixed order, so that task N converts line N;
// `summary`, one CSV table of the runs from the summaries beside their
// outputs.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "sink.h"
#include "tool_run.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"
#include "summary.h"
#include "tool.h"
#include "tool_options.h"

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ list

const char LIST_HEAD[] =
    "Usage: nebtool campaign list ROOT [--glob PATTERN]\n"
    "Prints the first segment (NAME.01) of every recording under ROOT and its subfolders,\n"
    "one a line, sorted by path: a file named NAME.01 whose content begins as a first\n"
    "segment does (the dataset header and its registry; one cut short is listed too,\n"
    "for its conversion to report). Line N is array task N's recording.\n"
    "\n";

const char SUMMARY_HEAD[] =
    "Usage: nebtool campaign summary OUTDIR [--recordings LIST]\n"
    "Prints one CSV row per run summary (OUT.summary.json) under OUTDIR and its subfolders:\n"
    "recording, output, status, frames read and written, first and last frame and time,\n"
    "gaps, missing frames, backward jumps, checksum mismatches, stale words, warnings,\n"
    "elapsed seconds. A failed task's OUT.failed note (written by the campaign scripts:\n"
    "its exit status and recording) gives a row 'failed (exit N)'; with LIST (a\n"
    "'campaign list' output), every recording of it without either gets a row\n"
    "'not converted'. Status 'ok', or 'output changed' when the output is missing or\n"
    "not the size its summary records.\n"
    "\n";

const char CAMPAIGN_TAIL[] = "\nExit status: 0 done, 1 usage, 2 ROOT, OUTDIR or LIST cannot be read.\n";

struct CampaignOptions {
  const char* glob = nullptr;
  const char* recordings = nullptr;
};

ToolCommandLine list_command_line(CampaignOptions& o) {
  return {"campaign list",
          LIST_HEAD,
          {text_option("--glob", "PATTERN",
                       "only files whose name matches (*, ?, [abc]; case ignored), e.g. '*.01'", o.glob)},
          CAMPAIGN_TAIL};
}

ToolCommandLine summary_command_line(CampaignOptions& o) {
  return {"campaign summary",
          SUMMARY_HEAD,
          {text_option("--recordings", "LIST",
                       "the campaign's recordings, as 'nebtool campaign list' printed them", o.recordings)},
          CAMPAIGN_TAIL};
}

// The recording's first segment: a name with the segment number 1 and the
// dataset prefix with its registry at the start, or at least the start of
// that registry (a first segment cut short, which its conversion then
// reports: a campaign accounts for every recording it holds).
bool is_first_segment(const std::string& path) {
  RecordingSet set{};
  if (parse_recording_name(path.c_str(), set) != 0 || set.first_segment != 1) return false;
  int status = 0;
  FileHandle file = platform_open_regular_owned(path.c_str(), &status);
  if (!file) return false;
  uint64_t size = platform_file_size(path.c_str());
  std::vector<uint8_t> bytes(size < INPUT_PROBE_BYTES ? size_t(size) : INPUT_PROBE_BYTES);
  size_t count = fread(bytes.data(), 1, bytes.size(), file.get());
  if (looks_like_dataset_prefix(bytes.data(), count, size)) return true;
  return count >= size_t(DATASET_HEADER_SIZE) + 8 && load_u32le(bytes.data() + DATASET_HEADER_SIZE) == REGISTRY_ENDIAN_MARKER;
}

// ROOT joined with the path below it, with '/' between the parts (as the
// root was given, so the lines name files from where the command ran).
std::string joined(const std::string& root, const fs::path& relative) {
  std::string rel = relative.generic_string();
  if (root.empty() || root.back() == '/' || root.back() == '\\') return root + rel;
  return root + "/" + rel;
}

// Every regular file below `root`, links to folders not followed (a loop
// cannot make the walk endless). false, with the reason, when `root` is no
// folder that can be read.
bool files_below(const char* root, std::vector<std::string>& out) {
  std::error_code error;
  fs::path base(root);
  if (!fs::is_directory(base, error)) {
    tool_error("%s: not a folder%s%s", root, error ? ": " : "", error ? error.message().c_str() : "");
    return false;
  }
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, error), end;
  if (error) {
    tool_error("%s: cannot be read: %s", root, error.message().c_str());
    return false;
  }
  for (; it != end; it.increment(error)) {
    if (error) {
      tool_error("%s: cannot be read: %s", root, error.message().c_str());
      return false;
    }
    std::error_code kind_error;
    if (it->is_regular_file(kind_error)) out.push_back(joined(root, it->path().lexically_relative(base)));
  }
  return true;
}

int campaign_list(int argc, char** argv) {
  CampaignOptions o;
  std::vector<const char*> arguments;
  bool help = false;
  if (int status = read_command_line(list_command_line(o), argc, argv, 2, arguments, help)) return status;
  if (help) return TOOL_OK;
  if (arguments.size() > 1) return unexpected_argument("campaign list", arguments[1]);
  if (arguments.empty()) {
    tool_error("campaign list: give the folder to look in (see 'nebtool campaign list --help')");
    return TOOL_USAGE;
  }
  std::vector<std::string> files;
  if (!files_below(arguments[0], files)) return TOOL_BAD_INPUT;
  std::vector<std::string> found;
  for (const std::string& f : files) {
    const char* name = f.c_str() + platform_name_start(f.c_str());
    if (o.glob != nullptr && !glob_match(o.glob, name)) continue;
    if (is_first_segment(f)) found.push_back(f);
  }
  std::sort(found.begin(), found.end());
  for (const std::string& f : found) printf("%s\n", f.c_str());
  if (found.empty()) tool_error("campaign list: no recording under %s", arguments[0]);
  return finish_output();
}

// ------------------------------------------------------------ summary

const char SUMMARY_SUFFIX[] = ".summary.json";
const char FAILED_SUFFIX[] = ".failed";

bool ends_with(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

struct SummaryRow {
  std::string recording, output, status;
  std::vector<std::string> counts;  // the columns after the status
};

const char* const COUNT_COLUMNS[] = {"frames_read",    "frames_written",      "first_frame", "last_frame",
                                     "first_time",     "last_time",           "gaps",        "missing_frames",
                                     "backward_jumps", "checksum_mismatches", "stale_words", "warnings",
                                     "elapsed_seconds"};
constexpr size_t COUNT_COLUMN_COUNT = sizeof COUNT_COLUMNS / sizeof COUNT_COLUMNS[0];

// A count, time or number of seconds as its cell: "" for null.
std::string cell_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.is_number() ? json_number_text(v) : std::string();
}

std::string cell_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() ? cell_text(*it) : std::string();
}

// A summary's row; false (said) when the file is not a summary.
bool row_of_summary(const std::string& path, SummaryRow& row) {
  std::vector<uint8_t> bytes;
  // One byte past the bound tells a file that is too large.
  if (!read_file_bytes(path.c_str(), RUN_SUMMARY_MAX_BYTES + 1, bytes)) return false;
  RunSummary s;
  std::string why;
  if (!parse_run_summary(std::string(bytes.begin(), bytes.end()), s, why)) {
    tool_error("%s: not a run summary: %s", path.c_str(), why.c_str());
    return false;
  }
  row.recording = s.recording;
  // The output as its summary names it: from where the run was started.
  // The summary lies beside it, so that is the path this command uses.
  row.output = path.substr(0, path.size() - strlen(SUMMARY_SUFFIX));
  bool there = platform_path_kind(row.output.c_str()) == PATH_REGULAR;
  row.status = there && s.output_size == platform_file_size(row.output.c_str()) ? "ok" : "output changed";
  row.counts.clear();
  for (const char* key :
       {"read", "written", "first", "last", "first_time", "last_time", "gaps", "missing", "backward_jumps"})
    row.counts.push_back(cell_of(s.frames, key));
  row.counts.push_back(cell_of(s.buffers, "checksum_mismatches"));
  row.counts.push_back(cell_of(s.buffers, "stale_words"));
  row.counts.push_back(s.warnings ? std::to_string(*s.warnings) : std::string());
  row.counts.push_back(cell_text(s.elapsed_seconds));
  return true;
}

// A failed task's note: "EXIT<TAB>RECORDING" on one line.
bool row_of_failure(const std::string& path, SummaryRow& row) {
  std::string text;
  if (!read_whole_file(path.c_str(), text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t tab = text.find('\t');
  if (tab == std::string::npos || tab == 0) {
    tool_error("%s: not a failure note (EXIT, a tab, the recording)", path.c_str());
    return false;
  }
  row.recording = text.substr(tab + 1);
  row.output = path.substr(0, path.size() - strlen(FAILED_SUFFIX));
  row.status = "failed (exit " + text.substr(0, tab) + ")";
  row.counts.assign(COUNT_COLUMN_COUNT, "");
  return true;
}

std::string csv_field(const std::string& text) {
  std::vector<char> room(text_field_room(text.size()));
  char* end = put_text_field(room.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return std::string(room.data(), end);
}

void print_row(const SummaryRow& row) {
  std::string line = csv_field(row.recording) + "," + csv_field(row.output) + "," + row.status;
  for (const std::string& c : row.counts) {
    line += ',';
    line += csv_field(c);
  }
  printf("%s\n", line.c_str());
}

bool read_recording_list(const char* path, std::vector<std::string>& out) {
  std::string text;
  if (!read_whole_file(path, text)) return false;
  size_t at = 0;
  while (at < text.size()) {
    size_t feed = text.find('\n', at);
    std::string line = text.substr(at, feed == std::string::npos ? std::string::npos : feed - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    if (feed == std::string::npos) break;
    at = feed + 1;
  }
  return true;
}

int campaign_summary(int argc, char** argv) {
  CampaignOptions o;
  std::vector<const char*> arguments;
  bool help = false;
  if (int status = read_command_line(summary_command_line(o), argc, argv, 2, arguments, help)) return status;
  if (help) return TOOL_OK;
  if (arguments.size() > 1) return unexpected_argument("campaign summary", arguments[1]);
  if (arguments.empty()) {
    tool_error("campaign summary: give the output folder (see 'nebtool campaign summary --help')");
    return TOOL_USAGE;
  }
  std::vector<std::string> listed;
  if (o.recordings != nullptr && !read_recording_list(o.recordings, listed)) return TOOL_BAD_INPUT;
  std::vector<std::string> files;
  if (!files_below(arguments[0], files)) return TOOL_BAD_INPUT;
  std::sort(files.begin(), files.end());
  // One row per recording: a failure note stands for the last run of its
  // output, so it takes the place of an older summary.
  std::map<std::string, SummaryRow> rows;
  int unreadable = 0;
  for (const char* suffix : {SUMMARY_SUFFIX, FAILED_SUFFIX}) {
    for (const std::string& f : files) {
      if (!ends_with(f, suffix)) continue;
      SummaryRow row;
      bool ok = suffix == SUMMARY_SUFFIX ? row_of_summary(f, row) : row_of_failure(f, row);
      if (!ok) {
        ++unreadable;
        continue;
      }
      rows[row.recording] = row;
    }
  }
  std::string header = "recording,output,status";
  for (const char* c : COUNT_COLUMNS) header += std::string(",") + c;
  printf("%s\n", header.c_str());
  // The list's order first (the tasks' order), then the rest by recording.
  for (const std::string& rec : listed) {
    auto it = rows.find(rec);
    if (it == rows.end()) {
      print_row({rec, "", "not converted", std::vector<std::string>(COUNT_COLUMN_COUNT, "")});
      continue;
    }
    print_row(it->second);
    rows.erase(it);
  }
  for (const auto& r : rows) print_row(r.second);
  int status = finish_output();
  return status != TOOL_OK ? status : unreadable > 0 ? TOOL_BAD_INPUT : TOOL_OK;
}

}  // namespace

int tool_campaign(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "list") == 0) return campaign_list(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "summary") == 0) return campaign_summary(argc, argv);
  if (argc >= 2 && is_help_option(argv[1])) {
    CampaignOptions unused;
    fputs(tool_options_help(list_command_line(unused)).c_str(), stdout);
    fputs("\n", stdout);
    fputs(tool_options_help(summary_command_line(unused)).c_str(), stdout);
    return TOOL_OK;
  }
  tool_error("campaign: give 'list' or 'summary' (see 'nebtool campaign --help')");
  return TOOL_USAGE;
}
