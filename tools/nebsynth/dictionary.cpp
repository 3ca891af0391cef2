// dictionary.csv: a name, a unit, a one-line description and, for the
// enumerated, Status and Bitfield parameters, the value or bit labels of
// every parameter, as engineers export them from an interface document.
// Each buffer is one unit of a system (ADC1, IRU2, ENG3, ...), each
// parameter a signal of it; the names follow from the layout and the seed
// alone and draw nothing from the layout's random numbers.
#include <cstdio>
#include <string>

#include "synth.h"

namespace {

// The members point at string literals, so copying a Signal is cheap and the copy stays valid. An
// empty unit means that the signal has none.
struct Signal {
  const char* name;
  const char* unit;
  const char* description;
};

// The tag starts the unit name and the noun starts the description; write_dictionary() adds the
// unit number to both. The seven floats serve the Float parameters only, while the other types
// draw on pools shared by all systems.
struct System {
  const char* tag;
  const char* noun;
  bool signal_first;  // EGT_ENG2 rather than ENG2_EGT
  Signal floats[7];
};

// The order of the entries counts: a buffer finds its system by position, so moving or adding one
// renames the parameters of datasets generated from the same seed.
const System SYSTEMS[] = {
    {"ADC",
     "Air data computer",
     false,
     {{"BARO_ALT", "ft", "barometric altitude"},
      {"CAS", "kt", "calibrated airspeed"},
      {"MACH", "Mach", "Mach number"},
      {"SAT", "degC", "static air temperature"},
      {"TAT", "degC", "total air temperature"},
      {"AOA", "deg", "angle of attack"},
      {"PS", "hPa", "static pressure"}}},
    {"IRU",
     "Inertial reference unit",
     false,
     {{"PITCH", "deg", "pitch attitude"},
      {"ROLL", "deg", "roll attitude"},
      {"HDG_TRUE", "deg", "true heading"},
      {"GS", "kt", "ground speed"},
      {"LAT", "deg", "latitude"},
      {"LON", "deg", "longitude"},
      {"ACC_NORM", "g", "normal acceleration"}}},
    {"ENG",
     "Engine",
     true,
     {{"EGT", "degC", "exhaust gas temperature"},
      {"N1", "%", "fan speed"},
      {"N2", "%", "core speed"},
      {"FF", "kg/h", "fuel flow"},
      {"OIL_P", "psi", "oil pressure"},
      {"OIL_T", "degC", "oil temperature"},
      {"VIB", "ips", "vibration"}}},
    {"FQS",
     "Fuel quantity system",
     false,
     {{"QTY_L", "kg", "left tank quantity"},
      {"QTY_R", "kg", "right tank quantity"},
      {"QTY_CTR", "kg", "centre tank quantity"},
      {"QTY_TOTAL", "kg", "total fuel quantity"},
      {"TEMP_L", "degC", "left tank fuel temperature"},
      {"TEMP_R", "degC", "right tank fuel temperature"},
      {"DENSITY", "kg/l", "fuel density"}}},
    {"HYD",
     "Hydraulic system",
     false,
     {{"PRESS", "psi", "system pressure"},
      {"QTY", "%", "reservoir quantity"},
      {"TEMP", "degC", "fluid temperature"},
      {"PUMP_P", "psi", "pump outlet pressure"},
      {"ACC_P", "psi", "accumulator pressure"},
      {"CASE_FLOW", "l/min", "pump case drain flow"},
      {"RET_P", "psi", "return pressure"}}},
    {"ELEC",
     "Electrical power system",
     false,
     {{"AC_VOLT", "V", "AC bus voltage"},
      {"AC_FREQ", "Hz", "AC bus frequency"},
      {"DC_VOLT", "V", "DC bus voltage"},
      {"GEN_LOAD", "A", "generator load"},
      {"BAT_VOLT", "V", "battery voltage"},
      {"BAT_TEMP", "degC", "battery temperature"},
      {"TRU_AMPS", "A", "rectifier output current"}}},
    {"FCC",
     "Flight control computer",
     false,
     {{"ELEV_POS", "deg", "elevator position"},
      {"AIL_POS", "deg", "aileron position"},
      {"RUD_POS", "deg", "rudder position"},
      {"STAB_TRIM", "deg", "stabilizer trim position"},
      {"SPLR_POS", "deg", "spoiler position"},
      {"FLAP_POS", "deg", "flap position"},
      {"PITCH_CMD", "deg", "pitch command"}}},
    {"GNSS",
     "Satellite navigation receiver",
     false,
     {{"ALT", "ft", "geometric altitude"},
      {"TRK", "deg", "true track"},
      {"GS", "kt", "ground speed"},
      {"HFOM", "m", "horizontal figure of merit"},
      {"VFOM", "m", "vertical figure of merit"},
      {"LAT", "deg", "latitude"},
      {"LON", "deg", "longitude"}}},
};
const uint32_t SYSTEM_COUNT = sizeof(SYSTEMS) / sizeof(SYSTEMS[0]);

// The size of each pool is repeated as a number in write_dictionary(), where it decides the
// suffix. A fifth entry here without a change there would be named with _2 on its first use.
const Signal INT_SIGNALS[] = {{"VERT_SPEED", "ft/min", "vertical speed"},
                              {"TRIM_CMD", "step", "trim actuator command"},
                              {"BIAS_CUR", "mA", "sensor bias current"},
                              {"ZERO_OFS", "count", "sensor zero offset"}};
const Signal UINT_SIGNALS[] = {{"CYCLES", "count", "operating cycles"},
                               {"OP_TIME", "h", "operating time"},
                               {"MSG_CNT", "count", "received message counter"},
                               {"FAULT_CODE", "", "last recorded fault code"}};
const Signal BINARY_SIGNALS[] = {{"RAW_DATA", "", "raw data words"},
                                 {"DIAG_DATA", "", "diagnostic data block"}};
const Signal TEXT_SIGNALS[] = {{"SW_IDENT", "", "software identification"}, {"PART_NO", "", "part number"}};

// A label's index is the value it stands for, so the order within a list is part of the meaning.
struct Enumeration {
  Signal signal;
  const char* labels[8];
};
const Enumeration ENUMS[] = {
    {{"MODE", "", "operating mode"},
     {"OFF", "STANDBY", "NORMAL", "TEST", "DEGRADED", "MAINT", "ALTN", "RESET"}},
    {{"SRC_SEL", "", "source selection"},
     {"NONE", "LEFT", "RIGHT", "BOTH", "AUTO", "MANUAL", "CROSS", "FAIL"}},
    {{"PHASE", "", "flight phase"},
     {"GROUND", "TAXI", "TAKEOFF", "CLIMB", "CRUISE", "DESCENT", "APPROACH", "LANDING"}},
};
const Signal STATUS_SIGNALS[] = {{"SENSOR_STS", "", "sensor status"}, {"LINK_STS", "", "data link status"}};
// Semicolons part the labels, which keeps commas out of the text and lets csv_field() leave it
// unquoted.
const char STATUS_LABELS[] = "0=NORMAL;1=NO_DATA;2=TEST;3=FAILED";

// The labels are one finished string, unlike those of an Enumeration, because the named bits have
// gaps and carry their own numbers.
struct BitWord {
  Signal signal;
  const char* labels;
};
const BitWord BIT_WORDS[] = {
    {{"DISCRETES", "", "discrete inputs"},
     "bit0=WOW;bit1=GEAR_DOWN;bit2=DOOR_OPEN;bit3=FAULT;bit8=MAINT;bit15=PWR_OK"},
    {{"WARN_WORD", "", "warning word"},
     "bit0=MASTER_WARN;bit1=MASTER_CAUTION;bit4=OVERTEMP;bit5=OVERSPEED;bit31=TEST"},
};

// N comes from the array itself, so the index always stays inside the pool: k = 9 in a pool of 7
// gives entry 2.
template <size_t N>
const Signal& pick(const Signal (&pool)[N], uint32_t k) {
  return pool[k % N];
}

// A field of a CSV line, quoted when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, as CSV readers expect: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string enum_labels(const Enumeration& e, uint32_t steps) {
  std::string labels;
  // Steps beyond the eight known labels are left without one, and the limit keeps the index inside
  // the array. Three steps of MODE give 0=OFF;1=STANDBY;2=NORMAL, and zero steps give an empty
  // field.
  for (uint32_t v = 0; v < steps && v < 8; ++v) {
    if (v) labels += ';';
    labels += std::to_string(v) + "=" + e.labels[v];
  }
  return labels;
}

}  // namespace

