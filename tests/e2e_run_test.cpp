// End-to-end: whole conversion runs of the real executable over small
// datasets built by the fixture writer, compared with golden console text,
// CSV, selection listing, run log and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using fixture::Bytes;

// ------------------------------------------------------------ the dataset
//
// One bus message per frame, at decode-area offset 0x3000, fills the whole
// of buffer 0 (32 bytes, CRC-32, rate group 0 with divisor 1, so the halves
// change at every frame and a row shows the data of the frame before):
//   0  Float raw (scale 0.5)      4  Int raw (bias -10)
//   8  Text, 8 bytes              16 Binary, 4 bytes
//   20 Status byte                24 sequence word   28 checksum word

constexpr uint32_t BUFFER_SIZE = 32;
constexpr int64_t CREATED = 1394010423;  // Wed Mar 05 09:07:03 2014 UTC

uint32_t key_fi() { return fixture::key_func_inst(10, 1); }

Bytes standard_registry() {
  fixture::RegistrySpec s;
  s.add_slot(1, 0);
  s.add_slot_message(0x3000, 0);
  s.add_message(0, 1, 0);
  s.add_segment(0, 0);
  s.add_message_header(fixture::key_chan_param(1, 100), key_fi(), 0);
  s.add_rate_group(0, 1);
  s.add_copy(0, BUFFER_SIZE, 0);
  s.add_buffer(fixture::key_chan_param(1, 100), key_fi(), BUFFER_SIZE, 2, 0, 0);
  s.add_status_param(fixture::key_chan_param(1, 6), key_fi(), 20, 0xFF, 0, 0, 0);
  s.add_float_param(fixture::key_chan_param(1, 1), key_fi(), 0, 0xFFFFFFFF, 0, 0.0f, 0.5f, 0, 0);
  s.add_int_param(12, fixture::key_chan_param(1, 3), key_fi(), 4, 0xFFFFFFFF, 0, -10, 0, 0);
  s.add_bytes_param(14, fixture::key_chan_param(1, 4), key_fi(), 8, 8, 0, 0);
  s.add_bytes_param(8, fixture::key_chan_param(1, 2), key_fi(), 16, 4, 0, 0);
  return fixture::build_registry(s);
}

enum Fault { NONE, BAD_CHECKSUM, STALE };

struct FrameSpec {
  uint32_t number;
  Fault fault = NONE;
};

// Frame f carries Float raw 2f, Int raw 100+f, fixed Text and Binary bytes,
// Status 1, sequence word f (f-1 when stale), IRIG day 123 14:05:(f mod 60).25.
Bytes frame_of(int32_t frame_size, const FrameSpec& desc) {
  uint32_t f = desc.number;
  Bytes frame = fixture::make_frame(frame_size, f, fixture::irig_words(123, 14, 5, int(f % 60), 250000));
  Bytes buffer(BUFFER_SIZE, 0);
  fixture::put_u32(buffer, 0, 2 * f);
  fixture::put_u32(buffer, 4, 100 + f);
  const uint8_t text[8] = {'A', ',', 'B', 0, '\n', 127, 'C', 0xE9};
  memcpy(&buffer[8], text, 8);
  const uint8_t binary[4] = {0x01, 0xAB, 0x00, 0xFF};
  memcpy(&buffer[16], binary, 4);
  buffer[20] = 1;
  fixture::seal_buffer(buffer, 2, desc.fault == STALE ? f - 1 : f);
  if (desc.fault == BAD_CHECKSUM) buffer[28] ^= 0x5A;
  fixture::put_area_bytes(frame, frame_size, 0x3000, buffer.data(), buffer.size());
  return frame;
}

std::vector<Bytes> frames_of(int32_t frame_size, const std::vector<FrameSpec>& specs) {
  std::vector<Bytes> frames;
  for (const FrameSpec& s : specs) frames.push_back(frame_of(frame_size, s));
  return frames;
}

fixture::SelectionRecord entry(int32_t param, int32_t ptype, const char* name, int32_t dpsize = 1,
                               uint32_t dpadr = 0) {
  fixture::SelectionRecord r;
  r.func = 10;
  r.inst = 1;
  r.chan = 1;
  r.param = param;
  r.ptype = ptype;
  r.dpsize = dpsize;
  r.dpadr = dpadr;
  r.name = name;
  return r;
}

// Every kind of column, a key the registry lacks, and a type mismatch.
std::vector<fixture::SelectionRecord> full_selection() {
  return {entry(1, 1, "ALT_RATE", 1, 24), entry(3, 3, "COUNTER"),         entry(4, 4, "LABEL", 2),
          entry(2, 2, "RAW_WORD", 1),     entry(2, 2, "RAW_NONE", 0),     entry(6, 6, "HEALTH"),
          entry(99, 1, "GHOST"),          entry(3, 1, "COUNTER_AS_FLOAT")};
}

// ------------------------------------------------------ expected texts

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  char text[1024];
  va_list args;
  va_start(args, f);
  vsnprintf(text, sizeof text, f, args);
  va_end(args);
  return text;
}

struct Expected {
  std::string config = "sel.cfg";
  std::string registry = "DATASET";
  std::string recording = "REC.01";
  std::string base = "REC.";
  int32_t frame_size = 0x6200;
  int segments = 1;
  uint64_t frames = 0;
  uint64_t bytes = 0;
  bool first_segment = true;
  bool circular = false;
  uint32_t lowest = 0;
  uint32_t start_offset = 0;
};

