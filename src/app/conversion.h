// The frame loop of a conversion: frames decoded in order, their rows made
// from the buffers or from frame captures, on this thread or on several,
// and written in frame order. Internal to src/app.
#pragma once

#include <cstdint>

#include "output.h"
#include "pdd.h"
#include "recording.h"

// What happens after one frame's row.
enum class After { NEXT, STOP, WRITE_FAILED };

// Everything a conversion uses, owned by the run.
struct Conversion {
  FrameSource& source;
  Pdd& pdd;
  const DecodePlan& decode_plan;
  DecodeArea& area;
  const SelectionTable& selection;
  uint32_t entry_count;
  const ReadPlan& read_plan;
  CsvWriter& csv;
  // Called on the calling thread after each frame's row is written, in
  // frame order: the progress line and the stop check.
  After (*frame_done)(void* context, uint32_t frame_number, const IrigTime& time);
  void* context;
};

// Rows made from the buffers by write_csv_row after each frame's decode.
After convert_from_buffers(Conversion& c);

// Rows made from frame captures, everything on the calling thread.
After convert_from_captures(Conversion& c);

// Rows made from frame captures by `workers` threads; the frames are read
// and decoded on a thread of their own. Only the calling thread writes rows
// and calls frame_done.
After convert_on_threads(Conversion& c, uint32_t workers);
