/*
 * Builds AAC raw data blocks and ADTS frames bit by bit from plain descriptions of channels,
 * elements and programs. An ics_desc holds window shape, codebooks, scale factors and quantised
 * lines; the element writers turn it into bits through write_ics, which calls the section, scale
 * factor, pulse, TNS and spectral writers in stream order. They all append to one caller-owned
 * bit_writer, and a failure leaves the bits already appended in place. Finished blocks, closed by
 * end_raw_data_block, go as byte vectors to adts_frame, which adds the header and reserves room
 * for the CRC fields.
 */
#include "support/bitstream_writer.h"

#include <cstdlib>

#include "huffman/codebooks.h"
#include "tables/band_tables.h"

using namespace aacdec;

namespace {

// Returns false whatever happens, so a caller can report and leave in one statement; err may be
// null when the text is not wanted.
bool fail(std::string *err, const std::string &msg) {
  if (err) *err = msg;
  return false;
}

// The index goes straight into the tables, so callers reject a negative lookup result first.
void put_codeword(bit_writer &bw, const huffman_book_info *b, int index) {
  bw.put(b->codes[index], b->lengths[index]);
}

}  // namespace

// ---- bit_writer -------------------------------------------------------------

void bit_writer::put(uint32_t value, int n) {
  // Takes the low n bits, highest first; higher bits of value are dropped without an error, so an
  // oversized field is silently truncated.
  for (int i = n - 1; i >= 0; i--) {
    // A byte is opened only when its first bit arrives, so 16 bits occupy exactly two bytes with
    // no empty one behind them.
    if ((bits_ & 7) == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= (uint8_t)(0x80 >> (bits_ & 7));
    bits_++;
  }
}

// Pads with zeros to a multiple of 8 bits counted from reference, not from the start of the
// buffer. With reference 3 and 14 bits written, d is 3 and five zeros follow, ending at bit 19.
void bit_writer::align(size_t reference) {
  const size_t d = (bits_ - reference) & 7;
  if (d) put(0, (int)(8 - d));
}

// Overwrites n bits already written, clearing as well as setting them, and leaves the write
// position alone. The range must lie inside the existing bytes, since nothing here grows the
// buffer.
void bit_writer::patch(size_t pos, uint32_t value, int n) {
  for (int i = 0; i < n; i++) {
    const size_t p = pos + i;
    const uint8_t mask = (uint8_t)(0x80 >> (p & 7));
    if ((value >> (n - 1 - i)) & 1)
      bytes_[p >> 3] |= mask;
    else
      bytes_[p >> 3] &= (uint8_t)~mask;
  }
}

void bit_writer::put_bytes(const std::vector<uint8_t> &data) {
  for (uint8_t v : data) put(v, 8);
}

// ---- Huffman ------------------------------------------------------------------

bool put_scale_factor_diff(bit_writer &bw, int diff, std::string *err) {
  // Book 12 is the scale factor book; its one-value tuple is the difference itself, so diff is
  // passed by address as an array of one.
  const huffman_book_info *b = huffman_book(12);
  const int index = huffman_values_to_index(b, &diff);
  if (index < 0) return fail(err, "scale factor difference " + std::to_string(diff) + " out of range");
  put_codeword(bw, b, index);
  return true;
}

// Writes one tuple in the order codeword, sign bits, escape sequences. The range check comes
// before the first put, so a rejected tuple adds no bits.
bool put_spectral_values(bit_writer &bw, int book, const int *values, std::string *err) {
  const huffman_book_info *b = huffman_book(book);
  if (b == nullptr || book > 11) return fail(err, "no spectrum book " + std::to_string(book));
  int coded[4];
  for (int i = 0; i < b->dimension; i++) {
    int v = values[i];
    if (b->is_unsigned) v = std::abs(v);
    // In book 11 the magnitude 16 marks an escape, so 16 and anything larger share that codeword
    // entry and the real size follows later.
    if (book == 11 && v >= 16) v = 16;
    coded[i] = v;
  }
  const int index = huffman_values_to_index(b, coded);
  if (index < 0) return fail(err, "values out of range for book " + std::to_string(book));
  put_codeword(bw, b, index);
  if (!b->is_unsigned) return true;
  for (int i = 0; i < b->dimension; i++) {
    // Unsigned books code magnitudes only; a zero gets no sign bit, and 1 means negative.
    if (values[i] != 0) bw.put(values[i] < 0 ? 1 : 0, 1);
  }
  if (book == 11) {
    for (int i = 0; i < b->dimension; i++) {
      const int m = std::abs(values[i]);
      if (m < 16) continue;
      int top = 31 - __builtin_clz((unsigned)m);  // 2^top <= m
      // The escape is n ones, a zero, then the low n + 4 bits. For 50, top is 5 and n is 1, giving
      // 1, 0 and 18 in five bits; for 16, n is 0 and the result is 0 and four zero bits.
      const int n = top - 4;
      for (int k = 0; k < n; k++) bw.put(1, 1);
      bw.put(0, 1);
      bw.put((uint32_t)(m - (1 << top)), n + 4);
    }
  }
  return true;
}

// Stops at the first tuple that cannot be coded, with the earlier ones already written. Lines left
// over when n is not a multiple of the book's dimension are not written.
bool put_spectral_band(bit_writer &bw, int book, const int *lines, int n, std::string *err) {
  const huffman_book_info *b = huffman_book(book);
  if (b == nullptr || book > 11) return fail(err, "no spectrum book " + std::to_string(book));
  for (int k = 0; k + b->dimension <= n; k += b->dimension) {
    if (!put_spectral_values(bw, book, lines + k, err)) return false;
  }
  return true;
}

// ---- ics_desc -------------------------------------------------------------------

ics_desc ics_desc::long_window(int sfi, int max_sfb, int window_sequence) {
  ics_desc d;
  d.sfi = sfi;
  d.max_sfb = max_sfb;
  d.window_sequence = window_sequence;
  // A long window has one group, so the tables get a single row; max_sfb must be final here
  // because it fixes the row length.
  d.sfb_cb.assign(1, std::vector<int>(max_sfb, 0));
  d.scale_factors.assign(1, std::vector<int>(max_sfb, 0));
  return d;
}

ics_desc ics_desc::short_window(int sfi, int max_sfb, int grouping) {
  ics_desc d;
  d.sfi = sfi;
  d.max_sfb = max_sfb;
  d.window_sequence = 2;
  d.scale_factor_grouping = grouping;
  // The window sequence and grouping are stored first because num_window_groups() depends on them
  // for the number of rows.
  d.sfb_cb.assign(d.num_window_groups(), std::vector<int>(max_sfb, 0));
  d.scale_factors.assign(d.num_window_groups(), std::vector<int>(max_sfb, 0));
  return d;
}

// Bit 6 belongs to the second window and bit 0 to the eighth; a set bit joins the window to the
// one before, a clear bit starts a group. Grouping 0x65 (1100101) has three clear bits, hence four
// groups.
int ics_desc::num_window_groups() const {
  if (!is_short()) return 1;
  int groups = 1;
  for (int bit = 6; bit >= 0; bit--) {
    if (!((scale_factor_grouping >> bit) & 1)) groups++;
  }
  return groups;
}

// Walks the same bits and counts windows until group g closes. Grouping 0x65 gives lengths 3, 1, 2
// and 2, which add up to the eight windows.
int ics_desc::window_group_length(int g) const {
  if (!is_short()) return 1;
  int group = 0, len = 1;
  for (int bit = 6; bit >= 0; bit--) {
    if ((scale_factor_grouping >> bit) & 1) {
      len++;
    } else {
      if (group == g) return len;
      group++;
      len = 1;
    }
  }
  // No clear bit closes the last group, so it is answered here; a g beyond it yields 0.
  return group == g ? len : 0;
}

const int16_t *ics_desc::swb_offset() const {
  const sampling_frequency_row &row = *sampling_frequency_row_of(sfi);
  return is_short() ? row.swb_offset_short : row.swb_offset_long;
}

int ics_desc::num_swb() const {
  const sampling_frequency_row &row = *sampling_frequency_row_of(sfi);
  return is_short() ? row.num_swb_short : row.num_swb_long;
}

// Does no bounds check: g and b must fit the tables sized by long_window() or short_window().
void ics_desc::set_band(int g, int b, int cb, int sf) {
  sfb_cb[g][b] = cb;
  scale_factors[g][b] = sf;
}

// ---- individual_channel_stream ----------------------------------------------------

void write_ics_info(bit_writer &bw, const ics_desc &ics) {
  bw.put(ics.reserved_bit, 1);
  bw.put(ics.window_sequence, 2);
  bw.put(ics.window_shape, 1);
  // Short windows use a 4-bit max_sfb and carry the grouping; the others use 6 bits and the
  // predictor flag, so the two layouts differ in length.
  if (ics.is_short()) {
    bw.put(ics.max_sfb, 4);
    bw.put(ics.scale_factor_grouping, 7);
  } else {
    bw.put(ics.max_sfb, 6);
    bw.put(ics.predictor_data_present ? 1 : 0, 1);
  }
}

namespace {

// Bands without a table entry count as codebook 0, so a max_sfb raised after construction still
// writes a consistent stream.
int codebook(const ics_desc &ics, int g, int b) {
  if (g < (int)ics.sfb_cb.size() && b < (int)ics.sfb_cb[g].size()) return ics.sfb_cb[g][b];
  return 0;
}

void write_section_length(bit_writer &bw, int len, int len_bits) {
  const int escape = (1 << len_bits) - 1;
  // A length equal to the escape value still needs a closing field: with 3 bits, 7 is written as
  // 7, 0. With 5 bits, 40 becomes 31, 9.
  while (len >= escape) {
    bw.put(escape, len_bits);
    len -= escape;
  }
  bw.put(len, len_bits);
}

void write_sections(bit_writer &bw, const ics_desc &ics) {
  const int len_bits = ics.is_short() ? 3 : 5;
  for (int g = 0; g < ics.num_window_groups(); g++) {
    // Explicit sections are written as given, without checking that they add up to max_sfb. Scale
    // factors and spectral data still follow sfb_cb, so a test can make the two disagree.
    if (g < (int)ics.sections.size() && !ics.sections[g].empty()) {
      for (const section_desc &s : ics.sections[g]) {
        bw.put(s.cb, 4);
        write_section_length(bw, s.len, len_bits);
      }
      continue;
    }
    int k = 0;
    // Otherwise neighbouring bands with equal codebooks merge into the longest possible run,
    // within one group only.
    while (k < ics.max_sfb) {
      const int cb = codebook(ics, g, k);
      int len = 1;
      while (k + len < ics.max_sfb && codebook(ics, g, k + len) == cb) len++;
      bw.put(cb, 4);
      write_section_length(bw, len, len_bits);
      k += len;
    }
  }
}

bool write_scale_factors(bit_writer &bw, const ics_desc &ics, std::string *err) {
  // Three independent predictors run through the whole channel and are not reset between groups:
  // scale factors from global_gain, intensity positions from 0, noise energies from global_gain -
  // 90.
  int sf = ics.global_gain, ip = 0, noise = ics.global_gain - 90;
  bool first_noise = true;
  for (int g = 0; g < ics.num_window_groups(); g++) {
    for (int b = 0; b < ics.max_sfb; b++) {
      const int cb = codebook(ics, g, b);
      // Codebook 0 bands send nothing and leave the predictors untouched.
      if (cb == 0) continue;
      const int v = ics.scale_factors[g][b];
      if (cb == 13 && first_noise) {
        // The first noise energy: a 9-bit step biased by 256.
        const int step = v - noise + 256;
        // With global_gain 100 the noise predictor starts at 10, so a first energy of 20 gives
        // step 266. Later energies use the Huffman difference instead.
        if (step < 0 || step > 511) {
          if (err) *err = "first noise energy step out of the 9-bit range";
          return false;
        }
        bw.put((uint32_t)step, 9);
        noise = v;
        first_noise = false;
        continue;
      }
      // Codebooks 14 and 15 carry intensity positions and 13 noise, so each difference is taken
      // against the last value of its own kind.
      int *running = (cb == 14 || cb == 15) ? &ip : cb == 13 ? &noise : &sf;
      if (!put_scale_factor_diff(bw, v - *running, err)) return false;
      *running = v;
    }
  }
  return true;
}

void write_pulse(bit_writer &bw, const pulse_desc &p) {
  bw.put(p.present ? 1 : 0, 1);
  if (!p.present) return;
  // The count is stored minus one in two bits, so a present pulse needs one to four offsets, and
  // amp needs as many entries.
  bw.put((uint32_t)(p.offset.size() - 1), 2);
  bw.put(p.start_sfb, 6);
  for (size_t i = 0; i < p.offset.size(); i++) {
    bw.put(p.offset[i], 5);
    bw.put(p.amp[i], 4);
  }
}

void write_tns(bit_writer &bw, const ics_desc &ics) {
  bw.put(ics.tns.present ? 1 : 0, 1);
  if (!ics.tns.present) return;
  const bool s = ics.is_short();
  // TNS is sent per window, not per group, so short blocks write eight entries; windows missing
  // from the description go out with no filters.
  const int windows = s ? 8 : 1;
  for (int w = 0; w < windows; w++) {
    const tns_window_desc empty;
    const tns_window_desc &win = w < (int)ics.tns.windows.size() ? ics.tns.windows[w] : empty;
    bw.put((uint32_t)win.filters.size(), s ? 1 : 2);
    if (win.filters.empty()) continue;
    bw.put(win.coef_res, 1);
    for (const tns_filter_desc &f : win.filters) {
      bw.put(f.length, s ? 4 : 6);
      bw.put(f.order, s ? 3 : 5);
      // A filter of order 0 ends after its order field, with no direction, compression flag or
      // coefficients.
      if (f.order == 0) continue;
      bw.put(f.direction, 1);
      bw.put(f.coef_compress, 1);
      // Coefficients take 3 or 4 bits, one fewer when compressed. The mask keeps the two's
      // complement low bits: -2 in 3 bits is written as 6.
      const int bits = win.coef_res + 3 - f.coef_compress;
      for (int k = 0; k < f.order; k++) bw.put((uint32_t)f.coef[k] & ((1u << bits) - 1), bits);
    }
  }
}

bool write_spectral_data(bit_writer &bw, const ics_desc &ics, std::string *err) {
  const int16_t *off = ics.swb_offset();
  // Bands past the table (max_sfb above num_swb) carry no spectral data.
  const int bands = ics.max_sfb < ics.num_swb() ? ics.max_sfb : ics.num_swb();
  int first = 0;
  for (int g = 0; g < ics.num_window_groups(); g++) {
    const int len = ics.window_group_length(g);
    for (int b = 0; b < bands; b++) {
      const int cb = codebook(ics, g, b);
      // Only codebooks 1 to 11 have lines; noise and intensity bands are fully described by their
      // scale factors.
      if (cb == 0 || cb > 11) continue;
      for (int w = first; w < first + len; w++) {
        // q holds short windows one after another, 128 lines each, while the stream goes group,
        // band, window. Window 4 with band offset 8 starts at 4 * 128 + 8 = 520.
        const int start = (ics.is_short() ? w * 128 : 0) + off[b];
        if (!put_spectral_band(bw, cb, ics.q.data() + start, off[b + 1] - off[b], err)) return false;
      }
    }
    first += len;
  }
  return true;
}

}  // namespace

// With with_ics_info false the caller must already have written the shared info. A true result can
// also mean an early stop, after predictor or gain control data is announced.
bool write_ics(bit_writer &bw, const ics_desc &ics, bool with_ics_info, std::string *err) {
  bw.put(ics.global_gain, 8);
  if (with_ics_info) write_ics_info(bw, ics);
  if (!ics.is_short() && ics.predictor_data_present) return true;  // nothing can follow
  write_sections(bw, ics);
  if (!write_scale_factors(bw, ics, err)) return false;
  write_pulse(bw, ics.pulse);
  write_tns(bw, ics);
  bw.put(ics.gain_control_data_present ? 1 : 0, 1);
  if (ics.gain_control_data_present) return true;
  return write_spectral_data(bw, ics, err);
}

// ---- elements -----------------------------------------------------------------------

bool write_sce(bit_writer &bw, int tag, const ics_desc &ics, std::string *err) {
  bw.put(ID_SCE, 3);
  bw.put(tag, 4);
  return write_ics(bw, ics, true, err);
}

bool write_lfe(bit_writer &bw, int tag, const ics_desc &ics, std::string *err) {
  bw.put(ID_LFE, 3);
  bw.put(tag, 4);
  return write_ics(bw, ics, true, err);
}

// With a common window only ch[0]'s info is sent, yet ch[1] is still written from its own window
// fields and max_sfb, so both descriptions must agree for the stream to parse.
bool write_cpe(bit_writer &bw, const cpe_desc &cpe, std::string *err) {
  bw.put(ID_CPE, 3);
  bw.put(cpe.tag, 4);
  bw.put(cpe.common_window ? 1 : 0, 1);
  if (cpe.common_window) {
    const ics_desc &ics = cpe.ch[0];
    write_ics_info(bw, ics);
    bw.put(cpe.ms_mask_present, 2);
    // Per-band flags follow only for the value 1; bands missing from ms_used are sent as 0.
    if (cpe.ms_mask_present == 1) {
      for (int g = 0; g < ics.num_window_groups(); g++) {
        for (int b = 0; b < ics.max_sfb; b++) {
          const int used = g < (int)cpe.ms_used.size() && b < (int)cpe.ms_used[g].size() ? cpe.ms_used[g][b] : 0;
          bw.put(used, 1);
        }
      }
    }
  }
  if (!write_ics(bw, cpe.ch[0], !cpe.common_window, err)) return false;
  return write_ics(bw, cpe.ch[1], !cpe.common_window, err);
}

void write_dse(bit_writer &bw, int tag, const std::vector<uint8_t> &data, bool align, size_t block_start) {
  bw.put(ID_DSE, 3);
  bw.put(tag, 4);
  bw.put(align ? 1 : 0, 1);
  const size_t n = data.size();
  // 255 announces a second byte holding the rest: 300 bytes are written as 255, 45. The two fields
  // reach 510 bytes at most.
  bw.put(n >= 255 ? 255 : (uint32_t)n, 8);
  if (n >= 255) bw.put((uint32_t)(n - 255), 8);
  // Padding falls between the count and the data, measured from the start of the block.
  if (align) bw.align(block_start);
  bw.put_bytes(data);
}

void write_fil(bit_writer &bw, const std::vector<uint8_t> &payload) {
  bw.put(ID_FIL, 3);
  const size_t n = payload.size();
  bw.put(n >= 15 ? 15 : (uint32_t)n, 4);
  // The extra byte counts from 14, not 15: 20 bytes give 15, 6. The largest payload is therefore
  // 14 + 255 = 269 bytes.
  if (n >= 15) bw.put((uint32_t)(n - 14), 8);
  bw.put_bytes(payload);
}

void write_pce(bit_writer &bw, const pce_desc &pce, size_t block_start) {
  bw.put(ID_PCE, 3);
  bw.put(pce.tag, 4);
  bw.put(pce.object_type, 2);
  bw.put(pce.sfi, 4);
  // All element counts come before the lists, so each list below must be written in this same
  // order.
  bw.put((uint32_t)pce.front.size(), 4);
  bw.put((uint32_t)pce.side.size(), 4);
  bw.put((uint32_t)pce.back.size(), 4);
  bw.put((uint32_t)pce.lfe.size(), 2);
  bw.put((uint32_t)pce.assoc_data.size(), 3);
  bw.put((uint32_t)pce.cc.size(), 4);
  // A negative mixdown value means absent and leaves just a 0 flag.
  bw.put(pce.mono_mixdown >= 0 ? 1 : 0, 1);
  if (pce.mono_mixdown >= 0) bw.put(pce.mono_mixdown, 4);
  bw.put(pce.stereo_mixdown >= 0 ? 1 : 0, 1);
  if (pce.stereo_mixdown >= 0) bw.put(pce.stereo_mixdown, 4);
  bw.put(pce.matrix_mixdown >= 0 ? 1 : 0, 1);
  if (pce.matrix_mixdown >= 0) {
    bw.put(pce.matrix_mixdown, 2);
    bw.put(pce.pseudo_surround, 1);
  }
  for (const auto *list : {&pce.front, &pce.side, &pce.back}) {
    for (const pce_element &e : *list) {
      bw.put(e.is_cpe ? 1 : 0, 1);
      bw.put(e.tag, 4);
    }
  }
  // LFE and associated data entries are bare tags, without the pair flag that the other lists
  // carry.
  for (int t : pce.lfe) bw.put(t, 4);
  for (int t : pce.assoc_data) bw.put(t, 4);
  for (const pce_element &e : pce.cc) {
    bw.put(e.is_cpe ? 1 : 0, 1);
    bw.put(e.tag, 4);
  }
  // The comment field starts on a byte boundary relative to the block, so block_start must be the
  // position where the block began.
  bw.align(block_start);
  bw.put((uint32_t)pce.comment.size(), 8);
  for (char c : pce.comment) bw.put((uint8_t)c, 8);
}

void write_end(bit_writer &bw) { bw.put(ID_END, 3); }

void end_raw_data_block(bit_writer &bw, size_t block_start) {
  write_end(bw);
  bw.align(block_start);
}

// ---- ADTS -------------------------------------------------------------------------------

adts_frame_out adts_frame(const std::vector<std::vector<uint8_t>> &blocks, int sfi, int channel_config,
                          bool protection, int id, int profile) {
  adts_frame_out out;
  const size_t n = blocks.size();
  size_t payload = 0;
  for (const auto &b : blocks) payload += b.size();
  size_t header = 7;
  // One block needs just a CRC; n blocks need n - 1 position fields and a CRC. Three blocks give 7
  // + 4 + 2 = 13 header bytes, and the next line adds 6 for the CRC after each block.
  if (protection) header += n == 1 ? 2 : 2 * (n - 1) + 2;
  const size_t length = header + payload + (protection && n > 1 ? 2 * n : 0);

  bit_writer bw;
  bw.put(0xFFF, 12);
  bw.put(id, 1);
  bw.put(0, 2);  // layer
  bw.put(protection ? 0 : 1, 1);
  bw.put(profile, 2);
  bw.put(sfi, 4);
  bw.put(0, 1);  // private_bit
  bw.put(channel_config, 3);
  bw.put(0, 1);  // original_copy
  bw.put(0, 1);  // home
  bw.put(0, 1);  // copyright_identification_bit
  bw.put(0, 1);  // copyright_identification_start
  // The length covers header, payload and CRC fields, and 13 bits cap it at 8191 bytes.
  bw.put((uint32_t)length, 13);
  bw.put(0x7FF, 11);  // buffer fullness: variable rate
  bw.put((uint32_t)(n - 1), 2);
  if (protection) {
    for (size_t i = 1; i < n; i++) {
      // Positions and CRCs are written as zeros and their byte offsets returned, so the caller can
      // fill them in once the frame is complete.
      out.position_offsets.push_back(bw.position() / 8);
      bw.put(0, 16);
    }
    out.crc_offsets.push_back(bw.position() / 8);
    bw.put(0, 16);
  }
  for (const auto &b : blocks) {
    bw.put_bytes(b);
    if (protection && n > 1) {
      out.crc_offsets.push_back(bw.position() / 8);
      bw.put(0, 16);
    }
  }
  out.bytes = bw.bytes();
  return out;
}
