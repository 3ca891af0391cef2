// nebtool plot: the selected parameters of a recording over time as one
// HTML page, read with nebtool convert's start-up (recording, registry,
// selection, dictionary, cuts) and a typed sink on the engine.
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "convert_run.h"
#include "page.h"

namespace {

using namespace convert_run;

const char HELP_HEAD[] =
    "Usage: nebtool plot REC.01 --registry FILE|DATASET (--select FILE.cfg | --list LIST.csv |\n"
    "                    --dict DICT.csv --pick PATTERN...) -o PLOT.html [options]\n"
    "Draws the selected parameters over time into one HTML page with inline SVG (no\n"
    "network, no other file, no script needed): a panel per parameter with a step line\n"
    "through the first, lowest, highest and last value of each of its (at most 1000)\n"
    "columns, the frames whose value is not valid shaded by kind (checksum mismatch,\n"
    "stale sequence word, no checked data yet or the frames after a gap, Status\n"
    "parameter not 0), gaps in the frame numbering as dark bands where the line\n"
    "breaks, a time axis (IRIG or ISO time and frame numbers), and a table of each\n"
    "parameter's minimum, maximum, mean and share of valid frames. The page's size\n"
    "does not grow with the recording's length, and the same inputs give the same\n"
    "bytes. With --dict the panels show the dictionary's units and descriptions, and\n"
    "an enumeration's axis its labels.\n"
    "\n";

const char HELP_TAIL[] =
    "\n"
    "Exit status: 0 drawn, 1 usage, 2 bad input, 3 output error, 130/143 stopped by\n"
    "SIGINT/SIGTERM. PLOT.html is replaced only when the run succeeds.\n";

struct PlotOptions {
  bool iso = false;
};

int usage_error(const char* format, const char* arg) {
  std::string text = std::string("plot: ") + format + " (see 'nebtool plot --help')";
  tool_error(text.c_str(), arg);
  return TOOL_USAGE;
}

ToolCommandLine command_line(ConvertOptions& o, PlotOptions& p) {
  auto cut = [&o](bool from) {
    return [&o, from](const char* value, std::string& error) {
      if (parse_cut(value, from ? o.from : o.to)) return true;
      error = std::string("bad frame number or IRIG time '") + value +
              "' (DDD:hh:mm:ss[.ffffff], hh:mm:ss, YYYY-MM-DDThh:mm:ss or 12.5s)";
      return false;
    };
  };
  auto time = [&p](const char* value, std::string& error) {
    if (strcmp(value, "irig") == 0 || strcmp(value, "iso") == 0) {
      p.iso = strcmp(value, "iso") == 0;
      return true;
    }
    error = std::string("--time takes irig or iso, not '") + value + "'";
    return false;
  };
  auto year = [&o](const char* value, std::string& error) {
    int64_t given = 0;
    if (!number_value("--year", value, 1970, 9999, given, error)) return false;
    o.year = int32_t(given);
    return true;
  };
  auto pick = [&o](const char* value, std::string&) {
    o.picks.push_back(value);
    return true;
  };
  const std::array<ToolOption, 2> ring = ring_options(o.ring);
  return {
      "plot",
      HELP_HEAD,
      {
          option_heading("Input:"),
          text_option("--registry", "FILE|DATASET",
                      "the registry file, or DATASET: the one embedded in REC.01", o.registry),
          text_option("--select", "FILE.cfg", "the parameters, from a selection file", o.select),
          text_option("--list", "LIST.csv", "the parameters, from a parameter list", o.list),
          text_option("--dict", "DICT.csv", "a parameter dictionary: names, units, descriptions, labels",
                      o.dict),
          call_option("--pick", "PATTERN",
                      "the parameters, from the dictionary: the names matching a glob\n"
                      "(*, ?, [abc]; case ignored), in dictionary order; repeatable",
                      pick),
          flag_option("--allow-missing", "parameters that cannot be read get an empty panel (else an error)",
                      o.allow_missing),
          option_heading("Frames:"),
          call_option("--from", "X", nullptr, cut(true)),
          call_option("--to", "X",
                      "first and last frame to draw: a frame number, an IRIG time\n"
                      "DDD:hh:mm:ss[.ffffff] or hh:mm:ss[.ffffff], a datetime\n"
                      "YYYY-MM-DDThh:mm:ss[.ffffff] or seconds since the first frame (12.5s)",
                      cut(false)),
          ring[0],
          ring[1],
          option_heading("Page:"),
          call_option("--time", "irig|iso",
                      "the time axis in IRIG day and time (default) or ISO date and time", time),
          call_option("--year", "YYYY",
                      "year of the first frame for --time iso (default: from the\n"
                      "dataset creation time)",
                      year),
          text_option("-o, --output", "PLOT.html", "the page to write; -o - writes to standard output",
                      o.output),
      },
      HELP_TAIL,
  };
}

int parse_plot_options(int argc, char** argv, ConvertOptions& o, PlotOptions& p, bool& help) {
  std::vector<const char*> arguments;
  if (read_command_line(command_line(o, p), argc, argv, 1, arguments, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  if (arguments.size() > 1) return usage_error("more than one recording given ('%s')", arguments[1]);
  if (!arguments.empty()) o.recording = arguments[0];
  if (o.recording == nullptr) return usage_error("no recording given%s", "");
  if (o.registry == nullptr) return usage_error("--registry FILE or --registry DATASET is needed%s", "");
  if (int(o.select != nullptr) + int(o.list != nullptr) + int(!o.picks.empty()) != 1)
    return usage_error("give one of --select FILE.cfg, --list LIST.csv and --pick PATTERN%s", "");
  if (!o.picks.empty() && o.dict == nullptr) return usage_error("--pick needs --dict DICT.csv%s", "");
  if (o.output == nullptr) return usage_error("-o PLOT.html is needed%s", "");
  if (!cuts_in_order(o.from, o.to)) return usage_error("--from lies after --to%s", "");
  // The page's time axis takes its year where the time columns would.
  o.time = p.iso ? TIME_ISO : TIME_IRIG;
  return TOOL_OK;
}

// ------------------------------------------------------------ the sink

// A typed batch copied out of the engine's arrays, for the reducer thread.
struct BatchCopy {
  uint32_t frames = 0;
  std::vector<uint32_t> frame_numbers;
  std::vector<IrigTime> times;
  std::vector<std::vector<uint8_t>> values;
  std::vector<std::vector<uint32_t>> status;
};

struct PlotSink {
  explicit PlotSink(ConvertRun& run) : r(run) {}
  ConvertRun& r;
  Timeline t;
  TimeTrack track;
  uint64_t frames = 0;
  // The batch at hand: each frame's place, and one column's values.
  std::vector<uint64_t> places;
  std::vector<double> values;
  // With worker threads the batches are reduced on a thread of their own,
  // so the thread that takes them from the engine in frame order only
  // copies them: a few copies in flight, in order, the emptied ones kept
  // for reuse.
  bool threaded = false;
  std::thread reducer;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::unique_ptr<BatchCopy>> queue, spare;
  bool finished = false;
};

constexpr size_t BATCHES_IN_FLIGHT = 4;

bool drawn(const EngineColumn& c) {
  return c.value == EngineValue::FLOAT32 || c.value == EngineValue::INT32 || c.value == EngineValue::UINT32 ||
         (c.value == EngineValue::BYTES && c.bytes > 0 && c.bytes <= 8);
}

// A column's values as numbers to draw (NaN for those not drawn).
void column_values(const EngineColumn& c, const uint8_t* v, uint32_t frames, double* out) {
  switch (c.value) {
    case EngineValue::FLOAT32:
      for (uint32_t f = 0; f < frames; ++f) {
        float x;
        memcpy(&x, v + 4 * size_t(f), 4);
        out[f] = x;
      }
      return;
    case EngineValue::INT32:
      for (uint32_t f = 0; f < frames; ++f) {
        int32_t x;
        memcpy(&x, v + 4 * size_t(f), 4);
        out[f] = x;
      }
      return;
    case EngineValue::UINT32:
      for (uint32_t f = 0; f < frames; ++f) {
        uint32_t x;
        memcpy(&x, v + 4 * size_t(f), 4);
        out[f] = x;
      }
      return;
    default:
      break;
  }
  // Binary and Bitfield values of up to eight bytes, as the little-endian
  // number they hold.
  for (uint32_t f = 0; f < frames; ++f) {
    out[f] = std::numeric_limits<double>::quiet_NaN();
    if (!drawn(c)) continue;
    const uint8_t* p = v + size_t(f) * c.width;
    uint64_t u = 0;
    for (uint32_t k = c.bytes; k > 0; --k) u = u << 8 | p[k - 1];
    out[f] = double(u);
  }
}

// Adds a batch's frames to the timeline: every frame placed first (the
// bins are joined, if at all, before any of the batch's values are added),
// then each column's values and statuses.
void reduce_batch(PlotSink& s, uint32_t frames, const uint32_t* frame_numbers, const IrigTime* times,
                  const uint8_t* const* values, const uint32_t* const* status) {
  const Engine& e = s.r.engine;
  s.places.resize(frames);
  for (uint32_t f = 0; f < frames; ++f) {
    const IrigTime& time = times[f];
    bool anchored = s.track.anchored;
    track_time(s.track, time);
    if (!anchored && s.track.anchored && s.r.o.year == 0 && s.r.set.first_segment == 1)
      s.track.year = year_near_creation(int64_t(load_u64le(s.r.header.bytes)), time);
    timeline_frame(s.t, frame_numbers[f], time, s.track.year);
    s.places[f] = s.t.place;
  }
  s.frames += frames;
  s.values.resize(frames);
  for (size_t c = 0; c < e.columns.size(); ++c) {
    const EngineColumn& column = e.columns[c];
    if (column.value == EngineValue::NONE) continue;
    column_values(column, values[c], frames, s.values.data());
    timeline_series_frames(s.t, c, frames, s.places.data(), frame_numbers, status[c], s.values.data());
  }
}

void reduce_copies(PlotSink& s) {
  std::vector<const uint8_t*> values;
  std::vector<const uint32_t*> status;
  for (;;) {
    std::unique_ptr<BatchCopy> b;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      s.changed.wait(hold, [&s] { return !s.queue.empty() || s.finished; });
      if (s.queue.empty()) return;
      b = std::move(s.queue.front());
      s.queue.pop_front();
    }
    values.resize(b->values.size());
    status.resize(b->status.size());
    for (size_t c = 0; c < values.size(); ++c)
      values[c] = b->values[c].data(), status[c] = b->status[c].data();
    reduce_batch(s, b->frames, b->frame_numbers.data(), b->times.data(), values.data(), status.data());
    std::lock_guard<std::mutex> hold(s.lock);
    s.spare.push_back(std::move(b));
    s.changed.notify_all();
  }
}

bool take_batch(void* context, const TypedBatch& batch) {
  PlotSink& s = *static_cast<PlotSink*>(context);
  if (!s.threaded) {
    reduce_batch(s, batch.frames, batch.frame_numbers.data(), batch.times.data(), batch.values.data(),
                 batch.status.data());
    return stop_signal == 0;
  }
  const Engine& e = s.r.engine;
  std::unique_ptr<BatchCopy> b;
  {
    std::unique_lock<std::mutex> hold(s.lock);
    s.changed.wait(hold, [&s] { return s.queue.size() < BATCHES_IN_FLIGHT; });
    if (!s.spare.empty()) {
      b = std::move(s.spare.back());
      s.spare.pop_back();
    }
  }
  if (!b) b.reset(new BatchCopy());
  uint32_t n = batch.frames;
  b->frames = n;
  b->frame_numbers.assign(batch.frame_numbers.begin(), batch.frame_numbers.begin() + n);
  b->times.assign(batch.times.begin(), batch.times.begin() + n);
  size_t columns = e.columns.size();
  b->values.resize(columns);
  b->status.resize(columns);
  for (size_t c = 0; c < columns; ++c) {
    if (e.columns[c].value == EngineValue::NONE) continue;
    const uint8_t* v = batch.values[c];
    b->values[c].assign(v, v + size_t(n) * e.columns[c].width);
    b->status[c].assign(batch.status[c], batch.status[c] + n);
  }
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.queue.push_back(std::move(b));
  }
  s.changed.notify_all();
  return stop_signal == 0;
}

// Waits for the batches handed on to be reduced.
void finish_reducing(PlotSink& s) {
  if (!s.threaded) return;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.finished = true;
  }
  s.changed.notify_all();
  s.reducer.join();
  s.threaded = false;
}

