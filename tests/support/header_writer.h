// Test-side MSB-first bit writer and builders for transport headers (ADTS,
// ADIF, LOAS/LATM), used to construct input windows bit by bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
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

// Program config element: element lists as {is_cpe, tag} pairs.
struct pce_fields {
  uint32_t element_instance_tag = 0;
  uint32_t object_type = 1;
  uint32_t sampling_frequency_index = 4;
  std::vector<std::pair<uint32_t, uint32_t>> front, side, back;
  std::vector<uint32_t> lfe;
  std::vector<uint32_t> assoc;   // 4-bit tags
  std::vector<uint32_t> cc;      // 5 bits each
  uint32_t mono_mixdown = 0, stereo_mixdown = 0, matrix_mixdown = 0;
  std::vector<uint8_t> comment;
};

// Writes the element; alignment is relative to the writer bit `reference`.
inline void write_pce(header_writer &w, const pce_fields &p, uint64_t reference) {
  w.put(p.element_instance_tag, 4);
  w.put(p.object_type, 2);
  w.put(p.sampling_frequency_index, 4);
  w.put(p.front.size(), 4);
  w.put(p.side.size(), 4);
  w.put(p.back.size(), 4);
  w.put(p.lfe.size(), 2);
  w.put(p.assoc.size(), 3);
  w.put(p.cc.size(), 4);
  w.put(p.mono_mixdown, 1);
  if (p.mono_mixdown) w.put(0, 4);
  w.put(p.stereo_mixdown, 1);
  if (p.stereo_mixdown) w.put(0, 4);
  w.put(p.matrix_mixdown, 1);
  if (p.matrix_mixdown) w.put(0, 3);
  for (auto &e : p.front) { w.put(e.first, 1); w.put(e.second, 4); }
  for (auto &e : p.side) { w.put(e.first, 1); w.put(e.second, 4); }
  for (auto &e : p.back) { w.put(e.first, 1); w.put(e.second, 4); }
  for (uint32_t t : p.lfe) w.put(t, 4);
  for (uint32_t t : p.assoc) w.put(t, 4);
  for (uint32_t t : p.cc) w.put(t, 5);
  while ((w.bits - reference) & 7) w.put(0, 1);
  w.put(p.comment.size(), 8);
  w.put_bytes(p.comment);
}

// ADIF header with one program config element, aligned to a byte boundary
// (counted from the header's first bit).
struct adif_fields {
  bool copyright = false;
  uint8_t copyright_id[9] = {};
  uint32_t original_copy = 0, home = 0;
  uint32_t bitstream_type = 1;
  uint32_t bitrate = 128000;
  uint32_t num_pce = 0;  // num_program_config_elements (count - 1)
  uint32_t buffer_fullness = 0;
  pce_fields pce;
};

inline void write_adif_header(header_writer &w, const adif_fields &a) {
  const uint64_t reference = w.bits;
  w.put_bytes({0x41, 0x44, 0x49, 0x46});
  w.put(a.copyright ? 1 : 0, 1);
  if (a.copyright)
    for (uint8_t b : a.copyright_id) w.put(b, 8);
  w.put(a.original_copy, 1);
  w.put(a.home, 1);
  w.put(a.bitstream_type, 1);
  w.put(a.bitrate, 23);
  w.put(a.num_pce, 4);
  if (a.bitstream_type == 0) w.put(a.buffer_fullness, 20);
  for (uint32_t i = 0; i <= a.num_pce; ++i) {
    if (a.bitstream_type == 0 && i > 0) w.put(0, 20);
    write_pce(w, a.pce, reference);
  }
  while ((w.bits - reference) & 7) w.put(0, 1);
}

// LatmGetValue: bytesForValue then the value in that many bytes plus one.
inline void write_latm_value(header_writer &w, uint32_t value, uint32_t bytes) {
  w.put(bytes - 1, 2);
  w.put(value, 8 * bytes);
}

// AudioSpecificConfig fields (GASpecificConfig for the AAC object types).
struct asc_fields {
  uint32_t object_type = 2;
  uint32_t sampling_frequency_index = 4;
  uint32_t explicit_rate = 0;  // written when the index is 15
  uint32_t channel_configuration = 2;
  // Explicit SBR: object type 5 (29 with parametric stereo) with these,
  // then inner_object_type.
  bool sbr = false;
  uint32_t sbr_object_type = 5;
  uint32_t extension_index = 0;
  uint32_t extension_rate = 0;
  uint32_t inner_object_type = 2;
  uint32_t frame_length_flag = 0;
  uint32_t depends_on_core_coder = 0;
  uint32_t core_coder_delay = 0;
  uint32_t extension_flag = 0;
  pce_fields pce;  // written when channel_configuration is 0
  uint32_t ep_config = 0;
  // Backward-compatible SBR signalling appended after the config.
  bool sync_extension = false;
  uint32_t sbr_present_flag = 1;
  uint32_t sync_extension_index = 0;
};

