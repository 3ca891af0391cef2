// The CSV table's file: rows gathered and handed on a MiB at a time, the
// disk asked to start writing as they go, and --append's start from the
// existing file (its header checked, its rows copied). The run opened the
// file and puts it in place.
#include <cerrno>
#include <cstring>

#include "base.h"
#include "csv_table.h"

namespace {

constexpr size_t OUTPUT_BUFFER = 1 << 20;

void fail(CsvFile& out) {
  if (!out.failed) out.error = errno;
  out.failed = true;
}

// Writing to the disk starts every few MiB, while the rows are made.
constexpr uint64_t WRITEBACK_STEP = 8 << 20;

void put_file(CsvFile& out, const char* bytes, size_t count) {
  if (fwrite(bytes, 1, count, out.file) != count || ferror(out.file)) fail(out);
  out.written += count;
  if (out.replacing && out.written - out.writeback_asked >= WRITEBACK_STEP) {
    platform_start_writeback(out.file, int64_t(out.writeback_asked),
                             int64_t(out.written - out.writeback_asked));
    out.writeback_asked = out.written;
  }
}

bool flush_pending(CsvFile& out) {
  if (out.pending_used > 0 && !out.failed) put_file(out, out.pending.data(), out.pending_used);
  out.pending_used = 0;
  return !out.failed;
}

bool fail_with(RunIssue& issue, const std::string& file, const std::string& reason, int error = 0) {
  return run_fail(issue, RunFault::OUTPUT, file, reason, error);
}

// An existing target for --append: its first line must be `header` and its
// last byte a line feed.
bool check_append_target(FILE* file, const std::string& target, const std::string& header, RunIssue& issue) {
  std::string first(header.size(), '\0');
  size_t got = fread(&first[0], 1, first.size(), file);
  if (got != first.size() || first != header)
    return fail_with(issue, target, "its header is not the one of these columns; --append needs the same columns");
  char last = 0;
  if (platform_seek(file, -1, SEEK_END) != 0 || fread(&last, 1, 1, file) != 1 || last != '\n')
    return fail_with(issue, target, "does not end with a whole row (no line feed at its end)");
  return true;
}

// Copies the existing target into the temporary file.
bool copy_target(CsvFile& out, FILE* from) {
  if (platform_seek(from, 0, SEEK_SET) != 0) return false;
  std::vector<char> chunk(OUTPUT_BUFFER);
  for (;;) {
    size_t got = fread(chunk.data(), 1, chunk.size(), from);
    if (got > 0 && !csv_file_write(out, chunk.data(), got)) return false;
    if (got < chunk.size()) return ferror(from) == 0;
  }
}

// --append to an existing regular target: checks it and copies its rows.
bool start_from_target(CsvFile& out, const std::string& path, const std::string& header, RunIssue& issue) {
  FileHandle existing(fopen(path.c_str(), "rb"));
  if (!existing)
    return fail_with(issue, out.target, std::string("cannot be read for --append: ") + strerror(errno), errno);
  if (!check_append_target(existing.get(), out.target, header, issue)) return false;
  bool copied = copy_target(out, existing.get());
  int read_error = errno;
  if (!copied) {
    int error = out.failed ? out.error : read_error;
    return fail_with(issue, out.target,
                     std::string("cannot copy its rows into the temporary file: ") + strerror(error), error);
  }
  out.has_header = true;
  return true;
}

}  // namespace

bool csv_file_starts_with(const char* path, const std::string& text) {
  FileHandle file(fopen(path, "rb"));
  if (!file) return false;
  std::string first(text.size(), '\0');
  return fread(&first[0], 1, first.size(), file.get()) == first.size() && first == text;
}

bool csv_file_begin(CsvFile& out, const RunOutput& run_out, bool append, const std::string& header,
                    RunIssue& issue) {
  out = CsvFile{};
  out.target = run_out.to_stdout ? "standard output" : run_out.target;
  out.file = run_out.file;
  out.replacing = !run_out.direct;
  out.pending.resize(OUTPUT_BUFFER);
  if (run_out.direct) {
    out.has_header = append;
    return true;
  }
  if (!run_out.existing) return true;
  return start_from_target(out, run_out.replacement.final, header, issue);
}

bool csv_file_write(CsvFile& out, const char* bytes, size_t count) {
  if (out.failed) return false;
  if (out.pending_used + count > out.pending.size()) {
    if (!flush_pending(out)) return false;
    if (count > out.pending.size()) {
      put_file(out, bytes, count);
      return !out.failed;
    }
  }
  memcpy(out.pending.data() + out.pending_used, bytes, count);
  out.pending_used += count;
  return true;
}

bool csv_file_finish(CsvFile& out, RunIssue& issue) {
  flush_pending(out);
  if (!out.failed && fflush(out.file) != 0) fail(out);
  if (!out.failed) return true;
  return fail_with(issue, out.target, std::string("write failed: ") + strerror(out.error), out.error);
}

void csv_file_abandon(CsvFile& out) {
  // A target written directly keeps the whole rows it was given.
  if (!out.replacing && out.file != nullptr) flush_pending(out), fflush(out.file);
  out.pending_used = 0;
}

// ------------------------------------------------------------ last row

int csv_last_row_frame(const char* path, uint32_t& frame) {
  FileHandle owned(fopen(path, "rb"));
  FILE* file = owned.get();
  if (file == nullptr) return -1;
  // Back from the end, a block at a time, to the line feed before the last
  // line (the file ends with one).
  constexpr int64_t BLOCK = 1 << 16;
  int64_t size = int64_t(platform_file_size(path));
  int64_t line = 0;  // where the last line starts
  std::vector<char> block(BLOCK);
  bool failed = false;
  for (int64_t end = size - 1; end > 0;) {
    int64_t at = end > BLOCK ? end - BLOCK : 0;
    size_t count = size_t(end - at);
    if (platform_seek(file, at, SEEK_SET) != 0 || fread(block.data(), 1, count, file) != count) {
      failed = true;
      break;
    }
    const void* feed = nullptr;
    for (size_t i = count; i > 0 && feed == nullptr; --i)
      if (block[i - 1] == '\n') feed = &block[i - 1];
    if (feed != nullptr) {
      line = at + (static_cast<const char*>(feed) - block.data()) + 1;
      break;
    }
    end = at;
  }
  char head[16] = {};
  size_t got = 0;
  if (!failed && platform_seek(file, line, SEEK_SET) == 0) got = fread(head, 1, sizeof head - 1, file);
  if (failed || got == 0) return failed ? -1 : 0;
  // The first field: the frame number (the header line's is "frame").
  uint64_t number = 0;
  size_t i = 0;
  for (; i < got && head[i] >= '0' && head[i] <= '9' && number <= 0xFFFFFFFFu; ++i)
    number = number * 10 + uint64_t(head[i] - '0');
  if (i == 0 || i == got || (head[i] != ',' && head[i] != '\n') || number > 0xFFFFFFFFu) return 0;
  frame = uint32_t(number);
  return 1;
}
