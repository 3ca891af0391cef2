// Shared set-up of the fuzz targets and their replay drivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

#include "fixture.h"

namespace fuzz {

// The selection target's registry: robust_registry with rows the selection
// loader must keep out of the conversion (a value past its buffer's end, a
// Status row that does not exist, bytes beyond the value buffer), and
// selection records that name them.
fixture::RegistrySpec selection_registry();
std::vector<fixture::SelectionRecord> unusable_selection();

// A dictionary as nebsynth writes one (units, descriptions, value and bit
// labels, a quoted description): a seed of the dictionary target, and the
// dictionary its inputs that are no dictionary are read against as lists
// of names.
extern const char SAMPLE_DICTIONARY[];

// The system's null device, for output that is made but not looked at.
#if defined(_WIN32)
constexpr char NULL_DEVICE[] = "NUL";
#else
constexpr char NULL_DEVICE[] = "/dev/null";
#endif

// Once per process: moves into a fresh working directory under the system's
// temporary directory (the selection loader and the run log write there) and
// sends standard output, where every step reports, to the null device.
// Paths on a libFuzzer command line are made absolute before that happens
// (LLVMFuzzerInitialize in fuzz_support.cpp).
void enter_workdir();

// Path of `name` inside the working directory.
std::string work_file(const std::string& name);

// Writes `size` bytes to `path`, with `hole` zero bytes in front that are
// left as a hole in the file (a dataset prefix costs no writing).
void write_bytes(const std::string& path, const uint8_t* data, size_t size, int64_t hole = 0);

// Overwrites `size` bytes at `offset` of an existing file.
void write_at(const std::string& path, int64_t offset, const uint8_t* data, size_t size);

// Ends the process with a message: a property of the target was broken.
[[noreturn]] void broken(const char* what);

}  // namespace fuzz
