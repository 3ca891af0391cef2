// The column store's side of the timeline: the window's bins written out
// as a block, and bins joined as the doubling of the width joins them.
#pragma once

#include "page.h"

// Writes the window's bins of every series as one block (t.store.error
// set when the store cannot be written; later blocks are then not written).
void store_block(Timeline& t);

// `b` joined onto `a`, the bin before it.
void join_bins(SeriesBin& a, const SeriesBin& b);