std::string registry_report(const std::string& registry_name, uint32_t registry_size) {
  return "\n<T>  PDD Initialization Status 0"
         "\n<T>  PDD OXBRIM.LE_REG Header Data"
         "\n<T>  PDD Registry Name: " +
         registry_name + "\n<T>  PDD ENDIAN MARKER: FFFE0100" +
         format("\n<T>  PDD Registry File Size: %u bytes", registry_size) +
         "\n<T>  PDD Registry File Version: 00010002 "
         "\n<T>  PDD Registry Generation ID: 12345678 "
         "\n<T>  PDD Module Location: ASCB BUS: PILOT   HOST ID: 3    USER SLOT NUM: 5    UIC Buffer "
         "Number: 7 "
         "\n<T>  PDD OXBRIM SERVER VERSION: 1.2.3.4"
         "\n<T>  PDD ASCB_Data DB Version Number: 5.6.7.8"
         "\n<T>  PDD CONFIG_Data DB Version Number: 9.10.11.12"
         "\n<T>  PDD OXBRIM_Tool_Data DB Version Number: 13.14.15.16" +
         format("\n<T>  PDD REGISTRY PART NUMBER: %-32s  ", "PN-0001") +
         format("\n<T>  PDD OXBRIM PROJECT NAME: %-32s  ", "TEST PROJECT") +
         format("\n<T>  PDD OXBRIM CONFIGURATION NAME: %-32s  ", "TEST CONFIG") +
         format("\n<T>  PDD OXBRIM UNIT NAME: %-16s  ", "UNIT") +
         format("\n<T>  PDD OXBRIM MODULE NAME: %-16s  ", "MODULE");
}

// Console text from the banner to the Entering message.
std::string start_up(const Expected& e, uint32_t registry_size) {
  std::string s =
      "\nNEB/KEM Dataset Parameter Extraction to CSV file utility V2.70  Build: <BUILD>"
      "\n\n<T>  Parameters: KEM READ Config File Name: " +
      e.config + "   Registry: " + e.registry + "\n<T>  Playback of ASCB-D Data: " + e.recording +
      "\n<T>  ASCB-D mode is PLAYBACK, Reading Header Information"
      "\n<T>  PLAYBACK: Playback Filename: " +
      e.recording + "\n<T>  PLAYBACK: base_name: " + e.base +
      format("\n<T>  PLAYBACK: Frame Size: %d", e.frame_size) +
      format("\n<T>  PLAYBACK: Number of file segments: %d", e.segments) +
      format("\n<T>  PLAYBACK: Total Number of ASCB-D Frames: %llu", (unsigned long long)e.frames) +
      format("\n<T>  PLAYBACK: Total Dataset Size in bytes: %llu", (unsigned long long)e.bytes) +
      "\n<T>  PLAYBACK Parameters: Config File Name: " + e.config + "   Registry: " + e.registry +
      "  \n<T>  PLAYBACK File Opened Successfully";
  if (e.first_segment) {
    s += "\n<T>  PLAYBACK: ASCB Data File Header Read OK: 1"
         "\n<T>  PLAYBACK: Dataset Creation Time: Wed Mar 05 09:07:03 2014"
         "\n<T>  PLAYBACK: ASCB Data File PDD Reg Read OK: 1";
  }
  if (e.circular) {
    s += format("\n<T>  PLAYBACK: Circular Lowest Frame Number: 0x%08X", e.lowest) +
         format("\n<T>  PLAYBACK: Circular Processing Start Offset: 0x%08X", e.start_offset);
  }
  return s + registry_report(e.registry, registry_size) + "\n<T>  PROCESSING: Entering Main Coversion Loop";
}

std::string progress(const std::vector<uint32_t>& numbers, uint64_t total) {
  std::string s = "\n\n";
  uint64_t done = 0;
  for (uint32_t f : numbers) {
    ++done;
    s += format(
        "\rFrame#: %08x, IRIG Day 123 14:05:%02u.250000, Frames Remaining: %llu, Frames/Sec: "
        "<R>, EST Time: <E> Sec         ",
        f, f % 60, (unsigned long long)(done > total ? 0 : total - done));
  }
  return s;
}

const char DONE[] = "\n\n<T>  PROCESSING: Exiting Main Conversion routine normally ... DONE\n\n";

std::string listing_head(uint32_t count) {
  return format(
      "KEM/NEB CONSUME Configuration File: sel.cfg\n\nDMap Entries: %u  MAX_CONFIG_RECORDS: "
      "16384\n\n",
      count);
}

std::string listing_entry(int chan, int index, const char* name, int param, int idx, int grp, int ptype,
                          int dpadr, int dpsize) {
  return format(
      "\nChan: %04d  Index: %06d  %-50s :  CONSUMED: Func: 10  Inst: 1  Chan: 1  Param: %d  "
      "IDX: %d GRP IDX: %d Ptype: %d  PRate: 0  DPADR: %d  DPSIZE: %d  ",
      chan, index, name, param, idx, grp, ptype, dpadr, dpsize);
}

std::string full_listing() {
  return listing_head(8) + listing_entry(3, 0, "ALT_RATE", 1, 0, 0, 1, 24, 1) +
         listing_entry(0, 1, "COUNTER", 3, 0, 0, 3, 0, 1) + listing_entry(0, 2, "LABEL", 4, 0, 0, 4, 0, 2) +
         listing_entry(0, 3, "RAW_WORD", 2, 0, 0, 2, 0, 1) +
         listing_entry(0, 4, "RAW_NONE", 2, 0, 0, 2, 0, 0) + listing_entry(0, 5, "HEALTH", 6, 0, 0, 6, 0, 1) +
         listing_entry(0, 6, "GHOST", 99, -1, -1, 1, 0, 1) +
         "\nFailure: GHOST Not Found in Oxbrim Registry\n" +
         listing_entry(0, 7, "COUNTER_AS_FLOAT", 3, 0, 0, 1, 0, 1) +
         "\nFailure: COUNTER_AS_FLOAT Data Type in Oxbrim Registry different than .cfg file\n"
         "Config File Type:  Float     Registry Type:  Int\n";
}

const char FULL_LOG[] =
    "\n<T>  Failure: GHOST Not Found in Oxbrim Registry "
    "\n<T>  Failure: COUNTER_AS_FLOAT Data Type in Oxbrim Registry different than .cfg file "
    "\n<T>  Read 8 config file entries from (CONSUME) NEB Config File";