// ------------------------------------------------------------ the page

std::string key_text(const ConfigRecord& rec) {
  return "Func " + std::to_string(rec.func) + " Inst " + std::to_string(rec.inst) + " Chan " +
         std::to_string(rec.chan) + " Param " + std::to_string(rec.param);
}

PlotPage describe_page(const ConvertRun& r, const PlotSink& s, bool iso) {
  PlotPage page;
  page.iso = iso;
  page.title = std::string("nebtool plot: ") + r.o.recording;
  const Timeline& t = s.t;
  std::string kept = std::to_string(s.frames) + " frames drawn";
  if (s.frames != 0)
    kept += ", frame " + std::to_string(t.axis[0].frame) + " at " + axis_time_label(t, 0, iso) +
            " to frame " + std::to_string(t.last_frame);
  page.facts.push_back(kept);
  page.facts.push_back(std::to_string(t.gaps) + " gaps in the frame numbering (" + std::to_string(t.missing) +
                       " frame numbers missing), " + std::to_string(t.backward) + " backward jumps");
  page.facts.push_back(std::string("registry ") +
                       (is_dataset_keyword(r.o.registry) ? "embedded in the recording" : r.o.registry) +
                       "; parameters from " +
                       (r.o.select != nullptr ? r.o.select
                        : r.o.list != nullptr ? r.o.list
                                              : r.o.dict) +
                       (r.circular ? "; read as a ring" : ""));
  uint64_t columns = t.used == 0 ? 0 : (t.used - 1) / t.width + 1;
  page.facts.push_back("each line drawn through " + std::to_string(columns) + " columns of " +
                       std::to_string(t.width) + " frame" + (t.width == 1 ? "" : "s") +
                       " (the first, lowest, highest and last value of each)");
  for (size_t i = 0; i < r.records.size(); ++i) {
    PagePanel p;
    const EngineColumn& c = r.engine.columns[i];
    const DictEntry* d = i < r.entries.size() ? r.entries[i] : nullptr;
    p.name = r.names[i];
    p.key = key_text(r.records[i]);
    p.type = r.columns[i].info != nullptr ? param_type_name(r.columns[i].info->code) : "cannot be read";
    p.line = drawn(c);
    p.why_no_line = c.value == EngineValue::NONE
                        ? "cannot be read: not in the registry, or outside its buffer"
                    : c.value == EngineValue::TEXT ? "text values are not drawn"
                                                   : "values of more than eight bytes are not drawn";
    if (d != nullptr) {
      p.unit = d->unit;
      p.description = d->description;
      if (c.value == EngineValue::INT32 || c.value == EngineValue::UINT32)
        for (const DictLabel& l : d->values) p.labels.push_back({int64_t(l.value), l.text});
    }
    page.panels.push_back(p);
  }
  return page;
}

