// nebtool recording: the report's three forms, from the Report the scan
// filled: the text report, the CSV lines section,index,field,value, and the
// HTML page's facts and tables around the timeline.
#include "recording_report.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "page.h"
#include "recording.h"
#include "tool.h"
#include "inputs.h"

namespace {

// ------------------------------------------------------------ judgements

std::string number(uint64_t v) { return std::to_string(v); }

// Puts a time on one scale of seconds so that two can be subtracted across midnight: day 1
// 23:59:50 is 172790 and day 2 00:00:10 is 172810, 20 seconds apart. IrigTime gives no year here,
// so only differences within one year have a meaning.
double seconds_of(const IrigTime& t) {
  return t.day * 86400.0 + t.hours * 3600.0 + t.minutes * 60.0 + t.seconds;
}

// Last minus first in reading order, not latest minus earliest, so the result can be zero or
// negative. It is not clamped; frame_rate checks the sign before it divides.
double span_seconds(const Report& r) {
  return seconds_of(r.numbering.last_time) - seconds_of(r.numbering.first_time);
}

// Frame numbers per second of IRIG time, the missing ones counted.
double frame_rate(const Report& r) {
  // Counts intervals, not frames: 101 frames with 20 numbers missing over 6 s give (101 - 1 + 20)
  // / 6 = 20 frames/s. The test for more than one frame keeps the unsigned subtraction from
  // wrapping at 0, and the test of the span prevents a division by zero. The value 0.0 stands for
  // "no rate".
  double span = span_seconds(r);
  return r.numbering.frames > 1 && span > 0 ? double(r.numbering.frames - 1 + r.numbering.missing) / span
                                            : 0.0;
}

bool ring_like(const Report& r) { return r.ring_like; }

// The seconds are formatted apart because they can have a fraction; day and hours are whole
// numbers. Day 45, 7 h 3 min gives "45 07:03:" followed by the seconds, with the day not padded.
// The 128 bytes hold three full ints and the longest content of the seconds buffer.
std::string time_text(const IrigTime& t) {
  char seconds[64];
  format_irig_seconds(t.seconds, seconds);
  char text[128];
  snprintf(text, sizeof text, "%d %02d:%02d:%s", t.day, t.hours, t.minutes, seconds);
  return text;
}

// What the decoder compares a buffer's checksum word with: the running
// sums (kind 1), the CRC-32 register (kind 2), or for every other kind the
// seed the sums start from, as nothing is summed for them.
const char* checksum_name(uint32_t kind) {
  return kind == 1 ? "running sums" : kind == 2 ? "CRC-32" : "seed word";
}

std::string segment_name(const Report& r, uint32_t segment) {
  // Segment numbers start at first_segment, list positions at 0: with first segment 3, segment 4
  // is entry 1. A number below the first wraps around to a very large k, so the one comparison
  // below catches both ends, and the bare number is shown instead of a name.
  uint32_t k = segment - r.set.first_segment;
  return k < r.segments.size() ? r.segments[k].name : std::to_string(segment);
}

// ------------------------------------------------------------ text

void print_text_segments(const Report& r) {
  // Lists the usual case briefly: the prefix, a truncated record and the count of frames read
  // appear only when they say something beyond size and frame count.
  printf("Segments       %zu\n", r.segments.size());
  for (const SegmentInfo& s : r.segments) {
    printf("  %-12s %" PRIu64 " bytes: ", s.name.c_str(), s.bytes);
    if (s.prefix != 0) printf("dataset prefix, ");
    printf("%" PRIu64 " frames", s.frames);
    if (s.leftover != 0) printf(", truncated last record of %" PRIu64 " bytes (not read)", s.leftover);
    // frames is what the segment holds and read is what the scan took from it, so this part shows
    // only for a segment that was not read in full.
    if (s.read != s.frames) printf(", %" PRIu64 " frames read", s.read);
    printf("\n");
  }
  if (!r.unreadable.empty()) printf("  unreadable   %s\n", r.unreadable.c_str());
}

// The counts cover the whole recording, but the list holds only the jumps that were kept, so it
// can be shorter than gaps and backward jumps together.
void print_text_jumps(const Report& r) {
  printf("Gaps           %" PRIu64, r.numbering.gaps);
  if (r.numbering.gaps != 0) printf(" (%" PRIu64 " frame numbers missing)", r.numbering.missing);
  printf("\nBackward jumps %" PRIu64 "\n", r.numbering.backward);
  for (const FrameJump& j : r.numbering.jumps)
    printf("  %-8s frame %" PRIu32 " -> %" PRIu32 " in %s at offset %lld\n", j.backward ? "backward" : "gap",
           j.from, j.to, segment_name(r, j.segment).c_str(), (long long)j.offset);
}

// The buffer's name from the dictionary; "" without one.
std::string name_of_buffer(const Report& r, uint32_t i) {
  return i < r.buffer_names.size() ? r.buffer_names[i] : "";
}

// Row i joins three sources by the same index: the buffer's state and entry from pdd, and its
// counts from the report. The report must hold counts for at least buffer_count buffers, as
// counts[i] is not checked; print_text calls this only when a registry was given.
void print_text_buffers(const Pdd& pdd, const Report& r, const char* registry) {
  const std::vector<BufferCounts>& counts = r.buffers;
  // Header and rows both follow this one flag, so the column appears in both or in neither. It
  // comes last because names have no fixed width.
  bool named = !r.buffer_names.empty();
  printf("Buffers        %" PRIu32 " (registry %s)\n", pdd.buffer_count, registry);
  printf("  %6s %4s %5s %5s %6s %-12s %5s %8s %9s %6s%s\n", "buffer", "chan", "func", "inst", "size",
         "checksum", "group", "checked", "mismatch", "stale", named ? " name" : "");
  for (uint32_t i = 0; i < pdd.buffer_count; ++i) {
    const BufferState& b = pdd.buffers[i];
    // The entry holds packed keys: function and instance are both taken out of func_inst, the
    // channel out of chan_param.
    BufferEntry e = pdd_buffer_info(pdd, int32_t(i));
    printf("  %6" PRIu32 " %4" PRId32 " %5" PRId32 " %5" PRId32 " %6" PRIu32 " %-12s %5" PRIu32 " %8" PRIu64
           " %9" PRIu64 " %6" PRIu64 "%s%s\n",
           i, key_chan(e.chan_param), key_func(e.func_inst), key_inst(e.func_inst), b.size,
           checksum_name(b.checksum_kind), b.rate_group, counts[i].checks, counts[i].checksum_mismatches,
           counts[i].stale_words, named ? " " : "", name_of_buffer(r, i).c_str());
  }
}

}  // namespace

