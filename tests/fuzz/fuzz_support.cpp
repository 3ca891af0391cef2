#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base.h"
#include "pdd.h"

namespace fuzz {

namespace {
std::string workdir;

void remove_workdir() {
  std::error_code ignored;
  std::filesystem::remove_all(workdir, ignored);
}
}  // namespace

fixture::RegistrySpec selection_registry() {
  fixture::RegistrySpec s = fixture::robust_registry();
  uint32_t fi = fixture::key_func_inst(1, 2);
  uint32_t large = s.add_buffer(fixture::key_chan_param(4, 0), fi, 0x100100, 0, 0, 0);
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
    r.name = std::string(1, 'U').append(std::to_string(k[1]));
    records.push_back(r);
  }
  return records;
}

void enter_workdir() {
  if (!workdir.empty()) return;
  char pattern[] = "/tmp/nebcsv-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) broken("cannot make a working directory");
  workdir = pattern;
  atexit(remove_workdir);
  if (freopen("/dev/null", "wb", stdout) == nullptr) broken("cannot silence standard output");
}

std::string work_file(const std::string& name) { return workdir + "/" + name; }

void write_bytes(const std::string& path, const uint8_t* data, size_t size, int64_t hole) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) broken("cannot write an input file");
  if (hole > 0 && platform_seek(file, hole, SEEK_SET) != 0) broken("cannot seek in an input file");
  if (size > 0 && fwrite(data, 1, size, file) != size) broken("cannot write an input file");
  if (size == 0 && hole > 0) {
    // A file that ends in its hole still has the hole's length.
    platform_seek(file, hole - 1, SEEK_SET);
    fputc(0, file);
  }
  fclose(file);
}

void write_at(const std::string& path, int64_t offset, const uint8_t* data, size_t size) {
  FILE* file = fopen(path.c_str(), "r+b");
  if (file == nullptr || platform_seek(file, offset, SEEK_SET) != 0 || fwrite(data, 1, size, file) != size)
    broken("cannot write into an input file");
  fclose(file);
}

void broken(const char* what) {
  fprintf(stderr, "fuzz property broken: %s\n", what);
  abort();
}

}  // namespace fuzz
