// nebtool campaign: the pieces a batch engine needs to convert a folder of
// recordings one task per recording (tools/campaign/): `list`, the first
// segments under a folder in a fixed order, so that task N converts line N;
// `summary`, one CSV table of the runs from the summaries beside their
// outputs.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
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
    "one a line, sorted by path: every file named NAME.01, so that a campaign accounts\n"
    "for each. One whose content does not begin as a first segment does (the dataset\n"
    "header and a whole registry after it) is named on standard error with the reason,\n"
    "and listed: its task fails. Line N is array task N's recording.\n"
    "\n";

const char SUMMARY_HEAD[] =
    "Usage: nebtool campaign summary OUTDIR [--recordings LIST]\n"
    "Prints one CSV row per run summary (OUT.summary.json) under OUTDIR and its subfolders,\n"
    "one per output: recording, output, status, frames read and written, first and last\n"
    "frame and time, gaps, missing frames, backward jumps, frame records cut short at a\n"
    "segment's end, checksum mismatches, stale words, warnings, elapsed seconds. A failed\n"
    "task's OUT.failed note (written by the campaign scripts: its exit status and\n"
    "recording) gives a row 'failed (exit N)' in place of the output's summary; with LIST\n"
    "(a 'campaign list' output) the rows of its recordings come first, in its order,\n"
    "matched by path, and one without any gets a row 'not converted'. Status 'ok', or\n"
    "'output changed' when the output is missing or not the size its summary records.\n"
    "A summary larger than 1 MiB is refused: no run summary is that large.\n"
    "\n";

static_assert(RUN_SUMMARY_MAX_BYTES == size_t(1) << 20, "the help names the bound");

const char LIST_TAIL[] = "\nExit status: 0 done, 1 usage, 2 ROOT cannot be read.\n";
const char SUMMARY_TAIL[] =
    "\nExit status: 0 done, 1 usage, 2 OUTDIR or LIST cannot be read, or a summary or failure\n"
    "note is none (named; the other rows are still printed).\n";

struct CampaignOptions {
  const char* glob = nullptr;
  const char* recordings = nullptr;
};

ToolCommandLine list_command_line(CampaignOptions& o) {
  return {"campaign list",
          LIST_HEAD,
          {text_option("--glob", "PATTERN",
                       "only files whose name matches (*, ?, [abc]; case ignored), e.g. '*.01'", o.glob)},
          LIST_TAIL};
}

ToolCommandLine summary_command_line(CampaignOptions& o) {
  return {"campaign summary",
          SUMMARY_HEAD,
          {text_option("--recordings", "LIST",
                       "the campaign's recordings, as 'nebtool campaign list' printed them", o.recordings)},
          SUMMARY_TAIL};
}

// Why a file named as a first segment (NAME.01) does not begin as one: ""
// when it holds the dataset header with a whole registry after it. `sure`
// tells that its conversion fails whatever the registry: the file is too
// short for the dataset prefix, cannot be read, or has no frame record
// after the prefix; a damaged embedded registry fails with DATASET only.
std::string first_segment_fault(const std::string& path, std::vector<uint8_t>& bytes, bool& sure) {
  sure = true;
  int status = 0;
  errno = 0;
  FileHandle file = platform_open_regular_owned(path.c_str(), &status);
  if (!file) return std::string("cannot be read: ") + strerror(errno != 0 ? errno : ENOENT);
  uint64_t size = platform_file_size(path.c_str());
  bytes.resize(size < INPUT_PROBE_BYTES ? size_t(size) : INPUT_PROBE_BYTES);
  size_t count = fread(bytes.data(), 1, bytes.size(), file.get());
  if (ferror(file.get()) != 0) return "cannot be read";
  if (looks_like_dataset_prefix(bytes.data(), count, size)) return "";
  if (count == 0) return "the file is empty";
  if (count < size_t(DATASET_HEADER_SIZE)) return "the dataset header is cut short";
  bool marker = count >= size_t(DATASET_HEADER_SIZE) + 4 &&
                load_u32le(bytes.data() + DATASET_HEADER_SIZE) == REGISTRY_ENDIAN_MARKER;
  sure = size < uint64_t(DATASET_PREFIX_SIZE) || !looks_like_recording(bytes.data(), count, size);
  if (size < uint64_t(DATASET_PREFIX_SIZE))
    return marker ? "the embedded registry is cut short" : "cut short after the dataset header";
  return marker ? "the embedded registry is damaged" : "no registry after the dataset header";
}