void print_text(const RecordingOptions& o, const Report& r, const Pdd& pdd) {
  // o.ring is what was asked for and r.circular is how the recording was read. Under --ring auto
  // the text gives the outcome and the option, for example "linear, --ring auto".
  const char* order = o.ring == RING_AUTO ? (r.circular ? "ring, --ring auto" : "linear, --ring auto")
                      : r.circular        ? "ring, -c"
                                          : "linear";
  printf("Recording      %s (%s)\n", o.recording, order);
  // Shown in both bases, so 4096 reads "0x1000 (4096 bytes)". The cast is there because the
  // hexadecimal format expects an unsigned value.
  printf("Frame size     0x%" PRIX32 " (%" PRId32 " bytes)\n", uint32_t(r.set.frame_size), r.set.frame_size);
  print_text_segments(r);
  printf("Frames         %" PRIu64 " read", r.numbering.frames);
  // With no frames read there is no first or last one, so the numbers are left out here and the
  // time line is left out below.
  if (r.numbering.frames != 0)
    printf(", first %" PRIu32 ", last %" PRIu32, r.numbering.first_frame, r.numbering.last_frame);
  printf("\n");
  print_text_jumps(r);
  if (r.numbering.frames != 0) {
    printf("IRIG time      %s .. %s (%.6f s", time_text(r.numbering.first_time).c_str(),
           time_text(r.numbering.last_time).c_str(), span_seconds(r));
    // frame_rate gives 0.0 when it has no usable span; the span is then printed alone.
    if (frame_rate(r) > 0) printf(", %.2f frames/s", frame_rate(r));
    printf(")\n");
  }
  // The two lines exclude each other: a recording read as a ring has an oldest frame to name,
  // while the hint to use -c is of use only after linear reading.
  if (r.circular)
    printf("Oldest frame   %" PRIu32 " at offset %lld (reading starts there)\n", r.oldest_frame,
           (long long)r.oldest_offset);
  else
    printf("Ring           %s\n",
           ring_like(r) ? "the frame numbers look like a ring: convert with -c" : "no");
  if (o.registry != nullptr) print_text_buffers(pdd, r, o.registry);
}

