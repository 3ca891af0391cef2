// The frame loop of a conversion. The frames are always decoded in order on
// one thread; only the making of row text from frame captures is shared
// among threads, and the calling thread writes the rows in frame order.
#include "conversion.h"

#include <memory>
#include <new>

#include "base.h"

namespace {

// The next frame record; frame_finished is asked at once, as it only counts
// the position.
struct Feed {
  FrameSource& source;
  bool finished = false;
};

const uint8_t* feed_next(Feed& f) {
  if (f.finished) return nullptr;
  const uint8_t* record = next_frame(f.source);
  if (record != nullptr && frame_finished(f.source)) f.finished = true;
  return record;
}

// One frame's decode; the frame number and time of its record.
uint32_t decode_one(Conversion& c, const uint8_t* record, IrigTime& time) {
  pdd_decode_record(c.pdd, c.decode_plan, record, c.area);
  decode_record_irig_time(record, time);
  return load_u32le(record);
}

// ------------------------------------------------- rows on worker threads

// The run as the row pipeline sees it: the decoder captures each frame with
// the read plan, the workers make nebcsv's rows, and this thread writes them.
struct Threaded {
  Conversion& c;
  Feed feed;
  After after = After::NEXT;
};

bool capture_frame(void* context, uint8_t* capture) {
  Threaded& t = *static_cast<Threaded*>(context);
  const uint8_t* record = feed_next(t.feed);
  if (record == nullptr) return false;
  IrigTime time;
  uint32_t frame_number = decode_one(t.c, record, time);
  read_plan_capture(t.c.read_plan, t.c.pdd, frame_number, time, capture);
  return true;
}

uint32_t make_row(const void* context, uint32_t, const uint8_t* capture, char* out, uint64_t* reach) {
  const Threaded& t = *static_cast<const Threaded*>(context);
  return read_plan_row(t.c.read_plan, capture, out, reach);
}

bool write_row(void* context, const uint8_t* capture, const char* text, uint32_t length, uint64_t reach) {
  Threaded& t = *static_cast<Threaded*>(context);
  if (!csv_write_row_text(t.c.csv, text, length, reach)) {
    t.after = After::WRITE_FAILED;
    return false;
  }
  t.after = t.c.frame_done(t.c.context, capture_frame_number(capture), capture_time(capture));
  return t.after == After::NEXT;
}

}  // namespace

After convert_from_buffers(Conversion& c) {
  Feed feed{c.source};
  while (const uint8_t* record = feed_next(feed)) {
    IrigTime time;
    uint32_t frame_number = decode_one(c, record, time);
    if (!write_csv_row(c.csv, c.selection, c.entry_count, c.pdd, frame_number, time))
      return After::WRITE_FAILED;
    After after = c.frame_done(c.context, frame_number, time);
    if (after != After::NEXT) return after;
  }
  return After::NEXT;
}

After convert_from_captures(Conversion& c) {
  const ReadPlan& plan = c.read_plan;
  std::unique_ptr<uint64_t[]> capture;
  std::unique_ptr<char[]> row;
  try {
    capture = room_of<uint64_t>(plan.capture_bytes / 8 + 1);
    row = room_of<char>(size_t(plan.row_bytes_max));
  } catch (const std::bad_alloc&) {
    return convert_from_buffers(c);  // no memory for a capture: rows from the buffers
  }
  uint8_t* frame = reinterpret_cast<uint8_t*>(capture.get());
  Feed feed{c.source};
  while (const uint8_t* record = feed_next(feed)) {
    IrigTime time;
    uint32_t frame_number = decode_one(c, record, time);
    read_plan_capture(plan, c.pdd, frame_number, time, frame);
    uint64_t reach = 0;
    uint32_t length = read_plan_row(plan, frame, row.get(), &reach);
    if (!csv_write_row_text(c.csv, row.get(), length, reach)) return After::WRITE_FAILED;
    After after = c.frame_done(c.context, frame_number, time);
    if (after != After::NEXT) return after;
  }
  return After::NEXT;
}

After convert_on_threads(Conversion& c, uint32_t workers) {
  Threaded t{c, Feed{c.source}};
  RowPipeline rows;
  rows.capture_bytes = c.read_plan.capture_bytes;
  rows.row_bytes_max = c.read_plan.row_bytes_max;
  rows.context = &t;
  rows.capture = capture_frame;
  rows.make_row = make_row;
  rows.take_row = write_row;
  if (!run_row_pipeline(rows, workers)) return convert_from_captures(c);
  return t.after;
}
