// Recognising an input file's kind from its first bytes, for the message
// about a file given where another kind is wanted.
#include <cerrno>
#include <cstring>
#include <vector>

#include "inputs.h"
#include "pdd.h"
#include "recording.h"
#include "tool.h"

namespace {

// The kinds `path` looks like; 0 when it is not a regular file or cannot
// be read.
unsigned kinds_of_file(const char* path) {
  int status = 0;
  FILE* file = platform_open_regular(path, &status);
  if (file == nullptr) return 0;
  uint64_t size = platform_file_size(path);
  std::vector<uint8_t> bytes(size < INPUT_PROBE_BYTES ? size_t(size) : INPUT_PROBE_BYTES);
  size_t count = fread(bytes.data(), 1, bytes.size(), file);
  bool failed = ferror(file) != 0;
  fclose(file);
  return failed ? 0 : classify_input(bytes.data(), count, size);
}

// The message for a file that looks like the kinds `kinds` and not like a
// `wanted`; true when it was refused.
bool refuse_kinds(const char* path, unsigned kinds, InputKind wanted, const InputHints& hints,
                  const char* takes) {
  if (kinds == 0 || (kinds & 1u << wanted) != 0) return false;
  InputKind found = INPUT_RECORDING;
  while ((kinds & 1u << found) == 0) found = InputKind(found + 1);
  const char* hint = hints.option[found] != nullptr ? hints.option[found]
                     : takes != nullptr             ? takes
                                                    : hints.option[wanted];
  if (hint != nullptr)
    tool_error("%s looks like a %s, not a %s (%s)", path, input_kind_name(found), input_kind_name(wanted),
               hint);
  else
    tool_error("%s looks like a %s, not a %s", path, input_kind_name(found), input_kind_name(wanted));
  return true;
}

}  // namespace

bool refuse_input_of_other_kind(const char* path, InputKind wanted, const InputHints& hints,
                                const char* takes) {
  int saved = errno;  // the loaders report errno after this
  unsigned kinds = kinds_of_file(path);
  errno = saved;
  return refuse_kinds(path, kinds, wanted, hints, takes);
}

bool refuse_bytes_of_other_kind(const char* path, const uint8_t* bytes, size_t count, uint64_t file_size,
                                InputKind wanted, const InputHints& hints, const char* takes) {
  return refuse_kinds(path, classify_input(bytes, count, file_size), wanted, hints, takes);
}
