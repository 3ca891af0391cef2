// nebtool convert: the output file. Rows go to a temporary file beside the
// target, which replaces the target only once every row is written, so a
// failed or stopped run leaves the target as it was (output_replace.cpp).
#include <cerrno>
#include <cstring>

#include "base.h"
#include "convert.h"
#include "tool.h"

namespace {

constexpr size_t OUTPUT_BUFFER = 1 << 20;

void fail(OutputFile& out) {
  if (!out.failed) out.error = errno;
  out.failed = true;
}

// Writing to the disk starts every few MiB, while the rows are made.
constexpr uint64_t WRITEBACK_STEP = 8 << 20;

void put_file(OutputFile& out, const char* bytes, size_t count) {
  if (fwrite(bytes, 1, count, out.file) != count || ferror(out.file)) fail(out);
  out.written += count;
  if (out.replacing && out.written - out.writeback_asked >= WRITEBACK_STEP) {
    platform_start_writeback(out.file, int64_t(out.writeback_asked),
                             int64_t(out.written - out.writeback_asked));
    out.writeback_asked = out.written;
  }
}

bool flush_pending(OutputFile& out) {
  if (out.pending_used > 0 && !out.failed) put_file(out, out.pending.data(), out.pending_used);
  out.pending_used = 0;
  return !out.failed;
}

// An existing target for --append: its first line must be `header` and its
// last byte a line feed. Returns 0, or -1 with a message printed.
int check_append_target(FILE* file, const char* target, const std::string& header) {
  std::string first(header.size(), '\0');
  size_t got = fread(&first[0], 1, first.size(), file);
  if (got != first.size() || first != header) {
    tool_error("%s: its header is not the one of these columns; --append needs the same columns", target);
    return -1;
  }
  char last = 0;
  if (platform_seek(file, -1, SEEK_END) != 0 || fread(&last, 1, 1, file) != 1 || last != '\n') {
    tool_error("%s: does not end with a whole row (no line feed at its end)", target);
    return -1;
  }
  return 0;
}

// Copies the existing target into the temporary file.
bool copy_target(OutputFile& out, FILE* from) {
  if (platform_seek(from, 0, SEEK_SET) != 0) return false;
  std::vector<char> chunk(OUTPUT_BUFFER);
  for (;;) {
    size_t got = fread(chunk.data(), 1, chunk.size(), from);
    if (got > 0 && !write_output(out, chunk.data(), got)) return false;
    if (got < chunk.size()) return ferror(from) == 0;
  }
}

// --append to an existing regular target: checks it and copies its rows.
int start_from_target(OutputFile& out, const std::string& header) {
  FILE* existing = fopen(out.target.c_str(), "rb");
  if (existing == nullptr) {
    tool_error("%s: cannot be read for --append: %s", out.target.c_str(), strerror(errno));
    return TOOL_OUTPUT;
  }
  if (check_append_target(existing, out.target.c_str(), header) != 0) {
    fclose(existing);
    return TOOL_OUTPUT;
  }
  bool copied = copy_target(out, existing);
  int read_error = errno;
  fclose(existing);
  if (!copied) {
    tool_error("%s: cannot copy its rows into the temporary file: %s", out.target.c_str(),
               strerror(out.failed ? out.error : read_error));
    return TOOL_OUTPUT;
  }
  out.has_header = true;
  return TOOL_OK;
}

}  // namespace

int open_output(OutputFile& out, const char* target, bool append, const std::string& header,
                const volatile sig_atomic_t* stop) {
  out = OutputFile{};
  out.target = target;
  if (strcmp(target, "-") == 0) {
    out.target = "standard output";
    out.to_stdout = true;
    out.file = stdout;
    out.pending.resize(OUTPUT_BUFFER);
    out.has_header = append;
    return TOOL_OK;
  }
  if (platform_path_kind(target) == PATH_OTHER) {
    out.file = fopen(target, append ? "ab" : "wb");
    if (out.file == nullptr) {
      tool_error("%s: cannot be opened for writing: %s", target, strerror(errno));
      return TOOL_OUTPUT;
    }
    out.has_header = append;
  } else {
    if (int status = begin_replacement(out.replacement, target, stop)) return status;
    out.replacing = true;
    out.file = out.replacement.file;
  }
  out.pending.resize(OUTPUT_BUFFER);
  // Asked again under the lock: the run before may have made the file.
  if (append && out.replacing && platform_path_kind(target) == PATH_REGULAR &&
      platform_file_size(target) > 0) {
    int status = start_from_target(out, header);
    if (status != TOOL_OK) {
      abandon_output(out);
      return status;
    }
  }
  return TOOL_OK;
}

bool write_output(OutputFile& out, const char* bytes, size_t count) {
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

int finish_output(OutputFile& out) {
  if (out.file != nullptr) {
    flush_pending(out);
    if (!out.failed && fflush(out.file) != 0) fail(out);
    if (!out.replacing && !out.to_stdout && fclose(out.file) != 0) fail(out);
    if (!out.replacing) out.file = nullptr;
  }
  if (out.failed) {
    tool_error("%s: write failed: %s", out.target.c_str(), strerror(out.error));
    abandon_output(out);
    return TOOL_OUTPUT;
  }
  if (!out.replacing) return TOOL_OK;
  out.file = nullptr;
  out.replacing = false;
  return commit_replacement(out.replacement);
}

void abandon_output(OutputFile& out) {
  // A target written directly keeps the whole rows it was given.
  if (out.file != nullptr && !out.replacing) flush_pending(out);
  out.pending_used = 0;
  if (out.replacing)
    abandon_replacement(out.replacement);
  else if (out.file != nullptr && !out.to_stdout)
    fclose(out.file);
  out.file = nullptr;
  out.replacing = false;
}

// ------------------------------------------------------------ last row

int last_row_frame(const char* path, uint32_t& frame) {
  FILE* file = fopen(path, "rb");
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
  fclose(file);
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
