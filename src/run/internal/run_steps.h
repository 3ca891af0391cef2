// The steps of a run's opening that live in files of their own, and the
// observer's word on each. Internal to src/run.
#pragma once

#include "run.h"

// Tells the observer of a step, before it or after it; false when the
// observer (or the step) has set a failure in run.issue.
bool run_observe(Run& run, RunStep step, bool after);

bool run_open_registry(Run& run);  // registry.cpp
bool run_open_params(Run& run);    // params.cpp