std::string read_log(uint32_t count) {
  return format("\n<T>  Read %u config file entries from (CONSUME) NEB Config File", count);
}

// Frames 1, 2 (bad checksum), 3 (stale sequence), 4, then a gap, 6, 7, 8.
const std::vector<FrameSpec> FAULT_FRAMES = {{1}, {2, BAD_CHECKSUM}, {3, STALE}, {4}, {6}, {7}, {8}};
const std::vector<uint32_t> FAULT_NUMBERS = {1, 2, 3, 4, 6, 7, 8};

// Each row shows the frame before it (halves change every frame); the first
// row sees the zero half, the checksum and stale marks show one frame late,
// and the gap marks both halves 12 until fresh data is checked.
const char FAULT_CSV[] =
    "\n1, 123 14:05:01.250000, 0.0000000000  , 0x0c, -10       , 0x0c, --------, 0x0c, 0x00000000, 0x0c, "
    "0x, 0x0c, 0         , 0x0c, NOT FOUND, NOT FOUND, -10       , 0x0c, "
    "\n2, 123 14:05:02.250000, 1.0000000000  , 0x01, 91        , 0x01, A_B---C-, 0x01, 0x01ab00ff, 0x01, "
    "0x, 0x01, 1         , 0x00, NOT FOUND, NOT FOUND, 91        , 0x01, "
    "\n3, 123 14:05:03.250000, 2.0000000000  , 0x05, 92        , 0x05, A_B---C-, 0x05, 0x01ab00ff, 0x05, "
    "0x, 0x05, 1         , 0x04, NOT FOUND, NOT FOUND, 92        , 0x05, "
    "\n4, 123 14:05:04.250000, 3.0000000000  , 0x09, 93        , 0x09, A_B---C-, 0x09, 0x01ab00ff, 0x09, "
    "0x, 0x09, 1         , 0x08, NOT FOUND, NOT FOUND, 93        , 0x09, "
    "\n6, 123 14:05:06.250000, 3.0000000000  , 0x0d, 93        , 0x0d, A_B---C-, 0x0d, 0x01ab00ff, 0x0d, "
    "0x, 0x0d, 1         , 0x0c, NOT FOUND, NOT FOUND, 93        , 0x0d, "
    "\n7, 123 14:05:07.250000, 4.0000000000  , 0x0d, 94        , 0x0d, A_B---C-, 0x0d, 0x01ab00ff, 0x0d, "
    "0x, 0x0d, 1         , 0x0c, NOT FOUND, NOT FOUND, 94        , 0x0d, "
    "\n8, 123 14:05:08.250000, 7.0000000000  , 0x01, 97        , 0x01, A_B---C-, 0x01, 0x01ab00ff, 0x01, "
    "0x, 0x01, 1         , 0x00, NOT FOUND, NOT FOUND, 97        , 0x01, ";

const char FAULT_CSV_X[] =
    "\n1, 123 14:05:01.250000, 0.0000000000  , -10       , --------, 0x00000000, 0x, 0         , NOT FOUND, "
    "-10       , "
    "\n2, 123 14:05:02.250000, 1.0000000000  , 91        , A_B---C-, 0x01ab00ff, 0x, 1         , NOT FOUND, "
    "91        , "
    "\n3, 123 14:05:03.250000, 2.0000000000  , 92        , A_B---C-, 0x01ab00ff, 0x, 1         , NOT FOUND, "
    "92        , "
    "\n4, 123 14:05:04.250000, 3.0000000000  , 93        , A_B---C-, 0x01ab00ff, 0x, 1         , NOT FOUND, "
    "93        , "
    "\n6, 123 14:05:06.250000, 3.0000000000  , 93        , A_B---C-, 0x01ab00ff, 0x, 1         , NOT FOUND, "
    "93        , "
    "\n7, 123 14:05:07.250000, 4.0000000000  , 94        , A_B---C-, 0x01ab00ff, 0x, 1         , NOT FOUND, "
    "94        , "
    "\n8, 123 14:05:08.250000, 7.0000000000  , 97        , A_B---C-, 0x01ab00ff, 0x, 1         , NOT FOUND, "
    "97        , ";

// ------------------------------------------------------------ the table

struct RunCase {
  const char* label;
  std::function<void(const fixture::TempDir&)> make;  // writes the inputs
  std::vector<std::string> args;
  std::function<std::string(uint32_t registry_size)> out;  // masked standard output
  std::string csv;                                         // CSV afterwards; "-" when absent
  std::string listing;                                     // config_log.txt; "-" when absent
  std::string log;                                         // NEB_log.txt, masked
  int status;
};

uint64_t prefix_and(uint64_t frames, int32_t frame_size) { return 4198400 + frames * uint64_t(frame_size); }

void write_selection(const fixture::TempDir& dir, const std::vector<fixture::SelectionRecord>& records) {
  fixture::write_file(dir.file("sel.cfg"), fixture::build_selection(records));
}

void write_fault_recording(const fixture::TempDir& dir, int32_t frame_size) {
  fixture::write_segment(dir.file("REC.01"), fixture::dataset_prefix(CREATED, standard_registry()),
                         frames_of(frame_size, FAULT_FRAMES));
  write_selection(dir, full_selection());
}

std::string counter_listing() { return listing_head(1) + listing_entry(0, 0, "COUNTER", 3, 0, 0, 3, 0, 1); }

// The oldest frame in the middle of the file: read to the end, wrap, and
// stop just before the start offset. Frame 3 opens with a break in the
// numbering, so data shows from frame 5 on.
void write_ring_recording(const fixture::TempDir& d) {
  fixture::write_segment(d.file("REC.01"), fixture::dataset_prefix(CREATED, standard_registry()),
                         frames_of(0x6200, {{7}, {8}, {9}, {3}, {4}, {5}, {6}}));
  write_selection(d, {entry(3, 3, "COUNTER")});
}