namespace {

// ------------------------------------------------------------ CSV

void csv_line(const char* section, const std::string& index, const char* field, const std::string& value) {
  // Writes index and value as they come, without quoting. Names and reasons that may hold a comma
  // must go through append_csv_field first; numbers and times can be passed directly. An empty
  // index leaves its column empty, as in "recording,,frames,120".
  printf("%s,%s,%s,%s\n", section, index.c_str(), field, value.c_str());
}

// Gives nine lines for a buffer, and a tenth with its name when there are names. The checksum kind
// stays a number here, where the text and the page show the word from checksum_name.
void print_csv_buffers(const Pdd& pdd, const Report& r) {
  const std::vector<BufferCounts>& counts = r.buffers;
  for (uint32_t i = 0; i < pdd.buffer_count; ++i) {
    const BufferState& b = pdd.buffers[i];
    BufferEntry e = pdd_buffer_info(pdd, int32_t(i));
    std::string k = number(i);
    csv_line("buffer", k, "chan", number(uint32_t(key_chan(e.chan_param))));
    csv_line("buffer", k, "func", number(uint32_t(key_func(e.func_inst))));
    csv_line("buffer", k, "inst", number(uint32_t(key_inst(e.func_inst))));
    csv_line("buffer", k, "size", number(b.size));
    csv_line("buffer", k, "checksum_kind", number(b.checksum_kind));
    csv_line("buffer", k, "rate_group", number(b.rate_group));
    csv_line("buffer", k, "checked", number(counts[i].checks));
    csv_line("buffer", k, "checksum_mismatches", number(counts[i].checksum_mismatches));
    csv_line("buffer", k, "stale_words", number(counts[i].stale_words));
    // The test is on the whole list, not on one name: once the report has names, a buffer without
    // one still gets its line, with an empty name.
    if (r.buffer_names.empty()) continue;
    std::string name;
    append_csv_field(name, name_of_buffer(r, i));
    csv_line("buffer", k, "name", name);
  }
}

}  // namespace

// The fields up to frame_rate are written for every recording, even one without frames, so a
// reader of the CSV can count on finding them. What follows depends on the recording and the
// options.
void print_csv(const RecordingOptions& o, const Report& r, const Pdd& pdd) {
  puts("section,index,field,value");
  std::string csv_name;
  append_csv_field(csv_name, o.recording);
  csv_line("recording", "", "name", csv_name);
  csv_line("recording", "", "circular", r.circular ? "1" : "0");
  csv_line("recording", "", "frame_size", number(uint32_t(r.set.frame_size)));
  csv_line("recording", "", "segments", number(r.segments.size()));
  csv_line("recording", "", "frames", number(r.numbering.frames));
  csv_line("recording", "", "first_frame", number(r.numbering.first_frame));
  csv_line("recording", "", "last_frame", number(r.numbering.last_frame));
  csv_line("recording", "", "gaps", number(r.numbering.gaps));
  csv_line("recording", "", "missing_frames", number(r.numbering.missing));
  csv_line("recording", "", "backward_jumps", number(r.numbering.backward));
  csv_line("recording", "", "first_time", time_text(r.numbering.first_time));
  csv_line("recording", "", "last_time", time_text(r.numbering.last_time));
  // One buffer serves both values: csv_line prints at once, so the first is already written out
  // when the second overwrites it.
  char text[64];
  snprintf(text, sizeof text, "%.6f", span_seconds(r));
  csv_line("recording", "", "seconds", text);
  snprintf(text, sizeof text, "%.3f", frame_rate(r));
  csv_line("recording", "", "frame_rate", text);
  // A reader finds either the two oldest_ fields or looks_like_ring, never both; the field
  // circular above tells which to expect.
  if (r.circular) {
    csv_line("recording", "", "oldest_frame", number(r.oldest_frame));
    csv_line("recording", "", "oldest_offset", number(uint64_t(r.oldest_offset)));
  } else {
    csv_line("recording", "", "looks_like_ring", ring_like(r) ? "1" : "0");
  }
  for (size_t k = 0; k < r.segments.size(); ++k) {
    const SegmentInfo& s = r.segments[k];
    // Counted from first_segment so that it matches the segment field of the jump lines: with
    // first segment 3, the entries 0 and 1 are written as 3 and 4.
    std::string name, n = number(r.set.first_segment + k);  // the segment number
    append_csv_field(name, s.name);
    csv_line("segment", n, "name", name);
    csv_line("segment", n, "bytes", number(s.bytes));
    csv_line("segment", n, "frames", number(s.frames));
    csv_line("segment", n, "leftover_bytes", number(s.leftover));
    csv_line("segment", n, "frames_read", number(s.read));
  }
  // The report holds a single reason, so the index is fixed at 0 and a readable recording has no
  // such line.
  if (!r.unreadable.empty()) {
    std::string why;
    append_csv_field(why, r.unreadable);
    csv_line("unreadable", "0", "reason", why);
  }
  // The index is the position in the list of kept jumps, which mixes gaps and backward jumps; the
  // kind line tells them apart.
  for (size_t k = 0; k < r.numbering.jumps.size(); ++k) {
    const FrameJump& j = r.numbering.jumps[k];
    csv_line("jump", number(k), "kind", j.backward ? "backward" : "gap");
    csv_line("jump", number(k), "from", number(j.from));
    csv_line("jump", number(k), "to", number(j.to));
    // The number, not the name that the text report shows, so that it can be looked up among the
    // segment lines.
    csv_line("jump", number(k), "segment", number(j.segment));
    csv_line("jump", number(k), "offset", number(uint64_t(j.offset)));
  }
  if (o.registry != nullptr) print_csv_buffers(pdd, r);
}

