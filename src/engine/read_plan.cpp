// The read plan: each selection entry resolved once into a flat step, and
// the bytes the steps read copied out of the buffers once per frame.
#include <algorithm>
#include <cstring>

#include "base.h"
#include "engine.h"
#include "pdd.h"
#include "recording.h"

namespace {

// Bytes of a half that a step or a Status source reads; the owner gets their
// capture offset once the runs are laid out.
struct Span {
  uint32_t buffer, from, length;
  uint32_t owner;  // step index, or SOURCE_OWNER + source index
};
constexpr uint32_t SOURCE_OWNER = 0x80000000u;

// Runs of one buffer closer than this are captured as one.
constexpr uint32_t RUN_JOIN_GAP = 32;

struct Builder {
  const Pdd& pdd;
  ReadPlan& plan;
  std::vector<Span> spans;
  std::vector<uint32_t> half_of;    // per buffer row: index in plan.halves + 1, 0 none
  std::vector<uint32_t> source_of;  // per Status row: index in plan.sources + 1, 0 none
};

uint32_t half_index(Builder& b, uint32_t buffer) {
  if (b.half_of[buffer] == 0) {
    b.plan.halves.push_back(buffer);
    b.half_of[buffer] = uint32_t(b.plan.halves.size());
    b.plan.read[buffer] = 1;
  }
  return b.half_of[buffer] - 1;
}

uint8_t known_encoding(uint32_t encoding) { return encoding >= 1 && encoding <= 3 ? uint8_t(encoding) : 0; }

// The Status source of Status row `row` (already judged safe with its entry).
uint32_t source_index(Builder& b, uint32_t row) {
  if (b.source_of.size() <= row) b.source_of.resize(size_t(row) + 1, 0);
  if (b.source_of[row] == 0) {
    ParamRow s{};
    pdd_param_row(b.pdd, PARAM_STATUS, row, s);
    half_index(b, s.buffer);
    b.plan.sources.push_back({0, s.mask, s.shift & 31u, known_encoding(s.encoding), 0});
    b.source_of[row] = uint32_t(b.plan.sources.size());
    b.spans.push_back({s.buffer, s.byte_offset, 4, SOURCE_OWNER + b.source_of[row] - 1});
  }
  return b.source_of[row] - 1;
}

void add_entry(Builder& b, const DMapEntry& e, uint32_t shown, std::vector<uint32_t>& step_source) {
  ReadPlan& plan = b.plan;
  RowStep step{};
  step.op = RowOp::NOT_FOUND;
  ParamRow r{};
  if (e.registry_index < 0 || !pdd_param_row(b.pdd, e.param_type, uint32_t(e.registry_index), r)) {
    plan.steps.push_back(step);
    step_source.push_back(UINT32_MAX);
    return;
  }
  step.op = r.info->op;
  step.mask = r.mask;
  step.shift = r.shift & 31u;
  step.int_bias = uint32_t(r.int_bias);
  step.scale = r.scale;
  step.bias = r.float_bias;
  step.half_status = CAPTURE_HEADER_BYTES + 4 * half_index(b, r.buffer);
  uint32_t span = 4;  // a masked value is read as a whole word
  if (step.op == RowOp::HEX || step.op == RowOp::TEXT) {
    step.shown = shown;
    // The read zeroes the first word, then writes `length` bytes; bytes
    // shown past both hold what earlier reads left in the value buffer.
    if (step.shown > std::max<uint32_t>(4, r.length)) plan.from_captures = false;
    step.copied = std::min(step.shown, r.length);
    span = step.copied;
  }
  if (span > 0) b.spans.push_back({r.buffer, r.byte_offset, span, uint32_t(plan.steps.size())});
  plan.steps.push_back(step);
  if (step.op == RowOp::STATUS) {
    plan.steps.back().encoding = known_encoding(r.encoding);
    plan.steps.back().status_bits = CAPTURE_ZERO_WORD;
    step_source.push_back(UINT32_MAX);
  } else {
    step_source.push_back(source_index(b, r.status_param));
  }
}

// Sorts the spans by buffer and offset, joins the close ones into runs and
// gives every span its capture offset.
void lay_out_runs(Builder& b, uint32_t first_byte) {
  std::vector<Span>& spans = b.spans;
  std::stable_sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) {
    return x.buffer != y.buffer ? x.buffer < y.buffer : x.from < y.from;
  });
  uint64_t to = first_byte;
  CaptureRun* run = nullptr;
  uint32_t run_buffer = 0;
  for (Span& s : spans) {
    uint64_t end = uint64_t(s.from) + s.length;
    bool joins = run != nullptr && run_buffer == s.buffer &&
                 s.from <= uint64_t(run->from) + run->length + RUN_JOIN_GAP;
    if (joins) {
      uint64_t run_end = std::max<uint64_t>(uint64_t(run->from) + run->length, end);
      to += run_end - (uint64_t(run->from) + run->length);
      run->length = uint32_t(run_end - run->from);
    } else {
      b.plan.runs.push_back({b.half_of[s.buffer] - 1, s.from, s.length, uint32_t(to)});
      run = &b.plan.runs.back();
      run_buffer = s.buffer;
      to += s.length;
    }
    uint32_t at = run->to + (s.from - run->from);
    if (s.owner >= SOURCE_OWNER)
      b.plan.sources[s.owner - SOURCE_OWNER].at = at;
    else
      b.plan.steps[s.owner].at = at;
  }
  b.plan.capture_bytes = uint32_t((to + 7) & ~uint64_t(7));
}

}  // namespace

