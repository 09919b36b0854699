// The streaming decoder's MP4 path on its own: the samples of a track in
// order with their offsets and the core's padding, whatever the pieces the
// input comes in; damaged table entries placed (or passed over before a
// layout is known); the track's figures; and where a seek lands in the
// sample tables and in the fragments, and that the reader resumes there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mp4_path.h"
#include "support/mp4_writer.h"

namespace {

using aacdec_host::mp4_path;
using mp4w::bytes;
using step = mp4_path::step;

constexpr size_t kPad = 64;

// Distinct frames: frame i is 10 + i bytes of the value i.
std::vector<bytes> frames(size_t n) {
  std::vector<bytes> f;
  for (size_t i = 0; i < n; i++) f.emplace_back(10 + i, static_cast<uint8_t>(i));
  return f;
}

struct seen {
  bool track = false;
  std::vector<bytes> samples;
  std::vector<uint64_t> offsets, indices;
  std::vector<uint64_t> damaged, passed_over;  // offsets
  step last = step::need_input;
  std::string error;
};

// Drives the path as the decoder does: pieces of `chunk` bytes when it asks,
// the end of the input after the last, its seeks honoured.
seen run(mp4_path &p, const bytes &file, size_t chunk, size_t pos, bool layout_known = true) {
  seen r;
  bool eof = pos >= file.size();
  for (int guard = 0; guard < 100000; guard++) {
    mp4_path::unit u;
    const step s = p.next(eof, pos, layout_known, kPad, &u);
    switch (s) {
      case step::track:
        r.track = true;
        continue;
      case step::sample:
        r.samples.emplace_back(u.data, u.data + u.size);
        for (size_t i = 0; i < kPad; i++) EXPECT_EQ(u.data[u.size + i], 0) << "padding of sample " << u.index;
        r.offsets.push_back(u.offset);
        r.indices.push_back(u.index);
        continue;
      case step::damaged:
        r.damaged.push_back(u.offset);
        r.indices.push_back(u.index);
        continue;
      case step::passed_over:
        r.passed_over.push_back(u.offset);
        continue;
      case step::need_input: {
        const size_t n = std::min(chunk, file.size() - pos);
        const size_t took = p.feed(file.data() + pos, n);
        EXPECT_LE(took, mp4_path::kPiece);
        EXPECT_EQ(p.feed(file.data() + pos + took, n - took), 0u) << "a second piece before the reader asked";
        pos += took;
        if (pos >= file.size()) eof = true;
        continue;
      }
      case step::seek:
        pos = static_cast<size_t>(p.seek_offset());
        eof = pos >= file.size();
        p.seeked();
        continue;
      case step::end:
      case step::error:
        r.last = s;
        r.error = p.error();
        return r;
    }
  }
  ADD_FAILURE() << "the path did not finish";
  return r;
}

void open_at_start(mp4_path &p, const bytes &file, size_t first, const std::string &name = {}) {
  first = std::min(first, file.size());
  p.open(name, !name.empty(), file.size(), file.data(), first, first >= file.size());
}

std::string write_temp(const bytes &file, const char *name) {
  const std::string path = std::string(AACDEC_BINARY_DIR) + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
  }
  return path;
}

size_t find_box(const bytes &b, const char *type) {
  for (size_t i = 4; i + 4 <= b.size(); i++)
    if (memcmp(&b[i], type, 4) == 0) return i - 4;
  return 0;
}

TEST(Mp4Path, SamplesInOrderWhateverThePieces) {
  const std::vector<bytes> f = frames(23);
  mp4w::m4a_recipe r;
  r.frames = f;
  r.frames_per_chunk = 5;
  for (const bool moov_first : {true, false}) {
    r.moov_first = moov_first;
    const bytes file = mp4w::make_m4a(r);
    for (const size_t chunk : {size_t{1}, size_t{97}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(moov_first ? "moov first" : "moov last") + ", pieces of " + std::to_string(chunk));
      mp4_path p;
      open_at_start(p, file, 16);
      const seen s = run(p, file, chunk, 16);
      ASSERT_EQ(s.last, step::end) << s.error;
      EXPECT_TRUE(s.track);
      ASSERT_EQ(s.samples, f);
      EXPECT_EQ(p.samples_seen(), f.size());
      for (size_t i = 0; i < f.size(); i++) {
        EXPECT_EQ(s.indices[i], i);
        // Each sample's offset is where its bytes are in the file.
        ASSERT_LE(s.offsets[i] + f[i].size(), file.size());
        EXPECT_EQ(0, memcmp(&file[s.offsets[i]], f[i].data(), f[i].size())) << "sample " << i;
      }
    }
  }
}