// Every file named as a first segment is listed, so that a campaign
// accounts for each recording it was given; those that do not begin as
// one are named on standard error (their tasks then fail).
bool listed_segment(const std::string& path, std::vector<uint8_t>& bytes) {
  RecordingSet set{};
  if (parse_recording_name(path.c_str(), set) != 0 || set.first_segment != 1) return false;
  bool sure = true;
  std::string fault = first_segment_fault(path, bytes, sure);
  if (!fault.empty())
    tool_error("warning: %s: not a recording's first segment (%s); listed, its conversion will fail%s",
               path.c_str(), fault.c_str(), sure ? "" : " with the embedded registry (DATASET)");
  return true;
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
  std::sort(files.begin(), files.end());
  std::vector<std::string> found;
  std::vector<uint8_t> bytes;
  for (const std::string& f : files) {
    const char* name = f.c_str() + platform_name_start(f.c_str());
    if (o.glob != nullptr && !glob_match(o.glob, name)) continue;
    if (listed_segment(f, bytes)) found.push_back(f);
  }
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
  std::string key;                  // the recording's path, to match the list's lines
};

const char* const COUNT_COLUMNS[] = {"frames_read",       "frames_written",      "first_frame", "last_frame",
                                     "first_time",        "last_time",           "gaps",        "missing_frames",
                                     "backward_jumps",    "cut_short_records",   "checksum_mismatches",
                                     "stale_words",       "warnings",            "elapsed_seconds"};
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

// `path` as one spelling of the file it names: made absolute from `base`,
// links and "." and ".." resolved as far as the file system has them.
std::string path_key(const std::string& path, const fs::path& base) {
  std::error_code error;
  fs::path p = fs::path(path).is_absolute() ? fs::path(path) : base / path;
  fs::path canonical = fs::weakly_canonical(p, error);
  return (error ? p.lexically_normal() : canonical).generic_string();
}

// The folder a run was started in, where its recording's name is relative
// to: the output found at `found` less the output's name as the run gave
// it, when that is relative and ends `found`; else this command's own.
fs::path run_folder(const std::string& found, const std::string& named, const fs::path& here) {
  fs::path output = (here / found).lexically_normal(), name = fs::path(named).lexically_normal();
  if (named.empty() || name.is_absolute()) return here;
  std::vector<fs::path> parts(name.begin(), name.end());
  fs::path folder = output;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (*part == ".." || folder.filename() != *part) return here;
    folder = folder.parent_path();
  }
  return folder;
}

// A summary's row; false (said) when the file is not a summary.
bool row_of_summary(const std::string& path, const fs::path& here, SummaryRow& row) {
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
  // The summary lies beside its output, so that is the output's path from
  // here; the one it names is from where the run was started.
  row.output = path.substr(0, path.size() - strlen(SUMMARY_SUFFIX));
  row.key = path_key(s.recording, run_folder(row.output, s.output_path, here));
  bool there = platform_path_kind(row.output.c_str()) == PATH_REGULAR;
  row.status = there && s.output_size == platform_file_size(row.output.c_str()) ? "ok" : "output changed";
  row.counts.clear();
  for (const char* key : {"read", "written", "first", "last", "first_time", "last_time", "gaps", "missing",
                          "backward_jumps", "cut_short_records"})
    row.counts.push_back(cell_of(s.frames, key));
  row.counts.push_back(cell_of(s.buffers, "checksum_mismatches"));
  row.counts.push_back(cell_of(s.buffers, "stale_words"));
  row.counts.push_back(s.warnings ? std::to_string(*s.warnings) : std::string());
  row.counts.push_back(cell_text(s.elapsed_seconds));
  return true;
}

