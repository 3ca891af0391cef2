// Writes the seed inputs of the fuzz targets, made with the fixture writer,
// into DIR/registry, DIR/selection, DIR/recording and DIR/param_list,
// dictionaries and lists of names into DIR/dictionary, --from/--to pairs
// with a recording's ends and frame times into DIR/cut, and the summaries
// of nebtool's conversions of a fixture recording into DIR/run_summary.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "fuzz_support.h"
#include "pdd.h"
#include "recording.h"
#include "tool.h"

using fixture::Bytes;

namespace {

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Registry seeds: the image, then (optionally) a decode area for the tail.
std::vector<Bytes> registry_seeds() {
  fixture::RegistrySpec rich = fixture::robust_registry();
  Bytes image = fixture::build_registry(rich);
  fixture::RegistrySpec bare;
  bare.add_slot(0, 0);
  // Two slots naming one message whose segments another message shares.
  fixture::RegistrySpec shared;
  shared.add_rate_group(0, 3);
  shared.add_buffer(0, 0, 24, 2, 0, 0);
  shared.add_copy(0, 12, 0);
  shared.add_copy(12, 12, 0);
  shared.add_segment(0, 0);
  shared.add_segment(12, 1);
  shared.add_message(0, 2, 0);
  shared.add_message(0, 1, 1);
  shared.add_slot_message(0x3000, 0);
  shared.add_slot_message(0x3010, 1);
  shared.add_slot(2, 0);
  shared.add_slot(1, 1);
  return {joined({image, fixture::robust_area(rich, 1)}), image, fixture::build_registry(bare),
          fixture::build_registry(shared)};
}

std::vector<Bytes> selection_seeds() {
  std::vector<fixture::SelectionRecord> records = fixture::robust_selection();
  std::vector<fixture::SelectionRecord> odd = records;
  odd[0].name = std::string(64, 'N');  // a name that fills its field
  odd[6].dpsize = 0x7FFFFFFF;
  odd[8].dpsize = -1;
  odd[1].ptype = 42;
  Bytes whole = fixture::build_selection(records);
  Bytes cut(whole.begin(), whole.end() - 50);
  return {whole, fixture::build_selection(odd), fixture::build_selection({}), cut,
          fixture::build_selection(fuzz::unusable_selection())};
}

// Recording seeds: layout byte, two cut points, the files' data.
// first: segment number 0, 1 or 2 of the first file.
Bytes recording_seed(uint32_t first, int files, uint16_t cut0, uint16_t cut1, const Bytes& data) {
  uint8_t start = first == 0 ? 8 : first == 1 ? 1 : 0;
  Bytes seed = {uint8_t(start | (files - 1) << 1), uint8_t(cut0), uint8_t(cut0 >> 8), uint8_t(cut1),
                uint8_t(cut1 >> 8)};
  seed.insert(seed.end(), data.begin(), data.end());
  return seed;
}

std::vector<Bytes> recording_seeds() {
  Bytes short3 = joined(fixture::numbered_frames(FRAME_SIZE_SHORT, {1, 2, 3}));
  Bytes long4 = joined(fixture::numbered_frames(FRAME_SIZE_LONG, {7, 8, 9, 10}));
  Bytes ring = joined(fixture::numbered_frames(FRAME_SIZE_SHORT, {5, 6, 3, 4}));
  Bytes ragged = short3;
  ragged.resize(ragged.size() + 100, 0xA5);
  return {recording_seed(2, 1, 0, 0, short3), recording_seed(2, 2, 0x8000, 0xFFFF, long4),
          recording_seed(1, 1, 0, 0, ring), recording_seed(1, 3, 0x4000, 0xA000, ragged),
          recording_seed(0, 2, 0x5555, 0, long4)};
}

// Parameter list seeds: a header, comments, every kind of field.
std::vector<Bytes> param_list_seeds() {
  const char* lists[] = {
      "Func,Inst,Chan,Param,name,Ptype,PRate,DPADR,DPSIZE\n1,2,1,20,SPEED\n1,2,3,26,TAIL,Text,,,3\n",
      "# keys\r\n0x1, 0x2, 0x2, 0x15, \"A, \"\"B\"\"\", int, -5, 0x18\r\n\n1,2,9,99,GONE,Float\n",
      "1,2,1,24,RAW,2,0,0,5\n1,2,2,25,BITS,Bitfield\n1,2,1,10,HEALTH,Status\n1,2,3,22,U,unsigned int\n",
      ("\xEF\xBB\xBF"
       "func,inst,chan,param,name\n1,2,3,23,E\n")};
  std::vector<Bytes> seeds;
  for (const char* list : lists) seeds.emplace_back(list, list + strlen(list));
  return seeds;
}

// Dictionary seeds: dictionaries as nebsynth writes them and as
// spreadsheets export them, and lists of names read against the sample.
std::vector<Bytes> dictionary_seeds() {
  const char* texts[] = {
      fuzz::SAMPLE_DICTIONARY,
      ("\xEF\xBB\xBF# exported\r\n\r\n"
       "NAME,Labels,FUNC,inst,Chan,Param,Remark,Unit,Description\r\n"
       "HYD1_PRESS,,0x1,0x4,0x1,0x40,spare,psi,system pressure\r\n"
       "\"HYD1_MODE\",0x0=OFF; 0x1=ON ;-1=INVALID,1,4,2,0x41,,,\"mode, \"\"as set\"\"\"\r\n"
       "HYD1_BITS,BIT0=LOW_QTY;bit0x1F=TEST,1,4,2,66,,,\"two\r\nlines\"\r\n"
       "# a comment line\r\n"
       "  HYD1_QTY  ,,1,4,1,67\r\n"),
      "func,inst,chan,param,name\n0,0,0,0,A\n",
      "Func,Inst,Chan,Param,name,unit\n"
      "-1,2,3,4,NEGATIVE,ADC?_*\n"
      "1,2,3,5,A_NAME_LONGER_THAN_A_SELECTION_RECORD_HOLDS_OF_SIXTY_FOUR_BYTES_OR_SO,[!E]*\n"
      "1,2,3,6,\"[BRACKETED]*?\",*\n",
      "name\nADC1_CAS\n# engine\n\nEGT_ENG1\n1,2,9,99,KEYED,Float\n",
      "\xEF\xBB\xBFName\r\n\"N1_ENG1\"\r\n  ADC1_MODE\t\r\nADC1_SW_IDENT",
  };
  std::vector<Bytes> seeds;
  for (const char* text : texts) seeds.emplace_back(text, text + strlen(text));
  return seeds;
}

// Cut seeds: the two texts, then a year flag and year, the recording's
// first and last frame number and time, and the frames' numbers and times
// (IRIG words as a frame record holds them, in BCD).
struct IrigSeed {
  uint32_t day, hours, minutes;
  uint32_t micros;  // of the minute
};

void put_le(Bytes& out, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void put_irig(Bytes& out, const IrigSeed& t) {
  auto bcd = [](uint32_t v, int digits) {
    uint32_t word = 0;
    for (int i = 0; i < digits; ++i, v /= 10) word |= (v % 10) << (4 * i);
    return word;
  };
  put_le(out, bcd(t.micros % 10000, 4), 2);
  put_le(out, bcd(t.micros / 10000, 4), 2);
  put_le(out, bcd(t.hours * 100 + t.minutes, 4), 2);
  put_le(out, bcd(t.day, 3), 2);
}

struct CutSeed {
  const char *from, *to;
  uint32_t year;  // 0: not known
  uint32_t first, last;
  IrigSeed first_time, last_time;
  std::vector<std::pair<uint32_t, IrigSeed>> frames;
};

std::vector<Bytes> cut_seeds() {
  const IrigSeed start{123, 10, 0, 0}, end{123, 12, 0, 500000};
  const std::vector<std::pair<uint32_t, IrigSeed>> frames = {
      {1, {0, 0, 0, 0}}, {2, start}, {3, {123, 10, 30, 0}}, {4, {123, 11, 0, 250000}}, {5, end}};
  const CutSeed pairs[] = {
      {"100", "0x200", 0, 1, 1000, start, end, frames},
      {"123:10:00:00", "123:11:30:00.5", 0, 2, 5, start, end, frames},
      {"10:30:00", "11:00:00.250000", 2024, 2, 5, start, end, frames},
      {"2024-05-02T10:00:00", "2024-05-02 11:00:00.125", 2024, 2, 5, start, end, frames},
      {"12.5s", "3600s", 0, 1, 5, {0, 0, 0, 0}, end, frames},
      {"-3s", "0.000001s", 2023, 1, 5, start, end, frames},
      {"3", "11:00:00", 0, 1, 5, {0, 0, 0, 0}, end, frames},
      {"366:23:59:59", "001:00:00:10", 2024, 1, 3, {366, 23, 59, 0}, {1, 0, 1, 0},
       {{1, {366, 23, 59, 0}}, {2, {366, 23, 59, 59999999}}, {3, {1, 0, 1, 0}}}},
      {"23:59:59.999999", "", 0, 7, 7, {200, 23, 59, 59999999}, {200, 23, 59, 59999999}, {}},
  };
  std::vector<Bytes> seeds;
  for (const CutSeed& c : pairs) {
    Bytes seed(c.from, c.from + strlen(c.from));
    seed.push_back(0);
    seed.insert(seed.end(), c.to, c.to + strlen(c.to));
    seed.push_back(0);
    seed.push_back(c.year != 0 ? 1 : 0);
    put_le(seed, c.year != 0 ? c.year - 1970 : 0, 2);
    put_le(seed, c.first, 4);
    put_le(seed, c.last, 4);
    put_irig(seed, c.first_time);
    put_irig(seed, c.last_time);
    for (const auto& [number, time] : c.frames) {
      put_le(seed, number, 4);
      put_irig(seed, time);
    }
    seeds.push_back(seed);
  }
  return seeds;
}

#if defined(_WIN32)
// The fixture names files in the system's code page, nebtool in UTF-8.
constexpr char ODD_RECORDING[] = "cafe.01";
constexpr char ODD_OUTPUT[] = "o q.csv";
#else
constexpr char ODD_RECORDING[] = "caf\xe9.01";
constexpr char ODD_OUTPUT[] = "o\xff \"q\".csv";
#endif

// Run summary seeds: nebtool convert in a temporary folder, on a recording
// with a gap and names that are not UTF-8, a selection with a key the
// registry lacks, as CSV and with the sidecar; their summaries as written.
std::vector<Bytes> run_summary_seeds() {
  fixture::TempDir dir;
  fixture::RegistrySpec spec = fixture::robust_registry();
  std::vector<Bytes> frames;
  for (uint32_t n : {1, 2, 3, 7, 8}) {
    Bytes area = fixture::robust_area(spec, n);
    frames.push_back(fixture::make_frame(FRAME_SIZE_LONG, n));
    fixture::put_area_bytes(frames.back(), FRAME_SIZE_LONG, 0x3000, &area[0x3000], 0x400);
  }
  Bytes prefix = fixture::dataset_prefix(1714658700, fixture::build_registry(spec));
  fixture::write_segment(dir.file("REC.01"), prefix, frames);
  fixture::write_segment(dir.file(ODD_RECORDING), prefix, {frames[0], frames[1]});
  fixture::write_file(dir.file("select.cfg"), fixture::build_selection(fixture::robust_selection()));
  struct Run {
    const char* recording;
    const char* output;
    std::vector<std::string> options;
  };
  const Run runs[] = {
      {"REC.01", "out.csv", {}},
      {"REC.01", "meta.csv", {"--meta", "--time", "irig,seconds"}},
      {ODD_RECORDING, ODD_OUTPUT, {"--from", "1"}},
  };
  std::vector<Bytes> seeds;
  for (const Run& run : runs) {
    std::vector<std::string> args = {"nebtool", "convert",  dir.file(run.recording), "--registry",
                                     "DATASET", "--select", dir.file("select.cfg"),  "--allow-missing",
                                     "--quiet", "-o",       dir.file(run.output)};
    args.insert(args.end(), run.options.begin(), run.options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    if (run_nebtool(int(argv.size()), argv.data()) != TOOL_OK) return {};
    seeds.push_back(fixture::read_file(dir.file(run.output) + ".summary.json"));
  }
  return seeds;
}

bool write_all(const std::string& dir, const char* name, const std::vector<Bytes>& seeds) {
  std::string sub = dir + "/" + name;
  std::error_code error;
  std::filesystem::create_directories(sub, error);
  if (error) return false;
  for (size_t i = 0; i < seeds.size(); ++i) fixture::write_file(sub + "/seed-" + std::to_string(i), seeds[i]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  if (!write_all(argv[1], "registry", registry_seeds()) ||
      !write_all(argv[1], "selection", selection_seeds()) ||
      !write_all(argv[1], "recording", recording_seeds()) ||
      !write_all(argv[1], "param_list", param_list_seeds()) ||
      !write_all(argv[1], "dictionary", dictionary_seeds()) || !write_all(argv[1], "cut", cut_seeds())) {
    fprintf(stderr, "cannot write the seeds under %s\n", argv[1]);
    return 1;
  }
  std::vector<Bytes> summaries = run_summary_seeds();
  if (summaries.empty()) {
    fprintf(stderr, "nebtool convert did not write the run summary seeds\n");
    return 1;
  }
  if (!write_all(argv[1], "run_summary", summaries)) {
    fprintf(stderr, "cannot write the seeds under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