Expected ring_expected() {
  Expected ring;
  ring.circular = true;
  ring.frames = 7;
  ring.bytes = prefix_and(7, 0x6200);
  ring.lowest = 3;
  ring.start_offset = 4198400 + 3 * 0x6200;
  return ring;
}

const char RING_CSV_X[] =
    "\n3, 123 14:05:03.250000, -10       , "
    "\n4, 123 14:05:04.250000, -10       , "
    "\n5, 123 14:05:05.250000, 94        , "
    "\n6, 123 14:05:06.250000, 95        , "
    "\n7, 123 14:05:07.250000, 96        , "
    "\n8, 123 14:05:08.250000, 97        , "
    "\n9, 123 14:05:09.250000, 98        , ";

std::vector<RunCase> run_cases() {
  std::vector<RunCase> cases;

  Expected faults;
  faults.frames = 7;
  faults.bytes = prefix_and(7, 0x6200);
  cases.push_back(
      {"every column kind, status faults and a gap; DATASET; long frames",
       [](const fixture::TempDir& d) { write_fault_recording(d, 0x6200); },
       {"sel.cfg", "DATASET", "REC.01", "out.csv"},
       [faults](uint32_t size) { return start_up(faults, size) + progress(FAULT_NUMBERS, 7) + DONE; },
       FAULT_CSV,
       full_listing(),
       FULL_LOG,
       0});

  Expected faults_short = faults;
  faults_short.frame_size = 0x6000;
  faults_short.bytes = prefix_and(7, 0x6000);
  cases.push_back({"-x drops the status columns; short frames",
                   [](const fixture::TempDir& d) { write_fault_recording(d, 0x6000); },
                   {"-x", "sel.cfg", "DATASET", "REC.01", "out.csv"},
                   [faults_short](uint32_t size) {
                     return start_up(faults_short, size) + progress(FAULT_NUMBERS, 7) + DONE;
                   },
                   FAULT_CSV_X,
                   full_listing(),
                   FULL_LOG,
                   0});

  // Three segments (the second ends in a partial record), a registry file
  // while the embedded image is garbage, and a CSV that already holds text.
  Expected linear;
  linear.registry = "reg.bin";
  linear.frame_size = 0x6000;
  linear.segments = 3;
  linear.frames = 5;
  linear.bytes = prefix_and(2, 0x6000) + (0x6000 + 100) + 2 * 0x6000;
  cases.push_back({"linear recording of three segments with a registry file; CSV keeps its text",
                   [](const fixture::TempDir& d) {
                     fixture::write_file(d.file("reg.bin"), standard_registry());
                     Bytes garbage(64, 0xEE);
                     fixture::write_segment(d.file("REC.01"), fixture::dataset_prefix(CREATED, garbage),
                                            frames_of(0x6000, {{1}, {2}}));
                     std::vector<Bytes> second = frames_of(0x6000, {{3}});
                     second.push_back(Bytes(100, 0x77));
                     fixture::write_segment(d.file("REC.02"), {}, second);
                     fixture::write_segment(d.file("REC.03"), {}, frames_of(0x6000, {{4}, {5}}));
                     fixture::write_file(d.file("out.csv"), Bytes{'k', 'e', 'p', 't', ','});
                     write_selection(d, {entry(3, 3, "COUNTER")});
                   },
                   {"sel.cfg", "reg.bin", "REC.01", "out.csv"},
                   [linear](uint32_t size) {
                     return start_up(linear, size) + progress({1, 2, 3, 4, 5}, 5) + DONE;
                   },
                   "kept,"
                   "\n1, 123 14:05:01.250000, -10       , 0x0c, "
                   "\n2, 123 14:05:02.250000, 91        , 0x01, "
                   "\n3, 123 14:05:03.250000, 92        , 0x01, "
                   "\n4, 123 14:05:04.250000, 93        , 0x01, "
                   "\n5, 123 14:05:05.250000, 94        , 0x01, ",
                   counter_listing(),
                   read_log(1),
                   0});

  cases.push_back({"circular recording with the wrap, -cx",
                   [](const fixture::TempDir& d) { write_ring_recording(d); },
                   {"-cx", "sel.cfg", "DATASET", "REC.01", "out.csv"},
                   [](uint32_t size) {
                     return start_up(ring_expected(), size) + progress({3, 4, 5, 6, 7, 8, 9}, 7) + DONE;
                   },
                   RING_CSV_X,
                   counter_listing(),
                   read_log(1),
                   0});

  Expected two;
  two.frames = 2;
  two.bytes = prefix_and(2, 0x6200);
  cases.push_back({"empty selection: frame number and time only",
                   [](const fixture::TempDir& d) {
                     fixture::write_segment(d.file("REC.01"),
                                            fixture::dataset_prefix(CREATED, standard_registry()),
                                            frames_of(0x6200, {{1}, {2}}));
                     write_selection(d, {});
                   },
                   {"-", "sel.cfg", "DATASET", "REC.01", "out.csv"},
                   [two](uint32_t size) {
                     return start_up(two, size) + progress({1, 2}, 2) + DONE;
                   },
                   "\n1, 123 14:05:01.250000, \n2, 123 14:05:02.250000, ",
                   listing_head(0),
                   read_log(0),
                   0});

  cases.push_back(
      {"CSV that cannot be opened",
       [](const fixture::TempDir& d) {
         fixture::write_segment(d.file("REC.01"), fixture::dataset_prefix(CREATED, standard_registry()),
                                frames_of(0x6200, {{1}, {2}}));
         write_selection(d, {});
         mkdir(d.file("out.csv").c_str(), 0700);
       },
       {"sel.cfg", "DATASET", "REC.01", "out.csv"},
       [two](uint32_t size) { return start_up(two, size) + "\n<T>  PLAYBACK: Error opening CSV file"; },
       "-",
       listing_head(0),
       read_log(0),
       255});

  // A full device accepts the open and fails the writes: the run must not
  // end with the DONE message.
  cases.push_back(
      {"CSV write error",
       [](const fixture::TempDir& d) {
         fixture::write_segment(d.file("REC.01"), fixture::dataset_prefix(CREATED, standard_registry()),
                                frames_of(0x6200, {{1}, {2}}));
         write_selection(d, {});
       },
       {"sel.cfg", "DATASET", "REC.01", "/dev/full"},
       [two](uint32_t size) {
         return start_up(two, size) + progress({1, 2}, 2) + "\n<T>  PLAYBACK: Error writing CSV file";
       },
       "-",
       listing_head(0),
       read_log(0),
       255});

  Expected first_oldest;
  first_oldest.circular = true;
  first_oldest.frames = 3;
  first_oldest.bytes = prefix_and(3, 0x6000);
  first_oldest.frame_size = 0x6000;
  first_oldest.lowest = 1;
  first_oldest.start_offset = 4198400;
  cases.push_back({"-c with the oldest frame first: read once to the end",
                   [](const fixture::TempDir& d) {
                     fixture::write_segment(d.file("REC.01"),
                                            fixture::dataset_prefix(CREATED, standard_registry()),
                                            frames_of(0x6000, {{1}, {2}, {3}}));
                     write_selection(d, {entry(3, 3, "COUNTER")});
                   },
                   {"-c", "sel.cfg", "DATASET", "REC.01", "out.csv", "ignored"},
                   [first_oldest](uint32_t size) {
                     return start_up(first_oldest, size) + progress({1, 2, 3}, 3) + DONE;
                   },
                   "\n1, 123 14:05:01.250000, -10       , 0x0c, "
                   "\n2, 123 14:05:02.250000, 91        , 0x01, "
                   "\n3, 123 14:05:03.250000, 92        , 0x01, ",
                   counter_listing(),
                   read_log(1),
                   0});

  // Registry and selection failures end the run with status 0, before the
  // CSV file is created.
  Expected named_registry = two;
  named_registry.registry = "missing.reg";
  cases.push_back({"registry file not found",
                   [](const fixture::TempDir& d) {
                     fixture::write_segment(d.file("REC.01"),
                                            fixture::dataset_prefix(CREATED, standard_registry()),
                                            frames_of(0x6200, {{1}, {2}}));
                     write_selection(d, {});
                   },
                   {"sel.cfg", "missing.reg", "REC.01", "out.csv"},
                   [named_registry](uint32_t size) {
                     std::string s = start_up(named_registry, size);
                     return s.substr(0, s.find("\n<T>  PDD Initialization Status")) +
                            "\n<T>  PDD Initialization Failed with File Not Found Status -1\n\n";
                   },
                   "-",
                   "-",
                   "",
                   0});
  cases.push_back({"selection file not found",
                   [](const fixture::TempDir& d) {
                     fixture::write_segment(d.file("REC.01"),
                                            fixture::dataset_prefix(CREATED, standard_registry()),
                                            frames_of(0x6200, {{1}, {2}}));
                   },
                   {"sel.cfg", "DATASET", "REC.01", "out.csv"},
                   [two](uint32_t size) {
                     std::string s = start_up(two, size);
                     return s.substr(0, s.find("\n<T>  PROCESSING")) +
                            "\n\nCould not open CONSUME Configuration file Specified, Program Terminated"
                            "\nPlease check the existance and/or permissions on this file.\n\n";
                   },
                   "-",
                   "KEM/NEB CONSUME Configuration File: sel.cfg\n",
                   "\n<T>  Failure during open of KEM/NEB CONSUME Configuration File: sel.cfg",
                   0});
  return cases;
}