// ------------------------------------------------------------ HTML

namespace {

// The cells go into html_table as finished HTML, so text from outside, such as file names, the
// reason, the registry and buffer names, is escaped here first. Numbers and the fixed words need
// no escaping.
std::string html_tables(const RecordingOptions& o, const Report& r, const Pdd& pdd) {
  auto e = [](const std::string& text) { return xml_escape(text); };
  std::string out = "<h2>Segments</h2>\n";
  std::vector<std::vector<std::string>> rows;
  for (const SegmentInfo& s : r.segments)
    rows.push_back({e(s.name), number(s.bytes), s.prefix != 0 ? "yes" : "", number(s.frames), number(s.read),
                    s.leftover != 0 ? number(s.leftover) : ""});
  // The reason takes the first cell, and five empty ones fill the row up to the six headers.
  if (!r.unreadable.empty()) rows.push_back({e(r.unreadable), "", "", "", "", ""});
  out += html_table("segments",
                    {"segment", "bytes", "dataset prefix", "frames", "frames read", "truncated bytes"}, rows);
  out += "<h2>Jumps in the frame numbering <span class=\"about\">the first " +
         number(r.numbering.jumps_kept) + " of each kind</span></h2>\n";
  // The rows can be used again because html_table has already turned the earlier ones into text in
  // out.
  rows.clear();
  for (const FrameJump& j : r.numbering.jumps)
    rows.push_back({j.backward ? "backward" : "gap", number(j.from), number(j.to),
                    e(segment_name(r, j.segment)), number(uint64_t(j.offset))});
  out += html_table("jumps", {"kind", "from frame", "to frame", "segment", "offset"}, rows);
  // Leaves before the buffer table, so neither pdd nor r.buffers is read when no registry was
  // given.
  if (o.registry == nullptr) return out;
  out += "<h2>Message buffers <span class=\"about\">registry " + e(o.registry) + "</span></h2>\n";
  rows.clear();
  for (uint32_t i = 0; i < pdd.buffer_count; ++i) {
    const BufferState& b = pdd.buffers[i];
    BufferEntry be = pdd_buffer_info(pdd, int32_t(i));
    rows.push_back({number(i), number(uint32_t(key_chan(be.chan_param))),
                    number(uint32_t(key_func(be.func_inst))), number(uint32_t(key_inst(be.func_inst))),
                    number(b.size), checksum_name(b.checksum_kind), number(b.rate_group),
                    number(r.buffers[i].checks), number(r.buffers[i].checksum_mismatches),
                    number(r.buffers[i].stale_words)});
    // Must keep the same condition as the header below: ten cells without names, eleven with them.
    if (!r.buffer_names.empty()) rows.back().push_back(e(name_of_buffer(r, i)));
  }
  std::vector<std::string> headers = {"buffer",   "chan",  "func",    "inst",       "size",
                                      "checksum", "group", "checked", "mismatches", "stale"};
  if (!r.buffer_names.empty()) headers.push_back("name");
  out += html_table("buffers", headers, rows);
  return out;
}

}  // namespace

