// MP4 AAC to ADTS: each access unit behind a header of its own, without
// decoding.
#pragma once

#include <string>

#include "aacdec_stream.h"

namespace aacdec_host {

// Frames written, or -1 with the reason in *error.
long remux_adts(const char *path, aacdec_stream_write_fn write, void *user, std::string *error);

}  // namespace aacdec_host
