// Finding the fragment of a sample in fragmented MP4 files made by ffmpeg:
// through the mfra's index, a sidx for the whole file, or a walk over the
// moofs, the same fragment for every sample; the index reads few moofs; a
// broken index falls back to the walk; a broken moof is an error that says
// where.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mp4/mp4_demux.h"
#include "mp4/mp4_fragments.h"
#include "support/reference_decoders.h"

namespace {

using namespace aacdec_host;

std::string work_dir() {
  std::string d = std::string(AACDEC_BINARY_DIR) + "/mp4_fragments_test";
  std::string cmd = "mkdir -p '" + d + "'";
  return std::system(cmd.c_str()) == 0 ? d : ".";
}

// 12 s of mono tone in fragments of 0.1 s (about 120).
std::string make(const std::string &name, const std::string &movflags) {
  const std::string out = work_dir() + "/" + name;
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=500:d=12:r=44100 -c:a aac -b:a 48k "
                          "-frag_duration 100000 -movflags " + movflags + " '" + out + "'";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

uint32_t be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
void put32(std::vector<uint8_t> *v, uint32_t x) {
  for (int i = 3; i >= 0; i--) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

struct top_box {
  std::string type;
  size_t offset, size;
};
std::vector<top_box> top_level(const std::vector<uint8_t> &d) {
  std::vector<top_box> out;
  for (size_t off = 0; off + 8 <= d.size();) {
    const size_t size = be32(&d[off]);
    if (size < 8 || size > d.size() - off) break;
    out.push_back({std::string(reinterpret_cast<const char *>(&d[off + 4]), 4), off, size});
    off += size;
  }
  return out;
}

// A DASH file (fragments placed from their own moof, a sidx before each)
// with its sidx boxes replaced by one for the whole file after the moov.
std::vector<uint8_t> with_global_sidx(const std::vector<uint8_t> &dash) {
  std::vector<uint8_t> head, body, sidx;
  std::vector<uint32_t> sizes, durations;
  const std::vector<top_box> boxes = top_level(dash);
  for (size_t i = 0; i < boxes.size(); i++) {
    const top_box &b = boxes[i];
    const uint8_t *p = &dash[b.offset];
    if (b.type == "sidx") {
      // The subsegment's duration from its own sidx (version 1: 64-bit times).
      durations.push_back(be32(p + 8 + 36));
      continue;
    }
    if (b.type == "moof") sizes.push_back(0);
    if (b.type == "moof" || b.type == "mdat") {
      sizes.back() += static_cast<uint32_t>(b.size);
      body.insert(body.end(), p, p + b.size);
    } else {
      head.insert(head.end(), p, p + b.size);
    }
  }
  durations.resize(sizes.size(), 0);
  put32(&sidx, static_cast<uint32_t>(32 + 12 * sizes.size()));
  for (char c : std::string("sidx")) sidx.push_back(static_cast<uint8_t>(c));
  put32(&sidx, 0);      // version 0
  put32(&sidx, 1);      // reference ID
  put32(&sidx, 44100);  // timescale
  put32(&sidx, 0);      // earliest presentation time
  put32(&sidx, 0);      // first offset
  put32(&sidx, static_cast<uint32_t>(sizes.size()));  // reserved, reference count
  for (size_t i = 0; i < sizes.size(); i++) {
    put32(&sidx, sizes[i]);
    put32(&sidx, durations[i]);
    put32(&sidx, 0x90000000u);
  }
  head.insert(head.end(), sidx.begin(), sidx.end());
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

struct opened {
  std::vector<uint8_t> bytes;
  mp4_fragment_track track;
  bool ok = false;
};

// The moov read by the MP4 reader, for what the search needs of the track.
opened open_track(const std::vector<uint8_t> &bytes) {
  opened o;
  o.bytes = bytes;
  mp4_demux d;
  d.set_file_size(bytes.size());
  d.feed(bytes.data(), bytes.size());
  d.end_of_input();
  mp4_sample s{};
  if (d.next(&s) != mp4_demux::result::track) return o;
  o.track = d.fragment_track();
  o.ok = true;
  return o;
}

bool read_bytes(void *user, uint64_t offset, uint8_t *dst, size_t n) {
  const std::vector<uint8_t> &b = *static_cast<const std::vector<uint8_t> *>(user);
  if (offset > b.size() || n > b.size() - offset) return false;
  std::memcpy(dst, b.data() + offset, n);
  return true;
}

struct found {
  int r = -1;
  mp4_fragment_at at;
  uint64_t total = 0, moofs = 0;
  bool used_index = false;
  std::string err;
};

found find(const opened &o, uint64_t index) {
  found f;
  mp4_fragment_search s;
  s.read = read_bytes;
  s.user = const_cast<std::vector<uint8_t> *>(&o.bytes);
  s.file_size = o.bytes.size();
  f.r = mp4_find_fragment(o.track, &s, index, &f.at, &f.total, &f.err);
  f.moofs = s.moofs_read;
  f.used_index = s.used_index;
  return f;
}

TEST(Mp4Fragments, EveryWayToTheFragmentAgrees) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string walk_path = make("walk.mp4", "+empty_moov+skip_trailer");
  const std::string tfra_path = make("tfra.mp4", "+empty_moov");
  const std::string dash_path = make("dash.mp4", "+empty_moov+dash+skip_trailer");
  ASSERT_FALSE(walk_path.empty());
  ASSERT_FALSE(tfra_path.empty());
  ASSERT_FALSE(dash_path.empty());
  const opened walk = open_track(refdec::read_file(walk_path));
  ASSERT_TRUE(walk.ok);
  // The walk's answers are the reference: it counts every moof's samples.
  const found end = find(walk, ~0ull >> 1);
  ASSERT_EQ(end.r, 0) << end.err;
  const uint64_t total = end.total;
  ASSERT_GT(total, 500u);  // 12 s at 1024 samples a frame
  EXPECT_LE(total, 12 * 44100 / 1024 + 2);
  std::vector<mp4_fragment_at> truth(total);
  uint64_t fragments = 0;
  for (uint64_t i = 0; i < total; i++) {
    const found f = find(walk, i);
    ASSERT_EQ(f.r, 1) << f.err;
    ASSERT_LE(f.at.first_sample, i);
    ASSERT_LT(i, f.at.first_sample + f.at.samples);
    if (f.at.first_sample == i) fragments++;
    truth[i] = f.at;
  }
  ASSERT_GT(fragments, 50u);

  struct index_case {
    const char *name;
    opened file;
  } cases[] = {{"mfra", open_track(refdec::read_file(tfra_path))},
               {"sidx", open_track(with_global_sidx(refdec::read_file(dash_path)))}};
  for (const index_case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.file.ok);
    const found past = find(c.file, total);
    EXPECT_EQ(past.r, 0);
    EXPECT_EQ(past.total, total);
    // The same fragment as the walk's (at another offset: the files' boxes
    // differ), in a few moofs read rather than all.
    for (uint64_t i = 0; i < total; i += 7) {
      const found f = find(c.file, i);
      ASSERT_EQ(f.r, 1) << f.err;
      EXPECT_EQ(f.at.first_sample, truth[i].first_sample) << "sample " << i;
      EXPECT_EQ(f.at.samples, truth[i].samples) << "sample " << i;
      ASSERT_LT(f.at.moof_offset + 8, c.file.bytes.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(&c.file.bytes[f.at.moof_offset + 4]), 4), "moof");
      EXPECT_LE(f.moofs, 12u) << "sample " << i;
      if (truth[i].first_sample > truth[0].samples) EXPECT_TRUE(f.used_index) << "sample " << i;
    }
  }
}

TEST(Mp4Fragments, BrokenIndexesAndMoofs) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string tfra_path = make("tfra.mp4", "+empty_moov");
  ASSERT_FALSE(tfra_path.empty());
  const opened good = open_track(refdec::read_file(tfra_path));
  ASSERT_TRUE(good.ok);
  const uint64_t probe = 400;
  const found want = find(good, probe);
  ASSERT_EQ(want.r, 1);
  const std::vector<top_box> boxes = top_level(good.bytes);
  ASSERT_GE(boxes.size(), 4u);
  ASSERT_EQ(boxes.back().type, "mfra");
  // The tfra's first entry's moof offset (version 1: after its 64-bit time).
  const size_t tfra = boxes.back().offset + 8;
  ASSERT_EQ(std::string(reinterpret_cast<const char *>(&good.bytes[tfra + 4]), 4), "tfra");
  const bool v1 = good.bytes[tfra + 8] == 1;
  const uint32_t lens = be32(&good.bytes[tfra + 16]);
  const size_t per = (v1 ? 16 : 8) + ((lens >> 4) & 3) + ((lens >> 2) & 3) + (lens & 3) + 3;
  const size_t entry0 = tfra + 24 + (v1 ? 8 : 4);
  {
    // Every index entry moved 8 bytes into its moof, where no moof starts:
    // the search walks the moofs instead and still finds the fragment.
    opened o = good;
    const uint32_t n = be32(&o.bytes[tfra + 20]);
    ASSERT_GT(n, 10u);
    ASSERT_LE(entry0 + n * per, o.bytes.size());
    for (uint32_t i = 0; i < n; i++) {
      uint8_t *off = &o.bytes[entry0 + i * per];
      const int n_bytes = v1 ? 8 : 4;
      uint64_t v = 0;
      for (int k = 0; k < n_bytes; k++) v = (v << 8) | off[k];
      v += 8;
      for (int k = n_bytes - 1; k >= 0; k--, v >>= 8) off[k] = static_cast<uint8_t>(v);
    }
    const found f = find(o, probe);
    ASSERT_EQ(f.r, 1) << f.err;
    EXPECT_EQ(f.at.first_sample, want.at.first_sample);
    EXPECT_EQ(f.at.moof_offset, want.at.moof_offset);
    EXPECT_FALSE(f.used_index);
  }
  {
    // A moof on the way whose trun claims more samples than it has room
    // for: an error naming its offset.
    opened o = good;
    size_t moof = 0;
    for (const top_box &b : boxes)
      if (b.type == "moof" && b.offset < want.at.moof_offset) moof = b.offset;
    ASSERT_GT(moof, 0u);
    const std::string body(reinterpret_cast<const char *>(&o.bytes[moof]), 400);
    const size_t trun = body.find("trun");
    ASSERT_NE(trun, std::string::npos);
    o.bytes[moof + trun + 8] = 0x7f;  // the sample count's top byte
    // No index: the walk has to read that moof.
    o.bytes.resize(boxes.back().offset);
    const found f = find(o, probe);
    EXPECT_EQ(f.r, -1);
    EXPECT_NE(f.err.find("trun at offset " + std::to_string(moof + trun - 4)), std::string::npos) << f.err;
  }
}

}  // namespace