std::string csv_or_dash(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "-";
  return fixture::read_text(path);
}

TEST(EndToEndRun, GoldenCases) {
  const uint32_t registry_size = fixture::get_u32(standard_registry(), 4);
  for (const RunCase& c : run_cases()) {
    SCOPED_TRACE(c.label);
    fixture::TempDir dir;
    c.make(dir);
    fixture::ProgramRun run = fixture::run_program(NEBCSV_EXE, dir.path, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(fixture::mask_console(run.out), c.out(registry_size));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(csv_or_dash(dir.file("out.csv")), c.csv);
    EXPECT_EQ(csv_or_dash(dir.file("config_log.txt")), c.listing);
    EXPECT_EQ(fixture::mask_console(fixture::read_text(dir.file("NEB_log.txt"))), c.log);
  }
}

// The Windows build, under Wine, leaves the same bytes for every case.
TEST(EndToEndRun, WindowsBuildWritesTheSameBytes) {
  if (!fixture::windows_build_given()) GTEST_SKIP() << "no Windows build named in the environment";
  for (const RunCase& c : run_cases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fixture::compare_with_windows(NEBCSV_EXE, c.make, c.args), "");
  }
}

// CSV rows of frames 1..`count` of a recording made by frames_of, each with
// `columns` COUNTER entries (Int with status).
std::string counter_rows(uint32_t count, int columns = 1) {
  std::string rows;
  for (uint32_t f = 1; f <= count; ++f) {
    rows += format("\n%u, 123 14:05:%02u.250000, ", f, f % 60);
    std::string column = f == 1 ? "-10       , 0x0c, " : format("%-10u, 0x01, ", 90 + f - 1);
    for (int c = 0; c < columns; ++c) rows += column;
  }
  return rows;
}

// Number of rows of `csv` when it is `expected` cut at a row boundary;
// -1 when it is not.
long whole_rows_of(const std::string& csv, const std::string& expected) {
  if (csv.size() > expected.size() || expected.compare(0, csv.size(), csv) != 0) return -1;
  if (csv.size() < expected.size() && expected[csv.size()] != '\n') return -1;
  long rows = 0;
  for (char ch : csv) rows += ch == '\n';
  return rows;
}

void write_counter_recording(const fixture::TempDir& dir, uint32_t count, int columns) {
  std::vector<FrameSpec> specs;
  for (uint32_t f = 1; f <= count; ++f) specs.push_back({f});
  fixture::write_segment(dir.file("REC.01"), fixture::dataset_prefix(CREATED, standard_registry()),
                         frames_of(0x6000, specs));
  write_selection(dir, std::vector<fixture::SelectionRecord>(size_t(columns), entry(3, 3, "COUNTER")));
}

