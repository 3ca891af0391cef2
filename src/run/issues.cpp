// Verdicts on inputs: their words, a file of another kind than the one
// wanted, and reading a regular file's bytes.
#include <cerrno>
#include <cstring>

#include "run.h"

// Fills in a RunIssue, turns it into text, and judges or reads input files. The kind checks
// compare the kinds a file's first bytes fit with the one wanted. They return true when they
// refuse, while read_input_bytes returns false on failure, as run_fail always does.
bool run_fail(RunIssue& issue, RunFault fault, const std::string& file, const std::string& reason, int error) {
  // Clears named as well, so a caller that wants it sets it after this call.
  issue = RunIssue{};
  issue.fault = fault;
  issue.file = file;
  issue.reason = reason;
  issue.error = error;
  return false;
}

std::string run_issue_text(const RunIssue& issue, const char* command) {
  std::string text;
  if (issue.named && command != nullptr) text = std::string(command) + ": ";
  if (!issue.file.empty()) text += issue.file + ": ";
  return text + issue.reason;
}

namespace {

// The kinds `path` looks like; 0 when it is not a regular file or cannot
// be read.
unsigned kinds_of_file(const char* path) {
  int status = 0;
  FileHandle file = platform_open_regular_owned(path, &status);
  if (!file) return 0;
  uint64_t size = platform_file_size(path);
  std::vector<uint8_t> bytes(size < INPUT_PROBE_BYTES ? size_t(size) : INPUT_PROBE_BYTES);
  size_t count = fread(bytes.data(), 1, bytes.size(), file.get());
  bool failed = ferror(file.get()) != 0;
  return failed ? 0 : classify_input(bytes.data(), count, size);
}

bool refuse_kinds(const char* path, unsigned kinds, InputKind wanted, const InputHints& hints,
                  RunIssue& issue) {
  // One bit per kind: a file that fits several passes if the wanted one is among them. With no
  // kind at all there is no refusal, and the caller goes on.
  if (kinds == 0 || (kinds & 1u << wanted) != 0) return false;
  InputKind found = INPUT_RECORDING;
  while ((kinds & 1u << found) == 0) found = InputKind(found + 1);
  // The found kind's own hint comes first, then the recording hint if a recording was wanted, then
  // the wanted kind's.
  const char* hint = hints.option[found] != nullptr                            ? hints.option[found]
                     : wanted == INPUT_RECORDING && hints.recording != nullptr ? hints.recording
                                                                               : hints.option[wanted];
  std::string reason = std::string(path) + " looks like a " + input_kind_name(found) + ", not a " +
                       input_kind_name(wanted);
  if (hint != nullptr) reason += std::string(" (") + hint + ")";
  // The file stays empty because the reason already starts with the path, which run_issue_text
  // would otherwise print twice.
  run_fail(issue, RunFault::BAD_INPUT, "", reason);
  return true;
}

}  // namespace

bool refuse_other_kind(const char* path, InputKind wanted, const InputHints& hints, RunIssue& issue) {
  int saved = errno;  // the loaders report errno after this
  unsigned kinds = kinds_of_file(path);
  errno = saved;
  return refuse_kinds(path, kinds, wanted, hints, issue);
}

bool refuse_other_kind_bytes(const char* path, const uint8_t* bytes, size_t count, uint64_t file_size,
                             InputKind wanted, const InputHints& hints, RunIssue& issue) {
  return refuse_kinds(path, classify_input(bytes, count, file_size), wanted, hints, issue);
}

bool read_input_bytes(const char* path, size_t limit, std::vector<uint8_t>& out, RunIssue& issue) {
  out.clear();
  int status = 0;
  errno = 0;
  FileHandle file = platform_open_regular_owned(path, &status);
  if (!file) {
    if (status == OPEN_NOT_REGULAR) return run_fail(issue, RunFault::BAD_INPUT, path, "not a regular file");
    // errno was zeroed before the open, so 0 here means that nothing set it; ENOENT stands in.
    int error = errno != 0 ? errno : ENOENT;
    return run_fail(issue, RunFault::BAD_INPUT, path, strerror(error), error);
  }
  uint8_t block[65536];
  while (out.size() < limit) {
    // A file longer than limit is cut there and still succeeds: with limit 100000 the reads ask
    // for 65536, then 34464 bytes.
    size_t want = std::min(limit - out.size(), sizeof block);
    size_t got = fread(block, 1, want, file.get());
    if (got == 0) break;
    out.insert(out.end(), block, block + got);
  }
  if (ferror(file.get()) == 0) return true;
  int error = errno;
  return run_fail(issue, RunFault::BAD_INPUT, path, strerror(error), error);
}