inline void write_asc(header_writer &w, const asc_fields &a) {
  const uint64_t reference = w.bits;
  w.put(a.sbr ? a.sbr_object_type : a.object_type, 5);
  w.put(a.sampling_frequency_index, 4);
  if (a.sampling_frequency_index == 15) w.put(a.explicit_rate, 24);
  w.put(a.channel_configuration, 4);
  uint32_t aot = a.object_type;
  if (a.sbr) {
    w.put(a.extension_index, 4);
    if (a.extension_index == 15) w.put(a.extension_rate, 24);
    w.put(a.inner_object_type, 5);
    aot = a.inner_object_type;
  }
  w.put(a.frame_length_flag, 1);
  w.put(a.depends_on_core_coder, 1);
  if (a.depends_on_core_coder) w.put(a.core_coder_delay, 14);
  w.put(a.extension_flag, 1);
  if (a.channel_configuration == 0) write_pce(w, a.pce, reference);
  if (aot == 6 || aot == 20) w.put(0, 3);
  if (a.extension_flag) {
    if (aot == 17 || aot == 19 || aot == 20 || aot == 23) w.put(0, 3);
    if (aot == 22) w.put(0, 16);
    w.put(0, 1);
  }
  if (aot == 17 || aot == 19 || aot == 20 || aot == 22 || aot == 23) {
    w.put(a.ep_config, 2);
    if (a.ep_config == 3) w.put(0, 1);
  }
  if (a.sync_extension) {
    w.put(0x2B7, 11);
    w.put(5, 5);
    w.put(a.sbr_present_flag, 1);
    if (a.sbr_present_flag) w.put(a.sync_extension_index, 4);
  }
}

struct smc_fields {
  uint32_t audio_mux_version = 0;
  uint32_t audio_mux_version_a = 0;
  uint32_t tara_fullness = 0xFF;
  uint32_t all_same_time_framing = 1;
  uint32_t num_sub_frames = 0;
  uint32_t num_program = 0;
  uint32_t num_layer = 0;
  asc_fields asc;
  uint32_t asc_extra_bits = 0;  // version 1: bits after the config in ascLen
  uint32_t asc_len_short = 0;   // version 1: ascLen this many bits below the config written
  uint32_t frame_length_type = 0;
  uint32_t latm_buffer_fullness = 0xFF;
  uint32_t other_data_present = 0;
  uint32_t other_data_len_bits = 0;
  uint32_t crc_check_present = 0;
  uint32_t crc_check_sum = 0;
};

inline void write_smc(header_writer &w, const smc_fields &s) {
  w.put(s.audio_mux_version, 1);
  if (s.audio_mux_version) {
    w.put(s.audio_mux_version_a, 1);
    if (s.audio_mux_version_a) return;
    write_latm_value(w, s.tara_fullness, 1);
  }
  w.put(s.all_same_time_framing, 1);
  w.put(s.num_sub_frames, 6);
  w.put(s.num_program, 4);
  w.put(s.num_layer, 3);
  if (s.audio_mux_version) {
    header_writer asc;
    write_asc(asc, s.asc);
    write_latm_value(w, (uint32_t)asc.bits + s.asc_extra_bits - s.asc_len_short, 2);
    w.append(asc);
    for (uint32_t i = 0; i < s.asc_extra_bits; ++i) w.put(i & 1, 1);
  } else {
    write_asc(w, s.asc);
  }
  w.put(s.frame_length_type, 3);
  w.put(s.latm_buffer_fullness, 8);
  w.put(s.other_data_present, 1);
  if (s.other_data_present) {
    if (s.audio_mux_version) {
      write_latm_value(w, s.other_data_len_bits, 2);
    } else {
      // Escape groups, most significant byte first.
      uint32_t v = s.other_data_len_bits;
      int n = 1;
      while (n < 4 && (v >> (8 * n)) != 0) ++n;
      for (int i = n - 1; i >= 0; --i) {
        w.put(i > 0 ? 1 : 0, 1);
        w.put((v >> (8 * i)) & 0xFF, 8);
      }
    }
  }
  w.put(s.crc_check_present, 1);
  if (s.crc_check_present) w.put(s.crc_check_sum, 8);
}

// An AudioMuxElement: a StreamMuxConfig unless `same`, then one payload per
// subframe (PayloadLengthInfo in 255-escaped bytes, then the payload).
inline void write_ame(header_writer &w, const smc_fields *smc, bool same, uint32_t version,
                      uint32_t num_sub_frames, const std::vector<std::vector<uint8_t>> &payloads) {
  (void)version;
  (void)num_sub_frames;  // an element reusing the configuration reuses its subframe count
  w.put(same ? 1 : 0, 1);
  if (!same) write_smc(w, *smc);
  for (const auto &p : payloads) {
    size_t n = p.size();
    while (n >= 255) {
      w.put(255, 8);
      n -= 255;
    }
    w.put(n, 8);
    w.put_bytes(p);
  }
}

// AudioSyncStream frame: syncword, audioMuxLengthBytes, the element bytes.
inline std::vector<uint8_t> loas_frame(const header_writer &ame) {
  header_writer w;
  w.put(0x2B7, 11);
  w.put(ame.size_bytes(), 13);
  w.append(ame);
  w.align();
  return w.bytes;
}