// A stop signal in the middle of the loop: exit 0 with the stop message, no
// DONE message, and a CSV that holds only whole rows.
TEST(EndToEndRun, StopSignalKeepsWholeRows) {
  fixture::TempDir dir;
  const uint32_t count = 700;  // more progress output than the stdout buffer and pipe hold
  write_counter_recording(dir, count, 1);
  fixture::ProgramRun run =
      fixture::run_program(NEBCSV_EXE, dir.path, {"sel.cfg", "DATASET", "REC.01", "out.csv"}, SIGTERM);
  EXPECT_EQ(run.status, 0);
  std::string out = fixture::mask_console(run.out);
  const std::string stop = "\n\n<T>  Program CTRL-C SigTerm Exit\n";
  ASSERT_GE(out.size(), stop.size());
  EXPECT_EQ(out.substr(out.size() - stop.size()), stop);
  EXPECT_EQ(out.find("DONE"), std::string::npos);

  long rows = whole_rows_of(fixture::read_text(dir.file("out.csv")), counter_rows(count));
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, long(count));
}

// ------------------------------------------------ faults that lose rows or never end

constexpr int64_t SPARSE_RING_BYTES = int64_t(64) << 30;  // holes: scanned for seconds, stored in no time

std::string stop_message() { return "\n\n<T>  Program CTRL-C SigTerm Exit\n"; }

std::string not_regular_segment(const char* name) {
  return std::string("\n<T>  PLAYBACK: Not a regular file, the recording ends before it: ") + name;
}

// Start-up text with `line` put in front of the first `before`.
std::string insert_before(std::string text, const std::string& before, const std::string& line) {
  size_t at = text.find(before);
  return at == std::string::npos ? text + "<" + before + " missing>" : text.insert(at, line);
}

// Start-up text up to (not including) `cut`, then `tail`.
std::string cut_at(const std::string& text, const std::string& cut, const std::string& tail) {
  size_t at = text.find(cut);
  return at == std::string::npos ? "<" + cut + " missing>" : text.substr(0, at) + tail;
}

void make_fifo(const fixture::TempDir& d, const char* name) {
  ASSERT_EQ(mkfifo(d.file(name).c_str(), 0600), 0);
}

void link_dev_zero(const fixture::TempDir& d, const char* name) {
  ASSERT_EQ(symlink("/dev/zero", d.file(name).c_str()), 0);
}

void write_two_frames(const fixture::TempDir& d) {
  fixture::write_segment(d.file("REC.01"), fixture::dataset_prefix(CREATED, standard_registry()),
                         frames_of(0x6200, {{1}, {2}}));
  write_selection(d, {entry(3, 3, "COUNTER")});
}

const char TWO_ROWS[] =
    "\n1, 123 14:05:01.250000, -10       , 0x0c, \n2, 123 14:05:02.250000, 91        , 0x01, ";

fixture::ProgramControl no_control() { return fixture::ProgramControl(); }

fixture::ProgramControl signals(std::vector<int> numbers) {
  fixture::ProgramControl control;
  control.stop_signals = numbers;
  return control;
}

fixture::ProgramControl stop_while_blocked_on(const char* fifo) {
  fixture::ProgramControl control = signals({SIGTERM});
  control.stop_when_asleep_on = fifo;
  return control;
}

fixture::ProgramControl size_limit(int64_t bytes) {
  fixture::ProgramControl control;
  control.file_size_limit = bytes;
  return control;
}

struct FaultCase {
  const char* label;
  std::function<void(const fixture::TempDir&)> make;
  std::vector<std::string> args;
  fixture::ProgramControl control;
  int status;
  int other_status;  // also accepted; -1 when only `status` is
  // Masked standard output: all of it, or (tail_only) how it ends.
  std::function<std::string(uint32_t registry_size)> out;
  bool tail_only;
  std::function<void(const std::string& csv)> check_csv;  // "-" when there is none
};

