// Metadata tags that audio files carry around their frames: ID3v2 at the
// start (or where an appended stream starts), APEv2 and ID3v1 at the end.
// Pure functions over bytes: whether a tag starts at a place and how long it
// is, so that the frame assembly passes over it as a tag, not as damage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aacdec_host {

enum class tag_kind { none, id3v2, id3v1, ape };

struct tag_span {
  tag_kind kind = tag_kind::none;
  uint64_t length = 0;  // bytes of the whole tag (header, body, footer)
};

// Whether a tag starts at data (size bytes readable there; end: the input
// ends after them): 1 with *out filled, 0 none, -1 more bytes are needed to
// tell. An ID3v2 tag or an APE tag with a header is recognised anywhere by its
// header; tags that only a footer or the end identify (ID3v1, an APE tag
// with only a footer) are recognised when they reach exactly to the end of
// the input, alone or with an ID3v1 tag after them.
int tag_at(const uint8_t *data, size_t size, bool end, tag_span *out);

// "ID3v2", "ID3v1", "APE"; "" for none.
const char *tag_name(tag_kind kind);

// Bit of a tag kind in a set of kinds (aacdec_stream_info.tags).
inline uint32_t tag_bit(tag_kind kind) {
  return kind == tag_kind::id3v2 ? 1u : kind == tag_kind::id3v1 ? 2u : kind == tag_kind::ape ? 4u : 0u;
}

}  // namespace aacdec_host
