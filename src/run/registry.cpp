// Registries judged whole: a registry file, or the one embedded in a
// recording's first segment, loaded into an empty image, checked, and its
// tables opened.
#include <cerrno>
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "run.h"
#include "run_steps.h"

std::string registry_refusal(const Pdd& pdd, int status) {
  switch (status) {
    case PDD_TOO_MANY_ENTRIES:
      return "larger than a registry image (4194304 bytes)";
    case PDD_BAD_ENDIAN:
      return "not a registry: its first word is not the endian marker 0xFFFE0100";
    case PDD_BAD_SIZE:
      return "its size word is larger than 4194304 bytes";
    case PDD_BAD_TERMINATOR:
      return "no table terminator 0x21412654 at the end of its size";
    case PDD_OUT_OF_MEMORY:
      return "not enough memory for its message buffers";
    default:
      return pdd_failure_reason(pdd, status);
  }
}

namespace {

bool fail(RunIssue& issue, const std::string& file, const std::string& reason) {
  return run_fail(issue, RunFault::BAD_INPUT, file, reason);
}

// The file's bytes stop before the size its second word gives: a registry
// cut short, which must not be completed from whatever the image held.
bool shorter_than_its_size(const uint8_t* bytes, size_t size, uint64_t& declared) {
  if (size < 8 || load_u32le(bytes) != REGISTRY_ENDIAN_MARKER) return false;
  declared = load_u32le(bytes + 4);
  return declared <= uint64_t(REGISTRY_BYTES) && uint64_t(size) < declared;
}

// Bytes 4096 .. 4198399 of a first segment: the registry as recorded.
bool read_embedded(const RegistryRequest& q, RegistryImage& image, RunIssue& issue) {
  const char* dataset = q.dataset.c_str();
  if (q.hints != nullptr && refuse_other_kind(dataset, INPUT_RECORDING, *q.hints, issue)) return false;
  RecordingSet set{};
  if (parse_recording_name(dataset, set) != 0 || set.first_segment != 1)
    return fail(issue, dataset, "a registry is embedded only in a recording's first segment (NAME.01)");
  std::vector<uint8_t> bytes;
  if (!read_input_bytes(dataset, size_t(DATASET_PREFIX_SIZE), bytes, issue)) return false;
  if (bytes.size() < size_t(DATASET_PREFIX_SIZE))
    return fail(issue, dataset,
                std::to_string(bytes.size()) + " bytes, shorter than the dataset header and embedded registry (" +
                    std::to_string(DATASET_PREFIX_SIZE) + " bytes)");
  memcpy(image.bytes, bytes.data() + DATASET_HEADER_SIZE, sizeof image.bytes);
  return true;
}

}  // namespace

// A registry file's bytes into an empty image; the image as it stands for
// the embedded one (file empty). Then the checks.
bool load_judged_registry(Pdd& pdd, const std::string& file, const std::string& label, const InputHints* hints,
                          bool buffers, std::vector<uint8_t>* kept, RunIssue& issue, int& status) {
  std::vector<uint8_t> bytes;
  if (!file.empty()) {
    // Read once, as far as telling its kind needs; the registry is what
    // fits the image.
    if (!read_input_bytes(file.c_str(), INPUT_PROBE_BYTES, bytes, issue)) return false;
    if (hints != nullptr && refuse_other_kind_bytes(file.c_str(), bytes.data(), bytes.size(),
                                                    platform_file_size(file.c_str()), INPUT_REGISTRY, *hints,
                                                    issue))
      return false;
    uint64_t declared = 0;
    if (shorter_than_its_size(bytes.data(), bytes.size(), declared))
      return fail(issue, label,
                  "registry refused: the file ends after " + std::to_string(bytes.size()) +
                      " bytes, before the end of its size (" + std::to_string(declared) + " bytes)");
    if (bytes.size() > size_t(REGISTRY_BYTES)) bytes.resize(REGISTRY_BYTES);
    memset(pdd.image->bytes, 0, sizeof pdd.image->bytes);
  }
  // An empty file loads no word: a pointer all the same, as nullptr means
  // the image as it stands.
  static const uint8_t none = 0;
  const uint8_t* loaded = file.empty() ? nullptr : bytes.empty() ? &none : bytes.data();
  status = pdd_load(pdd, loaded, bytes.size());
  if (status == PDD_OK) status = pdd_check_header(pdd);
  if (status == PDD_OK) status = pdd_open_tables(pdd);
  if (status == PDD_OK && buffers) status = pdd_setup_buffers(pdd);
  if (kept != nullptr) *kept = std::move(bytes);
  if (status == PDD_OK) return true;
  return fail(issue, label,
              status == PDD_OUT_OF_MEMORY ? registry_refusal(pdd, status)
                                          : "registry refused: " + registry_refusal(pdd, status));
}

