// nebcsv's text sink: the read plan's row text on the engine's workers, the
// rows written in frame order by the calling thread; rows from the buffers
// by write_csv_row where the captures cannot make them.
#include "conversion.h"

#include "engine.h"

namespace {

// Runs the conversion by giving the engine three callbacks that share one context. Row text is
// made from a capture in one callback and written by another; the third writes a row straight from
// the buffers. The engine gets only true or false from the two writing callbacks, so the reason
// for stopping is kept in the context and returned at the end.
struct TextSink {
  Conversion& c;
  const Engine& engine;
  NebcsvRows rows;
  After after = After::NEXT;
};

uint32_t make_row(const void* context, uint32_t, const uint8_t* capture, char* out, uint64_t* reach) {
  const TextSink& t = *static_cast<const TextSink*>(context);
  return nebcsv_row_of_capture(t.engine.reads, t.rows, capture, out, reach);
}

bool take_row(void* context, const uint8_t* capture, const char* text, uint32_t length, uint64_t reach) {
  TextSink& t = *static_cast<TextSink*>(context);
  if (!csv_write_row_text(t.c.csv, text, length, reach)) {
    t.after = After::WRITE_FAILED;
    return false;
  }
  t.after = t.c.frame_done(t.c.context, capture_frame_number(capture), capture_time(capture));
  return t.after == After::NEXT;
}

bool row_from_buffers(void* context, uint32_t frame_number, const IrigTime& time, const FrameStamp&) {
  TextSink& t = *static_cast<TextSink*>(context);
  Conversion& c = t.c;
  if (!write_csv_row(c.csv, c.selection, c.entry_count, c.pdd, frame_number, time)) {
    t.after = After::WRITE_FAILED;
    return false;
  }
  t.after = c.frame_done(c.context, frame_number, time);
  return t.after == After::NEXT;
}

}  // namespace

After convert_all_frames(Conversion& c) {
  Engine engine;
  EngineInputs inputs;
  inputs.source = &c.source;
  inputs.pdd = &c.pdd;
  inputs.area = &c.area;
  inputs.selection = &c.selection;
  inputs.count = c.entry_count;
  EngineOptions options;
  options.threads = engine_threads_from_environment();
  options.full_decode = engine_full_decode_from_environment();
  options.group_status = c.group_status;
  engine_open(engine, inputs, options);
  TextSink t{c, engine, {}};
  // Plans from engine.reads, so it comes after engine_open, and before the sink takes its row size
  // from the plan.
  nebcsv_rows_plan(engine.reads, t.rows);
  EngineSink sink;
  sink.context = &t;
  // Passes 0 when the captures cannot make the rows, whatever size the plan holds.
  sink.row_bytes_max = t.rows.from_captures ? t.rows.row_bytes_max : 0;
  sink.make_row = make_row;
  sink.take_row = take_row;
  sink.row_from_buffers = row_from_buffers;
  engine_run(engine, sink);
  // Still NEXT when no callback asked to stop.
  return t.after;
}