TEST(Mp4Path, DamagedEntriesKeepTheirPlaceOnceALayoutIsKnown) {
  const std::vector<bytes> f = frames(12);
  mp4w::m4a_recipe r;
  r.frames = f;
  bytes file = mp4w::make_m4a(r);
  const size_t stco = find_box(file, "stco");
  ASSERT_NE(stco, 0u);
  // Chunk 1 (samples 4 to 7) lies outside the file.
  const uint8_t far[4] = {0x7F, 0xFF, 0xFF, 0x00};
  memcpy(&file[stco + 16 + 4], far, 4);
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "layout known" : "no layout yet");
    mp4_path p;
    open_at_start(p, file, file.size());
    const seen s = run(p, file, 4096, file.size(), known);
    ASSERT_EQ(s.last, step::end) << s.error;

    EXPECT_EQ(s.samples.size(), f.size() - 4);
    ASSERT_EQ(known ? s.damaged.size() : s.passed_over.size(), 4u);
    EXPECT_TRUE(known ? s.passed_over.empty() : s.damaged.empty());
    if (known) {
      // In their places, and placed no further than the bytes read.
      EXPECT_EQ(s.indices, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
      for (const uint64_t at : s.damaged) EXPECT_EQ(at, file.size());
    } else {
      EXPECT_EQ(s.passed_over.front(), 0x7FFFFF00u) << "the offset the table states";
    }
  }
}

TEST(Mp4Path, ReaderErrorsAreTold) {
  const std::vector<bytes> f = frames(20);
  mp4w::m4a_recipe r;
  r.frames = f;
  const bytes file = mp4w::make_m4a(r);
  // Cut inside the media data: the samples before the cut, then an error
  // that says so.
  const bytes cut(file.begin(), file.end() - 30);
  mp4_path p;
  open_at_start(p, cut, 16);
  const seen s = run(p, cut, 500, 16);
  ASSERT_EQ(s.last, step::error);
  EXPECT_FALSE(s.error.empty());
  EXPECT_LT(s.samples.size(), f.size());
  EXPECT_EQ(s.samples, std::vector<bytes>(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(s.samples.size())));
}

TEST(Mp4Path, TrackFiguresWithAndWithoutGapless) {
  mp4w::m4a_recipe r;
  r.frames = frames(60);
  r.itunsmpb = " 00000000 00000840 00000148 000000000000E678";  // priming 2112, padding 328, 59000 valid
  const bytes file = mp4w::make_m4a(r);
  mp4_path p;
  open_at_start(p, file, file.size());
  ASSERT_EQ(run(p, file, 4096, file.size()).last, step::end);
  ASSERT_EQ(p.track().priming, 2112u);
  ASSERT_EQ(p.track().valid_samples, 59000);
  struct row {
    bool sbr, gapless;
    uint64_t priming, padding;
    double duration;
    int object_type;
  } rows[] = {
      {false, true, 2112, 328, 59000 / 44100.0, 2},
      {false, false, 2112, 328, 60 * 1024 / 44100.0, 2},
      // SBR found in the first frame: counts at twice the rate, HE-AAC.
      {true, true, 4224, 656, 59000 / 44100.0, 5},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(std::string(w.sbr ? "sbr" : "lc") + (w.gapless ? ", gapless" : ", untrimmed"));
    aacdec_stream_info info{};
    info.file_bytes = file.size();
    p.describe(&info, w.sbr, 2, w.sbr ? 88200 : 44100, w.gapless);
    EXPECT_EQ(info.frames, 60u);
    EXPECT_EQ(info.object_type, w.object_type);
    EXPECT_EQ(info.priming, w.priming);
    EXPECT_EQ(info.padding, w.padding);
    EXPECT_NEAR(info.duration, w.duration, 1e-9);
    EXPECT_GT(info.bitrate, 0u);
  }
}

