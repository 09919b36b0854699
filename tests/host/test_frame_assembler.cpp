// The streaming library's frame assembler on hostile input: the work of its
// frame checks and trial decodes stays within a fixed bound per input byte
// (chains of headers inside headers, copies of one header, syncwords every
// few bytes), whatever the size of the pieces it is fed in; and what it does
// with such input (what it hands out, what it reports).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aacdec.h"
#include "aacdec_stream.h"
#include "stream_work.h"
#include "support/header_writer.h"
#include "support/reference_decoders.h"

namespace {

using aacdec_host::kTrialBurst;
using aacdec_host::kTrialSpacing;

// A 7-byte ADTS header: ID 1, LC, 44.1 kHz, stereo, no CRC, stating `length`.
std::vector<uint8_t> adts_header(size_t length) {
  return {0xFF,
          0xF9,
          static_cast<uint8_t>((1 << 6) | (4 << 2)),
          static_cast<uint8_t>((2 << 6) | ((length >> 11) & 3)),
          static_cast<uint8_t>(length >> 3),
          static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
          0xFC};
}

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &b) { to.insert(to.end(), b.begin(), b.end()); }

struct outcome {
  uint64_t bytes = 0;
  uint64_t frames = 0, failed = 0, skipped = 0;
  uint64_t header_checks = 0, positions = 0, builds = 0, trials = 0;
  int last = 0;
};

// Decodes `in` fed in pieces of `piece` bytes (0: all at once) and reports
// the work the frame checks did.
outcome run(const std::vector<uint8_t> &in, size_t piece) {
  aacdec_stream *d = aacdec_stream_open(nullptr);
  outcome o;
  size_t pos = 0;
  aacdec_stream_frame f;
  for (;;) {
    const int r = aacdec_stream_read(d, &f);
    if (r == AACDEC_STREAM_FRAME) continue;
    if (r != AACDEC_STREAM_NEED_INPUT) {
      o.last = r;
      break;
    }
    if (pos == in.size()) {
      aacdec_stream_end(d);
      continue;
    }
    size_t want = piece ? piece : in.size();
    if (want > in.size() - pos) want = in.size() - pos;
    const size_t took = aacdec_stream_feed(d, in.data() + pos, want);
    EXPECT_GT(took, 0u);
    if (!took) break;
    pos += took;
  }
  aacdec_stream_stats st;
  aacdec_stream_get_stats(d, &st);
  const aacdec_host::assembler_work w = aacdec_host::work_of(d);
  aacdec_stream_close(d);
  o.bytes = in.size();
  o.frames = st.frames_decoded;
  o.failed = st.frames_failed;
  o.skipped = st.bytes_skipped;
  o.header_checks = w.header_checks;
  o.positions = w.positions;
  o.builds = w.builds;
  o.trials = w.trials;
  return o;
}

// One 100-byte frame, then k back-to-back headers each stating 1000 bytes:
// the input ends inside a frame. Every header has the others inside it.
std::vector<uint8_t> header_chain(size_t k) {
  std::vector<uint8_t> s = adts_header(100);
  s.resize(100, 0);
  for (size_t i = 0; i < k; ++i) append(s, adts_header(1000));
  return s;
}

std::vector<uint8_t> copies_of_a_real_header(size_t bytes) {
  const std::vector<uint8_t> clean = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  const std::vector<uint8_t> h(clean.begin(), clean.begin() + 7);
  std::vector<uint8_t> s;
  while (s.size() < bytes) append(s, h);
  return s;
}

// Headers of the stream's fields every 5 to 40 bytes, each stating a random
// length, among random bytes: each starts inside many others.
std::vector<uint8_t> nested_headers(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> s = adts_header(100);
  s.resize(100, 0);
  append(s, adts_header(100));
  s.resize(200, 0);
  while (s.size() < bytes) {
    append(s, adts_header(8 + rng() % 6000));
    const size_t gap = rng() % 36;
    for (size_t i = 0; i < gap; ++i) s.push_back(static_cast<uint8_t>(rng()));
  }
  return s;
}

const std::vector<uint8_t> &example() {
  static const std::vector<uint8_t> s = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  return s;
}

