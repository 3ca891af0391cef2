// The engine's thread rule: NEBCSV_THREADS first, then the processors a
// scheduler grants (the decode thread among them, within the usable ones),
// then one worker per usable processor.
#include <gtest/gtest.h>

#include "engine.h"

namespace {

TEST(EngineThreads, SettingsAndUsableProcessorsGiveTheWorkers) {
  struct Case {
    const char* threads;
    const char* granted;
    uint32_t usable;
    uint32_t workers;
  };
  const Case cases[] = {
      {nullptr, nullptr, 8, 8},                        // neither: one per usable processor
      {"3", nullptr, 8, 3},     {"3", "16", 8, 3},     // NEBCSV_THREADS wins
      {"1", "4", 8, 1},         {nullptr, "4", 8, 3},  // four in all: the decode thread and three
      {nullptr, "16", 8, 7},                           // no more than the mask allows
      {nullptr, "2", 8, 1},     {nullptr, "1", 8, 1},  // no room for both: one thread
      {"", "4", 8, 3},          {"x", "4", 8, 3},      // a setting that is no number is not one
      {nullptr, "0", 8, 8},     {nullptr, "4x", 8, 8}, {nullptr, "", 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.threads ? c.threads : "unset") + " / " + (c.granted ? c.granted : "unset"));
    EXPECT_EQ(engine_thread_rule(c.threads, c.granted, c.usable), c.workers);
  }
}

}  // namespace
