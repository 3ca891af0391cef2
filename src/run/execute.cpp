// Running an opened run into a sink, and the one finish: the output opened
// (a temporary file beside a regular target, or a device, pipe or standard
// output written directly), the frames read through the frame filter, the
// reading's warnings, then a stop, a cut that kept nothing, --strict with
// warnings or a failed sink leave the target as it was; otherwise the
// output and its companions are put in place.
#include <cerrno>
#include <cstring>

#include "run.h"
#include "run_steps.h"
#include "summary.h"

namespace {

bool fail(Run& r, RunFault fault, const std::string& file, const std::string& reason, int error = 0) {
  return run_fail(r.issue, fault, file, reason, error);
}

bool stopped(const Run& r) { return r.q.stop != nullptr && *r.q.stop != 0; }

// ------------------------------------------------------------ the output

bool open_direct(Run& r, const RunFinish& f, RunOutput& out) {
  out.direct = true;
  if (f.output == "-") {
    out.to_stdout = true;
    out.file = stdout;
    return true;
  }
  out.direct_file = FileHandle(fopen(f.output.c_str(), f.append ? "ab" : "wb"));
  out.file = out.direct_file.get();
  if (out.file != nullptr) return true;
  int error = errno;
  return fail(r, RunFault::OUTPUT, f.output, std::string("cannot be opened for writing: ") + strerror(error),
              error);
}

bool open_output(Run& r, const RunSink& sink, const RunFinish& f, RunOutput& out) {
  out.target = f.output;
  out.append = f.append;
  SinkFile kind = sink.ops->file;
  if (kind == SinkFile::NONE || f.output.empty()) return true;
  bool other = f.output == "-" || platform_path_kind(f.output.c_str()) == PATH_OTHER;
  if (other && kind == SinkFile::NAMED) return fail(r, RunFault::USAGE, f.output, f.refuse_direct);
  if (other) return open_direct(r, f, out);
  if (!begin_replacement(out.replacement, f.output.c_str(), r.q.stop, kind == SinkFile::NAMED, &r.observer,
                         r.issue))
    return false;
  out.file = out.replacement.file.get();
  out.path = out.replacement.temp;
  // Asked under the lock: the run before may have made the file.
  const char* final = out.replacement.final.c_str();
  out.existing = f.append && platform_path_kind(final) == PATH_REGULAR && platform_file_size(final) > 0;
  return true;
}

void abandon_output(RunOutput& out) {
  for (RunCompanion& c : out.companions)
    if (c.open) abandon_replacement(c.replacement), c.open = false;
  if (!out.direct) {
    abandon_replacement(out.replacement);
  } else {
    out.direct_file.close();
  }
  out.file = nullptr;
}

// The companions first, the output last: a run that fails before the
// output's rename leaves the output as it was.
bool commit_output(Run& r, RunOutput& out) {
  if (out.direct) {
    bool closed = out.direct_file.close();
    out.file = nullptr;
    return closed || fail(r, RunFault::OUTPUT, out.target, std::string("write failed: ") + strerror(errno), errno);
  }
  if (out.target.empty() || out.replacement.lock.handle == -1) return true;
  for (RunCompanion& c : out.companions) {
    if (!c.open) continue;
    c.open = false;
    if (!commit_replacement(c.replacement, r.issue)) {
      abandon_output(out);
      return false;
    }
  }
  return commit_replacement(out.replacement, r.issue);
}

// The size the output will have in place: its temporary file's.
uint64_t temporary_size(const RunOutput& out) {
  if (out.file == nullptr || fflush(out.file) != 0) return 0;
  int64_t at = platform_tell(out.file);
  if (platform_seek(out.file, 0, SEEK_END) != 0) return 0;
  int64_t size = platform_tell(out.file);
  platform_seek(out.file, at, SEEK_SET);
  return size < 0 ? 0 : uint64_t(size);
}

// File systems take names of at most 255 bytes (NTFS: 255 UTF-16 units).
constexpr size_t NAME_MAX_BYTES = 255;

// The run summary as a companion of a regular output, written before the
// output is put in place.
bool begin_summary(Run& r, const RunFinish& f, RunOutput& out) {
  if (f.summary == nullptr || out.direct || out.target.empty() || !summary_wanted(f.summary->output)) return true;
  std::string path = summary_path(f.summary->output);
  if (path.size() - platform_name_start(path.c_str()) > NAME_MAX_BYTES) {
    // A summary the output cannot have is no reason to fail.
    if (r.observer.warning != nullptr)
      r.observer.warning(r.observer.context,
                         f.summary->output + ": the name is too long to put a summary beside it; none written");
    return true;
  }
  std::string text = run_summary_json(r, *f.summary, temporary_size(out));
  out.companions.emplace_back();
  RunCompanion& c = out.companions.back();
  c.path = path;
  if (!begin_replacement(c.replacement, path.c_str(), r.q.stop, false, &r.observer, r.issue)) return false;
  c.open = true;
  FILE* file = c.replacement.file.get();
  if (fwrite(text.data(), 1, text.size(), file) == text.size() && fflush(file) == 0) return true;
  int error = errno;
  return fail(r, RunFault::OUTPUT, path, std::string("write failed: ") + strerror(error), error);
}

// ------------------------------------------------------------ the frames into the sink

struct Feed {
  Run& r;
  RunSink& sink;
  std::vector<uint32_t> picked;
  std::vector<uint8_t> row_now;
};

// --changes: the frames whose values or statuses differ from the row before.
void pick_rows(Feed& f, const TypedBatch& b) {
  Run& r = f.r;
  const Engine& e = r.engine;
  f.picked.clear();
  for (uint32_t i = 0; i < b.frames; ++i) {
    if (!r.q.changes) {
      f.picked.push_back(i);
      continue;
    }
    f.row_now.clear();
    for (size_t c = 0; c < e.columns.size(); ++c) {
      const uint8_t* v = typed_value(b, e, c, i);
      f.row_now.insert(f.row_now.end(), v, v + e.columns[c].width);
      if (!r.q.status) continue;
      const uint8_t* s = reinterpret_cast<const uint8_t*>(b.status[c] + i);
      f.row_now.insert(f.row_now.end(), s, s + 4);
    }
    if (r.frames.rows + f.picked.size() > 0 && f.row_now == r.last_typed) continue;
    r.last_typed = f.row_now;
    f.picked.push_back(i);
  }
}

bool take_typed(void* context, const TypedBatch& b) {
  Feed& f = *static_cast<Feed*>(context);
  pick_rows(f, b);
  RunRows rows{b, f.r.engine, f.picked.data(), uint32_t(f.picked.size())};
  bool go_on = f.picked.empty() || f.sink.ops->take(f.sink.state, f.r, rows);
  if (go_on) f.r.frames.rows += f.picked.size();
  return go_on && !stopped(f.r);
}

uint32_t make_row(const void* context, uint32_t worker, const uint8_t* capture, char* out, uint64_t* reach) {
  const Feed& f = *static_cast<const Feed*>(context);
  return f.sink.ops->make_row(f.sink.state, worker, capture, out, reach);
}

bool take_row(void* context, const uint8_t* capture, const char* text, uint32_t length, uint64_t reach) {
  Feed& f = *static_cast<Feed*>(context);
  return f.sink.ops->take_row(f.sink.state, f.r, capture, text, length, reach) && !stopped(f.r);
}

bool row_from_buffers(void* context, uint32_t number, const IrigTime& time, const FrameStamp& stamp) {
  Feed& f = *static_cast<Feed*>(context);
  return f.sink.ops->row_from_buffers(f.sink.state, f.r, number, time, stamp) && !stopped(f.r);
}

void run_frames(Run& r, RunSink& sink) {
  Feed feed{r, sink, {}, {}};
  EngineSink hooks;
  hooks.context = &feed;
  const SinkOps& ops = *sink.ops;
  if (ops.take != nullptr) {
    hooks.take_typed = take_typed;
  } else {
    hooks.row_bytes_max = ops.row_bytes_max != nullptr ? ops.row_bytes_max(sink.state, r) : 0;
    if (ops.make_row != nullptr) hooks.make_row = make_row;
    if (ops.take_row != nullptr) hooks.take_row = take_row;
    hooks.row_from_buffers = row_from_buffers;
  }
  r.result = engine_run(r.engine, hooks);
}

// ------------------------------------------------------------ the finish

// --append: the new rows come after the file's last row, by frame number.
// The numbers tell the order for a ring too: a linear recording numbers its
// frames upwards, and -c reads a ring from its oldest frame (the lowest
// number) to its newest, so in reading order the numbers ascend. A place in
// the ring's reading order would not do: a ring converted again after it
// has recorded on starts its reading at another record of the file, while
// its frame numbers have kept counting.
void check_overlap(Run& r, const RunOutput& out) {
  if (out.append_after && r.frames.rows > 0 && r.frames.first_row <= out.append_last)
    run_warn(r, out.target + ": its last row is frame " + std::to_string(out.append_last) +
                    "; the new rows start at frame " + std::to_string(r.frames.first_row) + " (they overlap)");
}

bool end_stopped(Run& r, RunSink& sink, RunOutput& out) {
  bool kept = out.direct && out.file != nullptr;
  std::string reason = kept ? "the rows written to " + std::string(out.to_stdout ? "standard output" : out.target) +
                                  " so far are whole"
                            : out.target + " left as it was";
  if (sink.ops->abandon != nullptr) sink.ops->abandon(sink.state, r, out);
  abandon_output(out);
  return fail(r, RunFault::STOPPED, "", reason);
}

bool end_failed(Run& r, RunSink& sink, RunOutput& out) {
  if (sink.ops->abandon != nullptr) sink.ops->abandon(sink.state, r, out);
  abandon_output(out);
  return false;
}

}  // namespace

