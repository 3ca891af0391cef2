// nebcsv's start-up steps one at a time, for the tests of their words: each
// the run library's step (src/run, src/recording) followed by the console
// lines nebcsv's observer says for it (src/app/report.h).
#pragma once

#include <vector>

#include "report.h"
#include "run.h"

namespace steps {

// The recording set and its messages: 0, or -1 after a failure was said.
inline int recording_set(const char* name, const char* registry, RecordingSet& set) {
  RecordingSetResult result;
  find_recording_set(name, registry, set, result);
  return report_recording_set(name, set, result);
}

// The named segment opened with its messages and, circular, the scan for the
// oldest frame: 0, RECORDING_STOPPED, or -1 after a failure was said.
inline int recording(const char* name, const char* config, const char* registry, bool circular,
                     const RecordingSet& set, DatasetHeader& header, uint8_t (&image)[EMBEDDED_REGISTRY_SIZE],
                     FrameSource& source) {
  report_recording_parameters(config, registry);
  RecordingOpen opened;
  open_recording_file(name, circular, set, header, image, source, opened);
  if (report_recording_open(name, set, opened) != 0) return -1;
  if (!circular) return 0;
  flush_console();
  if (!find_circular_start(source)) return RECORDING_STOPPED;
  report_ring_start(source);
  return 0;
}

// nebcsv's registry step: the file's words over the image as it stands (the
// embedded registry), or the image alone for DATASET; pdd_init's status.
inline int registry(Pdd& pdd, const char* name) {
  if (is_dataset_keyword(name)) return pdd_init(pdd);
  std::vector<uint8_t> bytes;
  int read = read_registry_stream(name, bytes);
  if (read != PDD_OK) {
    pdd_load(pdd, nullptr, 0);
    return read;
  }
  static const uint8_t none = 0;
  return pdd_init(pdd, bytes.empty() ? &none : bytes.data(), bytes.size());
}

// The selection step with its listing, run log and console lines: the
// entry count, or a SELECTION_ result.
inline int32_t selection(const char* name, const Pdd& pdd, SelectionTable& table) {
  FileHandle listing = begin_listing(name);
  if (!listing) return SELECTION_LISTING_FAILED;
  SelectionLoad load;
  bool opened = false, interrupted = false;
  read_listed_selection(name, pdd, table, load, opened, interrupted);
  return end_listing(listing, name, opened, interrupted, load);
}

}  // namespace steps
