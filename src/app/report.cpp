// nebcsv's messages of the start-up steps, made from the libraries' results.
#include "report.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app.h"
#include "base.h"

// ------------------------------------------------------------ recording set

void say_not_regular_segment(const char* segment_name) {
  // Called from report_recording_set when the set's scan met such a segment, and again from the
  // conversion loop after the last row when the frame source met one while reading.
  say("PLAYBACK: Not a regular file, the recording ends before it: %s", segment_name);
}

// The first test does not end the function, so a path that is not a regular file gets two lines:
// the one naming it, then the general "Unable to open" line. A format error gets only its own
// line.
static void say_probe_failure(const char* file_name, int32_t frame_size) {
  if (frame_size == PROBE_NOT_REGULAR) say("PLAYBACK Error: Not a regular file: %s", file_name);
  if (frame_size == PROBE_FORMAT_ERROR)
    say("PLAYBACK Error: Playback file format error ");
  else
    say("PLAYBACK Error: Unable to open Playback file ");
}

// The messages follow the order in which the set was worked out, so a failure appears after the
// lines of the steps that succeeded before it. Each status is therefore tested at its place in the
// sequence and not in one switch.
int report_recording_set(const char* recording_name, const RecordingSet& set, const RecordingSetResult& result) {
  say("Playback of ASCB-D Data: %s", recording_name);
  say("ASCB-D mode is PLAYBACK, Reading Header Information");
  // Only the two failures of the name itself end here, before set.base_name is printed. The other
  // failures pass through the default and are reported further down.
  switch (result.status) {
    case SET_BASE_NAME_TOO_LONG:
      say("PLAYBACK Error: Playback base name longer than %d characters\n", BASE_NAME_FIELD - 1);
      return -1;
    case SET_NO_SEGMENT_NUMBER:
      say("PLAYBACK Error: Unable to extract file extension. Must be in the form of .01, .02, "
          "etc.\n");
      return -1;
    default:
      break;
  }
  say("PLAYBACK: Playback Filename: %s", recording_name);
  say("PLAYBACK: base_name: %s", set.base_name);
  if (result.status == SET_DATASET_NOT_FIRST) {
    say("PLAYBACK Error: Cannot use DATASET keyword with non-.01 files\n");
    return -1;
  }
  if (result.status == SET_PROBE_FAILED) {
    // After a failed probe, set.frame_size holds the probe's PROBE_ code instead of a size, which
    // is why this must return before the frame size line.
    say_probe_failure(recording_name, set.frame_size);
    return -1;
  }
  say("PLAYBACK: Frame Size: %" PRId32, set.frame_size);
  // This is a notice and not a failure: the totals below are still printed and the function can
  // still return 0.
  if (result.ends_before_not_regular) say_not_regular_segment(result.not_regular);
  if (result.status == SET_SEGMENT_NAME_TOO_LONG) {
    say("PLAYBACK Error: Segment file name longer than %d characters\n", SEGMENT_NAME_FIELD - 1);
    return -1;
  }
  say("PLAYBACK: Number of file segments: %" PRId32, set.segment_count);
  say("PLAYBACK: Total Number of ASCB-D Frames: %lld", (long long)set.total_frames);
  say("PLAYBACK: Total Dataset Size in bytes: %lld", (long long)set.total_bytes);
  return 0;
}

// ------------------------------------------------------------ recording

void report_recording_parameters(const char* config_name, const char* registry_name) {
  say("PLAYBACK Parameters: Config File Name: %s   Registry: %s  ", config_name, registry_name);
}

int report_recording_open(const char* recording_name, const RecordingSet& set, const RecordingOpen& opened) {
  if (opened.status == RECORDING_OPEN_FAILED) {
    if (opened.not_regular) say("PLAYBACK Error: Not a regular file: %s", recording_name);
    say("PLAYBACK Error: Playback filename open error ");
    return -1;
  }
  say("PLAYBACK File Opened Successfully");
  // The header and registry results are looked at only when the set starts at segment 1. For a
  // recording opened at a later segment, such as .03, the step succeeds after the "Opened
  // Successfully" line, whatever header_read and registry_read hold.
  if (set.first_segment != 1) return 0;
  if (!opened.header_read) {
    say("PLAYBACK: ASCB Data File Header Read Error");
    return -1;
  }
  say("PLAYBACK: ASCB Data File Header Read OK: %d", 1);
  char created[TIME_STAMP_BUFFER];
  format_time_stamp(opened.created, created);
  say("PLAYBACK: Dataset Creation Time: %s", created);
  if (!opened.registry_read) {
    say("PLAYBACK: ASCB Data File PDD Reg Read Error");
    return -1;
  }
  say("PLAYBACK: ASCB Data File PDD Reg Read OK: %d", 1);
  return 0;
}

void flush_console() {
  // The null test matters beyond the missing console: fflush(nullptr) would flush every open
  // output stream of the process.
  FILE* console = message_target().console;
  if (console != nullptr) fflush(console);
}

