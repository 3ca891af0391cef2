// What the subcommands share: whole-file reads, replacing
// an output file, and opening a registry.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "output.h"
#include "recording.h"
#include "tool.h"
#include "inputs.h"

FILE* open_input(const char* path) {
  int status = 0;
  FILE* file = platform_open_regular(path, &status);
  if (file != nullptr) return file;
  if (status == OPEN_NOT_REGULAR)
    tool_error("%s: not a regular file", path);
  else
    tool_error("%s: %s", path, strerror(errno));
  return nullptr;
}

bool read_whole_file(const char* path, std::string& out) {
  out.clear();
  FILE* file = open_input(path);
  if (file == nullptr) return false;
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0) out.append(block, got);
  bool failed = ferror(file) != 0;
  int error = errno;
  fclose(file);
  if (failed) tool_error("%s: %s", path, strerror(error));
  return !failed;
}

bool read_file_bytes(const char* path, size_t limit, std::vector<uint8_t>& out) {
  out.clear();
  FILE* file = open_input(path);
  if (file == nullptr) return false;
  uint8_t block[65536];
  size_t got = 0;
  while (out.size() < limit) {
    size_t want = limit - out.size() < sizeof block ? limit - out.size() : sizeof block;
    if ((got = fread(block, 1, want, file)) == 0) break;
    out.insert(out.end(), block, block + got);
  }
  bool failed = ferror(file) != 0;
  int error = errno;
  fclose(file);
  if (failed) tool_error("%s: %s", path, strerror(error));
  return !failed;
}

namespace {

bool write_all(FILE* file, const std::vector<uint8_t>& bytes) {
  return fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && fflush(file) == 0;
}

// A device or a pipe: written as it is.
int write_directly(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) {
    tool_error("cannot create %s: %s", path, strerror(errno));
    return TOOL_OUTPUT;
  }
  bool ok = write_all(file, bytes);
  int error = ok ? 0 : errno;
  if (fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) return TOOL_OK;
  tool_error("cannot write %s: %s", path, strerror(error));
  return TOOL_OUTPUT;
}

}  // namespace

int replace_file(const char* path, const std::vector<uint8_t>& bytes,
                 const volatile std::sig_atomic_t* stop) {
  auto stopped = [stop] { return stop != nullptr && *stop != 0; };
  if (platform_path_kind(path) == PATH_OTHER) {
    if (stopped()) return 128 + int(*stop);
    return write_directly(path, bytes);
  }
  OutputReplacement r;
  if (int status = begin_replacement(r, path, stop)) return stopped() ? 128 + int(*stop) : status;
  if (!write_all(r.file, bytes)) {
    tool_error("%s: write failed: %s", path, strerror(errno));
    abandon_replacement(r);
    return TOOL_OUTPUT;
  }
  if (stopped()) {
    abandon_replacement(r);
    return 128 + int(*stop);
  }
  return commit_replacement(r);
}

// ------------------------------------------------------------ stop signals

volatile std::sig_atomic_t tool_stop_signal = 0;

extern "C" void on_tool_stop_signal(int number) { tool_stop_signal = number; }

void install_tool_stop_handlers() {
  tool_stop_signal = 0;
  signal(SIGINT, on_tool_stop_signal);
  signal(SIGTERM, on_tool_stop_signal);
}

int tool_stop_status() { return 128 + int(tool_stop_signal); }

const char* tool_stop_name() { return tool_stop_signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// ------------------------------------------------------------ inputs as outputs

int refuse_input_output(const char* output, const RunInputs& inputs) {
  if (strcmp(output, "-") == 0) return TOOL_OK;
  std::string input;
  if (!find_run_input(output, inputs, input)) return TOOL_OK;
  tool_error("%s: is %s, an input of this run", output, input.c_str());
  return TOOL_USAGE;
}

int read_selection_records(const uint8_t* bytes, size_t size, const char* name,
                           std::vector<ConfigRecord>& records) {
  if (size < 4) {
    tool_error("%s: the selection file ends before its count of entries", name);
    return TOOL_BAD_INPUT;
  }
  uint32_t count = load_u32le(bytes);
  if (count > uint32_t(MAX_CONFIG_RECORDS)) {
    tool_error("%s: the selection file contains more than %d entries (count %" PRIu32 ")", name,
               MAX_CONFIG_RECORDS, count);
    return TOOL_BAD_INPUT;
  }
  size_t whole = (size - 4) / CONFIG_RECORD_SIZE;
  for (uint32_t i = 0; i < count; ++i) {
    if (i >= whole) {
      tool_error("%s: the selection file ends before its last entry (after %" PRIu32 " of %" PRIu32
                 " entries)",
                 name, i, count);
      return TOOL_BAD_INPUT;
    }
    records.push_back(decode_config_record(bytes + 4 + size_t(i) * CONFIG_RECORD_SIZE));
  }
  return TOOL_OK;
}

int read_selection_records(const char* name, std::vector<ConfigRecord>& records, const InputHints& hints) {
  if (refuse_input_of_other_kind(name, INPUT_SELECTION, hints)) return TOOL_BAD_INPUT;
  std::vector<uint8_t> bytes;
  if (!read_file_bytes(name, 4 + size_t(MAX_CONFIG_RECORDS) * CONFIG_RECORD_SIZE, bytes))
    return TOOL_BAD_INPUT;
  return read_selection_records(bytes.data(), bytes.size(), name, records);
}

int finish_output() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return TOOL_OK;
  tool_error("standard output: %s", strerror(errno));
  return TOOL_OUTPUT;
}