bool open_registry(const RegistryRequest& q, OpenRegistry& r, RunIssue& issue) {
  r.image = std::make_unique<RegistryImage>();
  r.pdd = Pdd{};
  r.pdd.image = r.image.get();
  r.label = q.file.empty() ? q.dataset + " (embedded registry)" : q.file;
  if (q.file.empty() && !read_embedded(q, *r.image, issue)) return false;
  return load_judged_registry(r.pdd, q.file, r.label, q.hints, q.buffers, nullptr, issue, r.status);
}

// ------------------------------------------------------------ a run's registry

int read_registry_stream(const char* registry_name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  FILE* file = fopen(registry_name, "rb");
  if (file == nullptr) return errno == EINTR ? PDD_INTERRUPTED : PDD_FILE_NOT_FOUND;
  FileHandle owned(file);
  // Grown a block at a time as the bytes come: a registry file smaller than
  // the image touches no more memory than its own size.
  bytes.reserve(REGISTRY_BYTES);
  while (bytes.size() < size_t(REGISTRY_BYTES)) {
    size_t stored = bytes.size();
    size_t want_now = std::min<size_t>(size_t(REGISTRY_BYTES) - stored, 65536);
    bytes.resize(stored + want_now);
    size_t got = fread(bytes.data() + stored, 1, want_now, file);
    bytes.resize(stored + got);
    if (got < want_now) return ferror(file) && errno == EINTR ? PDD_INTERRUPTED : PDD_OK;
  }
  return PDD_OK;
}

namespace {

// nebcsv's registry step: the file's words over the embedded image as it
// stands (an empty file loads none), or the embedded image alone.
int load_over_embedded(Run& r) {
  if (is_dataset_keyword(r.q.registry.c_str())) return pdd_init(r.pdd);
  int read = read_registry_stream(r.q.registry.c_str(), r.registry_file);
  if (read != PDD_OK) {
    pdd_load(r.pdd, nullptr, 0);  // the state a failed load leaves
    return read;
  }
  static const uint8_t none = 0;
  return pdd_init(r.pdd, r.registry_file.empty() ? &none : r.registry_file.data(), r.registry_file.size());
}

}  // namespace

bool run_open_registry(Run& r) {
  if (r.q.registry.empty()) return true;  // the frames alone
  r.decoding = true;
  bool embedded = is_dataset_keyword(r.q.registry.c_str());
  r.registry_label = embedded ? r.q.recording + " (embedded registry)" : r.q.registry;
  r.pdd.image = r.image.get();
  if (!run_observe(r, RunStep::REGISTRY, false)) return false;
  bool ok = true;
  if (r.q.registry_reading == RegistryReading::JUDGED) {
    ok = load_judged_registry(r.pdd, embedded ? std::string() : r.q.registry, r.registry_label, &r.q.hints, true,
                              &r.registry_file, r.issue, r.pdd_status);
  } else {
    r.pdd_status = load_over_embedded(r);
    ok = r.pdd_status == PDD_OK;
    if (!ok) {
      bool stop = r.pdd_status == PDD_INTERRUPTED || (r.q.stop != nullptr && *r.q.stop != 0);
      fail(r.issue, r.registry_label, "registry refused: " + registry_refusal(r.pdd, r.pdd_status));
      if (stop) r.issue.fault = RunFault::STOPPED;
    }
  }
  return run_observe(r, RunStep::REGISTRY, true) && ok;
}