size_t adts_length(const uint8_t *h) {
  return (static_cast<size_t>(h[3] & 3) << 11) | (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
}

// The example's first two frames (the stream is established on them), then
// random bytes with a syncword every `every` bytes: a bare one, or (with
// `own`) the start of the stream's own header under a random length.
std::vector<uint8_t> random_syncs(size_t bytes, size_t every, bool own, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::vector<uint8_t> &clean = example();
  const size_t lead = adts_length(clean.data()) + adts_length(clean.data() + adts_length(clean.data()));
  std::vector<uint8_t> s(clean.begin(), clean.begin() + static_cast<long>(lead));
  const size_t start = s.size();
  s.resize(start + bytes);
  for (size_t i = start; i < s.size(); ++i) s[i] = static_cast<uint8_t>(rng());
  for (size_t i = start; i + 7 <= s.size(); i += every) {
    s[i] = 0xFF;
    if (own) {
      memcpy(&s[i + 1], &clean[1], 2);
      s[i + 3] = static_cast<uint8_t>((clean[3] & 0xFC) | (s[i + 3] & 3));
    } else {
      s[i + 1] = static_cast<uint8_t>(0xF0 | (s[i + 1] & 0x09));
    }
  }
  return s;
}

// The same for LOAS: random bytes with a LOAS syncword and length every
// `every` bytes, after two frames whose elements carry a configuration.
std::vector<uint8_t> random_loas_syncs(size_t bytes, size_t every, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> s(bytes);
  for (uint8_t &b : s) b = static_cast<uint8_t>(rng());
  for (size_t i = 0; i + 1 < bytes; i += every) {
    s[i] = 0x56;
    s[i + 1] = static_cast<uint8_t>(0xE0 | (s[i + 1] & 0x1F));
  }
  return s;
}

}  // namespace

// The bound, per input byte: a table build reads each candidate position's
// header and the one or two its length points at (a section's confirmation
// reads two more); a view is built again only after it has at least doubled,
// keeping the verdicts that are final; so positions are worked out at most
// twice per byte and header checks stay under 8 per byte (measured: under 3
// fed a byte at a time, under 1 in larger pieces). Trials: 32 plus one per
// 256 bytes.
TEST(FrameAssemblerWork, StaysWithinTheBoundPerInputByte) {
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
  } inputs[] = {
      {"header chain, k = 10000", header_chain(10000)},
      {"copies of one real header", copies_of_a_real_header(200000)},
      {"headers inside headers", nested_headers(200000, 1)},
      {"random bytes, an ADTS syncword every 2 bytes", random_syncs(200000, 2, false, 2)},
      {"random bytes, the stream's header start every 7 bytes", random_syncs(200000, 7, true, 3)},
      {"random bytes, the stream's header start every 13 bytes", random_syncs(200000, 13, true, 4)},
      {"random bytes, a LOAS syncword every 3 bytes", random_loas_syncs(100000, 3, 5)},
  };
  for (const auto &in : inputs) {
    for (size_t piece : {size_t{0}, size_t{1}, size_t{4096}}) {
      SCOPED_TRACE(std::string(in.name) + ", pieces of " + (piece ? std::to_string(piece) : "all") + " bytes");
      const outcome o = run(in.bytes, piece);
      EXPECT_EQ(o.last, AACDEC_STREAM_END);
      EXPECT_LE(o.header_checks, 8 * o.bytes) << o.header_checks << " header checks";
      EXPECT_LE(o.positions, 2 * o.bytes) << o.positions << " positions";
      EXPECT_LE(o.trials, kTrialBurst + o.bytes / kTrialSpacing);
    }
  }
}

// The attack as first seen: the chain ends inside a frame, which used to
// make the checks call themselves for every header inside every other. The
// first frame is taken (its block fails: it is zeros); everything after it is
// passed over as one reported run, however long the chain.
TEST(FrameAssemblerWork, HeaderChainIsPassedOverAsOneRun) {
  for (size_t k : {size_t{160}, size_t{163}, size_t{10000}}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const std::vector<uint8_t> in = header_chain(k);
    for (size_t piece : {size_t{0}, size_t{7}}) {
      const outcome o = run(in, piece);
      EXPECT_EQ(o.last, AACDEC_STREAM_END);
      EXPECT_EQ(o.frames, 1u);
      EXPECT_EQ(o.skipped, in.size() - 100);
      EXPECT_LE(o.header_checks, 8 * o.bytes);
    }
    // The header walk of aacdec_stream_probe_file uses the same checks: the
    // first frame, at most one more in its place, the rest skipped.
    const std::string path = std::string(AACDEC_BINARY_DIR) + "/assembler-chain-" + std::to_string(k) + ".aac";
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(in.data(), 1, in.size(), file), in.size());
    fclose(file);
    aacdec_stream_info info{};
    char why[160];
    ASSERT_EQ(aacdec_stream_probe_file(path.c_str(), nullptr, &info, why, sizeof why), 1) << why;
    EXPECT_GE(info.frames, 1u);
    EXPECT_LE(info.frames, 2u);
    EXPECT_GE(info.skipped_bytes, in.size() - 1100);
  }
}