void report_ring_start(const FrameSource& source) {
  say("PLAYBACK: Circular Lowest Frame Number: 0x%08" PRIX32, source.lowest_frame);
  // The width of 8 is a minimum, so an offset past 32 bits is shown in full: 0x100000000 prints
  // nine digits.
  say("PLAYBACK: Circular Processing Start Offset: 0x%08llX", (unsigned long long)source.start_offset);
}

// ------------------------------------------------------------ registry

static void report_header(const RegistryImage& image, const char* registry_name) {
  RegistryHeader h = registry_header(image);
  char stamp[TIME_STAMP_BUFFER];
  // One stamp is taken for the whole report, so its lines all carry the same time even if the
  // clock moves on while they are printed.
  fresh_time_stamp(stamp);
  say_with_stamp(stamp, "PDD OXBRIM.LE_REG Header Data");
  say_with_stamp(stamp, "PDD Registry Name: %s", registry_name);
  say_with_stamp(stamp, "PDD ENDIAN MARKER: %08X", h.endian_marker);
  say_with_stamp(stamp, "PDD Registry File Size: %-d bytes", int32_t(h.registry_size));
  say_with_stamp(stamp, "PDD Registry File Version: %08X ", h.registry_version);
  say_with_stamp(stamp, "PDD Registry Generation ID: %08X ", h.generation_id);
  // One word packs four values. Bits 24 and 25 choose the side, with bit 24 winning if both are
  // set and an empty text if neither is; the lower three bytes are the host, slot and buffer
  // numbers. For example, 0x01020304 prints PILOT, 2, 3 and 4.
  uint32_t m = h.module_location;
  const char* side = (m & (1u << 24)) ? " PILOT " : (m & (1u << 25)) ? " CO-PILOT " : "";
  say_with_stamp(stamp,
                 "PDD Module Location: ASCB BUS:%s  HOST ID: %-2d   USER SLOT NUM: %-2d   UIC "
                 "Buffer Number: %-2d",
                 side, int((m >> 16) & 0xFF), int((m >> 8) & 0xFF), int(m & 0xFF));
  struct Version {
    const char* label;
    uint32_t v;
  };
  const Version versions[] = {
      {"PDD OXBRIM SERVER VERSION: ", h.server_version},
      {"PDD ASCB_Data DB Version Number: ", h.ascb_data_version},
      {"PDD CONFIG_Data DB Version Number: ", h.config_data_version},
      {"PDD OXBRIM_Tool_Data DB Version Number: ", h.tool_data_version},
  };
  // Each version word holds four parts of one byte, highest first: 0x01020304 prints as 1.2.3.4.
  for (const Version& v : versions)
    say_with_stamp(stamp, "%s%d.%d.%d.%d", v.label, int(v.v >> 24), int((v.v >> 16) & 0xFF),
                   int((v.v >> 8) & 0xFF), int(v.v & 0xFF));
  say_with_stamp(stamp, "PDD REGISTRY PART NUMBER: %-32s  ", h.part_number);
  say_with_stamp(stamp, "PDD OXBRIM PROJECT NAME: %-32s  ", h.project_name);
  say_with_stamp(stamp, "PDD OXBRIM CONFIGURATION NAME: %-32s  ", h.configuration_name);
  say_with_stamp(stamp, "PDD OXBRIM UNIT NAME: %-16s  ", h.unit_name);
  say_with_stamp(stamp, "PDD OXBRIM MODULE NAME: %-16s  ", h.module_name);
}

// pdd.image is dereferenced only for PDD_OK; on a failure just the reason and the status are used.
int report_pdd_init(const Pdd& pdd, int status, const char* registry_name) {
  if (status == PDD_OK) {
    say("PDD Initialization Status %d", status);
    report_header(*pdd.image, registry_name);
    return 0;
  }
  // The three header checks name their check without the word Status.
  bool check = status == PDD_BAD_ENDIAN || status == PDD_BAD_SIZE || status == PDD_BAD_TERMINATOR;
  // Both formats take a string and then an int, in that order, so one argument list serves either.
  // A change to one format must keep the other in step.
  say(check ? "PDD Initialization Failed with %s %d\n\n" : "PDD Initialization Failed with %s Status %d\n\n",
      pdd_failure_reason(pdd, status), status);
  return status;
}

// ------------------------------------------------------------ selection

