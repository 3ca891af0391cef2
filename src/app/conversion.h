// nebcsv's rows on the conversion engine: its row text made from frame
// captures (or from the buffers), written in frame order with the progress
// line and the stop check after each row. Internal to src/app.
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
  DecodeArea& area;
  const SelectionTable& selection;
  uint32_t entry_count;
  bool group_status;
  CsvWriter& csv;
  // Called on the calling thread after each frame's row is written, in
  // frame order: the progress line and the stop check.
  After (*frame_done)(void* context, uint32_t frame_number, const IrigTime& time);
  void* context;
};

// Converts every frame: the engine's threads and reference mode as the
// environment sets them (NEBCSV_THREADS, NEBCSV_FULL_DECODE).
After convert_all_frames(Conversion& c);
