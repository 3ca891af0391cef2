// The pages of a recording: its parameters over time (nebtool plot) and its
// health (nebtool recording --html), each one self-contained HTML file with
// inline SVG. The frames are reduced as they come to a fixed number of bins
// along the x axis, so the page's size and its number of drawn elements do
// not grow with the recording's length; the same frames give the same bytes.
// The bins wait in a column store (a temporary file the caller opens) and
// the plot page is written to its file panel by panel, so the memory does
// not grow with the number of parameters either. Nothing here prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pdd.h"
#include "recording.h"

// ------------------------------------------------------------ classes

// What a frame's value (or a buffer's check) is, for the shading.
enum PageClass : uint8_t {
  CLASS_FLAGGED = 0,  // the buffer is valid, the value's Status parameter is not 0
  CLASS_CHECKSUM,     // checksum mismatch
  CLASS_STALE,        // stale sequence word
  CLASS_NO_DATA,      // no checked data yet, or the first frames after a gap
  PAGE_CLASSES
};

// The class of a value's status (0..15); -1 for 0, a valid value.
int class_of_status(uint32_t status);
// "flagged", "checksum", "stale", "nodata": the CSS class and data-class.
const char* class_key(int page_class);
// "Status parameter not 0", "checksum mismatch", ...: the legend's words.
const char* class_words(int page_class);

// ------------------------------------------------------------ the reduction

// A stretch of frames of one class (or, on the numbering lane, a gap or a
// backward jump): its first and last place on the x axis and the frame
// numbers there. Stretches of a class closer than the series' merge gap are
// joined once there are too many to draw; `frames` counts the frames of
// the class in it.
struct Stretch {
  uint8_t kind = 0;
  uint64_t first_place = 0, last_place = 0;
  uint32_t first_frame = 0, last_frame = 0;
  uint64_t frames = 0;
};

// Stretches, with the joining that keeps them few: the numbering lane's
// marks as they come, a series' stretches from its columns at the end.
struct StretchList {
  std::vector<Stretch> list;  // in the order they start
  int64_t last_of[PAGE_CLASSES] = {-1, -1, -1, -1};
  uint64_t merge_gap = 0;  // places between two stretches of a kind that are joined
  uint32_t cap = 256;      // most stretches kept
};

// Adds a frame of `kind` at `place` (places increase): it continues the
// kind's last stretch when that ends within the merge gap before it.
void stretch_add(StretchList& s, uint8_t kind, uint64_t place, uint32_t frame, uint64_t count = 1);

// One bin (a column of the x axis) of a series: its values and the frames
// of each class in it, with the first and last of them.
struct SeriesBin {
  uint32_t valued = 0;  // frames with a value drawn
  double min = 0, max = 0, first = 0, last = 0;
  uint32_t counts[PAGE_CLASSES] = {0, 0, 0, 0};
  uint32_t first_frame[PAGE_CLASSES] = {0, 0, 0, 0}, last_frame[PAGE_CLASSES] = {0, 0, 0, 0};
};

struct SeriesStats {
  uint64_t frames = 0;  // frames seen
  uint64_t valid = 0;   // of them with status 0
  uint64_t valued = 0;  // with a value drawn (buffer valid, a number)
  double sum = 0, min = 0, max = 0;
  uint64_t class_frames[PAGE_CLASSES] = {0, 0, 0, 0};
};

// A frame's time on the timeline's scale, in microseconds, when it has none.
constexpr int64_t PAGE_NO_TIME = INT64_MIN;

// One bin of the x axis: its first frame, that frame's place, time,
// calendar year (0: not known) and time on the timeline's scale, the
// frames in the bin, and whether the line breaks in it (a gap or a
// backward jump in the numbering).
struct AxisBin {
  bool any = false;
  uint32_t frame = 0;
  uint64_t place = 0;
  IrigTime time{};
  int32_t year = 0;
  int64_t us = PAGE_NO_TIME;
  uint64_t frames = 0;
  bool breaks = false;
};

enum JumpKind : uint8_t { JUMP_GAP = 0, JUMP_BACKWARD = 1, JUMP_RING = 2 };

