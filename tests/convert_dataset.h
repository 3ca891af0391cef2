// A nebsynth dataset in a temporary folder and nebtool convert run on it,
// for the tests of convert's outputs. Needs NEBSYNTH_EXE and NEBTOOL_EXE.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"

namespace fixture {

struct Dataset {
  TempDir tmp;
  std::string dir;
};

// nebsynth --out DIR OPTIONS into d.dir (a folder "data" below d.tmp).
inline void generate(Dataset& d, const std::vector<std::string>& options) {
  d.dir = d.tmp.file("data");
  std::vector<std::string> args = {"--out", d.dir};
  args.insert(args.end(), options.begin(), options.end());
  ProgramRun run = run_program(NEBSYNTH_EXE, d.tmp.path, args);
  ASSERT_EQ(run.status, 0) << run.err;
}

// nebtool convert ARGS in the dataset's folder; `env` ("NAME=VALUE", or
// several of them between spaces) runs it with those variables set.
inline ProgramRun convert(const Dataset& d, const std::vector<std::string>& args, const char* env = nullptr) {
  std::vector<std::string> all;
  if (env != nullptr) {
    std::string list = env;
    for (size_t at = 0, end; at < list.size(); at = end + 1) {
      end = std::min(list.find(' ', at), list.size());
      if (end > at) all.push_back(list.substr(at, end - at));
    }
    all.push_back(NEBTOOL_EXE);
  }
  all.push_back("convert");
  all.insert(all.end(), args.begin(), args.end());
  return run_program(env != nullptr ? "/usr/bin/env" : NEBTOOL_EXE, d.dir, all);
}

}  // namespace fixture