// Collects title, facts, lanes and tables in a HealthPage and hands it over with the scan's
// timeline. Only page.tables is HTML already; the title, facts and lane names are put in as plain
// text.
std::string html_page(const RecordingOptions& o, Report& r, const Pdd& pdd) {
  HealthPage page;
  page.title = std::string("nebtool recording: ") + o.recording;
  const char* order = r.circular ? "read as a ring" : "read linearly";
  // Gives a line such as "1200 frames read linearly, frame size 0x1000, 2 segments"; the plural s
  // is dropped for exactly one segment.
  page.facts.push_back(number(r.numbering.frames) + " frames " + order + ", frame size 0x" +
                       [&] {
                         char hex[16];
                         snprintf(hex, sizeof hex, "%" PRIX32, uint32_t(r.set.frame_size));
                         return std::string(hex);
                       }() +
                       ", " + number(r.segments.size()) + " segment" + (r.segments.size() == 1 ? "" : "s"));
  if (r.numbering.frames != 0) {
    char rate[64];
    // The rate is always part of this line, so a span without a usable rate reads "0.00 frames/s",
    // where the text report leaves it out.
    snprintf(rate, sizeof rate, "%.6f s, %.2f frames/s", span_seconds(r), frame_rate(r));
    page.facts.push_back("frames " + number(r.numbering.first_frame) + " to " +
                         number(r.numbering.last_frame) + ", IRIG time " + time_text(r.numbering.first_time) +
                         " to " + time_text(r.numbering.last_time) + " (" + rate + ")");
  }
  if (r.circular)
    page.facts.push_back("oldest frame " + number(r.oldest_frame) + " at offset " +
                         number(uint64_t(r.oldest_offset)) + " (reading starts there)");
  else if (ring_like(r))
    page.facts.push_back("the frame numbers look like a ring: convert with -c");
  if (o.registry != nullptr) {
    // Sums over all buffers for the one line of facts; each lane further down carries its own
    // buffer's counts.
    uint64_t mismatches = 0, stale = 0;
    for (const BufferCounts& b : r.buffers) mismatches += b.checksum_mismatches, stale += b.stale_words;
    page.facts.push_back(number(pdd.buffer_count) + " message buffers: " + number(mismatches) +
                         " checksum mismatches, " + number(stale) + " stale sequence words" +
                         (o.dict != nullptr ? std::string("; named by the dictionary ") + o.dict : ""));
    // Adds a lane for every buffer, in index order and even with nothing to report, so lane i
    // belongs to buffer i.
    for (uint32_t i = 0; i < pdd.buffer_count; ++i) {
      BufferEntry be = pdd_buffer_info(pdd, int32_t(i));
      HealthLane lane;
      // The order in the brackets is function/instance/channel, while the tables begin with the
      // channel: buffer 3 with function 7, instance 2 and channel 1 is "buffer 3 (7/2/1)".
      lane.name = "buffer " + number(i) + " (" + number(uint32_t(key_func(be.func_inst))) + "/" +
                  number(uint32_t(key_inst(be.func_inst))) + "/" + number(uint32_t(key_chan(be.chan_param))) +
                  ")";
      std::string name = name_of_buffer(r, i);
      if (!name.empty()) {
        // Must come before the next line, as it still needs the old name. With the name ADC1,
        // about becomes "ADC1: buffer 3 (7/2/1)" and the lane is then called "ADC1 (buffer 3)".
        // Without a dictionary name, about is not set here.
        lane.about = name + ": " + lane.name;
        lane.name = name + " (buffer " + number(i) + ")";
      }
      lane.checksum_mismatches = r.buffers[i].checksum_mismatches;
      lane.stale_words = r.buffers[i].stale_words;
      page.lanes.push_back(lane);
    }
  }
  page.tables = html_tables(o, r, pdd);
  return health_page_html(page, r.health.timeline);
}
