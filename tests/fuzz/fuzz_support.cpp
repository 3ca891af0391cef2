#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base.h"

namespace fuzz {

namespace {
std::string workdir;

void remove_workdir() {
  std::error_code ignored;
  std::filesystem::remove_all(workdir, ignored);
}
}  // namespace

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
