// Which samples of a readout the capture before it took. A capture that ends
// by itself leaves the span the readout reads fully written; one stopped
// before that (no trigger came, or the client gave up) leaves the front of
// that span holding words of earlier captures, or of none. The trace memory
// is written from the trace address that run set up to the address at which
// the capture stopped, so the written words are known from the block as long
// as the memory did not wrap around since the run, which the time the
// capture ran tells.
#pragma once

#include <cstdint>

#include "velk_block.h"

namespace velk::api {

// A run started a capture on the block's unit.
void note_run(const ControlBlock& cb);
// A ready command reported the capture done.
void note_done(const ControlBlock& cb);
// A stop command halted the capture.
void note_stop(const ControlBlock& cb);

// A command other than run filled the trace memory (the single reading).
void forget_capture(const ControlBlock& cb);

// Before a get-values command: whether the capture ran to its end. Asks the
// daemon (a ready command) when it is still running and no ready said so.
bool readout_complete(ControlBlock& cb);

// After the get-values command that read `count` samples per channel:
// records how many of them, at the end of the arrays, the capture wrote.
void note_readout(const ControlBlock& cb, uint32_t count, bool complete);

int32_t samples_taken();

}  // namespace velk::api