namespace {

// An issue marked ENTRY_USABLE is a type mismatch with the selection file, not a missing or
// oversized entry. There is no default, so a problem value without a case here would log nothing.
void log_selection_issue(const SelectionIssue& issue) {
  switch (issue.problem) {
    case ENTRY_NOT_FOUND:
      append_run_log("Failure: %s Not Found in Oxbrim Registry ", issue.name);
      break;
    case ENTRY_OUTSIDE_BUFFER:
      append_run_log("Failure: %s Lies Outside its Buffer in Oxbrim Registry ", issue.name);
      break;
    case ENTRY_TOO_LARGE:
      append_run_log("Failure: %s Size too large for the value buffer ", issue.name);
      break;
    case ENTRY_USABLE:
      append_run_log("Failure: %s Data Type in Oxbrim Registry different than .cfg file ", issue.name);
      break;
  }
}

// Writes the issues in list order, then at most one closing line. A file that ends early gives how
// far it got, for example "ends after 4 of 10", or says that even the count was missing. A status
// of zero or more is the number of entries; other negative statuses add no closing line here.
void log_selection(const char* file_name, const SelectionLoad& load) {
  for (const SelectionIssue& issue : load.issues) log_selection_issue(issue);
  if (load.status == SELECTION_TRUNCATED && !load.count_read)
    append_run_log(
        "Failure: KEM/NEB CONSUME Configuration File %s ends before its count of "
        "config file entries",
        file_name);
  else if (load.status == SELECTION_TRUNCATED)
    append_run_log("Failure: KEM/NEB CONSUME Configuration File %s ends after %" PRIu32 " of %" PRIu32
                   " config file entries",
                   file_name, load.read, load.count);
  else if (load.status >= 0)
    append_run_log("Read %" PRId32 " config file entries from (CONSUME) NEB Config File", load.status);
}

}  // namespace

FileHandle begin_listing(const char* file_name) {
  // Mode "wb" empties the listing of an earlier run and keeps line feeds untranslated on Windows.
  // An empty handle tells the caller to end the step.
  FileHandle listing(fopen(CONFIG_LOG_NAME, "wb"));
  if (!listing) {
    say_text("\n\nCould not open log file (config_log.txt) Program Terminated");
    say_text("\nPlease check the permissions on this file.\n\n");
    return listing;
  }
  fprintf(listing.get(), "KEM/NEB CONSUME Configuration File: %s\n", file_name);
  return listing;
}

// Starting from SELECTION_INTERRUPTED covers a stop that came before the file was opened. Without
// a stop, a file that did not open becomes SELECTION_OPEN_FAILED, and one that did takes
// load.status. A later stop request replaces only negative results: if 12 entries were read and a
// stop is then pending, 12 is still returned.
int32_t end_listing(FileHandle& listing, const char* file_name, bool opened, bool interrupted, const SelectionLoad& load) {
  int32_t result = SELECTION_INTERRUPTED;
  if (!opened && !interrupted) {
    append_run_log("Failure during open of KEM/NEB CONSUME Configuration File: %s", file_name);
    result = SELECTION_OPEN_FAILED;
  } else if (opened) {
    // Written even after an interruption, so the listing keeps what was read up to then; the
    // failure lines and the run-log lines are left out in that case.
    fwrite(load.listing.data(), 1, load.listing.size(), listing.get());
    if (!interrupted) {
      if (load.status == SELECTION_TRUNCATED && !load.count_read)
        fprintf(listing.get(), "\nFailure: CONSUME Configuration File ends before its count of entries\n");
      else if (load.status == SELECTION_TRUNCATED)
        fprintf(listing.get(), "\nFailure: CONSUME Configuration File ends after %" PRIu32 " of %" PRIu32 " entries\n",
                load.read, load.count);
      log_selection(file_name, load);
      result = load.status;
    }
  }
  // Closed ahead of the returns below, so the listing is finished on each path and the caller's
  // handle is left empty.
  listing.close();
  // A stop signal may have ended the open or a read (a FIFO): the run stops
  // with the stop message instead of this step's failure.
  if (result < 0 && (result == SELECTION_INTERRUPTED || stop_requested())) return SELECTION_INTERRUPTED;
  // The run log and the listing already have their lines by now; this adds the console text for
  // the failures. An entry count, zero included, matches none of the cases and passes silently
  // through the default.
  switch (result) {
    case SELECTION_LISTING_FAILED:
      say_text("\n\nCould not open log file (config_log.txt) Program Terminated");
      say_text("\nPlease check the permissions on this file.\n\n");
      break;
    case SELECTION_OPEN_FAILED:
      say_text("\n\nCould not open CONSUME Configuration file Specified, Program Terminated");
      say_text("\nPlease check the existance and/or permissions on this file.\n\n");
      break;
    case SELECTION_TOO_MANY:
      say_text("\n\nCONSUME Configuration file Specified contains more than %d entries, Program Terminated",
               MAX_CONFIG_RECORDS);
      say_text("\nPlease reduce the number of entries in the CONSUME configuration file.\n\n");
      break;
    case SELECTION_TRUNCATED:
      say_text("\n\nCONSUME Configuration file Specified ends before its last entry, Program Terminated");
      say_text("\nPlease check that the CONSUME configuration file is complete.\n\n");
      break;
    default:
      break;
  }
  return result;
}
