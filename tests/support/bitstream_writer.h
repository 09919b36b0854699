// Test-side AAC bitstream writer: a bit writer, Huffman encoding with the
// standard's codebooks (tools/huffman/codebooks.h), and builders that write
// individual channel streams, syntactic elements, raw data blocks and ADTS
// frames from a structured description. Meant for syntax that an encoder
// would never produce: every field can be set, including out-of-range ones
// (lengths, escapes, zero-length sections, pulse positions).
//
// Typical use, one single channel element in an ADTS frame:
//
//   ics_desc ics = ics_desc::long_window(3 /* 48 kHz */, 4 /* max_sfb */);
//   ics.set_band(0, 0, 1, 100);           // group 0, band 0: book 1, sf 100
//   ics.q[0] = 1; ics.q[3] = -1;          // quantised lines
//   ...
//   bit_writer bw;
//   std::string err;
//   ASSERT_TRUE(write_sce(bw, 0, ics, &err)) << err;
//   end_raw_data_block(bw);
//   std::vector<uint8_t> frame = adts_frame({bw.bytes()}, 3, 1).bytes;
//
// All functions that can meet a value they cannot code return false and set
// *err (when err is non-null); the writer then holds a partial element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// MSB-first bit writer.
class bit_writer {
 public:
  // Append the n low bits of value (n = 0..32), most significant first.
  void put(uint32_t value, int n);
  // Zero bits up to the next byte boundary counted from bit `reference`.
  void align(size_t reference = 0);
  // Overwrite n bits at bit position pos (already written).
  void patch(size_t pos, uint32_t value, int n);
  // Append whole bytes (at any bit position).
  void put_bytes(const std::vector<uint8_t> &data);
  size_t position() const { return bits_; }
  // The bytes written so far, the last one padded with zero bits.
  const std::vector<uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// ---- Huffman encoding ------------------------------------------------------

// Scale-factor codeword of a difference -60..60.
bool put_scale_factor_diff(bit_writer &bw, int diff, std::string *err = nullptr);
// One codeword of spectrum book 1..11 for `dimension` consecutive signed
// values, with its sign bits and (book 11) escape sequences. Book 11 writes
// any magnitude >= 16 as an escape with N = floor(log2(m)) - 4 prefix ones,
// so magnitudes of 8192 and more give the over-long escapes a decoder must
// refuse.
bool put_spectral_values(bit_writer &bw, int book, const int *values, std::string *err = nullptr);
// n lines (a multiple of the book's dimension).
bool put_spectral_band(bit_writer &bw, int book, const int *lines, int n, std::string *err = nullptr);

// ---- Individual channel stream --------------------------------------------

struct section_desc {
  int cb;   // sect_cb, 0..15
  int len;  // sect_len as coded (escapes are added as needed); 0 is allowed
};

struct pulse_desc {
  bool present = false;
  int start_sfb = 0;       // 6 bits
  std::vector<int> offset;  // 1..4 entries, 5 bits each
  std::vector<int> amp;     // same count, 4 bits each
};

struct tns_filter_desc {
  int length = 0;
  int order = 0;  // transmitted order
  int direction = 0;
  int coef_compress = 0;
  std::vector<int> coef;  // `order` signed values of coef_res + 3 - coef_compress bits
};

struct tns_window_desc {
  int coef_res = 0;  // read only when filters is not empty
  std::vector<tns_filter_desc> filters;  // n_filt = filters.size()
};

struct tns_desc {
  bool present = false;
  std::vector<tns_window_desc> windows;  // 1 (long) or 8 (short); missing ones write n_filt 0
};

struct ics_desc {
  int sfi = 3;  // sampling_frequency_index: band table of the spectral data
  // ics_info
  int reserved_bit = 0;
  int window_sequence = 0;  // 0..3, 2 = EIGHT_SHORT_SEQUENCE
  int window_shape = 0;
  int max_sfb = 0;                 // 6 bits long, 4 bits short
  int scale_factor_grouping = 0;   // 7 bits, short windows only
  bool predictor_data_present = false;
  int global_gain = 100;
  // Codebook per window group and band (band < max_sfb); also what the
  // scale factors and spectral data are written for (books 1..11 spectral
  // data; 14, 15 intensity positions; 13 noise energies; 12 is written like
  // 1..11 in the scale factors; 12 and 13 carry no spectral data).
  std::vector<std::vector<int>> sfb_cb;
  // Explicit section data per group (when not empty it is written instead of
  // the run-length sections derived from sfb_cb; it should agree with sfb_cb).
  std::vector<std::vector<section_desc>> sections;
  // Per group and band: the scale factor (books 1..11, the running value that
  // starts at global_gain), the intensity position (books 14, 15, starting
  // at 0) or the noise energy (book 13, starting at global_gain - 90; the
  // first is written as a 9-bit step biased by 256); ignored for book 0.
  // Differences are written.
  std::vector<std::vector<int>> scale_factors;
  pulse_desc pulse;
  tns_desc tns;
  bool gain_control_data_present = false;
  // Quantised values before pulses; window w of a short sequence at w*128.
  std::vector<int> q = std::vector<int>(1024, 0);