// The series' bins that have left the window, in blocks in the order of
// the places: each block holds `bins` bins of every series from bin
// `first_bin` of width `width` on, series after series, and after them
// the offset of each series' bytes. A bin is a few bytes (an empty one
// one byte), so a wide selection's columns wait on disk, not in memory.
struct ColumnBlock {
  uint64_t first_bin = 0, width = 1, data = 0, index = 0;
};
struct ColumnStore {
  FILE* file = nullptr;  // a temporary file, read and written; nullptr: `memory`
  std::vector<uint8_t> memory;
  uint64_t size = 0;
  std::vector<ColumnBlock> blocks;
  int error = 0;  // errno of the first write or read that failed
};

// The x axis and the series along it. Each frame takes the next place, and
// the numbers a gap leaves out take places too (at most 100 plus an eighth
// of the places so far, so that a jump of millions does not squash the
// frames into a line), so the axis runs with time. A place lies in bin
// place / width; when the places outgrow the bins, neighbouring bins are
// joined and the width doubles. The series' bins are kept for a window of
// a few bins around the current place and then written to the column
// store; timeline_columns joins them again into the final bins.
struct Timeline {
  uint32_t capacity = 1000;  // bins, even
  uint64_t width = 1;        // places per bin
  uint64_t place = 0;        // of the current frame
  uint64_t used = 0;         // places taken so far
  bool started = false;
  uint32_t last_frame = 0;
  uint32_t frame = 0;  // the current frame's number
  std::vector<AxisBin> axis;
  StretchList jumps;  // kinds JumpKind; a gap's frames are the missing numbers
  uint64_t gaps = 0, missing = 0, backward = 0;
  // The frames' times on one scale (new years counted), and the last frame.
  TimeTrack track;
  AxisBin last;
  // The series: their statistics, and their bins of the window.
  size_t series = 0;
  std::vector<SeriesStats> stats;
  uint32_t window = 8;  // bins of each series kept here (fewer the more series)
  uint64_t window_first = 0;
  bool window_dirty = false;
  std::vector<SeriesBin> bins;  // series after series, `window` each
  ColumnStore store;
  uint32_t stretch_cap = 256;  // most shaded stretches of a series
};

// `expected`: a number of places the frames will take at least (0: not
// known), which sets the first width; `store`: a temporary file open for
// reading and writing for the columns (nullptr: they are kept in memory).
void timeline_start(Timeline& t, size_t series, uint32_t capacity = 1000, uint64_t expected = 0,
                    FILE* store = nullptr);
// The place the frame `number` would take next.
uint64_t timeline_place_of(const Timeline& t, uint32_t number);
// True when a frame at `place` lies in the window: the values of frames
// placed before stay addable.
bool timeline_holds(const Timeline& t, uint64_t place);
// The next frame in reading order, with its calendar year (0: not known);
// returns the FrameStep it makes.
FrameStep timeline_frame(Timeline& t, uint32_t number, const IrigTime& time, int32_t year);
// The current frame's value of series `s` (drawn, and in the statistics).
void timeline_value(Timeline& t, size_t s, double value);
// The current frame of series `s` is of class `page_class` (`count` times:
// a buffer's mismatches in it).
void timeline_class(Timeline& t, size_t s, int page_class, uint32_t count = 1);
// Counts a frame in series `s`'s statistics: `valid` when its status is 0.
void timeline_count(Timeline& t, size_t s, bool valid);

// The same for `count` frames of series `s` at once, after timeline_frame
// has placed all of them inside the window (their places, numbers,
// statuses, and values: NaN for one not drawn): each is counted, its
// status's class marked and, where its buffer was valid, its value drawn,
// as the calls one by one would.
void timeline_series_frames(Timeline& t, size_t s, uint32_t count, const uint64_t* places,
                            const uint32_t* frames, const uint32_t* status, const double* values);
// A mark on the numbering lane at the current frame (JUMP_RING: where
// circular reading goes back to the file's start).
void timeline_mark(Timeline& t, uint8_t kind, uint32_t from, uint32_t to);

// Writes the window out (once the frames have ended; more frames may still
// follow). false with t.store.error when the store cannot be written.
bool timeline_end(Timeline& t);
// The final bins of series first .. first+count-1, `capacity` each, into
// `out`, after timeline_end. false with t.store.error.
bool timeline_columns(Timeline& t, size_t first, size_t count, std::vector<SeriesBin>& out);
// The bins that hold places so far.
size_t bins_used(const Timeline& t);
// The stretches of a series' final bins: the frames of a class in
// neighbouring columns make one, and those of a class closer than a few
// columns are joined while there are more than t.stretch_cap.
void series_stretches(const Timeline& t, const SeriesBin* bins, StretchList& out);

