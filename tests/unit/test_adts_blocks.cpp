// Encoded content repackaged: the bundled example stream (one raw data block
// per ADTS frame) rebuilt as protected frames, with crc_check computed here
// from the protected bits, and as frames holding several raw data blocks.
// Both must decode to exactly the PCM of the original stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spectral/ics.h"
#include "spectral/joint_stereo.h"
#include "support/syntax_core.h"
#include "support/syntax_host.h"
#include "support/built_tables.h"

using namespace aacdec;

namespace {

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

struct adts_source {
  std::vector<uint8_t> header;  // the 7 header bytes (no CRC) of the frame
  std::vector<uint8_t> block;   // the raw data block, up to its end
};

// Frames of the example and the exact extent of each raw data block, taken
// from a decode of the original stream (the count returned after a frame
// stops right after its block).
struct example {
  std::vector<adts_source> frames;
  std::vector<std::vector<int16_t>> pcm;
  int rate_index = 0;
};

const example &load_example() {
  static example ex;
  if (!ex.frames.empty()) return ex;
  const std::vector<uint8_t> s = read_file(std::string(AACDEC_SOURCE_DIR) + "/examples/example.aac");
  host h;
  h.set(s);
  size_t at = 0;
  while (at + 7 <= s.size()) {
    const size_t len = ((s[at + 3] & 3u) << 11) | (s[at + 4] << 3) | (s[at + 5] >> 5);
    const bool protection_absent = s[at + 1] & 1;
    EXPECT_TRUE(protection_absent);
    EXPECT_EQ(s[at + 6] & 3, 0);  // one raw data block per frame
    EXPECT_EQ(h.pos, at);
    const uint32_t n = h.call();
    EXPECT_EQ(h.ctx.frame_ready, 1);
    EXPECT_EQ(h.ctx.status, 0);
    EXPECT_LE(n, len);
    adts_source f;
    f.header.assign(s.begin() + at, s.begin() + at + 7);
    f.block.assign(s.begin() + at + 7, s.begin() + at + n);
    ex.frames.push_back(f);
    ex.pcm.push_back(h.samples());
    ex.rate_index = (s[at + 2] >> 2) & 15;
    at += len;
    h.pos = at;
  }
  return ex;
}

// A frame header for `payload` bytes after the header, with crc_check
// appended when protected.
std::vector<uint8_t> header_for(const std::vector<uint8_t> &base, size_t payload, uint32_t raw_blocks,
                                bool protect, uint16_t crc = 0) {
  std::vector<uint8_t> h = base;
  const size_t len = payload + (protect ? 9 : 7);
  h[1] = (uint8_t)((h[1] & ~1u) | (protect ? 0u : 1u));
  h[3] = (uint8_t)((h[3] & ~3u) | ((len >> 11) & 3u));
  h[4] = (uint8_t)(len >> 3);
  h[5] = (uint8_t)((h[5] & 0x1Fu) | ((len & 7u) << 5));
  h[6] = (uint8_t)((h[6] & ~3u) | ((raw_blocks - 1) & 3u));
  if (protect) {
    h.push_back((uint8_t)(crc >> 8));
    h.push_back((uint8_t)crc);
  }
  return h;
}

// Decodes a stream frame by frame; returns the PCM of every decoded frame and
// the statuses.
struct decoded {
  std::vector<std::vector<int16_t>> pcm;
  std::vector<int32_t> status;
};

decoded decode_all(const std::vector<uint8_t> &s) {
  decoded d;
  host h;
  h.set(s);
  int idle = 0;
  while (h.pos < s.size() && idle < 2) {
    h.call();
    if (h.ctx.frame_ready) {
      d.pcm.push_back(h.samples());
      d.status.push_back(h.ctx.status);
      idle = 0;
    } else {
      ++idle;
    }
  }
  return d;
}

TEST(AdtsBlocks, SeveralBlocksPerFrameDecodeLikeOnePerFrame) {
  const example &ex = load_example();
  ASSERT_GT(ex.frames.size(), 100u);
  // Groups of 1, 2, 3 and 4 blocks in turn.
  std::vector<uint8_t> s;
  size_t i = 0;
  for (uint32_t k = 1; i < ex.frames.size(); k = k % 4 + 1) {
    const size_t n = std::min<size_t>(k, ex.frames.size() - i);
    std::vector<uint8_t> payload;
    for (size_t j = 0; j < n; ++j) append(payload, ex.frames[i + j].block);
    append(s, header_for(ex.frames[i].header, payload.size(), (uint32_t)n, false));
    append(s, payload);
    i += n;
  }
  const decoded d = decode_all(s);
  ASSERT_EQ(d.pcm.size(), ex.pcm.size());
  for (size_t f = 0; f < d.pcm.size(); ++f) {
    EXPECT_EQ(d.status[f], 0) << "frame " << f;
    EXPECT_TRUE(d.pcm[f] == ex.pcm[f]) << "frame " << f;
  }
}

TEST(AdtsBlocks, ABlockReadingPastItsFrameCostsOnlyThatFrame) {
  // Frame 0 is cut to a part of its raw data block, so its parse runs on into
  // frame 1. The call consumes exactly frame 0, frame 1 decodes cleanly from
  // its own syncword, and frame 2 (which overlaps only frame 1) is exact.
  // Also for the second block of a two-block frame.
  const example &ex = load_example();
  for (bool in_pair : {false, true}) {
    SCOPED_TRACE(in_pair ? "second block of a pair" : "single block");
    const std::vector<uint8_t> &cut_block = ex.frames[0].block;
    const size_t cut = cut_block.size() / 3;
    std::vector<uint8_t> s, cut_frame;
    if (in_pair) {
      std::vector<uint8_t> payload = ex.frames[0].block;
      payload.insert(payload.end(), cut_block.begin(), cut_block.begin() + (long)cut);
      cut_frame = header_for(ex.frames[0].header, payload.size(), 2, false);
      append(cut_frame, payload);
    } else {
      cut_frame = header_for(ex.frames[0].header, cut, 1, false);
      cut_frame.insert(cut_frame.end(), cut_block.begin(), cut_block.begin() + (long)cut);
    }
    append(s, cut_frame);
    for (size_t f = 1; f <= 3; ++f) {
      append(s, ex.frames[f].header);
      append(s, ex.frames[f].block);
    }
    host h;
    h.set(s);
    size_t consumed = 0;
    for (int call = 0; call < (in_pair ? 2 : 1); ++call) {
      consumed += h.call();
      EXPECT_EQ(h.ctx.frame_ready, 1);
    }
    EXPECT_EQ(consumed, cut_frame.size());
    h.call();
    EXPECT_EQ(h.ctx.frame_ready, 1);
    EXPECT_EQ(h.ctx.status, 0);
    h.call();
    EXPECT_EQ(h.ctx.status, 0);
    EXPECT_TRUE(h.samples() == ex.pcm[2]);
  }
}

// The protected regions of one raw data block, found by walking its elements
// with the channel-stream parser: after each element's ID, up to 192 bits of
// a single channel or pair element (padded with zeros to 192), up to 128
// bits from the start of a pair's second channel stream (padded likewise),
// all of a data stream element; nothing of fill elements and IDs.
struct region {
  size_t start, covered, limit;
};

std::vector<region> protected_regions(const std::vector<uint8_t> &block, int rate_index,
                                      size_t *end_bits) {
  std::vector<region> out;
  decoder_instance d;
  std::vector<uint8_t> window = block;
  window.resize(6176, 0);
  bit_reader *br = d.core->reader;
  br_init(br, window.data(), (uint32_t)window.size());
  auto reset = [&](channel_stream *cs) {
    cs->ics->ics_valid = 0;
    cs->ics->num_swb = 0;
    cs->ics->sampling_frequency_index = (int8_t)rate_index;
    cs->ics->profile = 0;
  };
  for (;;) {
    const uint32_t id = br_read(br, 3);
    const size_t s = (size_t)br->bits_used;
    if (id == EL_SCE || id == EL_LFE) {
      channel_stream *cs = d.core->streams[0];
      reset(cs);
      br_read(br, 4);
      EXPECT_EQ(read_individual_channel_stream(br, cs, built_spectral_tables(), false, false), 0);
      out.push_back({s, (size_t)br->bits_used - s, 192});
    } else if (id == EL_CPE) {
      channel_stream *a = d.core->streams[0], *b = d.core->streams[1];
      br_read(br, 4);
      reset(a);
      reset(b);
      const uint32_t common = br_read(br, 1);
      a->element->common_window = (uint8_t)common;
      b->element->common_window = (uint8_t)common;
      if (common) {
        EXPECT_EQ(read_ics_info(br, a->ics), 0);
        memcpy(b->ics, a->ics, sizeof(ics_info));
        read_ms_mask(br, a);
      }
      EXPECT_EQ(read_individual_channel_stream(br, a, built_spectral_tables(), false, false), 0);
      const size_t s2 = (size_t)br->bits_used;
      EXPECT_EQ(read_individual_channel_stream(br, b, built_spectral_tables(), false, false), 0);
      const size_t e = (size_t)br->bits_used;
      out.push_back({s, e - s, 192});
      out.push_back({s2, e - s2, 128});
    } else if (id == EL_DSE) {
      br_read(br, 4);
      const uint32_t align = br_read(br, 1);
      uint32_t cnt = br_read(br, 8);
      if (cnt == 255) cnt += br_read(br, 8);
      if (align && br->bits_used % 8) br_skip(br, 8 - br->bits_used % 8);
      br_skip(br, (int64_t)cnt * 8);
      out.push_back({s, (size_t)br->bits_used - s, 0});
    } else if (id == EL_FIL) {
      uint32_t cnt = br_read(br, 4);
      if (cnt == 15) cnt += br_read(br, 8) - 1;
      br_skip(br, (int64_t)cnt * 8);
    } else if (id == EL_END) {
      break;
    } else {
      ADD_FAILURE() << "element " << id << " in the example";
      break;
    }
  }
  *end_bits = (size_t)br->bits_used;
  return out;
}

uint16_t protected_crc(const std::vector<uint8_t> &header7, const std::vector<uint8_t> &block,
                       const std::vector<region> &regions) {
  bit_packer h, b;
  for (uint8_t x : header7) h.put(x, 8);
  for (uint8_t x : block) b.put(x, 8);
  std::vector<int> bits = h.range(0, 56);
  for (const region &r : regions) {
    const size_t n = r.limit && r.covered > r.limit ? r.limit : r.covered;
    bits = concat(bits, b.range(r.start, n));
    if (r.limit > r.covered) bits = concat(bits, zeros(r.limit - r.covered));
  }
  return crc16_serial(0xFFFF, bits);
}

TEST(AdtsBlocks, ProtectedFramesCheckTheirRegions) {
  const example &ex = load_example();
  ASSERT_GT(ex.frames.size(), 100u);
  std::mt19937 rng(2024);
  std::vector<uint8_t> good;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<region>> regions;
  std::vector<size_t> ends;
  for (const adts_source &f : ex.frames) {
    size_t end_bits = 0;
    regions.push_back(protected_regions(f.block, ex.rate_index, &end_bits));
    ends.push_back(end_bits);
    const std::vector<uint8_t> h7 = header_for(f.header, f.block.size(), 1, true);
    const uint16_t crc = protected_crc(std::vector<uint8_t>(h7.begin(), h7.begin() + 7), f.block,
                                       regions.back());
    std::vector<uint8_t> frame = header_for(f.header, f.block.size(), 1, true, crc);
    append(frame, f.block);
    frames.push_back(frame);
    append(good, frame);
  }
  const decoded d = decode_all(good);
  ASSERT_EQ(d.pcm.size(), ex.pcm.size());
  for (size_t f = 0; f < d.pcm.size(); ++f) {
    EXPECT_EQ(d.status[f], 0) << "frame " << f;
    EXPECT_TRUE(d.pcm[f] == ex.pcm[f]) << "frame " << f;
  }

  // One flipped bit per frame: inside a region, status 3; in the padding
  // after the block's end element, which no region covers, nothing changes.
  int flips_in = 0, flips_out = 0;
  for (size_t f = 0; f < frames.size(); f += 7) {
    const std::vector<region> &rs = regions[f];
    ASSERT_FALSE(rs.empty());
    const region &r = rs[rng() % rs.size()];
    const size_t span = r.limit && r.covered > r.limit ? r.limit : r.covered;
    const size_t bit = 72 + r.start + rng() % span;
    std::vector<uint8_t> bad = frames[f];
    bad[bit / 8] ^= (uint8_t)(0x80u >> (bit % 8));
    const decoded one = decode_all(bad);
    ASSERT_EQ(one.status.size(), 1u);
    EXPECT_EQ(one.status[0], 3) << "frame " << f << " bit " << bit;
    ++flips_in;

    if (ends[f] % 8 != 0) {
      const size_t pad = 72 + ends[f] + rng() % (8 - ends[f] % 8);
      std::vector<uint8_t> fine = frames[f];
      fine[pad / 8] ^= (uint8_t)(0x80u >> (pad % 8));
      const decoded two = decode_all(fine);
      ASSERT_EQ(two.status.size(), 1u);
      EXPECT_EQ(two.status[0], 0) << "frame " << f << " padding bit " << pad;
      ++flips_out;
    }
  }
  EXPECT_GT(flips_in, 10);
  EXPECT_GT(flips_out, 5);
}

}  // namespace