// A failure note is one line: the exit status, a tab and the recording.
constexpr size_t FAILED_NOTE_MAX_BYTES = 64 * 1024;

// A failed task's note: "EXIT<TAB>RECORDING" on one line, the recording
// as the campaign's list names it (from this command's folder).
bool row_of_failure(const std::string& path, const fs::path& here, SummaryRow& row) {
  std::vector<uint8_t> bytes;
  if (!read_file_bytes(path.c_str(), FAILED_NOTE_MAX_BYTES + 1, bytes)) return false;
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t tab = text.find('\t');
  bool number = tab != std::string::npos && tab > 0 && tab <= 3 &&
                text.find_first_not_of("0123456789") == tab;
  if (!number || bytes.size() > FAILED_NOTE_MAX_BYTES || text.find('\n') != std::string::npos) {
    tool_error("%s: not a failure note (EXIT, a tab, the recording)", path.c_str());
    return false;
  }
  row.recording = text.substr(tab + 1);
  row.output = path.substr(0, path.size() - strlen(FAILED_SUFFIX));
  row.key = path_key(row.recording, here);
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
  std::string line = csv_field(row.recording) + "," + csv_field(row.output) + "," + csv_field(row.status);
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

// One row per output: a failure note stands for the last run of its
// output, so it takes the place of an older summary. Counts the files
// that are neither summaries nor notes in `unreadable`.
std::map<std::string, SummaryRow> rows_below(const std::vector<std::string>& files, const fs::path& here,
                                             int& unreadable) {
  std::map<std::string, SummaryRow> rows;
  for (const char* suffix : {SUMMARY_SUFFIX, FAILED_SUFFIX}) {
    for (const std::string& f : files) {
      if (!ends_with(f, suffix)) continue;
      SummaryRow row;
      bool ok = suffix == SUMMARY_SUFFIX ? row_of_summary(f, here, row) : row_of_failure(f, here, row);
      if (!ok) {
        ++unreadable;
        continue;
      }
      rows[row.output] = row;
    }
  }
  return rows;
}

// The list's recordings first, in its order (the tasks' order), each with
// the rows of its outputs or a row 'not converted'; then the other rows
// by recording.
void print_rows(const std::vector<std::string>& listed, const fs::path& here,
                std::map<std::string, SummaryRow>& rows) {
  std::string header = "recording,output,status";
  for (const char* c : COUNT_COLUMNS) header += std::string(",") + c;
  printf("%s\n", header.c_str());
  std::multimap<std::string, std::string> outputs_of;  // key -> output
  for (const auto& r : rows) outputs_of.emplace(r.second.key, r.first);
  std::set<std::string> seen;
  for (const std::string& rec : listed) {
    std::string key = path_key(rec, here);
    if (!seen.insert(key).second) continue;
    auto [first, last] = outputs_of.equal_range(key);
    if (first == last)
      print_row({rec, "", "not converted", std::vector<std::string>(COUNT_COLUMN_COUNT, ""), key});
    for (auto it = first; it != last; ++it) {
      print_row(rows[it->second]);
      rows.erase(it->second);
    }
  }
  std::vector<const SummaryRow*> rest;
  for (const auto& r : rows) rest.push_back(&r.second);
  std::stable_sort(rest.begin(), rest.end(),
                   [](const SummaryRow* a, const SummaryRow* b) { return a->recording < b->recording; });
  for (const SummaryRow* r : rest) print_row(*r);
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
  std::error_code error;
  fs::path here = fs::current_path(error);
  int unreadable = 0;
  std::map<std::string, SummaryRow> rows = rows_below(files, here, unreadable);
  print_rows(listed, here, rows);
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