// ------------------------------------------------- damage in its place

namespace {

struct frame_out {
  int status;
  uint64_t offset, timestamp;
  std::vector<int16_t> pcm;
};

struct decoded {
  std::vector<frame_out> frames;
  std::vector<aacdec_stream_event> events;
  aacdec_stream_stats stats{};
  std::vector<aacdec_stream_event> of(int kind) const {
    std::vector<aacdec_stream_event> e;
    for (const aacdec_stream_event &x : events)
      if (x.kind == kind) e.push_back(x);
    return e;
  }
};

decoded decode(const std::vector<uint8_t> &in, size_t piece = 0) {
  decoded r;
  aacdec_stream_config cfg{};
  cfg.user = &r.events;
  cfg.on_event = [](void *u, const aacdec_stream_event *e) {
    static_cast<std::vector<aacdec_stream_event> *>(u)->push_back(*e);
  };
  aacdec_stream *s = aacdec_stream_open(&cfg);
  size_t pos = 0;
  aacdec_stream_frame f;
  for (;;) {
    const int rc = aacdec_stream_read(s, &f);
    if (rc == AACDEC_STREAM_FRAME) {
      r.frames.push_back({f.status, f.byte_offset, f.timestamp,
                          std::vector<int16_t>(f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels))});
      continue;
    }
    if (rc != AACDEC_STREAM_NEED_INPUT) break;
    if (pos == in.size()) {
      aacdec_stream_end(s);
      continue;
    }
    const size_t want = piece && piece < in.size() - pos ? piece : in.size() - pos;
    pos += aacdec_stream_feed(s, in.data() + pos, want);
  }
  aacdec_stream_get_stats(s, &r.stats);
  aacdec_stream_close(s);
  return r;
}

struct frame_span {
  size_t offset, length;
};

std::vector<frame_span> spans(const std::vector<uint8_t> &s) {
  std::vector<frame_span> out;
  for (size_t p = 0; p + 7 <= s.size();) {
    const size_t n = adts_length(&s[p]);
    if (n < 7 || p + n > s.size()) break;
    out.push_back({p, n});
    p += n;
  }
  return out;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

}  // namespace

