// Audio formats that are not AAC, recognised by their first bytes so that
// such a file is refused by name ("MP3, not AAC") instead of being searched
// for AAC frames and reported as damage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aacdec_host {

// The name of the format the bytes at data start (size bytes there; end:
// the input ends after them): "MP3", "MPEG audio layer II", "FLAC", "Ogg",
// "WAV", "AIFF", "AC-3"; nullptr when none of these; *more set (and nullptr
// returned) when more bytes are needed to tell.
const char *other_format(const uint8_t *data, size_t size, bool end, bool *more);

}  // namespace aacdec_host
