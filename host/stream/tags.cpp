#include "tags.h"

#include <cstring>

#include "frame_sync.h"

namespace aacdec_host {

namespace {

constexpr size_t kId3v1 = 128;
constexpr size_t kApeFooter = 32;
// Tags that only the end identifies are looked for this close to it.
constexpr size_t kEndWindow = 8192;

uint32_t le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An APE header or footer at p (32 bytes): the tag's size without a header
// (items and footer), and whether this is the header; false when it is not one.
bool ape_block(const uint8_t *p, uint32_t *size, bool *is_header, bool *has_header) {
  if (memcmp(p, "APETAGEX", 8) != 0) return false;
  const uint32_t version = le32(p + 8);
  if (version != 1000 && version != 2000) return false;
  *size = le32(p + 12);
  const uint32_t flags = le32(p + 20);
  *is_header = (flags & (1u << 29)) != 0;
  *has_header = (flags & (1u << 31)) != 0;
  // The size counts the footer: at least that, and no more than a sane tag.
  return *size >= kApeFooter && *size <= (64u << 20);
}

bool is_id3v1(const uint8_t *p) { return memcmp(p, "TAG", 3) == 0; }

}  // namespace

const char *tag_name(tag_kind kind) {
  switch (kind) {
    case tag_kind::id3v2: return "ID3v2";
    case tag_kind::id3v1: return "ID3v1";
    case tag_kind::ape: return "APE";
    default: return "";
  }
}

int tag_at(const uint8_t *d, size_t n, bool end, tag_span *out) {
  *out = tag_span{};
  if (!n) return end ? 0 : -1;
  // ID3v2: "ID3", version, flags, a 28-bit size in four 7-bit bytes.
  static const uint8_t kId3[3] = {'I', 'D', '3'};
  if (memcmp(d, kId3, n < 3 ? n : 3) == 0) {
    if (n < 10) return end ? 0 : -1;
    // Versions 2.2 to 2.4, no undefined flags, 7-bit size bytes: a copied
    // "ID3" in damaged audio is not taken for a tag.
    if (d[3] >= 2 && d[3] <= 4 && d[4] != 0xFF && !(d[5] & 0x0F) && !((d[6] | d[7] | d[8] | d[9]) & 0x80)) {
      const uint64_t body = uint64_t(d[6]) << 21 | uint64_t(d[7]) << 14 | uint64_t(d[8]) << 7 | d[9];
      out->kind = tag_kind::id3v2;
      out->length = 10 + body + ((d[5] & 0x10) ? 10 : 0);  // a footer when flagged
      return 1;
    }
    return 0;
  }
  // APE with a header.
  static const uint8_t kApe[8] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
  if (memcmp(d, kApe, n < 8 ? n : 8) == 0) {
    if (n < kApeFooter) return end ? 0 : -1;
    uint32_t size;
    bool is_header, has_header;
    if (ape_block(d, &size, &is_header, &has_header) && is_header) {
      out->kind = tag_kind::ape;
      out->length = kApeFooter + uint64_t(size);
      return 1;
    }
    // A footer alone is what is left of a tag (its items before it).
  }
  // ID3v1 before an appended stream: followed by another stream's tag or
  // frame header.
  if (n > kId3v1 && is_id3v1(d)) {
    const uint8_t *q = d + kId3v1;
    const size_t m = n - kId3v1;
    if (m < 10 && !end) return -1;
    tag_span next;
    const bool header_tag = m >= 10 && (memcmp(q, "ID3", 3) == 0 || (m >= kApeFooter && memcmp(q, "APETAGEX", 8) == 0)) &&
                            tag_at(q, m, false, &next) == 1 && next.kind != tag_kind::id3v1;
    const bool frame = is_syncword(sync_form::adts, q, m) || is_syncword(sync_form::loas, q, m);
    if (header_tag || frame) {
      out->kind = tag_kind::id3v1;
      out->length = kId3v1;
      return 1;
    }
  }
  // What only the end identifies: the input must end within the bytes held.
  if (!end) {
    // An ID3v1 tag or an APE tag without a header could start here: within
    // a short distance of the bytes held, the end of the input tells. A byte
    // that starts a frame header (0xFF ADTS, 0x56 LOAS) starts no tag.
    return d[0] != 0xFF && d[0] != 0x56 && n < kEndWindow ? -1 : 0;
  }
  size_t rest = n;
  if (rest >= kId3v1 && is_id3v1(d + rest - kId3v1)) {
    if (rest == kId3v1) {
      out->kind = tag_kind::id3v1;
      out->length = kId3v1;
      return 1;
    }
    rest -= kId3v1;
  }
  if (rest >= kApeFooter) {
    uint32_t size;
    bool is_header, has_header;
    if (ape_block(d + rest - kApeFooter, &size, &is_header, &has_header) && !is_header && size == rest) {
      out->kind = tag_kind::ape;
      out->length = size;
      return 1;
    }
  }
  return 0;
}

}  // namespace aacdec_host
