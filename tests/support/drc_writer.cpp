/*
 * Builds a dynamic range control fill element bit by bit and splices it into the frames of an ADTS
 * stream. The element states its byte count up front, so the size is computed from the description
 * before anything is written, and the sizing and writing functions must agree field by field. For
 * the splice, a frame is cut at its END element, the fill element and a new END follow, and the
 * header's length is patched. One refused frame empties the whole result.
 */
#include "support/drc_writer.h"

namespace {

int bit_at(const std::vector<uint8_t> &d, size_t i) { return (d[i / 8] >> (7 - i % 8)) & 1; }

// Each mask byte covers seven channels plus a continuation bit, so the highest excluded channel
// sets the count: channel 7 gives top = 8 and (8 + 6) / 7 = 2 bytes.
int excluded_bytes(const drc_desc &d) {
  int top = 0;
  for (int c : d.excluded) top = c + 1 > top ? c + 1 : top;
  return d.excluded.empty() ? 0 : (top + 6) / 7;
}

}  // namespace

int drc_payload_bytes(const drc_desc &d) {
  const int bands = d.band_top.empty() ? 1 : static_cast<int>(d.band_top.size());
  // The leading 1 is the 4-bit extension type plus the four presence flags. Each optional part
  // fills whole bytes, so the payload needs no padding.
  return 1 + (d.pce_tag >= 0) + excluded_bytes(d) + (d.band_top.empty() ? 0 : 1 + bands) + (d.prog_ref_level >= 0) +
         bands;
}

void write_drc_fill(bit_writer &bw, const drc_desc &d) {
  const int n = drc_payload_bytes(d);
  bw.put(6, 3);  // ID_FIL
  // A count field of 15 is an escape: 20 bytes are written as 15 then 6, read back as 15 + 6 - 1.
  if (n < 15) {
    bw.put(static_cast<uint32_t>(n), 4);
  } else {
    bw.put(15, 4);
    bw.put(static_cast<uint32_t>(n - 14), 8);
  }
  bw.put(11, 4);  // EXT_DYNAMIC_RANGE
  bw.put(d.pce_tag >= 0, 1);
  if (d.pce_tag >= 0) {
    bw.put(static_cast<uint32_t>(d.pce_tag), 4);
    bw.put(0, 4);  // drc_tag_reserved_bits
  }
  bw.put(!d.excluded.empty(), 1);
  if (!d.excluded.empty()) {
    const int groups = excluded_bytes(d);
    for (int g = 0; g < groups; ++g) {
      for (int i = 0; i < 7; ++i) {
        bool on = false;
        for (int c : d.excluded) on |= c == 7 * g + i;
        bw.put(on, 1);
      }
      bw.put(g + 1 < groups, 1);  // additional_excluded_chns
    }
  }
  bw.put(!d.band_top.empty(), 1);
  if (!d.band_top.empty()) {
    bw.put(static_cast<uint32_t>(d.band_top.size() - 1), 4);  // drc_band_incr
    bw.put(static_cast<uint32_t>(d.interpolation), 4);
    for (int t : d.band_top) bw.put(static_cast<uint32_t>(t), 8);
  }
  bw.put(d.prog_ref_level >= 0, 1);
  if (d.prog_ref_level >= 0) {
    bw.put(static_cast<uint32_t>(d.prog_ref_level), 7);
    bw.put(0, 1);
  }
  const size_t bands = d.band_top.empty() ? 1 : d.band_top.size();
  for (size_t b = 0; b < bands; ++b) {
    const int g = b < d.gain.size() ? d.gain[b] : 0;
    bw.put(g < 0, 1);
    bw.put(static_cast<uint32_t>(g < 0 ? -g : g), 7);
  }
}

std::vector<uint8_t> add_drc_to_adts(const std::vector<uint8_t> &adts,
                                     const std::function<bool(size_t, drc_desc *)> &drc) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  for (size_t frame = 0; pos + 7 <= adts.size(); ++frame) {
    const uint8_t *h = adts.data() + pos;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return {};
    const bool crc = (h[1] & 1) == 0;
    const size_t length = (static_cast<size_t>(h[3] & 3) << 11) | (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
    const int blocks = (h[6] & 3) + 1;
    // A length of at least 8 leaves one block byte or more, which keeps bits - 3 below from
    // wrapping.
    if (crc || blocks != 1 || length < 8 || pos + length > adts.size()) return {};
    const std::vector<uint8_t> block(adts.begin() + static_cast<long>(pos) + 7,
                                     adts.begin() + static_cast<long>(pos + length));
    pos += length;
    drc_desc d;
    if (!drc(frame, &d)) {
      out.insert(out.end(), h, h + length);
      continue;
    }
    // The END element: the last three set bits that only zero bits follow,
    // fewer than eight of them (the block's byte alignment).
    const size_t bits = 8 * block.size();
    size_t end = bits;
    // Tries zero to seven trailing zero bits; a last byte of 0x38 matches with three. The break at
    // p == 0 stops the unsigned index from wrapping in a one-byte block.
    for (size_t p = bits - 3; p + 3 + 8 > bits && p < bits; --p) {
      if (bit_at(block, p) && bit_at(block, p + 1) && bit_at(block, p + 2)) {
        bool zeros = true;
        for (size_t q = p + 3; q < bits; ++q) zeros &= bit_at(block, q) == 0;
        if (zeros) {
          end = p;
          break;
        }
      }
      if (p == 0) break;
    }
    if (end == bits) return {};
    bit_writer bw;
    for (size_t p = 0; p < end; ++p) bw.put(static_cast<uint32_t>(bit_at(block, p)), 1);
    write_drc_fill(bw, d);
    bw.put(7, 3);  // ID_END
    bw.align();
    const std::vector<uint8_t> &body = bw.bytes();
    const size_t total = 7 + body.size();
    if (total > 8191) return {};
    uint8_t nh[7];
    for (int i = 0; i < 7; ++i) nh[i] = h[i];
    // The 13-bit length spans three header bytes: a total of 300 puts 0 in the first, 37 in the
    // second and 4 in the top three bits of the third.
    nh[3] = static_cast<uint8_t>((nh[3] & 0xFC) | (total >> 11));
    nh[4] = static_cast<uint8_t>(total >> 3);
    nh[5] = static_cast<uint8_t>((nh[5] & 0x1F) | ((total & 7) << 5));
    out.insert(out.end(), nh, nh + 7);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}
