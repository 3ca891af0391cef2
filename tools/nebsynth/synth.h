// nebsynth: writes a complete synthetic dataset (registry file, recording
// segments, CONSUME selection file) and, on request, the CSV that nebcsv is
// expected to produce from it.
//
// The dataset is laid out once (layout_dataset) and then written frame by
// frame into one reused record buffer. Every value in the recording is a
// pure function of (parameter, transmission period), so frames can be
// produced in any order (a ring file starts in its middle) and the expected
// CSV can be derived without reading the recording back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixture.h"
#include "pdd.h"

constexpr uint32_t SYNTH_SLOTS = 8;         // schedule length; every divisor divides it
constexpr uint32_t SYNTH_GROUPS = 4;        // rate groups, divisors 1, 2, 4, 8
constexpr uint32_t SYNTH_FRAME_US = 12500;  // 80 frames per second

struct SynthOptions {
  std::string out_dir;
  std::string name = "REC";
  uint32_t frames = 400;
  int32_t frame_size = 0x6200;
  uint32_t segments = 1;
  uint32_t segment_frames = 0;  // 0: split evenly into `segments`
  bool circular = false;
  uint32_t buffers = 24;
  uint32_t params = 200;
  uint32_t select = 24;
  uint32_t missing = 0;
  uint32_t mistyped = 0;
  double checksum_errors = 0.0;  // share of buffer transmissions with a bad checksum word
  double stale = 0.0;            // share of transmissions that repeat the previous sequence word
  uint32_t gaps = 0;             // forward jumps in the frame numbering
  uint64_t seed = 1;
  int start_day = 123, start_hour = 14, start_minute = 5, start_second = 0;
  int64_t creation_time = 1714658700;  // dataset header creation time
  bool expected = false;               // also write expected.csv, expected_x.csv, faults.txt
  bool dictionary = false;             // also write dictionary.csv
};

enum Wave : int { WAVE_SINE, WAVE_RAMP, WAVE_TRIANGLE, WAVE_STEPS };

struct SynthParam {
  int type = PARAM_FLOAT;
  uint32_t buffer = 0;
  uint32_t piece = 0;   // which transmission piece of the buffer holds it
  uint32_t row = 0;     // row in the registry table of its type
  uint32_t offset = 0;  // byte position in the buffer
  uint32_t width = 0;   // numeric: field width in bits
  uint32_t shift = 0;   // numeric: field position (the stored shift may add 32)
  uint32_t stored_shift = 0;
  uint32_t mask = 0;
  uint32_t length = 0;  // byte types: value length
  float scale = 1.0f, fbias = 0.0f;
  double inverse_scale = 1.0;  // 1 / scale, for encoding
  double max_raw = 0;          // largest field value
  int32_t ibias = 0;
  uint32_t encoding = 0;    // Status
  uint32_t status_row = 0;  // Status row whose value joins the validity status
  bool own_status = false;  // the buffer's own Status word
  int wave = WAVE_SINE;
  double center = 0, amplitude = 1, period_s = 10, phase = 0;
  uint32_t steps = 4;  // WAVE_STEPS: number of distinct values
  uint32_t chan = 0, param = 0, func = 0, inst = 0;
  std::string name;
};

struct SynthBuffer {
  uint32_t size = 0;
  uint32_t kind = 0;   // checksum kind: 1 running sums, 2 CRC-32, 0 none
  uint32_t group = 0;  // rate group row (= group_number)
  uint32_t divisor = 1;
  uint32_t phase = 0;                   // frame number modulo divisor of the first piece
  uint32_t pieces = 1;                  // 1, or 2 pieces sent in consecutive frames
  uint32_t piece_start[3] = {0, 0, 0};  // piece j covers [piece_start[j], piece_start[j+1])
  uint32_t own_status = 0;              // index of its own Status parameter
  uint32_t chan = 0, func = 0, inst = 0, key_param = 0;
  std::vector<uint32_t> params;
};

// One message of a schedule slot: piece `piece` of buffer `buffer`, placed at
// `area_offset` of the decode area, a 4-byte label and then the piece bytes.
struct SlotPiece {
  uint32_t buffer, piece, area_offset;
};

struct SelectionEntry {
  int32_t param = -1;  // -1: a key the registry does not hold
  int32_t ptype = 1;
  int32_t dpsize = 1;
  fixture::SelectionRecord record;
};

struct SynthLayout {
  std::vector<SynthParam> params;
  std::vector<SynthBuffer> buffers;
  std::vector<SlotPiece> slots[SYNTH_SLOTS];
  std::vector<SelectionEntry> selection;
  fixture::Bytes registry;
  std::vector<uint32_t> frame_numbers;  // recorded frames in recording order
  std::vector<uint32_t> gap_frames;     // frame numbers that follow a jump
};

// Builds the whole layout; returns an empty string or the reason it failed.
std::string layout_dataset(const SynthOptions& options, SynthLayout& layout);

// Writes registry, segments and selection file; returns "" or the failure.
std::string write_dataset(const SynthOptions& options, const SynthLayout& layout);

// Writes expected.csv (with status columns), expected_x.csv (without) and
// faults.txt ("checksum|stale FRAME BUFFER", "gap FRAME") into the output
// directory, and columns.txt ("INDEX BUFFER TYPE NAME" per selection entry).
std::string write_expected(const SynthOptions& options, const SynthLayout& layout);

// Writes dictionary.csv (Func, Inst, Chan, Param, name, unit, description,
// labels: one line per registry parameter) into the output directory.
std::string write_dictionary(const SynthOptions& options, const SynthLayout& layout);

// ------------------------------------------------------ shared with the model

inline void store_le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Deterministic 32-bit hash of a few words (independent of the platform).
uint32_t synth_hash(uint64_t seed, uint32_t a, uint32_t b, uint32_t c);

// The field value (before masking into its word) of a numeric parameter in
// transmission period `period` of its buffer.
uint32_t param_raw(const SynthOptions& options, const SynthLayout& layout, const SynthParam& p,
                   uint32_t period);

// The bytes of a Binary, Bitfield or Text parameter in period `period`.
void param_bytes(const SynthLayout& layout, const SynthParam& p, uint32_t period, uint8_t* out);

// Injected faults of one transmission of a buffer.
bool has_checksum_fault(const SynthOptions& options, uint32_t buffer, uint32_t period);
bool has_stale_fault(const SynthOptions& options, uint32_t buffer, uint32_t period);

// Sequence word of a buffer's transmission (period + 1, or the previous
// one when a stale word is injected).
uint32_t sequence_word(const SynthOptions& options, uint32_t buffer, uint32_t period);

// IRIG words of a frame number: start time plus (frame - 1) frame periods.
fixture::IrigWords frame_irig(const SynthOptions& options, uint32_t frame_number);