int write_page(const ConvertRun& r, const std::string& html) {
  if (strcmp(r.o.output, "-") == 0) {
    if (fwrite(html.data(), 1, html.size(), stdout) != html.size()) {
      tool_error("standard output: write failed: %s", strerror(errno));
      return TOOL_OUTPUT;
    }
    return finish_output();
  }
  std::vector<uint8_t> bytes(html.begin(), html.end());
  return replace_file(r.o.output, bytes, &stop_signal);
}

void report_plot_stop(const ConvertRun& r) {
  tool_error("plot: stopped by %s; %s left as it was", tool_stop_name(), r.o.output);
}

int plot_and_write(ConvertRun& r, const PlotOptions& p) {
  uint32_t threads = r.columns.empty() ? 1 : engine_threads_from_environment();
  open_engine(r, engine_full_decode_from_environment(), threads);
  std::unique_ptr<PlotSink> sink(new PlotSink(r));
  timeline_start(sink->t, r.engine.columns.size());
  sink->track.year = r.o.year;
  EngineSink hooks;
  hooks.context = sink.get();
  hooks.take_typed = take_batch;
  if (threads > 1) {
    sink->threaded = true;
    sink->reducer = std::thread(reduce_copies, std::ref(*sink));
  }
  engine_run(r.engine, hooks);
  finish_reducing(*sink);
  if (stop_signal != 0) {
    report_plot_stop(r);
    return stop_status();
  }
  if (r.cut_check != CUTS_FIT || (sink->frames == 0 && r.stats.read > 0 && cuts_given(r.o))) {
    report_cuts(r, r.cut_check != CUTS_FIT ? r.cut_check : CUTS_KEEP_NOTHING, r.cut_outside);
    return TOOL_BAD_INPUT;
  }
  report_reading(r);
  std::string html = plot_page_html(describe_page(r, *sink, p.iso), sink->t);
  int status = write_page(r, html);
  if (status == stop_status() && stop_signal != 0) report_plot_stop(r);
  return status;
}

}  // namespace

int tool_plot(int argc, char** argv) {
  std::unique_ptr<ConvertRun> run(new ConvertRun());
  ConvertRun& r = *run;
  r.command = "plot";
  PlotOptions p;
  bool help = false;
  if (parse_plot_options(argc, argv, r.o, p, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  install_stop_handlers();
  int status = start_up(r);
  if (status == TOOL_OK)
    status = plot_and_write(r, p);
  else if (stop_signal != 0)
    report_plot_stop(r);
  pdd_release(r.pdd);
  close_recording(r.source);
  return status;
}
