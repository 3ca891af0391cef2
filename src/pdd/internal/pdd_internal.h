// State and steps of the registry subsystem that only its own files (and
// its tests and benchmarks) see.
#pragma once

#include <cstdint>

#include "base.h"
#include "pdd.h"

struct PddInternal {
  char failure_text[200] = {};
};

// The internal record of `pdd`, created on first use.
PddInternal& pdd_internal(Pdd& pdd);

// Records the failure text of the current pdd_init.
void pdd_set_failure(Pdd& pdd, const char* format, ...) NEB_PRINTF(2, 3);

// Number of leading rows of `table` that lie wholly inside the image: the row
// count, cut where a corrupt offset or count would run past the image's end.
uint32_t pdd_rows_in_image(const RegistryTables& t, int table);

// Checks everything the decoder and the buffer set-up can reach; 0 or a
// status code from -6 on, with the failure text set.
int pdd_check_reachable(Pdd& pdd);

// ------------------------------------------------------- decoding steps

// Changes the halves of the rate groups due at this frame number.
void pdd_swap_rate_groups(Pdd& pdd, uint32_t frame_number);
// The half of the descriptor's buffer that is written now.
uint8_t* pdd_write_half(Pdd& pdd, const CopyDescriptor& copy);
// Folds bytes into the buffer's checksum accumulators.
void pdd_checksum_update(Pdd& pdd, uint32_t buffer, const uint8_t* bytes, uint32_t count, bool final);
// The sequence and checksum check at a buffer's end.
void pdd_validate_buffer(Pdd& pdd, uint32_t buffer);
// Resets the accumulators and moves the sequence history on.
void pdd_end_message(Pdd& pdd, uint32_t buffer, uint32_t sequence);