// Returns an empty string on success and otherwise the error message. The whole text is built in
// memory before the file is opened.
std::string write_dictionary(const SynthOptions& o, const SynthLayout& layout) {
  std::string path = o.out_dir + "/dictionary.csv";
  std::string text = "Func,Inst,Chan,Param,name,unit,description,labels\n";
  // The seed turns the list of systems, so that buffer 0 is not always an ADC. With a rotation of
  // 6, buffers 0, 1 and 2 become FCC, GNSS and ADC.
  uint32_t rotate = synth_hash(o.seed, 0xD1C7, 0, 0) % SYSTEM_COUNT;
  for (uint32_t b = 0; b < layout.buffers.size(); ++b) {
    const SynthBuffer& buf = layout.buffers[b];
    const System& system = SYSTEMS[(b + rotate) % SYSTEM_COUNT];
    // The unit number rises once per full round of the systems: buffers 0 to 7 are unit 1, buffers
    // 8 to 15 unit 2. Two buffers of the same system therefore never share a unit name.
    std::string unit = system.tag + std::to_string(b / SYSTEM_COUNT + 1);
    std::string noun = std::string(system.noun) + " " + std::to_string(b / SYSTEM_COUNT + 1);
    // The type code is used directly as the index, so codes must stay below 9. The counts start
    // again for each buffer, since the unit name already tells buffers apart.
    uint32_t used[9] = {};  // signals taken per type in this buffer
    for (uint32_t index : buf.params) {
      const SynthParam& p = layout.params[index];
      uint32_t k = used[p.type]++;
      // These defaults describe the buffer's own status parameter; the other branches replace both
      // the signal and the pool size.
      Signal s{"STATUS", "", "health of the unit's data"};
      uint32_t pool = 1;
      std::string labels;
      if (p.own_status) {
        labels = STATUS_LABELS;
        // The own status takes no signal from a pool, so its count is given back. Otherwise the
        // next parameter of that type would skip an entry, for instance start at LINK_STS instead
        // of SENSOR_STS.
        --used[p.type];
      } else if (p.type == PARAM_FLOAT) {
        s = pick(system.floats, k), pool = 7;
      } else if (p.type == PARAM_INT) {
        s = pick(INT_SIGNALS, k), pool = 4;
      } else if (p.type == PARAM_UINT) {
        s = pick(UINT_SIGNALS, k), pool = 4;
      } else if (p.type == PARAM_BINARY) {
        s = pick(BINARY_SIGNALS, k), pool = 2;
      } else if (p.type == PARAM_TEXT) {
        s = pick(TEXT_SIGNALS, k), pool = 2;
      } else if (p.type == PARAM_STATUS) {
        s = pick(STATUS_SIGNALS, k), pool = 2;
        labels = STATUS_LABELS;
      } else if (p.type == PARAM_ENUM) {
        const Enumeration& e = ENUMS[k % 3];
        s = e.signal, pool = 3;
        labels = enum_labels(e, p.steps);
      } else {
        // This branch takes whatever type is not named above and describes it as a bit word.
        const BitWord& w = BIT_WORDS[k % 2];
        s = w.signal, pool = 2;
        labels = w.labels;
      }
      std::string signal = s.name;
      // Once a pool is used up its names come round again, and the suffix keeps them unique. With
      // a pool of 2, the third Binary parameter (k = 2) is RAW_DATA_2 and the fifth (k = 4) is
      // RAW_DATA_3.
      if (!p.own_status && k >= pool) signal += "_" + std::to_string(k / pool + 1);
      // The suffix belongs to the signal, so it comes before the unit when the signal leads:
      // EGT_2_ENG1.
      std::string name = system.signal_first ? signal + "_" + unit : unit + "_" + signal;
      std::string description = noun + ": " + s.description;
      if (!p.own_status && k >= pool) description += " " + std::to_string(k / pool + 1);
      text += std::to_string(p.func) + "," + std::to_string(p.inst) + "," + std::to_string(p.chan) + "," +
              std::to_string(p.param) + "," + csv_field(name) + "," + csv_field(s.unit) + "," +
              csv_field(description) + "," + csv_field(labels) + "\n";
    }
  }
  // Binary mode keeps the line ends as written on platforms that would translate them.
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return "cannot create " + path;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed even after a short write, because fclose stands before the &&. Its result
  // counts too, as buffered data may only fail to reach the disk at this point.
  ok = fclose(f) == 0 && ok;
  return ok ? "" : "cannot write " + path;
}