std::vector<FaultCase> fault_cases() {
  std::vector<FaultCase> cases;
  const std::string count_line = "\n<T>  PLAYBACK: Number of file segments";
  auto no_csv = [](const std::string& csv) { EXPECT_EQ(csv, "-"); };

  // Segments that are not regular files: never opened (a FIFO would block
  // the open, /dev/zero would never end), not counted, and the recording
  // ends before them.
  Expected two;
  two.frames = 2;
  two.bytes = prefix_and(2, 0x6200);
  for (bool fifo : {true, false}) {
    cases.push_back({fifo ? "FIFO as the second segment" : "/dev/zero as the second segment",
                     [fifo](const fixture::TempDir& d) {
                       write_two_frames(d);
                       fifo ? make_fifo(d, "REC.02") : link_dev_zero(d, "REC.02");
                     },
                     {"sel.cfg", "DATASET", "REC.01", "out.csv"},
                     no_control(),
                     0,
                     -1,
                     [two, count_line](uint32_t size) {
                       return insert_before(start_up(two, size), count_line, not_regular_segment("REC.02")) +
                              progress({1, 2}, 2) + DONE;
                     },
                     false,
                     [](const std::string& csv) { EXPECT_EQ(csv, TWO_ROWS); }});
    cases.push_back({fifo ? "FIFO as the second segment, -cx" : "/dev/zero as the second segment, -cx",
                     [fifo](const fixture::TempDir& d) {
                       write_ring_recording(d);
                       fifo ? make_fifo(d, "REC.02") : link_dev_zero(d, "REC.02");
                     },
                     {"-cx", "sel.cfg", "DATASET", "REC.01", "out.csv"},
                     no_control(),
                     0,
                     -1,
                     [count_line](uint32_t size) {
                       return insert_before(start_up(ring_expected(), size), count_line,
                                            not_regular_segment("REC.02")) +
                              progress({3, 4, 5, 6, 7, 8, 9}, 7) + DONE;
                     },
                     false,
                     [](const std::string& csv) { EXPECT_EQ(csv, RING_CSV_X); }});
  }

  // A named file that was not counted (REC.1): the reading goes on to
  // REC.02, a FIFO, and ends before it. On the row threads the reader runs
  // ahead of the rows; the message still follows the last progress line.
  Expected uncounted;
  uncounted.recording = "REC.1";
  uncounted.segments = 0;
  cases.push_back(
      {"FIFO after a named segment that was not counted",
       [](const fixture::TempDir& d) {
         fixture::write_segment(d.file("REC.1"), fixture::dataset_prefix(CREATED, standard_registry()),
                                frames_of(0x6200, {{1}, {2}}));
         write_selection(d, {entry(3, 3, "COUNTER")});
         make_fifo(d, "REC.02");
       },
       {"sel.cfg", "DATASET", "REC.1", "out.csv"},
       no_control(),
       0,
       -1,
       [uncounted](uint32_t size) {
         return start_up(uncounted, size) + progress({1, 2}, 0) + not_regular_segment("REC.02") + DONE;
       },
       false,
       [](const std::string& csv) { EXPECT_EQ(csv, TWO_ROWS); }});

  // The named file: the usual open failure, after a line that names it.
  for (bool fifo : {true, false}) {
    Expected named = two;
    named.recording = fifo ? "REC.01" : "REC.03";
    cases.push_back({fifo ? "FIFO as the named segment" : "directory as the named segment",
                     [fifo](const fixture::TempDir& d) {
                       write_selection(d, {entry(3, 3, "COUNTER")});
                       if (fifo) {
                         make_fifo(d, "REC.01");
                       } else {
                         ASSERT_EQ(mkdir(d.file("REC.03").c_str(), 0700), 0);
                       }
                     },
                     {"sel.cfg", "reg.bin", named.recording, "out.csv"},
                     no_control(),
                     255,
                     -1,
                     [named](uint32_t size) {
                       Expected e = named;
                       e.registry = "reg.bin";
                       return cut_at(start_up(e, size), "\n<T>  PLAYBACK: Frame Size",
                                     "\n<T>  PLAYBACK Error: Not a regular file: " + e.recording +
                                         "\n<T>  PLAYBACK Error: Unable to open Playback file ");
                     },
                     false,
                     no_csv});
  }

  // A FIFO is a usable registry or selection file (a process substitution),
  // but with nothing written to it the program waits in its open or read:
  // one stop signal ends that wait and the run, as between start-up steps.
  Expected fifo_registry = two;
  fifo_registry.registry = "reg.fifo";
  cases.push_back({"stop while waiting for a FIFO as registry",
                   [](const fixture::TempDir& d) {
                     write_two_frames(d);
                     make_fifo(d, "reg.fifo");
                   },
                   {"sel.cfg", "reg.fifo", "REC.01", "out.csv"},
                   stop_while_blocked_on("reg.fifo"),
                   0,
                   -1,
                   [fifo_registry](uint32_t size) {
                     return cut_at(start_up(fifo_registry, size), "\n<T>  PDD Initialization Status",
                                   stop_message());
                   },
                   false,
                   no_csv});
  Expected fifo_selection = two;
  fifo_selection.config = "sel.fifo";
  cases.push_back({"stop while waiting for a FIFO as selection file",
                   [](const fixture::TempDir& d) {
                     write_two_frames(d);
                     make_fifo(d, "sel.fifo");
                   },
                   {"sel.fifo", "DATASET", "REC.01", "out.csv"},
                   stop_while_blocked_on("sel.fifo"),
                   0,
                   -1,
                   [fifo_selection](uint32_t size) {
                     return cut_at(start_up(fifo_selection, size), "\n<T>  PROCESSING: Entering",
                                   stop_message());
                   },
                   false,
                   no_csv});

  // A ring scan that would take many seconds ends at the stop signal, like
  // a stop between two start-up steps. The signal comes with the first
  // output, which the scan is preceded by.
  Expected sparse;
  sparse.circular = true;
  sparse.frame_size = 0x6000;
  sparse.frames = uint64_t(SPARSE_RING_BYTES - 4198400) / 0x6000;
  sparse.bytes = uint64_t(SPARSE_RING_BYTES);
  cases.push_back(
      {"ring scan stopped by a signal",
       [](const fixture::TempDir& d) {
         fixture::write_segment(d.file("REC.01"), fixture::dataset_prefix(CREATED, standard_registry()), {});
         ASSERT_EQ(truncate(d.file("REC.01").c_str(), SPARSE_RING_BYTES), 0);
         write_selection(d, {entry(3, 3, "COUNTER")});
       },
       {"-c", "sel.cfg", "DATASET", "REC.01", "out.csv"},
       signals({SIGINT}),
       0,
       -1,
       [sparse](uint32_t size) {
         return cut_at(start_up(sparse, size), "\n<T>  PLAYBACK: Circular Lowest", stop_message());
       },
       false,
       no_csv});

  // Two signals while the first is not yet acted on (the program is blocked
  // writing standard output): the second ends the program at once, and the
  // CSV holds whole rows only. The status names the signal handled second:
  // when both are pending together, the kernel runs SIGTERM's handler first. Rows of 100 columns make several
  // buffers of rows reach the file before the first console write.
  static constexpr uint32_t frames = 700;
  cases.push_back({"two stop signals in quick succession",
                   [](const fixture::TempDir& d) { write_counter_recording(d, frames, 100); },
                   {"sel.cfg", "DATASET", "REC.01", "out.csv"},
                   signals({SIGINT, SIGTERM}),
                   128 + SIGTERM,
                   128 + SIGINT,
                   [](uint32_t) { return stop_message(); },
                   true,
                   [](const std::string& csv) {
                     long rows = whole_rows_of(csv, counter_rows(frames, 100));
                     EXPECT_GT(rows, 0);
                     EXPECT_LT(rows, long(frames));
                   }});

  // The file may not grow beyond a limit that falls inside a row: the write
  // fails part-way, and the file is cut back to the last whole row, keeping
  // what it held before.
  static constexpr int64_t limit = 10000;
  Expected limited;
  limited.frame_size = 0x6000;
  limited.frames = 400;
  limited.bytes = prefix_and(400, 0x6000);
  std::vector<uint32_t> numbers;
  for (uint32_t f = 1; f <= 400; ++f) numbers.push_back(f);
  cases.push_back({"write failure part-way through a row",
                   [](const fixture::TempDir& d) {
                     write_counter_recording(d, 400, 1);
                     fixture::write_file(d.file("out.csv"), Bytes{'k', 'e', 'p', 't', ','});
                   },
                   {"sel.cfg", "DATASET", "REC.01", "out.csv"},
                   size_limit(limit),
                   255,
                   -1,
                   [limited, numbers](uint32_t size) {
                     return start_up(limited, size) + progress(numbers, 400) +
                            "\n<T>  PLAYBACK: Error writing CSV file";
                   },
                   false,
                   [](const std::string& csv) {
                     std::string all = "kept," + counter_rows(400);
                     ASSERT_NE(all[size_t(limit)], '\n');  // the limit cuts a row
                     size_t end = all.rfind('\n', size_t(limit));
                     EXPECT_EQ(csv, all.substr(0, end));
                   }});
  return cases;
}