// ------------------------------------------------------------ text

// The text with & < > " ' as entities: for element text and attributes.
std::string xml_escape(const std::string& text);
// A number for a label: up to 6 significant digits, no exponent below 1e9.
std::string label_number(double value);
// A coordinate: one decimal, without a trailing ".0".
std::string coordinate(double value);

// A table: a header row and rows of cells (already escaped HTML).
std::string html_table(const char* css_class, const std::vector<std::string>& headers,
                       const std::vector<std::vector<std::string>>& rows);

// ------------------------------------------------------------ pages

struct PagePanel {
  std::string name;         // the parameter's name
  std::string unit;         // from the dictionary
  std::string description;  // from the dictionary
  std::string type;         // registry type name
  std::string key;          // "Func 2560 Inst 1 Chan 16 Param 1"
  bool line = true;         // values drawn (not a Text column)
  std::string why_no_line;  // shown in the panel when `line` is false
  // Value labels (an enumeration's): the y axis names these values.
  std::vector<std::pair<int64_t, std::string>> labels;
};

struct PlotPage {
  std::string title;
  std::vector<std::string> facts;  // lines under the title
  bool iso = false;                // the time axis in ISO date and time
  std::vector<PagePanel> panels;   // one per series of the timeline
};

// Where a page goes: a file, or (for a small page) a string.
struct PageOut {
  FILE* file = nullptr;
  std::string* text = nullptr;
  int error = 0;  // errno of the first write that failed
};
// Appends `piece`; false (and error set) once a write has failed.
bool page_put(PageOut& out, const std::string& piece);

// The whole page, written a panel at a time: the legend, the panels with
// their time axis, the table of minimum, maximum, mean and share of valid
// frames. false when a write failed (out.error) or the column store could
// not be read (t.store.error).
bool plot_page_write(const PlotPage& page, Timeline& t, PageOut& out);
// The same into a string ("" when the store cannot be read).
std::string plot_page_html(const PlotPage& page, Timeline& t);

struct HealthLane {
  std::string name;   // "ADC1 (buffer 3)", or "buffer 3 (2560/1/16)"
  std::string about;  // the lane name's title, "" for none
  uint64_t checksum_mismatches = 0, stale_words = 0;
};

struct HealthPage {
  std::string title;
  std::vector<std::string> facts;
  std::vector<HealthLane> lanes;  // one per series: CLASS_CHECKSUM and CLASS_STALE counts
  std::string tables;             // HTML of the report's tables, below the lanes
};

std::string health_page_html(const HealthPage& page, Timeline& t);

// ------------------------------------------------------------ time axis

// The frame and its time at the start of axis bin `b` (or the nearest bin
// after it with a frame), to the millisecond.
std::string axis_time_label(const Timeline& t, size_t b, bool iso);

// The width in pixels a line of the pages' 11 px sans-serif text takes, by
// widths per character a little wider than common sans-serif fonts draw.
double text_width(const std::string& text);

// A tick of the time axis: its x, its time on the timeline's scale, the
// frame there, its two lines of label and the box they take.
struct AxisTick {
  double x = 0;
  int64_t us = 0;
  uint32_t frame = 0;
  std::string time, frame_text;
  const char* anchor = "middle";
  double left = 0, right = 0;
  bool dated = false;  // the label has the date (or day)
};
struct TimeTicks {
  int64_t step_us = 0;  // 0: no round step fits; one tick at the first frame
  std::vector<AxisTick> ticks;
};
// The ticks at whole multiples of a step of 1, 2 or 5 µs, ms, s, min, h or
// days (also 30 s, 30 min, 3, 6 and 12 h, which divide the next unit),
// the smallest whose labels stand apart where the frames run at their
// usual rate; a label that would touch the one before it is left out (at
// a gap, where much time takes little room). The date (ISO) or day (IRIG)
// is written at the first tick and where it changes.
TimeTicks time_ticks(const Timeline& t, bool iso);
