// nebcsv's console, run-log and listing text of the start-up steps, made
// from the results the libraries return, and the reads of the registry and
// selection files that hand their bytes to the parsers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "pdd.h"
#include "recording.h"

// The recording-set step with its console messages. 0 on success,
// otherwise the failure has been reported and the caller ends with -1.
int start_recording_set(const char* recording_name, const char* registry_name, RecordingSet& set);

// Console message for a segment after the named one that is not a regular
// file: it is neither counted nor read, and the recording ends before it.
void say_not_regular_segment(const char* segment_name);

// Opens the recording as the run does, with the console messages: the
// parameters line, the open, the dataset header and embedded registry, and
// in circular mode the scan for the oldest frame, with the messages so far
// flushed before it. 0 on success; RECORDING_STOPPED when *source.stop
// ended the scan; otherwise the failure has been reported and the caller
// ends with -1.
int start_recording(const char* recording_name, const char* config_name, const char* registry_name,
                    bool circular, const RecordingSet& set, DatasetHeader& header,
                    uint8_t (&registry)[EMBEDDED_REGISTRY_SIZE], FrameSource& source);

// Reads a registry file for pdd_init: at most REGISTRY_BYTES bytes (a file
// that reaches that size is refused by the loader anyway). The file may be
// a FIFO. PDD_OK, PDD_FILE_NOT_FOUND when it cannot be opened, or
// PDD_INTERRUPTED when a stop signal ended the open or a read.
int read_registry_bytes(const char* registry_name, std::vector<uint8_t>& bytes);

// The registry step: the registry file read (none for DATASET: the image
// holds the embedded registry) and pdd_init. Returns pdd_init's status.
int start_registry(Pdd& pdd, const char* registry_name);

// Prints the result of pdd_init: on success the status and the header
// report; on failure the reason and status. Returns 0 on success,
// otherwise `status`.
int report_pdd_init(const Pdd& pdd, int status, const char* registry_name);
