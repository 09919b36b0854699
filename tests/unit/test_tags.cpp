// Metadata tags around ADTS frames: an ID3v2 tag at the start or before an
// appended stream, APE and ID3v1 tags at the end are passed over as tags
// (reported, counted apart), never as damage, and the frames decode as
// without them; bytes that only look like a tag are still damage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "support/reference_decoders.h"
#include "tags.h"

namespace {

using bytes = std::vector<uint8_t>;
using aacdec_host::tag_kind;

// The static is read once, on the first call, so the returned reference stays valid for the whole
// run and each test measures tag lengths against the same bytes.
const bytes &example() {
  static const bytes s = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  return s;
}

// The size is written as four 7-bit groups, highest first, and counts neither header nor footer: a
// body of 300 gives 0, 0, 2, 44 (2 * 128 + 44) and 310 bytes in all. Flag 0x10 appends a 10-byte
// footer, so a body of 40 makes 60.
bytes id3v2(size_t body, uint8_t version = 4, uint8_t flags = 0) {
  bytes t{'I', 'D', '3', version, 0, flags, static_cast<uint8_t>((body >> 21) & 0x7F),
          static_cast<uint8_t>((body >> 14) & 0x7F), static_cast<uint8_t>((body >> 7) & 0x7F),
          static_cast<uint8_t>(body & 0x7F)};
  // The first 0xFF comes at i = 73 (511 mod 256) and 0x06 follows it, so a body needs at least 74
  // bytes to hold one.
  for (size_t i = 0; i < body; ++i) t.push_back(static_cast<uint8_t>(i * 7));  // frames of any bytes, 0xFF too
  // The braces copy t[6] to t[9] into a list before insert can reallocate t.
  if (flags & 0x10) t.insert(t.end(), {'3', 'D', 'I', version, 0, flags, t[6], t[7], t[8], t[9]});
  return t;
}

bytes id3v1() {
  bytes t{'T', 'A', 'G'};
  t.resize(128, 0x20);
  return t;
}

void le32(bytes &b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// An APEv2 tag with one item, with or without its header.
bytes ape(bool header) {
  // One item is value length, flags, key, a zero ending the key, then the value: 4 + 4 + 5 + 1 + 5
  // = 19 bytes.
  bytes items;
  le32(items, 5);
  le32(items, 0);
  for (char c : std::string("Title")) items.push_back(static_cast<uint8_t>(c));
  items.push_back(0);
  for (char c : std::string("hello")) items.push_back(static_cast<uint8_t>(c));
  // The size field covers the items and the footer but not the header: 19 + 32 = 51, while the tag
  // with its header is 83 bytes long.
  const uint32_t size = static_cast<uint32_t>(items.size() + 32);
  auto block = [&](bool is_header) {
    bytes b{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    le32(b, 2000);
    le32(b, size);
    le32(b, 1);
    // Bit 31 says that the tag has a header and is set in both blocks; bit 29 is set only in the
    // header block itself.
    le32(b, (header ? 1u << 31 : 0u) | (is_header ? 1u << 29 : 0u));
    b.resize(32, 0);
    return b;
  };
  bytes t;
  if (header) t = block(true);
  t.insert(t.end(), items.begin(), items.end());
  const bytes footer = block(false);
  t.insert(t.end(), footer.begin(), footer.end());
  return t;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes r;
  for (const bytes &p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

TEST(Tags, RecognisedByTheirHeadersOrTheEnd) {
  struct row {
    const char *name;
    bytes data;
    // True if the data runs to the end of the stream. It changes the verdict on the same bytes: a
    // lone ID3v1 tag gives 1 with it and -1 without.
    bool end;
    // 1 for a tag, 0 for no tag, -1 when more bytes are needed to tell.
    int result;
    tag_kind kind;
    uint64_t length;
  };
  bytes bad_size = id3v2(20);
  bad_size[8] = 0x80;  // not a 7-bit size byte
  bytes bad_version = id3v2(20, 9);
  const row rows[] = {
      {"ID3v2.4", id3v2(300), false, 1, tag_kind::id3v2, 310},
      {"ID3v2.3 with a footer flag", id3v2(40, 3, 0x10), false, 1, tag_kind::id3v2, 60},
      {"ID3v2 header cut short", bytes{'I', 'D', '3', 4}, false, -1, tag_kind::none, 0},
      {"ID3v2 header cut by the end", bytes{'I', 'D', '3', 4}, true, 0, tag_kind::none, 0},
      {"ID3 with an 8-bit size byte", bad_size, false, 0, tag_kind::none, 0},
      {"ID3 with version 9", bad_version, false, 0, tag_kind::none, 0},
      {"APE with a header", cat({ape(true), example()}), false, 1, tag_kind::ape, ape(true).size()},
      {"APE footer only, at the end", ape(false), true, 1, tag_kind::ape, ape(false).size()},
      {"APE footer only, then ID3v1", cat({ape(false), id3v1()}), true, 1, tag_kind::ape, ape(false).size()},
      {"ID3v1 at the end", id3v1(), true, 1, tag_kind::id3v1, 128},
      {"ID3v1, the end not seen yet", id3v1(), false, -1, tag_kind::none, 0},
      {"ID3v1 not at the end", cat({id3v1(), bytes(10, 0)}), true, 0, tag_kind::none, 0},
      {"a frame header", example(), false, 0, tag_kind::none, 0},
      {"garbage far from the end", bytes(9000, 0x11), false, 0, tag_kind::none, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    aacdec_host::tag_span t;
    EXPECT_EQ(aacdec_host::tag_at(r.data.data(), r.data.size(), r.end, &t), r.result);
    EXPECT_EQ(t.kind, r.kind);
    EXPECT_EQ(t.length, r.length);
  }
}

struct result {
  std::vector<int16_t> pcm;
  aacdec_stream_stats st{};
  int tag_events = 0;
};

// Pushes the input in pieces of at most `piece` bytes and signals the end once all are taken. The
// final read code is not kept, so callers judge by the PCM, the statistics and the event count.
result decode(const bytes &in, size_t piece) {
  result r;
  aacdec_stream *s = aacdec_stream_open(nullptr);
  size_t pos = 0;
  aacdec_stream_frame f;
  for (;;) {
    const int rc = aacdec_stream_read(s, &f);
    // Events are drained after every read, before its code is acted on, so those raised by the
    // last read count too.
    aacdec_stream_event e;
    while (aacdec_stream_poll_event(s, &e)) r.tag_events += e.kind == AACDEC_STREAM_EVENT_TAG;
    if (rc == AACDEC_STREAM_FRAME) {
      r.pcm.insert(r.pcm.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
    } else if (rc == AACDEC_STREAM_NEED_INPUT) {
      // The position moves by what the feed accepted, so bytes it did not take are offered again.
      if (pos < in.size()) pos += aacdec_stream_feed(s, in.data() + pos, std::min(piece, in.size() - pos));
      else aacdec_stream_end(s);
    } else {
      break;
    }
  }
  // The statistics belong to the stream and must be fetched before it is closed.
  aacdec_stream_get_stats(s, &r.st);
  aacdec_stream_close(s);
  return r;
}

TEST(Tags, PassedOverAsTagsNotDamage) {
  const result plain = decode(example(), 4096);
  ASSERT_FALSE(plain.pcm.empty());
  const bytes &e = example();
  struct row {
    const char *name;
    bytes stream;
    int copies;  // of the example
    int tags;
    // Bit mask of the kinds seen: 1 ID3v2, 2 ID3v1, 4 APE. Repeats do not add up, so four tags of
    // two kinds give 3.
    uint32_t kinds;
  };
  const row rows[] = {
      {"ID3v2 at the start", cat({id3v2(1000), e}), 1, 1, 1},
      {"a large ID3v2 (a picture)", cat({id3v2(200000), e}), 1, 1, 1},
      {"ID3v1 at the end", cat({e, id3v1()}), 1, 1, 2},
      {"APE and ID3v1 at the end", cat({e, ape(true), id3v1()}), 1, 2, 6},
      {"APE without a header at the end", cat({e, ape(false)}), 1, 1, 4},
      {"an appended stream with its own tags", cat({id3v2(64), e, id3v1(), id3v2(64), e, id3v1()}), 2, 4, 3},
      {"ID3v1 between two streams", cat({e, id3v1(), e}), 2, 1, 2},
  };
  for (const row &r : rows) {
    // Single bytes split every header across feeds; even 65536 is less than the large ID3v2 tag,
    // which then spans several.
    for (size_t piece : {size_t{1}, size_t{65536}}) {
      SCOPED_TRACE(std::string(r.name) + ", pieces of " + std::to_string(piece));
      const result d = decode(r.stream, piece);
      EXPECT_EQ(d.st.bytes_skipped, 0u);
      EXPECT_EQ(d.st.frames_failed, 0u);
      EXPECT_EQ(d.tag_events, r.tags);
      EXPECT_EQ(d.st.tags, r.kinds);
      EXPECT_EQ(d.st.tag_bytes, r.stream.size() - static_cast<size_t>(r.copies) * e.size());
      std::vector<int16_t> want;
      // Each copy must equal a decode from a fresh start, so anything carried over from the stream
      // before it would show.
      for (int k = 0; k < r.copies; ++k) want.insert(want.end(), plain.pcm.begin(), plain.pcm.end());
      EXPECT_EQ(d.pcm, want);
    }
  }
  // Bytes that only look like a tag are damage: "TAG" that is not 128 bytes
  // before the end or an appended stream, "ID3" with an invalid size.
  bytes fake = id3v2(30);
  // Byte 7 is a size byte and its top bit must be clear; the version is still valid, so the size
  // alone disqualifies the tag.
  fake[7] = 0xC0;
  bytes short_tag = id3v1();
  // The next stream now starts 90 bytes after "TAG"; in the second case below, five zeros move it
  // to 133.
  short_tag.resize(90);
  for (const bytes &b : {cat({e, short_tag, e}), cat({e, id3v1(), bytes(5, 0), e}), cat({fake, e})}) {
    const result d = decode(b, 4096);
    EXPECT_GT(d.st.bytes_skipped, 0u);
    EXPECT_EQ(d.st.tag_bytes, 0u);
  }
}

// ffmpeg's own tagged ADTS file: the command-line decoder exits 0 on it and
// --info lists the tag.
TEST(Tags, FfmpegTaggedFileDecodesCleanly) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/tags_test";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string tagged = dir + "/tagged.aac";
  // The frames are copied, not encoded again, so the tag is what the decoder has to cope with.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" AACDEC_SOURCE_DIR
                         "/examples/example.aac' -c copy -f adts -write_id3v2 1 -metadata title=x '" + tagged + "'")
                            .c_str()),
            0);
  const std::string cli = std::string(AACDEC_BINARY_DIR) + "/tools/aacdec/aacdec";
  EXPECT_EQ(std::system((AACDEC_EMULATOR " '" + cli + "' -q '" + tagged + "' -o '" + dir + "/tagged.wav' 2>/dev/null").c_str()), 0);
  // A pipeline's status is that of its last command, so this checks that grep found the line, not
  // how the decoder exited.
  EXPECT_EQ(std::system((AACDEC_EMULATOR " '" + cli + "' --info '" + tagged + "' | grep -q '^tags: ID3v2 '").c_str()), 0);
}

}  // namespace