TEST(EndToEndRun, FaultsThatLoseRowsOrNeverEnd) {
  const uint32_t registry_size = fixture::get_u32(standard_registry(), 4);
  for (const FaultCase& c : fault_cases()) {
    SCOPED_TRACE(c.label);
    fixture::TempDir dir;
    c.make(dir);
    fixture::ProgramRun run = fixture::run_program(NEBCSV_EXE, dir.path, c.args, c.control);
    if (run.status != c.other_status) {
      EXPECT_EQ(run.status, c.status);
    }
    std::string out = fixture::mask_console(run.out);
    std::string want = c.out(registry_size);
    if (c.tail_only) {
      EXPECT_EQ(out.substr(out.size() - std::min(out.size(), want.size())), want);
      EXPECT_EQ(out.find("DONE"), std::string::npos);
    } else {
      EXPECT_EQ(out, want);
    }
    EXPECT_EQ(run.err, "");
    c.check_csv(csv_or_dash(dir.file("out.csv")));
  }
}

// Rows of 40 Text entries showing 64 KiB each, 2.6 MB, many times the CSV
// writer's buffer, which writes them in pieces as they are made.
void write_wide_text_recording(const fixture::TempDir& d, uint32_t frames) {
  std::vector<FrameSpec> specs;
  for (uint32_t f = 1; f <= frames; ++f) specs.push_back({f});
  fixture::write_segment(d.file("REC.01"), fixture::dataset_prefix(CREATED, standard_registry()),
                         frames_of(0x6200, specs));
  write_selection(d, std::vector<fixture::SelectionRecord>(40, entry(4, 4, "LABEL", 16384)));
}

const std::vector<std::string> WIDE_ARGS = {"sel.cfg", "DATASET", "REC.01", "out.csv"};

// The whole CSV of write_wide_text_recording, after `kept`.
std::string wide_text_rows(uint32_t frames, const std::string& kept) {
  fixture::TempDir whole;
  write_wide_text_recording(whole, frames);
  EXPECT_EQ(fixture::run_program(NEBCSV_EXE, whole.path, WIDE_ARGS).status, 0);
  return kept + fixture::read_text(whole.file("out.csv"));
}

// A write that fails in the middle of such a row (after several of its
// pieces) cuts the file back to the last whole row, keeping what it held
// before.
TEST(EndToEndRun, WriteFailureInsideARowWrittenInPiecesKeepsWholeRows) {
  std::string all = wide_text_rows(3, "kept,");
  size_t second = all.find('\n', 6);  // the end of the first row
  ASSERT_NE(second, std::string::npos);
  ASSERT_GT(second, size_t(2) << 20);  // the first row: several buffers long

  fixture::TempDir limited;
  write_wide_text_recording(limited, 3);
  fixture::write_file(limited.file("out.csv"), Bytes{'k', 'e', 'p', 't', ','});
  fixture::ProgramRun run =
      fixture::run_program(NEBCSV_EXE, limited.path, WIDE_ARGS, size_limit(int64_t(second + second / 2)));
  EXPECT_EQ(run.status, 255);
  const std::string failure = "\n<T>  PLAYBACK: Error writing CSV file";
  std::string out = fixture::mask_console(run.out);
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), failure.size())), failure);
  EXPECT_TRUE(fixture::read_text(limited.file("out.csv")) == all.substr(0, second))
      << fixture::read_text(limited.file("out.csv")).size() << " bytes, not " << second;
}

// Two stop signals while such rows are being written: the second ends the
// program at once, and a row that was partly written is cut off, so the file
// still holds whole rows only.
TEST(EndToEndRun, ImmediateExitInsideARowWrittenInPiecesKeepsWholeRows) {
  const uint32_t frames = 30;
  std::string all = wide_text_rows(frames, "");
  size_t row = all.find('\n', 1);
  ASSERT_NE(row, std::string::npos);
  fixture::TempDir dir;
  write_wide_text_recording(dir, frames);
  fixture::ProgramControl control = signals({SIGINT, SIGTERM});
  control.stop_when_file_grows = "out.csv";
  control.stop_when_larger_than = int64_t(row + row / 3);  // inside the second row
  fixture::ProgramRun run = fixture::run_program(NEBCSV_EXE, dir.path, WIDE_ARGS, control);
  EXPECT_TRUE(run.status == 128 + SIGTERM || run.status == 128 + SIGINT) << run.status;
  long rows = whole_rows_of(fixture::read_text(dir.file("out.csv")), all);
  EXPECT_GE(rows, 1);
  EXPECT_LT(rows, long(frames));
}

}  // namespace
