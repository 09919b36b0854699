// Test-side MSB-first bit writer and builders for transport headers (ADTS,
// ADIF, LOAS/LATM), used to construct input windows bit by bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

struct header_writer {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;

  // Appends the low n bits of value, most significant first (n up to 32).
  void put(uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if ((bits & 7) == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() |= (uint8_t)(0x80u >> (bits & 7));
      ++bits;
    }
  }
  void put_bytes(const std::vector<uint8_t> &b) {
    for (uint8_t v : b) put(v, 8);
  }
  // Zero bits up to the next byte boundary of the writer.
  void align() {
    while (bits & 7) put(0, 1);
  }
  void append(const header_writer &o) {
    for (uint64_t i = 0; i < o.bits; ++i) put((o.bytes[i >> 3] >> (7 - (i & 7))) & 1u, 1);
  }
  size_t size_bytes() const { return bytes.size(); }
};

// A window of `length` bytes filled with `fill`, with `content` copied in at
// byte offset `at`.
inline std::vector<uint8_t> make_window(const std::vector<uint8_t> &content, size_t at = 0,
                                        size_t length = 6176, uint8_t fill = 0) {
  std::vector<uint8_t> w(length, fill);
  for (size_t i = 0; i < content.size() && at + i < length; ++i) w[at + i] = content[i];
  return w;
}

// ADTS header fields, defaulting to a valid MPEG-2 LC stereo frame at 44100 Hz.
struct adts_fields {
  uint32_t syncword = 0xFFF;
  uint32_t id = 1;
  uint32_t layer = 0;
  uint32_t protection_absent = 1;
  uint32_t profile = 1;
  uint32_t sampling_frequency_index = 4;
  uint32_t private_bit = 0;
  uint32_t channel_configuration = 2;
  uint32_t original_copy = 0;
  uint32_t home = 0;
  uint32_t copyright_identification_bit = 0;
  uint32_t copyright_identification_start = 0;
  uint32_t aac_frame_length = 64;  // bytes, header included
  uint32_t adts_buffer_fullness = 0x7FF;
  uint32_t number_of_raw_data_blocks = 0;
  uint32_t crc_check = 0xBEEF;
};

inline void write_adts_header(header_writer &w, const adts_fields &f) {
  w.put(f.syncword, 12);
  w.put(f.id, 1);
  w.put(f.layer, 2);
  w.put(f.protection_absent, 1);
  w.put(f.profile, 2);
  w.put(f.sampling_frequency_index, 4);
  w.put(f.private_bit, 1);
  w.put(f.channel_configuration, 3);
  w.put(f.original_copy, 1);
  w.put(f.home, 1);
  w.put(f.copyright_identification_bit, 1);
  w.put(f.copyright_identification_start, 1);
  w.put(f.aac_frame_length, 13);
  w.put(f.adts_buffer_fullness, 11);
  w.put(f.number_of_raw_data_blocks, 2);
  if (f.protection_absent == 0) w.put(f.crc_check, 16);
}

// A whole ADTS frame: the header, then payload bytes `fill` up to
// aac_frame_length (bytes that are not 0xFF cannot fake a syncword).
inline std::vector<uint8_t> adts_frame(const adts_fields &f, uint8_t fill = 0x11) {
  header_writer w;
  write_adts_header(w, f);
  while (w.size_bytes() < f.aac_frame_length) w.put(fill, 8);
  return w.bytes;
}