namespace {

// Bytes 4096 .. 4198399 of a first segment: the registry as recorded.
int read_embedded_registry(const char* dataset, RegistryImage& image, const InputHints& hints) {
  if (refuse_input_of_other_kind(dataset, INPUT_RECORDING, hints)) return TOOL_BAD_INPUT;
  RecordingSet set{};
  if (parse_recording_name(dataset, set) != 0 || set.first_segment != 1) {
    tool_error("%s: a registry is embedded only in a recording's first segment (NAME.01)", dataset);
    return TOOL_BAD_INPUT;
  }
  FILE* file = open_input(dataset);
  if (file == nullptr) return TOOL_BAD_INPUT;
  bool ok = platform_seek(file, DATASET_HEADER_SIZE, SEEK_SET) == 0 &&
            fread(image.bytes, sizeof image.bytes, 1, file) == 1;
  bool read_error = ferror(file) != 0;
  int error = errno;
  fclose(file);
  if (ok) return TOOL_OK;
  if (read_error)
    tool_error("%s: %s", dataset, strerror(error));
  else
    tool_error("%s: %llu bytes, shorter than the dataset header and embedded registry (%lld bytes)", dataset,
               (unsigned long long)platform_file_size(dataset), (long long)DATASET_PREFIX_SIZE);
  return TOOL_BAD_INPUT;
}

}  // namespace

const InputHints REGISTRY_INPUT_HINTS = {{
    "--dataset takes a recording's first segment",  // recording
    "--registry takes a registry file",             // registry
    nullptr,                                        // selection file
    nullptr,                                        // parameter list
}};

int load_tool_registry(const char* registry_file, const InputHints& hints, bool buffers, Pdd& pdd,
                       int& status) {
  std::vector<uint8_t> bytes;
  if (registry_file != nullptr) {
    // Read once, as far as telling its kind needs; the registry is what
    // fits the image.
    if (!read_file_bytes(registry_file, INPUT_PROBE_BYTES, bytes)) return TOOL_BAD_INPUT;
    if (refuse_bytes_of_other_kind(registry_file, bytes.data(), bytes.size(),
                                   platform_file_size(registry_file), INPUT_REGISTRY, hints))
      return TOOL_BAD_INPUT;
    if (bytes.size() > size_t(REGISTRY_BYTES)) bytes.resize(REGISTRY_BYTES);
  }
  // An empty file loads no word: a pointer all the same, as nullptr means
  // the image as it stands.
  static const uint8_t none = 0;
  const uint8_t* file = registry_file == nullptr ? nullptr : bytes.empty() ? &none : bytes.data();
  status = pdd_load(pdd, file, bytes.size());
  if (status == PDD_OK) status = pdd_check_header(pdd);
  if (status == PDD_OK) status = pdd_open_tables(pdd);
  if (status == PDD_OK && buffers) status = pdd_setup_buffers(pdd);
  return TOOL_OK;
}

int open_tool_registry(const char* registry_file, const char* dataset, bool buffers, ToolRegistry& r) {
  r.image = std::make_unique<RegistryImage>();
  r.pdd = Pdd{};
  r.pdd.image = r.image.get();
  if (registry_file == nullptr) {
    if (int read = read_embedded_registry(dataset, *r.image, *r.hints)) return read;
  }
  int status = PDD_OK;
  if (int read = load_tool_registry(registry_file, *r.hints, buffers, r.pdd, status)) return read;
  if (status == PDD_OK) return TOOL_OK;
  tool_error("%s: registry refused: %s (status %d)", registry_file != nullptr ? registry_file : dataset,
             pdd_failure_reason(r.pdd, status), status);
  return TOOL_BAD_INPUT;
}
