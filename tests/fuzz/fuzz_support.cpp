/*
 * Gives the fuzz targets a private working directory, fixed inputs, file writers and the libFuzzer
 * start-up hook. LLVMFuzzerInitialize rewrites the relative paths on the command line while the
 * process is still in its starting directory. Later enter_workdir creates the directory, moves
 * into it and silences standard output. It also sets the pointer that work_file dereferences, so
 * it has to run before work_file. Failures detected on the way end in broken, which aborts the
 * process.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base.h"
#include "pdd.h"

namespace fs = std::filesystem;

namespace fuzz {

namespace {
fixture::TempDir* workdir = nullptr;

// Exit handler registered by enter_workdir. The error_code overloads report failure without
// throwing, as an exception leaving an exit handler would terminate the process.
void remove_workdir() {
  // Leave it before it goes, as the system may not remove the current one.
  std::error_code ignored;
  fs::current_path(fs::temp_directory_path(ignored), ignored);
  delete workdir;
}
}  // namespace

fixture::RegistrySpec selection_registry() {
  fixture::RegistrySpec s = fixture::robust_registry();
  uint32_t fi = fixture::key_func_inst(1, 2);
  // The buffer gets 0x100100, 252 more than the 0x100004 of the binary row below, so that row
  // stays inside its own buffer.
  uint32_t large = s.add_buffer(fixture::key_chan_param(4, 0), fi, 0x100100, 0, 0, 0);
  // Channel/parameter pairs 3/30, 1/31 and 4/32 under function 1, instance 2 are the keys
  // unusable_selection repeats; change them in both places.
  s.add_int_param(TABLE_INT, fixture::key_chan_param(3, 30), fi, 38, ~0u, 0, 0, 0, 2);
  s.add_float_param(fixture::key_chan_param(1, 31), fi, 0, ~0u, 0, 0, 1, 77, 0);
  s.add_bytes_param(TABLE_BINARY, fixture::key_chan_param(4, 32), fi, 0, 0x100004, 0, large);
  return s;
}

std::vector<fixture::SelectionRecord> unusable_selection() {
  std::vector<fixture::SelectionRecord> records = fixture::robust_selection();
  const int32_t keys[][3] = {{3, 30, PARAM_INT}, {1, 31, PARAM_FLOAT}, {4, 32, PARAM_BINARY}};
  for (const auto& k : keys) {
    fixture::SelectionRecord r;
    r.func = 1;
    r.inst = 2;
    r.chan = k[0];
    r.param = k[1];
    r.ptype = k[2];
    // Parameter 30 becomes "U30", so the added names differ from each other.
    r.name = std::string(1, 'U').append(std::to_string(k[1]));
    records.push_back(r);
  }
  return records;
}

const char SAMPLE_DICTIONARY[] =
    "Func,Inst,Chan,Param,name,unit,description,labels\n"
    "1,2,1,20,ADC1_BARO_ALT,ft,Air data computer 1: barometric altitude,\n"
    "1,2,1,21,ADC1_CAS,kt,Air data computer 1: calibrated airspeed,\n"
    "1,2,1,22,ADC1_MACH,Mach,Air data computer 1: Mach number,\n"
    "1,2,1,10,ADC1_STATUS,,Air data computer 1: health of the unit's data,0=NORMAL;1=NO_DATA;2=TEST;3=FAILED\n"
    "1,2,2,23,ADC1_MODE,,Air data computer 1: operating mode,0=OFF;1=STANDBY;2=NORMAL;3=TEST\n"
    "1,2,2,24,ADC1_DISCRETES,,Air data computer 1: discrete inputs,"
    "bit0=WOW;bit1=GEAR_DOWN;bit2=DOOR_OPEN;bit3=FAULT;bit8=MAINT;bit15=PWR_OK\n"
    "1,2,3,25,ADC1_SW_IDENT,,Air data computer 1: software identification,\n"
    "1,3,1,30,EGT_ENG1,degC,\"Engine 1: exhaust gas temperature, left\",\n"
    "1,3,1,31,N1_ENG1,%,Engine 1: fan speed,\n"
    "1,3,2,32,WARN_WORD_ENG1,,Engine 1: warning word,"
    "bit0=MASTER_WARN;bit1=MASTER_CAUTION;bit4=OVERTEMP;bit5=OVERSPEED;bit31=TEST\n";

void enter_workdir() {
  // Later calls return here, so a target can call this for each input.
  if (workdir != nullptr) return;
  try {
    workdir = new fixture::TempDir();
  } catch (const std::exception&) {
    broken("cannot make a working directory");
  }
  std::error_code error;
  fs::current_path(workdir->path, error);
  if (error) broken("cannot enter the working directory");
  // Runs on normal exit only: abort, and so broken, skips exit handlers and leaves the directory
  // behind.
  atexit(remove_workdir);
  if (freopen(NULL_DEVICE, "wb", stdout) == nullptr) broken("cannot silence standard output");
}

std::string work_file(const std::string& name) { return workdir->file(name); }

void write_bytes(const std::string& path, const uint8_t* data, size_t size, int64_t hole) {
  // Mode "wb" truncates, so nothing of a longer file from an earlier input remains.
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) broken("cannot write an input file");
  if (hole > 0 && platform_seek(file, hole, SEEK_SET) != 0) broken("cannot seek in an input file");
  if (size > 0 && fwrite(data, 1, size, file) != size) broken("cannot write an input file");
  // Seeking alone does not lengthen a file. With a hole of 4096 and no data, one zero byte goes to
  // offset 4095.
  if (size == 0 && hole > 0) {
    // A file that ends in its hole still has the hole's length.
    platform_seek(file, hole - 1, SEEK_SET);
    fputc(0, file);
  }
  fclose(file);
}

void write_at(const std::string& path, int64_t offset, const uint8_t* data, size_t size) {
  // Mode "r+b" keeps the other bytes and needs an existing file, so write_bytes comes first.
  FILE* file = fopen(path.c_str(), "r+b");
  if (file == nullptr || platform_seek(file, offset, SEEK_SET) != 0 || fwrite(data, 1, size, file) != size)
    broken("cannot write into an input file");
  fclose(file);
}

void broken(const char* what) {
  // Standard error stays visible after enter_workdir has redirected standard output.
  fprintf(stderr, "fuzz property broken: %s\n", what);
  abort();
}

}  // namespace fuzz

// libFuzzer reads corpus directories, seed files and the artifact prefix
// relative to the working directory, and reads or writes them after the
// target has moved into its own one: every such path is made absolute here,
// before libFuzzer parses its command line, and crash inputs go to the
// starting directory unless an artifact prefix is given.
namespace {

// Flags whose value is one path (a prefix for artifact_prefix).
const char* const PATH_FLAGS[] = {"artifact_prefix",    "exact_artifact_path", "dict",
                                  "merge_control_file", "features_dir",        "mutation_graph_file",
                                  "data_flow_trace"};

std::string absolute_path(const std::string& path) {
  // Joining with an empty path leaves a trailing separator, needed because libFuzzer puts the
  // prefix directly in front of the file name.
  if (path.empty()) return (fs::current_path() / "").string();
  std::error_code error;
  fs::path whole = fs::absolute(path, error);
  return error ? path : whole.string();
}

// One command-line word with its path made absolute.
std::string resolved(const std::string& word, bool& has_prefix) {
  if (word.empty()) return word;
  if (word[0] != '-') return absolute_path(word);  // corpus directory or input file
  for (const char* flag : PATH_FLAGS) {
    // The "=" is part of the comparison, so a longer flag that merely begins with the same letters
    // does not match.
    std::string head = std::string("-") + flag + "=";
    if (word.compare(0, head.size(), head) != 0) continue;
    if (strcmp(flag, "artifact_prefix") == 0) has_prefix = true;
    return head + absolute_path(word.substr(head.size()));
  }
  const std::string seeds = "-seed_inputs=";
  if (word.compare(0, seeds.size(), seeds) == 0 && word.size() > seeds.size() && word[seeds.size()] != '@') {
    std::string list = word.substr(seeds.size()), out = seeds;
    // Empty items are dropped. From /w, "a,,b" becomes "/w/a,/w/b"; after the last item `at` is
    // one past the size, which ends the loop.
    for (size_t at = 0; at <= list.size();) {
      size_t comma = std::min(list.find(',', at), list.size());
      if (comma > at) {
        if (out.size() > seeds.size()) out += ',';
        out += absolute_path(list.substr(at, comma - at));
      }
      at = comma + 1;
    }
    return out;
  }
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Static, because libFuzzer goes on using the argument array after this function returns.
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  bool has_prefix = false;
  words.push_back((*argv)[0]);
  for (int i = 1; i < *argc; ++i) words.push_back(resolved((*argv)[i], has_prefix));
  if (!has_prefix) words.push_back("-artifact_prefix=" + absolute_path(""));
  // Pointers are taken only once `words` is complete, since a later push_back could move the
  // strings and leave them dangling.
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  *argc = int(words.size());
  *argv = pointers.data();
  return 0;
}