  // An empty description of one window length: groups from the grouping bits.
  static ics_desc long_window(int sfi, int max_sfb, int window_sequence = 0);
  static ics_desc short_window(int sfi, int max_sfb, int grouping);
  int num_window_groups() const;
  int window_group_length(int g) const;
  bool is_short() const { return window_sequence == 2; }
  // Band edges of this window length (num_swb + 1 entries).
  const int16_t *swb_offset() const;
  int num_swb() const;
  // Codebook and scale factor (or intensity position) of one band.
  void set_band(int g, int b, int cb, int sf);
  // First line of window w (0 for long) in band b.
  int line(int w, int b) const { return w * 128 + swb_offset()[b]; }
};

// ics_info alone (as written for a common window).
void write_ics_info(bit_writer &bw, const ics_desc &ics);
// individual_channel_stream; with_ics_info false for the channels of a
// common-window pair.
bool write_ics(bit_writer &bw, const ics_desc &ics, bool with_ics_info = true,
               std::string *err = nullptr);

// ---- Syntactic elements and raw data blocks ---------------------------------

enum element_id { ID_SCE = 0, ID_CPE = 1, ID_CCE = 2, ID_LFE = 3, ID_DSE = 4, ID_PCE = 5, ID_FIL = 6, ID_END = 7 };

struct cpe_desc {
  int tag = 0;
  bool common_window = false;
  ics_desc ch[2];  // with a common window, ch[0]'s ics_info is the shared one
  int ms_mask_present = 0;  // 0..3, written only with a common window
  std::vector<std::vector<int>> ms_used;  // [group][band] 0/1 when ms_mask_present == 1
};

struct pce_element {
  bool is_cpe = false;  // front, side and back elements only
  int tag = 0;
};

struct pce_desc {
  int tag = 0;
  int object_type = 1;  // 1 = LC
  int sfi = 3;
  std::vector<pce_element> front, side, back;
  std::vector<int> lfe, assoc_data;
  std::vector<pce_element> cc;  // is_cpe carries is_ind_sw
  int mono_mixdown = -1;        // element number, or -1 for none
  int stereo_mixdown = -1;
  int matrix_mixdown = -1;      // idx 0..3, or -1
  int pseudo_surround = 0;
  std::string comment;
};

bool write_sce(bit_writer &bw, int tag, const ics_desc &ics, std::string *err = nullptr);
bool write_lfe(bit_writer &bw, int tag, const ics_desc &ics, std::string *err = nullptr);
bool write_cpe(bit_writer &bw, const cpe_desc &cpe, std::string *err = nullptr);
// data_stream_element; alignment (when align is set) counts from block_start.
void write_dse(bit_writer &bw, int tag, const std::vector<uint8_t> &data, bool align = false,
               size_t block_start = 0);
// fill_element with the given payload bytes (count escape as needed).
void write_fil(bit_writer &bw, const std::vector<uint8_t> &payload);
// program_config_element; its byte alignment counts from block_start.
void write_pce(bit_writer &bw, const pce_desc &pce, size_t block_start = 0);
void write_end(bit_writer &bw);
// END element plus the byte alignment that closes a raw data block begun at
// bit block_start.
void end_raw_data_block(bit_writer &bw, size_t block_start = 0);

// ---- ADTS -----------------------------------------------------------------

struct adts_frame_out {
  std::vector<uint8_t> bytes;
  // Byte offsets of the 16-bit fields left zero for the caller to fill: with
  // protection, the crc_check fields (one after the header for a single block;
  // for several blocks the header's and one after each block) and the
  // raw_data_block_position fields.
  std::vector<size_t> crc_offsets;
  std::vector<size_t> position_offsets;
};

// ADTS frame around one or more raw data blocks (each already byte-aligned).
// id 1 is MPEG-2 (the form the decoder accepts), 0 MPEG-4. profile is the
// 2-bit field (1 = LC). protection writes the CRC fields as zero placeholders.
adts_frame_out adts_frame(const std::vector<std::vector<uint8_t>> &blocks, int sfi, int channel_config,
                          bool protection = false, int id = 1, int profile = 1);
