// nebtool convert: OUT.summary.json, the record of a run that succeeded
// (its inputs, options, tool version, frames, buffer checks, warnings and
// time), written beside the output once the output is in place; and
// --skip-if-done, which compares a summary with the run at hand.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "convert_run.h"
#include "recording.h"
#include "json_writer.h"
#include "run_summary.h"

#ifndef NEBCSV_VERSION
#define NEBCSV_VERSION "unknown"
#endif

namespace convert_run {

namespace {
bool read_regular_quietly(const char* path, std::string& out, size_t limit = SIZE_MAX);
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
// regular file, cannot be read or has more than `limit` bytes (the reading
// stops one block past the limit).
bool read_regular_quietly(const char* path, std::string& out, size_t limit) {
  int status = 0;
  FILE* file = platform_open_regular(path, &status);
  if (file == nullptr) return false;
  out.clear();
  char chunk[1 << 16];
  size_t got = 0;
  while (out.size() <= limit && (got = fread(chunk, 1, sizeof chunk, file)) > 0) out.append(chunk, got);
  bool failed = ferror(file) != 0;
  fclose(file);
  return !failed && out.size() <= limit;
}

Json file_entry(const char* path, bool with_crc) {
  Json e = Json::object();
  e["name"] = path;
  if (platform_path_kind(path) != PATH_REGULAR) {
    // A pipe or device: read once, so nothing can be compared later.
    e["regular"] = false;
    return e;
  }
  int64_t modified = 0;
  platform_file_modified(path, modified);
  e["size"] = platform_file_size(path);
  e["modified_ns"] = modified;
  std::string crc;
  if (with_crc && file_crc32_text(path, crc)) e["crc32"] = crc;
  return e;
}

// The segments from the named one on, as far as they are regular files: the
// files linear reading takes (a ring reads the first alone, and gets the
// others listed as well, so that any change among them counts).
Json segment_entries(const char* recording) {
  Json list = Json::array();
  list.push_back(file_entry(recording, false));
  RecordingSet set{};
  if (parse_recording_name(recording, set) != 0) return list;
  char name[SEGMENT_NAME_FIELD];
  for (uint32_t n = set.first_segment + 1; n > set.first_segment; ++n) {
    if (segment_file_name(set, n, name) != 0 || platform_path_kind(name) != PATH_REGULAR) break;
    list.push_back(file_entry(name, false));
  }
  return list;
}

// What the run reads, as far as the files' names, sizes, times and the
// small files' CRC-32 tell: the part of the summary --skip-if-done checks.
Json inputs_of(const ConvertOptions& o) {
  Json in = Json::object();
  in["segments"] = segment_entries(o.recording);
  if (is_dataset_keyword(o.registry)) {
    Json e = Json::object();
    e["name"] = o.registry;
    e["embedded"] = true;
    in["registry"] = e;
  } else {
    in["registry"] = file_entry(o.registry, true);
  }
  if (o.select != nullptr) in["selection"] = file_entry(o.select, true);
  if (o.list != nullptr) in["list"] = file_entry(o.list, true);
  if (o.dict != nullptr) in["dictionary"] = file_entry(o.dict, true);
  return in;
}

Json options_of(const ConvertOptions& o) {
  Json list = Json::array();
  for (const std::string& a : o.arguments) list.push_back(a);
  return list;
}

Json irig_text(const IrigTime& time) {
  char text[64];
  char* p = text + snprintf(text, sizeof text, "%03d:", int(time.day));
  return std::string(text, put_irig_time_of_day(p, time));
}

Json frames_of(const ConvertRun& r) {
  const FrameStats& s = r.stats;
  Json f = Json::object();
  f["read"] = s.read;
  f["written"] = s.rows;
  bool any = s.read > 0;
  f["first"] = any ? Json(uint64_t(s.ordered.first)) : Json();
  f["last"] = any ? Json(uint64_t(s.ordered.last)) : Json();
  f["first_time"] = any ? irig_text(s.first_time) : Json();
  f["last_time"] = any ? irig_text(s.last_time) : Json();
  f["gaps"] = s.gaps;
  f["missing"] = s.missing;
  f["backward_jumps"] = s.backsteps;
  return f;
}

Json buffers_of(const ConvertRun& r) {
  BufferCounts sum;
  for (const BufferCounts& b : r.engine_result.buffers) {
    sum.checks += b.checks;
    sum.checksum_mismatches += b.checksum_mismatches;
    sum.stale_words += b.stale_words;
  }
  Json b = Json::object();
  b["checks"] = sum.checks;
  b["checksum_mismatches"] = sum.checksum_mismatches;
  b["stale_words"] = sum.stale_words;
  return b;
}

bool embedded(const Json& registry) { return registry.is_object() && registry.contains("embedded"); }

Json summary_of(const ConvertRun& r) {
  const ConvertOptions& o = r.o;
  Json s = Json::object();
  s["tool"] = "nebtool " NEBCSV_VERSION;
  s["recording"] = o.recording;
  Json out = Json::object();
  out["path"] = o.output;
  out["size"] = platform_file_size(o.output);
  s["output"] = out;
  Json& inputs = s["inputs"] = inputs_of(o);
  if (embedded(inputs["registry"])) inputs["registry"]["crc32"] = registry_crc32_text(r);
  s["options"] = options_of(o);
  s["frames"] = frames_of(r);
  s["buffers"] = buffers_of(r);
  s["warnings"] = Json::array();
  for (const std::string& w : r.warning_texts) s["warnings"].push_back(w);
  // Written with three decimals: milliseconds.
  s["elapsed_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
  return s;
}

// Two values alike as nebtool writes them: a name that is not UTF-8 is
// written as the characters of its bytes, and reads back as those.
bool same_text(const Json& stored, const Json& now) { return json_text(stored) == json_text(now); }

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
  std::string text, why;
  RunSummary stored;
  if (!read_regular_quietly(summary_path(o).c_str(), text, RUN_SUMMARY_MAX_BYTES) ||
      !parse_run_summary(text, stored, why) || stored.output_size != platform_file_size(o.output))
    return false;
  Json inputs = inputs_of(o);
  // The embedded registry's CRC-32 is the recording's to tell, which is
  // not read here: its first segment's size and time stand for it.
  if (stored.inputs.is_object() && stored.inputs.contains("registry") && embedded(stored.inputs["registry"]))
    stored.inputs["registry"].erase("crc32");
  // An input that is not a regular file cannot be compared.
  for (const Json& v : inputs)
    for (const Json& e : v.is_array() ? v : Json::array({v}))
      if (e.contains("regular")) return false;
  return same_text(stored.tool, "nebtool " NEBCSV_VERSION) && same_text(stored.recording, o.recording) &&
         same_text(stored.inputs, inputs) && same_text(stored.options, options_of(o));
}

}  // namespace convert_run
