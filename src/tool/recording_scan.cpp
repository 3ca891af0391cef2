// nebtool recording: the scan of a recording through the run (src/run):
// every frame read in the order nebcsv reads them and, with a registry,
// decoded as nebcsv decodes them (the full decode, no columns), counted by
// the run's tally and the health report's sink.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "recording_report.h"
#include "tool.h"
#include "tool_run.h"

namespace {

void describe_segments(Report& r) {
  char name[SEGMENT_NAME_FIELD];
  for (int32_t k = 0; k < r.set.segment_count; ++k) {
    uint32_t n = r.set.first_segment + uint32_t(k);
    if (segment_file_name(r.set, n, name) != 0) break;
    SegmentInfo s;
    s.name = name;
    s.bytes = platform_file_size(name);
    if (n == 1 && s.bytes >= uint64_t(DATASET_PREFIX_SIZE)) s.prefix = uint64_t(DATASET_PREFIX_SIZE);
    s.frames = (s.bytes - s.prefix) / uint64_t(r.set.frame_size);
    s.leftover = (s.bytes - s.prefix) % uint64_t(r.set.frame_size);
    if (size_t(k) < r.health.segment_frames.size()) s.read = r.health.segment_frames[size_t(k)];
    r.segments.push_back(s);
  }
  // Counting stops at the first segment that cannot be opened: say why,
  // unless it simply is not there.
  uint32_t next = r.set.first_segment + uint32_t(r.set.segment_count);
  if (segment_file_name(r.set, next, name) != 0) return;
  int status = 0;
  errno = 0;
  FileHandle file = platform_open_regular_owned(name, &status);
  if (file) return;
  if (status == OPEN_NOT_REGULAR)
    r.unreadable = std::string(name) + ": not a regular file";
  else if (errno != ENOENT)
    r.unreadable = std::string(name) + ": " + strerror(errno);
}

RunRequest request_of(const RecordingOptions& o) {
  RunRequest q;
  q.command = "recording";
  q.recording = o.recording;
  q.ring = o.ring;
  if (o.registry != nullptr) q.registry = o.registry;
  if (o.dict != nullptr) q.dict = o.dict;
  q.hints = tool_hints("recording");
  q.full_decode = true;
  q.threads = 1;
  if (o.html != nullptr) {
    q.outputs = {o.html};
    q.stop = &tool_stop_signal;
  }
  return q;
}

bool separator(char c) { return c == '_' || c == '.' || c == '-' || c == ':' || c == ' '; }

// The length of the longest start (or, `backward`, end) that every name
// has and that ends at a word's end in each.
size_t shared_words(const std::vector<std::string>& names, bool backward) {
  auto at = [backward](const std::string& s, size_t k) { return backward ? s[s.size() - 1 - k] : s[k]; };
  size_t common = names[0].size();
  for (const std::string& n : names) {
    size_t k = 0;
    while (k < common && k < n.size() && at(n, k) == at(names[0], k)) ++k;
    common = k;
  }
  for (size_t k = common; k > 0; --k) {
    bool ends = true;
    for (const std::string& n : names) ends = ends && (k == n.size() || separator(at(n, k)));
    if (ends && !separator(at(names[0], k - 1))) return k;
  }
  return 0;
}

}  // namespace

std::string shared_name(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  if (size_t k = shared_words(names, false)) return names[0].substr(0, k);
  if (size_t k = shared_words(names, true)) return names[0].substr(names[0].size() - k);
  return names[0] + " and " + std::to_string(names.size() - 1) + " more";
}

std::vector<std::string> buffer_names(const Pdd& pdd, const Dictionary& dictionary) {
  std::vector<std::vector<const DictEntry*>> named(pdd.buffer_count);
  for (const ParamTypeInfo& type : PARAM_TYPES) {
    uint32_t rows = pdd_param_rows(pdd, type.code);
    for (uint32_t row = 0; row < rows; ++row) {
      ParamRow p;
      if (!pdd_param_row(pdd, type.code, row, p) || p.buffer >= pdd.buffer_count) continue;
      const DictEntry* e = dict_find_key(dictionary, key_func(p.func_inst), key_inst(p.func_inst),
                                         key_chan(p.chan_param), key_param(p.chan_param));
      if (e != nullptr) named[p.buffer].push_back(e);
    }
  }
  std::vector<std::string> out;
  for (std::vector<const DictEntry*>& entries : named) {
    std::sort(entries.begin(), entries.end(),
              [](const DictEntry* a, const DictEntry* b) { return a->line < b->line; });
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::vector<std::string> names;
    for (const DictEntry* e : entries) names.push_back(e->name);
    out.push_back(shared_name(names));
  }
  return out;
}

bool scan_recording(const RecordingOptions& o, Report& r, Run& run) {
  ToolObserver words;
  if (!run_open(run, request_of(o), tool_observer(words))) return false;
  r.health.page = o.html != nullptr;
  RunSink sink;
  make_health_sink(run, r.health, sink);
  if (run.has_dict) r.buffer_names = buffer_names(run.pdd, run.dict);
  r.oldest_frame = run.source->lowest_frame;
  r.oldest_offset = run.source->start_offset;
  bool read = run_execute(run, sink, RunFinish{});
  r.set = run.set;
  r.circular = run.circular;
  r.numbering = run.frames.tally;
  r.ring_like = !run.frames.ended_by_cut && reads_like_ring(run.circular, run.set, run.frames.named);
  r.buffers = r.health.buffers;
  describe_segments(r);
  // The registry's buffers stay for the report.
  close_recording(*run.source);
  return read;
}
