// The host layer's AudioSpecificConfig parser: object types with the escape,
// explicit rates, explicit and backward-compatible SBR/PS signalling,
// GASpecificConfig and its program config element, and malformed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/audio_specific_config.h"
#include "support/bitstream_writer.h"

namespace {

using aacdec_host::audio_specific_config;
using aacdec_host::parse_audio_specific_config;

bool parse(const std::vector<uint8_t> &b, audio_specific_config *a, std::string *err) {
  return parse_audio_specific_config(b.data(), b.size(), a, err);
}

void put_object_type(bit_writer &w, int aot) {
  if (aot >= 32) w.put(31, 5), w.put(aot - 32, 6);
  else w.put(aot, 5);
}

// Bits from (value, width) pairs.
std::vector<uint8_t> fields(std::initializer_list<std::pair<uint32_t, int>> f) {
  bit_writer w;
  for (const auto &[v, n] : f) w.put(v, n);
  return w.bytes();
}

// A GASpecificConfig with all flags clear.
void put_ga(bit_writer &w) { w.put(0, 3); }

TEST(AudioSpecificConfig, CommonConfigurations) {
  struct row {
    const char *name;
    std::vector<uint8_t> asc;
    int object_type, signalled, rate, index, channels, ext_rate;
    bool sbr, ps;
  };
  const row rows[] = {
      // What ffmpeg writes for LC: 44.1 kHz stereo, 48 kHz mono, 5.1, 7.1.
      {"lc-44100-stereo", {0x12, 0x10}, 2, 2, 44100, 4, 2, 0, false, false},
      {"lc-48000-mono", {0x11, 0x88}, 2, 2, 48000, 3, 1, 0, false, false},
      {"lc-48000-5.1", {0x11, 0xb0}, 2, 2, 48000, 3, 6, 0, false, false},
      {"lc-32000-7.1", {0x12, 0xb8}, 2, 2, 32000, 5, 7, 0, false, false},
      // Explicit HE-AAC: object type 5, core 22.05 kHz, output 44.1 kHz, LC core.
      {"he-explicit", {0x2b, 0x92, 0x08, 0x00}, 2, 5, 22050, 7, 2, 44100, true, false},
      // HE-AAC v2 (29): mono core at 24 kHz, 48 kHz out.
      {"hev2-explicit", fields({{29, 5}, {6, 4}, {1, 4}, {3, 4}, {2, 5}, {0, 3}}), 2, 29, 24000, 6, 1, 48000, true, true},
      // Backward-compatible: LC 22.05 kHz stereo, then 0x2b7, type 5, flag 1,
      // 44.1 kHz; then 0x548 and the PS flag.
      {"he-implicit", {0x13, 0x90, 0x56, 0xe5, 0xa0}, 2, 2, 22050, 7, 2, 44100, true, false},
      {"hev2-implicit", {0x13, 0x90, 0x56, 0xe5, 0xa5, 0x48, 0x80}, 2, 2, 22050, 7, 2, 44100, true, true},
      // Main and SSR report their object type; the caller refuses them.
      {"main", {0x0a, 0x10}, 1, 1, 44100, 4, 2, 0, false, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    audio_specific_config a;
    std::string err;
    ASSERT_TRUE(parse(r.asc, &a, &err)) << err;
    EXPECT_EQ(a.object_type, r.object_type);
    EXPECT_EQ(a.signalled_object_type, r.signalled);
    EXPECT_EQ(a.sample_rate, r.rate);
    EXPECT_EQ(a.sampling_index, r.index);
    EXPECT_EQ(a.channel_config, r.channels);
    EXPECT_EQ(a.extension_sample_rate, r.ext_rate);
    EXPECT_EQ(a.sbr, r.sbr);
    EXPECT_EQ(a.ps, r.ps);
    EXPECT_EQ(a.frame_length, 1024);
    EXPECT_FALSE(a.has_pce);
  }
}

TEST(AudioSpecificConfig, EscapedObjectTypeAndExplicitRate) {
  {  // 24-bit rate that is a table rate: its index is found.
    bit_writer w;
    w.put(2, 5), w.put(15, 4), w.put(44100, 24), w.put(2, 4);
    put_ga(w);
    audio_specific_config a;
    std::string err;
    ASSERT_TRUE(parse(w.bytes(), &a, &err)) << err;
    EXPECT_EQ(a.sample_rate, 44100);
    EXPECT_EQ(a.sampling_index, 4);
  }
  {  // Any other rate: no index.
    bit_writer w;
    w.put(2, 5), w.put(15, 4), w.put(50000, 24), w.put(1, 4);
    put_ga(w);
    audio_specific_config a;
    std::string err;
    ASSERT_TRUE(parse(w.bytes(), &a, &err)) << err;
    EXPECT_EQ(a.sample_rate, 50000);
    EXPECT_EQ(a.sampling_index, -1);
  }
  {  // Object type 42 needs the escape; no GASpecificConfig is read for it.
    bit_writer w;
    put_object_type(w, 42);
    w.put(3, 4), w.put(2, 4);
    audio_specific_config a;
    std::string err;
    ASSERT_TRUE(parse(w.bytes(), &a, &err)) << err;
    EXPECT_EQ(a.object_type, 42);
    EXPECT_FALSE(a.general_audio);
    EXPECT_EQ(a.sample_rate, 48000);
  }
  {  // Explicit SBR whose core object type is escaped (here 2 written as 31 + 6 bits is not
     // allowed for values below 32, so use the plain form) and an explicit extension rate.
    bit_writer w;
    w.put(5, 5), w.put(8, 4), w.put(2, 4), w.put(15, 4), w.put(32000, 24), w.put(2, 5);
    put_ga(w);
    audio_specific_config a;
    std::string err;
    ASSERT_TRUE(parse(w.bytes(), &a, &err)) << err;
    EXPECT_EQ(a.object_type, 2);
    EXPECT_EQ(a.sample_rate, 16000);
    EXPECT_EQ(a.extension_sample_rate, 32000);
    EXPECT_TRUE(a.sbr);
  }
}

TEST(AudioSpecificConfig, GeneralAudioFlags) {
  bit_writer w;
  w.put(2, 5), w.put(3, 4), w.put(2, 4);
  w.put(1, 1);          // frameLengthFlag: 960
  w.put(1, 1);          // dependsOnCoreCoder
  w.put(0x1234, 14);    // coreCoderDelay
  w.put(0, 1);          // extensionFlag
  audio_specific_config a;
  std::string err;
  ASSERT_TRUE(parse(w.bytes(), &a, &err)) << err;
  EXPECT_EQ(a.frame_length, 960);
  EXPECT_TRUE(a.depends_on_core_coder);
  EXPECT_EQ(a.core_coder_delay, 0x1234);
  EXPECT_EQ(a.bits_used, 5u + 4 + 4 + 17);
}

// channel configuration 0 with a program config element: C, L/R front, Ls/Rs
// side, LFE; a matrix mixdown, an associated data and a coupling element, and
// a comment. The element ends off a byte boundary so that its alignment, which
// counts from the configuration's first bit, matters.
std::vector<uint8_t> pce_config(size_t *total_bits) {
  bit_writer w;
  w.put(2, 5), w.put(4, 4), w.put(0, 4);
  put_ga(w);
  w.put(5, 4), w.put(1, 2), w.put(4, 4);        // tag, profile, sampling index
  w.put(2, 4), w.put(1, 4), w.put(0, 4), w.put(1, 2);
  w.put(1, 3), w.put(1, 4);                     // one assoc data, one coupling element
  w.put(0, 1), w.put(0, 1);                     // no mono / stereo mixdown
  w.put(1, 1), w.put(2, 2), w.put(1, 1);        // matrix mixdown idx 2, pseudo surround
  w.put(0, 1), w.put(1, 4);                     // front SCE tag 1
  w.put(1, 1), w.put(2, 4);                     // front CPE tag 2
  w.put(1, 1), w.put(3, 4);                     // side CPE tag 3
  w.put(4, 4);                                  // LFE tag 4
  w.put(6, 4);                                  // assoc data tag
  w.put(0, 1), w.put(7, 4);                     // coupling element
  w.align();
  w.put(3, 8);
  w.put_bytes({'a', 'b', 'c'});
  *total_bits = w.position();
  return w.bytes();
}

TEST(AudioSpecificConfig, ProgramConfigElement) {
  size_t bits = 0;
  const std::vector<uint8_t> b = pce_config(&bits);
  audio_specific_config a;
  std::string err;
  ASSERT_TRUE(parse(b, &a, &err)) << err;
  ASSERT_TRUE(a.has_pce);
  EXPECT_EQ(a.channel_config, 0);
  const auto &p = a.pce;
  EXPECT_EQ(p.num_front, 2);
  EXPECT_EQ(p.num_side, 1);
  EXPECT_EQ(p.num_back, 0);
  EXPECT_EQ(p.num_lfe, 1);
  EXPECT_EQ(p.front_cpe[0], 0);
  EXPECT_EQ(p.front_cpe[1], 1);
  EXPECT_EQ(p.side_cpe[0], 1);
  EXPECT_EQ(p.front_tag[1], 2);
  EXPECT_EQ(p.lfe_tag[0], 4);
  EXPECT_EQ(p.channels(), 6);
  EXPECT_TRUE(p.matrix_mixdown);
  EXPECT_EQ(p.matrix_mixdown_idx, 2);
  EXPECT_TRUE(p.pseudo_surround);
  EXPECT_EQ(p.comment, "abc");
  EXPECT_EQ(a.bits_used, bits);

  // Every shorter prefix is truncated: the comment is the last thing read.
  for (size_t n = 1; n < b.size(); n++) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<long>(n));
    audio_specific_config c;
    std::string e;
    EXPECT_FALSE(parse(cut, &c, &e));
    EXPECT_NE(e.find("truncated"), std::string::npos) << e;
  }
}