// Bytes inserted inside a frame that starts where the last one ends: the
// frame keeps its place as a failed frame (its block no longer fits it), the
// bytes after its stated end up to the next frame are passed over and
// reported, and every later frame comes out at its time, as in the clean
// decode. Bytes inserted between frames, even behind a copy of the stream's
// own header, add no frame.
TEST(FrameAssemblerDamage, InsertedBytesKeepTheFramesInTheirPlace) {
  const std::vector<uint8_t> &clean = example();
  const std::vector<frame_span> f = spans(clean);
  ASSERT_GT(f.size(), 100u);
  const decoded ref = decode(clean);
  ASSERT_EQ(ref.frames.size(), f.size());
  std::vector<uint8_t> header_copy(clean.begin() + static_cast<long>(f[40].offset),
                                   clean.begin() + static_cast<long>(f[40].offset + 7));
  header_copy[3] = static_cast<uint8_t>(header_copy[3] & 0xFC);
  header_copy[4] = static_cast<uint8_t>(60 >> 3);
  header_copy[5] = static_cast<uint8_t>(((60 & 7) << 5) | (header_copy[5] & 0x1F));  // stating 60 bytes
  std::vector<uint8_t> behind_header = header_copy;
  append(behind_header, random_bytes(250, 9));
  behind_header[7] = static_cast<uint8_t>(~clean[f[40].offset + 7]);  // its block starts otherwise
  std::vector<uint8_t> with_header_inside = random_bytes(120, 10);
  std::copy(header_copy.begin(), header_copy.end(), with_header_inside.begin() + 30);
  const struct {
    const char *name;
    size_t frame;   // the frame the bytes go into (or before)
    size_t at;      // bytes into that frame
    std::vector<uint8_t> bytes;
    bool inside;    // whether that frame fails in its place
  } cases[] = {
      {"random bytes inside frame 30", 30, 100, random_bytes(200, 11), true},
      {"random bytes with a header of the stream, inside frame 50", 50, 40, with_header_inside, true},
      {"a few bytes near the end of frame 70", 70, f[70].length - 3, random_bytes(5, 12), true},
      {"a header of the stream and random bytes before frame 40", 40, 0, behind_header, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> in(clean.begin(), clean.begin() + static_cast<long>(f[c.frame].offset + c.at));
    append(in, c.bytes);
    in.insert(in.end(), clean.begin() + static_cast<long>(f[c.frame].offset + c.at), clean.end());
    for (size_t piece : {size_t{0}, size_t{1}, size_t{333}}) {
      const decoded d = decode(in, piece);
      ASSERT_EQ(d.frames.size(), ref.frames.size()) << "pieces of " << piece;
      for (size_t k = 0; k < d.frames.size(); ++k) {
        const uint64_t shift = k > c.frame || (k == c.frame && !c.inside) ? c.bytes.size() : 0;
        EXPECT_EQ(d.frames[k].offset, ref.frames[k].offset + shift) << "frame " << k;
        EXPECT_EQ(d.frames[k].timestamp, ref.frames[k].timestamp) << "frame " << k;
        if (k == c.frame && c.inside) {
          EXPECT_NE(d.frames[k].status, 0);
        } else if (k != c.frame + 1) {  // the frame after a failed one may differ (its overlap)
          EXPECT_EQ(d.frames[k].status, 0) << "frame " << k;
          EXPECT_TRUE(d.frames[k].pcm == ref.frames[k].pcm) << "frame " << k;
        }
      }
      // The failed frame and the bytes passed over are both reported.
      const std::vector<aacdec_stream_event> failed = d.of(AACDEC_STREAM_EVENT_FRAME_FAILED);
      const std::vector<aacdec_stream_event> skipped = d.of(AACDEC_STREAM_EVENT_SKIPPED);
      ASSERT_EQ(failed.size(), c.inside ? 1u : 0u);
      ASSERT_EQ(skipped.size(), 1u);
      if (c.inside) {
        EXPECT_EQ(failed[0].offset, f[c.frame].offset);
        EXPECT_EQ(skipped[0].offset, f[c.frame].offset + f[c.frame].length);
        EXPECT_EQ(skipped[0].count, c.bytes.size());
      } else {
        EXPECT_EQ(skipped[0].offset, f[c.frame].offset);
        EXPECT_EQ(skipped[0].count, c.bytes.size());
      }
    }
  }
}

namespace {

// The example as LOAS, every element with its own configuration.
std::vector<uint8_t> example_loas() {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> &adts = example();
  for (const frame_span &f : spans(adts)) {
    const std::vector<uint8_t> block(adts.begin() + static_cast<long>(f.offset + 7),
                                     adts.begin() + static_cast<long>(f.offset + f.length));
    header_writer ame;
    smc_fields smc;  // AAC-LC, 44100 Hz, stereo
    write_ame(ame, &smc, false, 0, 0, {block});
    append(out, loas_frame(ame));
  }
  return out;
}

std::vector<frame_span> loas_spans(const std::vector<uint8_t> &s) {
  std::vector<frame_span> out;
  for (size_t p = 0; p + 3 <= s.size();) {
    const size_t n = 3 + ((static_cast<size_t>(s[p + 1] & 0x1F) << 8) | s[p + 2]);
    if (p + n > s.size()) break;
    out.push_back({p, n});
    p += n;
  }
  return out;
}

// The first `keep` bytes of frame k under the stated length (a copy such as
// damaged captures hold).
std::vector<uint8_t> copied_start(const std::vector<uint8_t> &s, const frame_span &k, bool loas, size_t keep,
                                  size_t length) {
  std::vector<uint8_t> c(s.begin() + static_cast<long>(k.offset), s.begin() + static_cast<long>(k.offset + keep));
  if (loas) {
    c[1] = static_cast<uint8_t>(0xE0 | ((length - 3) >> 8));
    c[2] = static_cast<uint8_t>(length - 3);
  } else {
    c[3] = static_cast<uint8_t>((c[3] & 0xFC) | (length >> 11));
    c[4] = static_cast<uint8_t>(length >> 3);
    c[5] = static_cast<uint8_t>(((length & 7) << 5) | (c[5] & 0x1F));
  }
  return c;
}

}  // namespace

// Bytes inserted before a frame and inside it: after the lost sync the frame
// has no header where its length says, but the stream resumes a little past
// that, so it keeps its place as a failed frame, and the bytes before it and
// past its stated end are reported; every other frame comes out at its time.
// The same for two such frames in a row, and for one with a copy of the
// stream's header among the bytes inside it (not decoded at all). Neither
// form adds a frame: a copy of a LOAS element's first bytes under another
// length right where a frame ends is passed over (its payload lengths do not
// fit it), as a copied ADTS header is (the case above).
TEST(FrameAssemblerDamage, FramesAfterLostSyncKeepTheirPlace) {
  struct insertion {
    size_t frame, at;  // bytes into that frame (0: before it)
    std::vector<uint8_t> bytes;
  };
  for (const bool loas : {false, true}) {
    SCOPED_TRACE(loas ? "LOAS" : "ADTS");
    const std::vector<uint8_t> clean = loas ? example_loas() : example();
    const std::vector<frame_span> f = loas ? loas_spans(clean) : spans(clean);
    ASSERT_GT(f.size(), 100u);
    const decoded ref = decode(clean);
    ASSERT_EQ(ref.frames.size(), f.size());
    std::vector<uint8_t> with_copy = random_bytes(150, 20);
    const std::vector<uint8_t> copy = copied_start(clean, f[12], loas, loas ? 24 : 7, 90);
    std::copy(copy.begin(), copy.end(), with_copy.begin() + 40);
    std::vector<uint8_t> element_copy = copied_start(clean, f[12], loas, loas ? 24 : 7, 200);
    append(element_copy, random_bytes(300, 21));
    const struct {
      const char *name;
      std::vector<insertion> ins;
      bool adds_nothing;  // only between frames, nothing fails
    } cases[] = {
        {"random bytes before frame 30 and inside it", {{30, 0, random_bytes(150, 22)}, {30, 100, random_bytes(200, 23)}}, false},
        {"before frame 50 and inside it, with a copied header", {{50, 0, random_bytes(90, 24)}, {50, 60, with_copy}}, false},
        {"before frame 70 and inside frames 70 and 71",
         {{70, 0, random_bytes(120, 25)}, {70, 80, random_bytes(300, 26)}, {71, 150, random_bytes(90, 27)}}, false},
        {"a copy of a frame's start where frame 40 ends", {{40, 0, element_copy}}, true},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> in;
      size_t from = 0, inserted = 0;
      for (const insertion &x : c.ins) {
        const size_t at = f[x.frame].offset + x.at;
        in.insert(in.end(), clean.begin() + static_cast<long>(from), clean.begin() + static_cast<long>(at));
        append(in, x.bytes);
        inserted += x.bytes.size();
        from = at;
      }
      in.insert(in.end(), clean.begin() + static_cast<long>(from), clean.end());
      auto shift_of = [&](size_t k) {
        size_t shift = 0;
        for (const insertion &x : c.ins) shift += x.frame < k || (x.frame == k && x.at == 0) ? x.bytes.size() : 0;
        return shift;
      };
      auto fails = [&](size_t k) {
        for (const insertion &x : c.ins)
          if (x.frame == k && x.at > 0) return true;
        return false;
      };
      for (size_t piece : {size_t{0}, size_t{1}, size_t{777}}) {
        const decoded d = decode(in, piece);
        ASSERT_EQ(d.frames.size(), ref.frames.size()) << "pieces of " << piece;
        size_t failed = 0;
        for (size_t k = 0; k < d.frames.size(); ++k) {
          EXPECT_EQ(d.frames[k].offset, ref.frames[k].offset + shift_of(k)) << "frame " << k;
          EXPECT_EQ(d.frames[k].timestamp, ref.frames[k].timestamp) << "frame " << k;
          if (fails(k)) {
            EXPECT_NE(d.frames[k].status, 0) << "frame " << k;
            ++failed;
          } else if (k == 0 || !fails(k - 1)) {  // the frame after a failed one may differ (its overlap)
            EXPECT_EQ(d.frames[k].status, 0) << "frame " << k;
            EXPECT_TRUE(d.frames[k].pcm == ref.frames[k].pcm) << "frame " << k;
          }
        }
        EXPECT_EQ(d.stats.frames_failed, failed);
        EXPECT_EQ(d.of(AACDEC_STREAM_EVENT_FRAME_FAILED).size(), failed);
        if (c.adds_nothing) EXPECT_EQ(failed, 0u);
        // Every inserted byte is reported as skipped, and nothing else.
        uint64_t skipped = 0;
        for (const aacdec_stream_event &e : d.of(AACDEC_STREAM_EVENT_SKIPPED)) skipped += e.count;
        EXPECT_EQ(skipped, inserted);
      }
    }
  }
}

// Garbage of well-framed headers (each where the last one's length says, of
// the stream's own fields, their blocks failing) gives at most the bound of
// failed frames in a row; the rest is passed over and reported, and the
// stream's frames after it come out again.
TEST(FrameAssemblerDamage, ChainedFakeFramesDoNotInflateTheOutput) {
  const std::vector<uint8_t> &clean = example();
  const std::vector<frame_span> f = spans(clean);
  std::vector<uint8_t> in(clean.begin(), clean.begin() + static_cast<long>(f[20].offset));
  std::mt19937 rng(21);
  size_t fakes = 0;
  const size_t fake_start = in.size();
  while (in.size() - fake_start < (1u << 20)) {
    const size_t length = 9 + rng() % 56;
    std::vector<uint8_t> h(clean.begin(), clean.begin() + 7);
    h[3] = static_cast<uint8_t>((h[3] & 0xFC) | (length >> 11));
    h[4] = static_cast<uint8_t>(length >> 3);
    h[5] = static_cast<uint8_t>(((length & 7) << 5) | (h[5] & 0x1F));
    append(in, h);
    // A block of a reserved element kind: it cannot decode.
    in.push_back(0xE0 | static_cast<uint8_t>(rng() & 0x1F));
    for (size_t i = 8; i < length; ++i) in.push_back(static_cast<uint8_t>(rng()));
    ++fakes;
  }
  const size_t fake_bytes = in.size() - fake_start;
  in.insert(in.end(), clean.begin() + static_cast<long>(f[20].offset), clean.end());
  const decoded d = decode(in);
  const size_t limit = 64;
  ASSERT_GT(fakes, 10 * limit);
  EXPECT_LE(d.stats.frames_failed, limit + 1);
  EXPECT_EQ(d.frames.size(), f.size() + d.stats.frames_failed);
  EXPECT_GE(d.stats.bytes_skipped, fake_bytes - limit * 64);
  EXPECT_LE(d.stats.bytes_skipped, fake_bytes);
  EXPECT_EQ(d.of(AACDEC_STREAM_EVENT_WARNING).size(), 1u);
  // The stream's own frames before and after the garbage, all good.
  size_t good = 0;
  for (const frame_out &o : d.frames) good += o.status == 0;
  EXPECT_EQ(good, f.size());
}

// ADIF: its program config element states the layout every block must have,
// so a block of another channel count is a failed frame in its place
// (silence on the stated channels), as for ADTS.
TEST(FrameAssemblerDamage, AdifBlockOffTheProgramLayoutFailsInItsPlace) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string mono_path = std::string(AACDEC_BINARY_DIR) + "/assembler-mono.aac";
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:"
                          "duration=1' -ac 1 -c:a aac -b:a 64k -aac_pns 0 -f adts '" + mono_path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<uint8_t> mono = refdec::read_file(mono_path);
  const std::vector<frame_span> fm = spans(mono);
  ASSERT_GT(fm.size(), 10u);
  const std::vector<uint8_t> &clean = example();
  const std::vector<frame_span> f = spans(clean);
  auto adif = [&](size_t swap_at) {
    header_writer w;
    adif_fields a;
    a.pce.front = {{1, 0}};  // one channel pair, tag 0
    write_adif_header(w, a);
    for (size_t k = 0; k < f.size(); ++k) {
      const frame_span &b = k == swap_at ? fm[5] : f[k];
      const std::vector<uint8_t> &from = k == swap_at ? mono : clean;
      w.put_bytes(std::vector<uint8_t>(from.begin() + static_cast<long>(b.offset + 7),
                                       from.begin() + static_cast<long>(b.offset + b.length)));
    }
    return w.bytes;
  };
  const decoded ref = decode(adif(f.size()));
  ASSERT_EQ(ref.frames.size(), f.size());
  const decoded d = decode(adif(30));
  ASSERT_EQ(d.frames.size(), f.size());
  EXPECT_EQ(d.frames[30].status, AACDEC_STREAM_ERR_LAYOUT);
  EXPECT_TRUE(d.frames[30].pcm == std::vector<int16_t>(2 * 1024, 0));
  for (size_t k = 0; k < 30; ++k) EXPECT_TRUE(d.frames[k].pcm == ref.frames[k].pcm) << "frame " << k;
  EXPECT_TRUE(d.of(AACDEC_STREAM_EVENT_CHANNELS).empty());
  ASSERT_EQ(d.of(AACDEC_STREAM_EVENT_FRAME_FAILED).size(), 1u);
}