// Seeks on a plain track and a fragmented one: the placement, then the
// reader resumes with sample `start`.
TEST(Mp4Path, SeekPlacementInTablesAndFragments) {
  const std::vector<bytes> f = frames(30);
  mp4w::m4a_recipe plain;
  plain.frames = f;
  mp4w::frag_recipe frag;
  frag.frames = f;
  frag.frames_per_fragment = 7;
  const struct {
    const char *name;
    bytes file;
  } files[] = {{"plain", mp4w::make_m4a(plain)}, {"fragmented", mp4w::make_fragmented(frag)}};
  struct row {
    uint64_t sample, priming;
    int64_t valid;
    uint64_t want_sample, want_start;
    bool at_end;
  } rows[] = {
      {0, 0, -1, 0, 0, false},
      {1023, 0, -1, 1023, 0, false},
      {10 * 1024 + 5, 0, -1, 10 * 1024 + 5, 8, false},
      {10 * 1024, 1024, -1, 10 * 1024, 9, false},   // priming moves the target a frame on
      {29 * 1024 + 1, 0, -1, 29 * 1024 + 1, 27, false},
      {30 * 1024, 0, -1, 30 * 1024, 28, true},      // the end
      {1u << 30, 0, -1, 30 * 1024, 28, true},       // past it: clamped
      {1u << 30, 0, 5000, 5000, 2, true},           // the valid length clamps
  };
  for (const auto &fl : files) {
    const std::string path = write_temp(fl.file, (std::string("mp4_path_") + fl.name + ".m4a").c_str());
    for (const row &w : rows) {
      SCOPED_TRACE(std::string(fl.name) + ", sample " + std::to_string(w.sample));
      mp4_path p;
      open_at_start(p, fl.file, 16, path);
      // Read the first samples, as a decoder does before it seeks.
      size_t pos = 16;
      bool got = false;
      for (int i = 0; i < 100000 && !got; i++) {
        mp4_path::unit u;
        const step s = p.next(false, pos, true, kPad, &u);
        if (s == step::sample) got = true;
        else if (s == step::need_input) pos += p.feed(fl.file.data() + pos, std::min<size_t>(4096, fl.file.size() - pos));
        else if (s == step::seek) {
          pos = static_cast<size_t>(p.seek_offset());
          p.seeked();
        } else
          ASSERT_EQ(s, step::track) << p.error();
      }
      ASSERT_TRUE(got);
      mp4_path::placement at;
      ASSERT_TRUE(p.place(w.sample, 1024, w.priming, w.valid, &at)) << p.error();
      EXPECT_EQ(at.sample, w.want_sample);
      EXPECT_EQ(at.target, w.priming + w.want_sample);
      EXPECT_EQ(at.start, w.want_start);
      ASSERT_TRUE(p.locate_start(&at)) << p.error();
      EXPECT_EQ(at.at_end, w.at_end);
      if (at.at_end) continue;
      ASSERT_GT(at.count, at.start);
      ASSERT_TRUE(p.move_to(at));
      const seen s = run(p, fl.file, 4096, pos);
      ASSERT_EQ(s.last, step::end) << s.error;
      ASSERT_FALSE(s.samples.empty());
      EXPECT_EQ(s.indices.front(), w.want_start);
      EXPECT_EQ(s.samples, std::vector<bytes>(f.begin() + static_cast<std::ptrdiff_t>(w.want_start), f.end()));
    }
  }
}

TEST(Mp4Path, FragmentSearchFailsClearlyWithoutTheFile) {
  mp4w::frag_recipe frag;
  frag.frames = frames(30);
  const bytes file = mp4w::make_fragmented(frag);
  const std::string path = write_temp(file, "mp4_path_gone.m4a");
  mp4_path p;
  open_at_start(p, file, file.size(), path);
  mp4_path::unit u;
  while (p.next(true, file.size(), true, kPad, &u) != step::sample) {
  }
  ASSERT_EQ(remove(path.c_str()), 0);
  mp4_path::placement at;
  EXPECT_FALSE(p.place(20 * 1024, 1024, 0, -1, &at));
  EXPECT_NE(p.error().find("cannot find the fragment of sample 20"), std::string::npos) << p.error();
}

}  // namespace
