// nebcsv's console, run-log and listing text of the start-up steps, made
// from the results the run library (src/run) leaves after each step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "inputs.h"
#include "pdd.h"
#include "recording.h"

// The recording-set step's console messages. 0 on success, otherwise the
// failure has been reported and the caller ends with -1.
int report_recording_set(const char* recording_name, const RecordingSet& set, const RecordingSetResult& result);

// Console message for a segment after the named one that is not a regular
// file: it is neither counted nor read, and the recording ends before it.
void say_not_regular_segment(const char* segment_name);

// Before the named segment is opened: the parameters line.
void report_recording_parameters(const char* config_name, const char* registry_name);

// The open of the named segment, its dataset header and embedded registry.
// 0 on success, otherwise the failure has been reported and the caller ends
// with -1.
int report_recording_open(const char* recording_name, const RecordingSet& set, const RecordingOpen& opened);

// Shows the messages so far: the scan of a large ring takes a while.
void flush_console();

// After the ring's scan: its lowest frame and where reading starts.
void report_ring_start(const FrameSource& source);

// Prints the result of pdd_init: on success the status and the header
// report; on failure the reason and status. Returns 0 on success,
// otherwise `status`.
int report_pdd_init(const Pdd& pdd, int status, const char* registry_name);

// The listing config_log.txt, made before the selection file is read, with
// its first line; empty when it cannot be made (reported).
FileHandle begin_listing(const char* file_name);

// The selection step's end: the listing of what was read (and closed), the
// run-log lines and the console lines of a failure. Returns the entry
// count, or a SELECTION_ result after which the caller ends with 0:
// SELECTION_INTERRUPTED (nothing printed) when a stop signal came during the
// step, for the caller's stop message.
int32_t end_listing(FileHandle& listing, const char* file_name, bool opened, bool interrupted, const SelectionLoad& load);
