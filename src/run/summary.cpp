// The run summary, OUT.summary.json: the record of a run that succeeded
// (its inputs, options, tool version, frames, buffer checks, warnings and
// time), written beside the output once the output is in place; and
// --skip-if-done, which compares a summary with the run at hand.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "summary.h"

namespace {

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
Json inputs_of(const RunRequest& o) {
  Json in = Json::object();
  in["segments"] = segment_entries(o.recording.c_str());
  if (is_dataset_keyword(o.registry.c_str())) {
    Json e = Json::object();
    e["name"] = o.registry;
    e["embedded"] = true;
    in["registry"] = e;
  } else {
    in["registry"] = file_entry(o.registry.c_str(), true);
  }
  if (!o.select.empty()) in["selection"] = file_entry(o.select.c_str(), true);
  if (!o.list.empty()) in["list"] = file_entry(o.list.c_str(), true);
  if (!o.dict.empty()) in["dictionary"] = file_entry(o.dict.c_str(), true);
  return in;
}

Json options_of(const SummaryRequest& s) {
  Json list = Json::array();
  for (const std::string& a : s.arguments) list.push_back(a);
  return list;
}

Json irig_text(const IrigTime& time) {
  char text[64];
  char* p = text + snprintf(text, sizeof text, "%03d:", int(time.day));
  return std::string(text, put_irig_time_of_day(p, time));
}

Json frames_of(const Run& r) {
  const FrameTally& t = r.frames.tally;
  Json f = Json::object();
  f["read"] = r.frames.read;
  f["written"] = r.frames.rows;
  bool any = r.frames.read > 0;
  f["first"] = any ? Json(uint64_t(t.first_frame)) : Json();
  f["last"] = any ? Json(uint64_t(t.last_frame)) : Json();
  f["first_time"] = any ? irig_text(t.first_time) : Json();
  f["last_time"] = any ? irig_text(t.last_time) : Json();
  f["gaps"] = t.gaps;
  f["missing"] = t.missing;
  f["backward_jumps"] = t.backward;
  f["cut_short_records"] = r.frames.cut_short_records;
  return f;
}

Json buffers_of(const Run& r) {
  BufferCounts sum;
  for (const BufferCounts& b : r.result.buffers) {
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

Json summary_of(const Run& r, const SummaryRequest& q, uint64_t output_size) {
  Json s = Json::object();
  s["tool"] = q.tool;
  s["recording"] = r.q.recording;
  Json out = Json::object();
  out["path"] = q.output;
  out["size"] = output_size;
  s["output"] = out;
  Json& inputs = s["inputs"] = inputs_of(r.q);
  if (embedded(inputs["registry"])) inputs["registry"]["crc32"] = run_registry_crc32(r);
  s["options"] = options_of(q);
  s["frames"] = frames_of(r);
  s["buffers"] = buffers_of(r);
  s["warnings"] = Json::array();
  for (size_t i = 0; i < r.warnings.size() && i < RUN_SUMMARY_MAX_WARNINGS; ++i)
    s["warnings"].push_back(r.warnings[i]);
  if (r.warnings.size() > RUN_SUMMARY_MAX_WARNINGS)
    s["warnings_not_listed"] = r.warnings.size() - RUN_SUMMARY_MAX_WARNINGS;
  // Written with three decimals: milliseconds.
  s["elapsed_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
  return s;
}

// Two values alike as nebtool writes them: a name that is not UTF-8 is
// written as the characters of its bytes, and reads back as those.
bool same_text(const Json& stored, const Json& now) { return json_text(stored) == json_text(now); }

}  // namespace

bool summary_wanted(const std::string& output) {
  if (output.empty() || output == "-") return false;
  return platform_path_kind(output.c_str()) != PATH_OTHER;
}

std::string summary_path(const std::string& output) { return output + ".summary.json"; }

std::string run_summary_json(const Run& r, const SummaryRequest& q, uint64_t output_size) {
  return json_text(summary_of(r, q, output_size));
}

bool output_is_done(const RunRequest& o, const SummaryRequest& q) {
  if (!summary_wanted(q.output) || platform_path_kind(q.output.c_str()) != PATH_REGULAR) return false;
  std::string text, why;
  RunSummary stored;
  if (!read_regular_quietly(summary_path(q.output).c_str(), text, RUN_SUMMARY_MAX_BYTES) ||
      !parse_run_summary(text, stored, why) || stored.output_size != platform_file_size(q.output.c_str()))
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
  return same_text(stored.tool, q.tool) && same_text(stored.recording, o.recording) &&
         same_text(stored.inputs, inputs) && same_text(stored.options, options_of(q));
}
