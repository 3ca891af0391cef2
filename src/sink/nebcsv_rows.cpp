// nebcsv's rows as a sink: the read plan's row text on the engine's
// workers, the rows written in frame order by the calling thread, each
// followed by nebcsv's progress line and stop check; rows from the buffers
// by write_csv_row where the captures cannot make them.
#include "sink.h"

namespace {

uint64_t row_bytes_max(void* state, const Run& r) {
  NebcsvRows& n = *static_cast<NebcsvRows*>(state);
  nebcsv_rows_plan(r.engine.reads, n.plan);
  return n.plan.from_captures ? n.plan.row_bytes_max : 0;
}

uint32_t make_row(const void* state, uint32_t, const uint8_t* capture, char* out, uint64_t* reach) {
  const NebcsvRows& n = *static_cast<const NebcsvRows*>(state);
  return nebcsv_row_of_capture(*n.reads, n.plan, capture, out, reach);
}

bool take_row(void* state, Run&, const uint8_t* capture, const char* text, uint32_t length, uint64_t reach) {
  NebcsvRows& n = *static_cast<NebcsvRows*>(state);
  if (!csv_write_row_text(*n.csv, text, length, reach)) {
    n.after = AfterRow::WRITE_FAILED;
    return false;
  }
  n.after = n.frame_done(n.context, capture_frame_number(capture), capture_time(capture));
  return n.after == AfterRow::NEXT;
}

bool row_from_buffers(void* state, Run& r, uint32_t number, const IrigTime& time, const FrameStamp&) {
  NebcsvRows& n = *static_cast<NebcsvRows*>(state);
  if (!write_csv_row(*n.csv, *r.table, r.table->count, r.pdd, number, time)) {
    n.after = AfterRow::WRITE_FAILED;
    return false;
  }
  n.after = n.frame_done(n.context, number, time);
  return n.after == AfterRow::NEXT;
}

const SinkOps NEBCSV_OPS = [] {
  SinkOps o;
  o.file = SinkFile::NONE;
  o.row_bytes_max = row_bytes_max;
  o.make_row = make_row;
  o.take_row = take_row;
  o.row_from_buffers = row_from_buffers;
  return o;
}();

}  // namespace

void make_nebcsv_sink(Run& run, NebcsvRows& rows, RunSink& sink) {
  rows.reads = &run.engine.reads;
  sink.ops = &NEBCSV_OPS;
  sink.state = &rows;
}