TEST(AudioSpecificConfig, PceAlignmentCountsFromTheConfigurationStart) {
  // The same element placed one byte later in a buffer would align
  // differently if counted from elsewhere; the parser only sees the config,
  // so check the count of alignment bits directly: the element lists above
  // end at bit 16 + 67 = 83, so 5 zero bits follow before the comment length.
  size_t bits = 0;
  std::vector<uint8_t> b = pce_config(&bits);
  // Put ones into the alignment bits: they are skipped, not checked.
  b[10] |= 0x1f;
  audio_specific_config a;
  std::string err;
  ASSERT_TRUE(parse(b, &a, &err)) << err;
  EXPECT_EQ(a.pce.comment, "abc");
}

TEST(AudioSpecificConfig, Malformed) {
  struct row {
    const char *name;
    std::vector<uint8_t> asc;
    const char *gist;
  };
  const row rows[] = {
      {"empty", {}, "empty"},
      {"object type 0", {0x00, 0x10}, "object type 0"},
      {"reserved rate index 13", {0x16, 0x90}, "reserved sampling frequency index 13"},
      {"explicit rate 0", {0x17, 0x80, 0x00, 0x00, 0x10}, "0 Hz"},
      {"reserved channel configuration 8", {0x12, 0x40}, "reserved channel configuration 8"},
      {"one byte", {0x12}, "truncated"},
      {"SBR over SBR", fields({{5, 5}, {7, 4}, {2, 4}, {4, 4}, {5, 5}, {0, 3}}), "SBR signalled with SBR"},
      // channel configuration 0 and a program config element with no channels
      {"pce without channels", {0x12, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, "no channels"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    audio_specific_config a;
    std::string err;
    EXPECT_FALSE(parse(r.asc, &a, &err));
    EXPECT_NE(err.find(r.gist), std::string::npos) << err;
  }
}

}  // namespace