void read_plan_build(const Pdd& pdd, const SelectionTable& table, uint32_t count, bool group_status,
                     ReadPlan& plan) {
  read_plan_build_shown(pdd, table, count, group_status, nullptr, plan);
}

void read_plan_build_shown(const Pdd& pdd, const SelectionTable& table, uint32_t count, bool group_status,
                           const uint32_t* shown, ReadPlan& plan) {
  plan = ReadPlan{};
  plan.group_status = group_status;
  plan.from_captures = true;
  plan.read.assign(pdd.tables.table[TABLE_BUFFERS].count, 0);
  Builder b{pdd, plan, {}, std::vector<uint32_t>(plan.read.size(), 0), {}};
  if (count > uint32_t(MAX_CONFIG_RECORDS)) count = MAX_CONFIG_RECORDS;
  std::vector<uint32_t> step_source;
  for (uint32_t i = 0; i < count; ++i) {
    const DMapEntry& e = table.entries[i];
    add_entry(b, e, shown != nullptr ? shown[i] : selection_shown_bytes(e.dp_size), step_source);
  }

  // The status words of the halves, then the sources' validity bits, then
  // the byte runs.
  uint32_t at = CAPTURE_HEADER_BYTES + 4 * uint32_t(plan.halves.size());
  for (StatusSource& source : plan.sources) {
    source.out = at;
    at += 4;
  }
  for (size_t i = 0; i < plan.steps.size(); ++i)
    if (step_source[i] != UINT32_MAX) plan.steps[i].status_bits = plan.sources[step_source[i]].out;
  lay_out_runs(b, at);
  plan.captured = plan.capture_bytes <= READ_PLAN_CAPTURE_LIMIT;
  plan.from_captures = plan.from_captures && plan.captured;
}

void read_plan_capture(const ReadPlan& plan, const Pdd& pdd, uint32_t frame_number, const IrigTime& time,
                       uint8_t* out) {
  memcpy(out, &frame_number, 4);
  memcpy(out + 4, &time.day, 4);
  memcpy(out + 8, &time.hours, 4);
  memcpy(out + 12, &time.minutes, 4);
  memcpy(out + 16, &time.seconds, 8);
  memset(out + CAPTURE_ZERO_WORD, 0, CAPTURE_HEADER_BYTES - CAPTURE_ZERO_WORD);
  uint8_t* half_status = out + CAPTURE_HEADER_BYTES;
  for (uint32_t buffer : plan.halves) {
    const BufferState& s = pdd.buffers[buffer];
    memcpy(half_status, &s.status[read_half(pdd, s)], 4);
    half_status += 4;
  }
  for (const CaptureRun& run : plan.runs) {
    const BufferState& s = pdd.buffers[plan.halves[run.half]];
    copy_short(out + run.to, s.data[read_half(pdd, s)] + run.from, run.length);
  }
  for (const StatusSource& source : plan.sources) {
    uint8_t raw = uint8_t((load_u32le(out + source.at) & source.mask) >> source.shift);
    uint32_t bits = convert_status(raw, source.encoding) & 3u;
    memcpy(out + source.out, &bits, 4);
  }
}

uint32_t capture_frame_number(const uint8_t* capture) {
  uint32_t f;
  memcpy(&f, capture, 4);
  return f;
}

IrigTime capture_time(const uint8_t* capture) {
  IrigTime t;
  memcpy(&t.day, capture + 4, 4);
  memcpy(&t.hours, capture + 8, 4);
  memcpy(&t.minutes, capture + 12, 4);
  memcpy(&t.seconds, capture + 16, 8);
  return t;
}

FrameStamp capture_stamp(const uint8_t* capture) {
  FrameStamp s;
  memcpy(&s.elapsed_us, capture + CAPTURE_STAMP, 8);
  memcpy(&s.epoch_us, capture + CAPTURE_STAMP + 8, 8);
  memcpy(&s.year, capture + CAPTURE_STAMP + 16, 4);
  return s;
}

void capture_put_stamp(uint8_t* capture, const FrameStamp& s) {
  memcpy(capture + CAPTURE_STAMP, &s.elapsed_us, 8);
  memcpy(capture + CAPTURE_STAMP + 8, &s.epoch_us, 8);
  memcpy(capture + CAPTURE_STAMP + 16, &s.year, 4);
}
