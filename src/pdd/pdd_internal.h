// State of the registry subsystem that only its own files see.
#pragma once

#include <cstdint>

#include "base.h"
#include "pdd.h"

struct PddInternal {
  char failure_text[200];
  bool allocation_failed;
  uint8_t** halves;  // per buffer: one block holding both halves
};

// The internal record of `pdd`, created on first use.
PddInternal& pdd_internal(Pdd& pdd);

// Records the failure text of the current pdd_init.
void pdd_set_failure(Pdd& pdd, const char* format, ...) NEB_PRINTF(2, 3);

// Checks everything the decoder and the buffer set-up can reach; 0 or a
// status code from -6 on, with the failure text set.
int pdd_check_reachable(Pdd& pdd);
