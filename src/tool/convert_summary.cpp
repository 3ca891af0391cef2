// nebtool convert: OUT.summary.json, the record of a run that succeeded
// (its inputs, options, tool version, frames, buffer checks, warnings and
// time), written beside the output once the output is in place; and
// --skip-if-done, which compares a summary with the run at hand.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "convert_run.h"
#include "recording.h"
#include "tool_json.h"

#ifndef NEBCSV_VERSION
#define NEBCSV_VERSION "unknown"
#endif

namespace convert_run {

namespace {
bool read_regular_quietly(const char* path, std::string& out);
}  // namespace

std::string registry_crc32_text(const ConvertRun& r) {
  uint32_t size = std::min<uint32_t>(load_u32le(r.image.bytes + 4), uint32_t(REGISTRY_BYTES));
  char crc[16];
  snprintf(crc, sizeof crc, "%08" PRIx32, crc32_of_bytes(r.image.bytes, size));
  return crc;
}

bool file_crc32_text(const char* path, std::string& crc) {
  std::string bytes;
  if (!read_regular_quietly(path, bytes)) return false;
  char text[16];
  snprintf(text, sizeof text, "%08" PRIx32,
           crc32_of_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  crc = text;
  return true;
}

namespace {

// A regular file's bytes, read without a message; false when it is not a
// regular file or cannot be read.
bool read_regular_quietly(const char* path, std::string& out) {
  int status = 0;
  FILE* file = platform_open_regular(path, &status);
  if (file == nullptr) return false;
  out.clear();
  char chunk[1 << 16];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) out.append(chunk, got);
  bool failed = ferror(file) != 0;
  fclose(file);
  return !failed;
}

JsonValue file_entry(const char* path, bool with_crc) {
  JsonValue e = JsonValue::object();
  e.put("name", JsonValue::string(path));
  if (platform_path_kind(path) != PATH_REGULAR) {
    // A pipe or device: read once, so nothing can be compared later.
    e.put("regular", JsonValue::boolean(false));
    return e;
  }
  int64_t modified = 0;
  platform_file_modified(path, modified);
  e.put("size", JsonValue::number(platform_file_size(path)));
  e.put("modified_ns", JsonValue::number(modified));
  std::string crc;
  if (with_crc && file_crc32_text(path, crc)) e.put("crc32", JsonValue::string(crc));
  return e;
}

// The segments from the named one on, as far as they are regular files: the
// files linear reading takes (a ring reads the first alone, and gets the
// others listed as well, so that any change among them counts).
JsonValue segment_entries(const char* recording) {
  JsonValue list = JsonValue::array();
  list.items.push_back(file_entry(recording, false));
  RecordingSet set{};
  if (parse_recording_name(recording, set) != 0) return list;
  char name[SEGMENT_NAME_FIELD];
  for (uint32_t n = set.first_segment + 1; n > set.first_segment; ++n) {
    if (segment_file_name(set, n, name) != 0 || platform_path_kind(name) != PATH_REGULAR) break;
    list.items.push_back(file_entry(name, false));
  }
  return list;
}

// What the run reads, as far as the files' names, sizes, times and the
// small files' CRC-32 tell: the part of the summary --skip-if-done checks.
JsonValue inputs_of(const ConvertOptions& o) {
  JsonValue in = JsonValue::object();
  in.put("segments", segment_entries(o.recording));
  if (is_dataset_keyword(o.registry)) {
    JsonValue e = JsonValue::object();
    e.put("name", JsonValue::string(o.registry));
    e.put("embedded", JsonValue::boolean(true));
    in.put("registry", e);
  } else {
    in.put("registry", file_entry(o.registry, true));
  }
  if (o.select != nullptr) in.put("selection", file_entry(o.select, true));
  if (o.list != nullptr) in.put("list", file_entry(o.list, true));
  if (o.dict != nullptr) in.put("dictionary", file_entry(o.dict, true));
  return in;
}

JsonValue options_of(const ConvertOptions& o) {
  JsonValue list = JsonValue::array();
  for (const std::string& a : o.arguments) list.items.push_back(JsonValue::string(a));
  return list;
}

JsonValue irig_text(const IrigTime& time) {
  char text[64];
  char* p = text + snprintf(text, sizeof text, "%03d:", int(time.day));
  return JsonValue::string(std::string(text, put_irig_time_of_day(p, time)));
}

JsonValue frames_of(const ConvertRun& r) {
  const FrameStats& s = r.stats;
  JsonValue f = JsonValue::object();
  f.put("read", JsonValue::number(s.read));
  f.put("written", JsonValue::number(s.rows));
  bool any = s.read > 0;
  f.put("first", any ? JsonValue::number(uint64_t(s.ordered.first)) : JsonValue());
  f.put("last", any ? JsonValue::number(uint64_t(s.ordered.last)) : JsonValue());
  f.put("first_time", any ? irig_text(s.first_time) : JsonValue());
  f.put("last_time", any ? irig_text(s.last_time) : JsonValue());
  f.put("gaps", JsonValue::number(s.gaps));
  f.put("missing", JsonValue::number(s.missing));
  f.put("backward_jumps", JsonValue::number(s.backsteps));
  return f;
}

JsonValue buffers_of(const ConvertRun& r) {
  BufferCounts sum;
  for (const BufferCounts& b : r.engine_result.buffers) {
    sum.checks += b.checks;
    sum.checksum_mismatches += b.checksum_mismatches;
    sum.stale_words += b.stale_words;
  }
  JsonValue b = JsonValue::object();
  b.put("checks", JsonValue::number(sum.checks));
  b.put("checksum_mismatches", JsonValue::number(sum.checksum_mismatches));
  b.put("stale_words", JsonValue::number(sum.stale_words));
  return b;
}

bool embedded(const JsonValue& registry) { return registry.find("embedded") != nullptr; }

JsonValue summary_of(const ConvertRun& r) {
  const ConvertOptions& o = r.o;
  JsonValue s = JsonValue::object();
  s.put("tool", JsonValue::string("nebtool " NEBCSV_VERSION));
  s.put("recording", JsonValue::string(o.recording));
  JsonValue out = JsonValue::object();
  out.put("path", JsonValue::string(o.output));
  out.put("size", JsonValue::number(platform_file_size(o.output)));
  s.put("output", out);
  JsonValue& inputs = s.put("inputs", inputs_of(o));
  for (auto& m : inputs.members)
    if (m.first == "registry" && embedded(m.second))
      m.second.put("crc32", JsonValue::string(registry_crc32_text(r)));
  s.put("options", options_of(o));
  s.put("frames", frames_of(r));
  s.put("buffers", buffers_of(r));
  JsonValue warnings = JsonValue::array();
  for (const std::string& w : r.warning_texts) warnings.items.push_back(JsonValue::string(w));
  s.put("warnings", warnings);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.3f", elapsed);
  s.put("elapsed_seconds", JsonValue::number_text(seconds));
  return s;
}

bool same_text(const JsonValue* stored, const JsonValue& now) {
  return stored != nullptr && json_text(*stored) == json_text(now);
}

}  // namespace

bool summary_wanted(const ConvertOptions& o) {
  if (o.no_summary || strcmp(o.output, "-") == 0) return false;
  return platform_path_kind(o.output) != PATH_OTHER;
}

std::string summary_path(const ConvertOptions& o) { return std::string(o.output) + ".summary.json"; }

std::string summary_json(const ConvertRun& r) { return json_text(summary_of(r)); }

// File systems take names of at most 255 bytes (NTFS: 255 UTF-16 units).
constexpr size_t NAME_MAX_BYTES = 255;

int write_summary(ConvertRun& r) {
  if (!summary_wanted(r.o)) return TOOL_OK;
  std::string path = summary_path(r.o);
  if (path.size() - platform_name_start(path.c_str()) > NAME_MAX_BYTES) {
    // The output is in place; a summary it cannot have is no reason to fail.
    fprintf(stderr, "nebtool: warning: %s: the name is too long to put a summary beside it; none written\n",
            r.o.output);
    return TOOL_OK;
  }
  std::string text = summary_json(r);
  return replace_file(path.c_str(), std::vector<uint8_t>(text.begin(), text.end()), &stop_signal);
}

bool output_is_done(const ConvertOptions& o) {
  if (!summary_wanted(o) || platform_path_kind(o.output) != PATH_REGULAR) return false;
  std::string text, error;
  JsonValue stored;
  if (!read_regular_quietly(summary_path(o).c_str(), text) || !parse_json(text, stored, error)) return false;
  const JsonValue* output = stored.find("output");
  if (output == nullptr || output->find("size") == nullptr ||
      json_uint(output->find("size"), ~uint64_t(0)) != platform_file_size(o.output))
    return false;
  JsonValue inputs = inputs_of(o);
  // The embedded registry's CRC-32 is the recording's to tell, which is
  // not read here: its first segment's size and time stand for it.
  for (auto& m : stored.members)
    if (m.first == "inputs")
      for (auto& i : m.second.members)
        if (i.first == "registry" && embedded(i.second))
          std::erase_if(i.second.members, [](const auto& k) { return k.first == "crc32"; });
  // An input that is not a regular file cannot be compared.
  for (const auto& m : inputs.members) {
    const JsonValue& v = m.second;
    for (const JsonValue& e : v.kind == JsonValue::ARRAY ? v.items : std::vector<JsonValue>{v})
      if (e.find("regular") != nullptr) return false;
  }
  return same_text(stored.find("tool"), JsonValue::string("nebtool " NEBCSV_VERSION)) &&
         same_text(stored.find("recording"), JsonValue::string(o.recording)) &&
         same_text(stored.find("inputs"), inputs) && same_text(stored.find("options"), options_of(o));
}

}  // namespace convert_run
