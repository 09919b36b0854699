// Shared machinery of the core fuzz targets: buffers that end at a guard page,
// one decoder instance whose freshly opened working memory is kept as a
// snapshot and copied back for every input, and a host loop that checks the
// documented result invariants after every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aacdec.h"

namespace fuzz {

// A buffer of `size` bytes whose last byte is followed by an inaccessible
// page, so that any access past it faults at once.
void *guarded_alloc(size_t size);

// Runs `data` through a decoder set up with `format` and the extension bits
// `extensions` (and, for the raw format, the stated `raw_rate`) the way a
// host does: every call sees the next 6176 bytes (the stream, then zero
// padding) in a window that ends at a guard page. Aborts on the first broken
// invariant.
void run_stream(const uint8_t *data, size_t size, int32_t format, uint32_t extensions,
                int32_t raw_rate);

}  // namespace fuzz