bool run_execute(Run& r, RunSink& sink, const RunFinish& f) {
  RunOutput out;
  r.issue = RunIssue{};
  if (!open_output(r, sink, f, out)) return false;
  if (stopped(r)) return end_stopped(r, sink, out);
  if (sink.ops->begin != nullptr && !sink.ops->begin(sink.state, r, out)) return end_failed(r, sink, out);
  // The sink's own warnings about its columns end the run before any frame.
  if (r.q.strict && !r.warnings.empty()) {
    fail(r, RunFault::BAD_INPUT, "", "stopped by --strict after the warnings above");
    r.issue.named = true;
    return end_failed(r, sink, out);
  }
  run_frames(r, sink);
  bool failed = run_failed(r.issue);
  if (!failed && !stopped(r) && r.cut_check == CUTS_FIT) {
    run_report_reading(r);
    check_overlap(r, out);
  }
  if (stopped(r)) return end_stopped(r, sink, out);
  if (failed || run_cuts_kept_nothing(r)) return end_failed(r, sink, out);
  if (r.q.strict && !r.warnings.empty()) {
    fail(r, RunFault::BAD_INPUT, "", out.target + " not written: --strict and the warnings above");
    r.issue.named = true;
    return end_failed(r, sink, out);
  }
  run_observe(r, RunStep::FINISH, false);
  if (sink.ops->finish != nullptr && !sink.ops->finish(sink.state, r, out)) return end_failed(r, sink, out);
  if (!begin_summary(r, f, out)) return end_failed(r, sink, out);
  run_observe(r, RunStep::FINISH, true);
  // A stop that came while the output was completed still leaves the
  // target as it was; once the renames begin, the run goes on to succeed.
  if (stopped(r)) return end_stopped(r, sink, out);
  if (!commit_output(r, out)) return false;
  run_observe(r, RunStep::PLACED, true);
  return true;
}
