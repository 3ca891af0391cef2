// Values of the synthetic parameters over time, the injected faults and the
// frame times. Everything here is a pure function of its arguments.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "synth.h"

uint32_t synth_hash(uint64_t seed, uint32_t a, uint32_t b, uint32_t c) {
  uint64_t z = seed ^ (uint64_t(a) << 32 | b) ^ (uint64_t(c) * 0xD6E8FEB86659FD93ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return uint32_t(z ^ (z >> 32));
}

namespace {

const double PI = 3.14159265358979323846;

// Sine of 2*pi*x for x in [0, 1): a polynomial on the reduced angle, so the
// values do not depend on the C library and cost a few multiplications.
double turn_sine(double x) {
  double y = 2.0 * PI * x;
  if (y > PI) y -= 2.0 * PI;
  if (y > PI / 2) y = PI - y;
  if (y < -PI / 2) y = -PI - y;
  double y2 = y * y;
  return y *
         (1.0 - y2 / 6.0 * (1.0 - y2 / 20.0 * (1.0 - y2 / 42.0 * (1.0 - y2 / 72.0 * (1.0 - y2 / 110.0)))));
}

double period_time(const SynthLayout& layout, const SynthParam& p, uint32_t period) {
  return double(period) * layout.buffers[p.buffer].divisor * (SYNTH_FRAME_US / 1e6);
}

double wave_value(const SynthParam& p, double t) {
  double x = t / p.period_s + p.phase;
  double fraction = x - std::floor(x);
  switch (p.wave) {
    case WAVE_RAMP:
      return p.center + p.amplitude * (2.0 * fraction - 1.0);
    case WAVE_TRIANGLE:
      return p.center + p.amplitude * (fraction < 0.5 ? 4.0 * fraction - 1.0 : 3.0 - 4.0 * fraction);
    case WAVE_STEPS:
      return std::fmod(std::floor(x), double(p.steps));
    default:
      return p.center + p.amplitude * turn_sine(fraction);
  }
}

// Rounds to the nearest integer and clamps into the field.
uint32_t field_value(double v, double max_raw) {
  v = std::floor(v + 0.5);
  if (v < 0) return 0;
  if (v > max_raw) return uint32_t(max_raw);
  return uint32_t(v);
}

// A buffer's own Status field reads "normal" (0 after its encoding) while
// the raw value still moves: encoding 1 maps 1, 2 and 3 to 0; encoding 2
// maps 3 to 0; encodings 0 and 3 keep 0.
uint32_t own_status_raw(const SynthParam& p, uint32_t period) {
  if (p.encoding == 1) return 1 + (period / 64) % 3;
  if (p.encoding == 2) return 3;
  return 0;
}

}  // namespace

uint32_t param_raw(const SynthOptions& options, const SynthLayout& layout, const SynthParam& p,
                   uint32_t period) {
  (void)options;
  if (p.own_status) return own_status_raw(p, period);
  double v = wave_value(p, period_time(layout, p, period));
  switch (p.type) {
    case PARAM_FLOAT:
      return field_value((v - p.fbias) * p.inverse_scale, p.max_raw);
    case PARAM_INT:
      if (p.width >= 32) return uint32_t(int64_t(std::floor(v + 0.5)));
      return field_value(v - p.ibias, p.max_raw);
    case PARAM_UINT:
      return field_value(v - p.ibias, p.max_raw);
    default:
      return uint32_t(v);  // Enumerated and Status steps
  }
}

// Binary: a period counter and a hash word; Bitfield: a Gray-coded counter,
// so one flag changes at a time; Text: a tag and the elapsed whole seconds,
// padded with zero bytes.
void param_bytes(const SynthLayout& layout, const SynthParam& p, uint32_t period, uint8_t* out) {
  memset(out, 0, p.length);
  if (p.type == PARAM_BINARY) {
    store_le(out, period);
    if (p.length >= 8) store_le(out + 4, synth_hash(p.param, period, 0, 0xB1));
  } else if (p.type == PARAM_BITFIELD) {
    uint32_t count = period >> (p.param % 3);
    store_le(out, count ^ (count >> 1));
  } else {
    static const char* const tags[] = {"WPT", "FMS", "Nav", "RTE", "Apt"};
    unsigned seconds = unsigned(period_time(layout, p, period)) % 100000;
    memcpy(out, tags[p.param % 5], 3);
    for (int i = 7; i >= 3; --i, seconds /= 10) out[i] = uint8_t('0' + seconds % 10);
  }
}

bool has_checksum_fault(const SynthOptions& options, uint32_t buffer, uint32_t period) {
  if (options.checksum_errors <= 0 || period == 0) return false;
  return synth_hash(options.seed, buffer, period, 0xC5) < options.checksum_errors * 4294967296.0;
}

bool has_stale_fault(const SynthOptions& options, uint32_t buffer, uint32_t period) {
  if (options.stale <= 0 || period == 0) return false;
  return synth_hash(options.seed, buffer, period, 0x57) < options.stale * 4294967296.0;
}

uint32_t sequence_word(const SynthOptions& options, uint32_t buffer, uint32_t period) {
  return has_stale_fault(options, buffer, period) ? period : period + 1;
}

fixture::IrigWords frame_irig(const SynthOptions& o, uint32_t frame_number) {
  uint64_t start_us = ((uint64_t(o.start_hour) * 60 + o.start_minute) * 60 + o.start_second) * 1000000ull;
  uint64_t us = start_us + uint64_t(frame_number - 1) * SYNTH_FRAME_US;
  uint64_t day_us = 86400ull * 1000000ull;
  int day = int((uint64_t(o.start_day - 1) + us / day_us) % 366) + 1;
  us %= day_us;
  int hours = int(us / 3600000000ull);
  int minutes = int(us / 60000000ull % 60);
  int seconds = int(us / 1000000ull % 60);
  return fixture::irig_words(day, hours, minutes, seconds, int(us % 1000000ull));
}
