// MPEG-TS and Matroska input: the offsets the library reports (each frame's
// byte_offset, damage events and their texts) are offsets in the file, not
// in the AAC stream taken out of the container.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "support/reference_decoders.h"

namespace {

using refdec::read_file;

std::string work_dir() {
  std::string d = std::string(AACDEC_BINARY_DIR) + "/container_offsets_test";
  std::string cmd = "mkdir -p '" + d + "'";
  return std::system(cmd.c_str()) == 0 ? d : ".";
}

bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

std::string make(const std::string &name, const std::string &args) {
  const std::string out = work_dir() + "/" + name;
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=f=700:d=6:r=44100\" -c:a aac -b:a 96k " + args + " '" +
      out + "'";
  return run(cmd) ? out : std::string();
}

struct decoded {
  std::vector<uint64_t> frame_offsets;
  std::vector<aacdec_stream_event> events;
  int last = 0;
  int64_t last_skip = -1;  // the statistics' last run passed over
};

void keep_event(void *user, const aacdec_stream_event *e) { static_cast<decoded *>(user)->events.push_back(*e); }

decoded decode(const std::string &path) {
  decoded d;
  aacdec_stream_config cfg{};
  cfg.on_event = keep_event;
  cfg.user = &d;
  aacdec_stream *s = aacdec_stream_open_file(path.c_str(), &cfg, nullptr);
  if (!s) return d;
  aacdec_stream_frame f;
  while ((d.last = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) d.frame_offsets.push_back(f.byte_offset);
  aacdec_stream_stats st;
  aacdec_stream_get_stats(s, &st);
  d.last_skip = st.skip_runs ? static_cast<int64_t>(st.last_skip_offset) : -1;
  aacdec_stream_close(s);
  return d;
}

// The access units of an ADTS file (header without CRC, as ffmpeg writes).
std::vector<std::vector<uint8_t>> adts_payloads(const std::vector<uint8_t> &b) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 7 <= b.size();) {
    const size_t len = (size_t(b[at + 3] & 3) << 11) | (size_t(b[at + 4]) << 3) | (b[at + 5] >> 5);
    if (b[at] != 0xFF || len < 7 || at + len > b.size()) break;
    out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at + 7), b.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  return out;
}

TEST(ContainerOffsets, FramesPointAtTheirBytesInTheFile) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  // MPEG-TS: each frame's ADTS header starts in a packet's payload, so the
  // file holds its sync byte at the frame's offset. Matroska: the frame's
  // access unit is in the file at its offset (the ADTS header in front of it
  // is the reader's own).
  const std::string ts = make("tone.ts", "-f mpegts");
  const std::string mkv = make("tone.mkv", "-f matroska");
  ASSERT_FALSE(ts.empty());
  ASSERT_FALSE(mkv.empty());
  {
    const std::vector<uint8_t> file = read_file(ts);
    const decoded d = decode(ts);
    ASSERT_EQ(d.last, AACDEC_STREAM_END);
    ASSERT_GT(d.frame_offsets.size(), 200u);
    uint64_t prev = 0;
    size_t whole_headers = 0;
    for (size_t i = 0; i < d.frame_offsets.size(); i++) {
      const uint64_t at = d.frame_offsets[i];
      ASSERT_LT(at + 1, file.size());
      EXPECT_EQ(file[at], 0xFF) << "frame " << i << " at " << at;
      if (i) EXPECT_GT(at, prev);
      prev = at;
      if (at % 188 + 7 <= 188 && (file[at + 1] & 0xF6) == 0xF0) whole_headers++;
    }
    // Most headers lie inside one packet, whole.
    EXPECT_GT(whole_headers, d.frame_offsets.size() * 3 / 4);
    // Past the last byte of the extracted stream: the file offsets run ahead
    // of it by the packet and PES headers.
    EXPECT_GT(d.frame_offsets.back(), file.size() * 9 / 10);
  }
  {
    const std::vector<uint8_t> file = read_file(mkv);
    const std::string adts = work_dir() + "/tone-from-mkv.aac";
    ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -i '" + mkv + "' -c:a copy -f adts '" + adts + "'"));
    const std::vector<std::vector<uint8_t>> units = adts_payloads(read_file(adts));
    const decoded d = decode(mkv);
    ASSERT_EQ(d.last, AACDEC_STREAM_END);
    ASSERT_EQ(d.frame_offsets.size(), units.size());
    for (size_t i = 0; i < units.size(); i++) {
      const uint64_t at = d.frame_offsets[i];
      ASSERT_LE(at + units[i].size(), file.size()) << "frame " << i;
      EXPECT_EQ(0, std::memcmp(&file[at], units[i].data(), units[i].size())) << "frame " << i << " at " << at;
    }
  }
}

TEST(ContainerOffsets, DamageIsReportedWhereItIsInTheFile) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  struct damage_case {
    const char *name, *args;
  } cases[] = {{"damaged.ts", "-f mpegts"}, {"damaged.mkv", "-f matroska"}};
  for (const damage_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make(c.name, c.args);
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> file = read_file(path);
    // Payload bytes garbled in the last third of the file, where the file and
    // stream offsets are far apart; the packet headers of MPEG-TS kept.
    const size_t from = file.size() * 2 / 3, to = from + 1500;
    uint32_t x = 12345;
    for (size_t i = from; i < to; i++) {
      if (std::string(c.name).find(".ts") != std::string::npos && i % 188 < 4) continue;
      x = x * 1103515245u + 12345u;
      file[i] = static_cast<uint8_t>(x >> 24);
    }
    ASSERT_TRUE(refdec::write_file(path, file));
    const decoded d = decode(path);
    ASSERT_EQ(d.last, AACDEC_STREAM_END);
    size_t damage = 0;
    for (const aacdec_stream_event &e : d.events) {
      if (e.kind != AACDEC_STREAM_EVENT_FRAME_FAILED && e.kind != AACDEC_STREAM_EVENT_SKIPPED) continue;
      damage++;
      SCOPED_TRACE(e.text);
      // Near the garbled bytes: the frame they hit starts at most a frame
      // before them, and what the search passes over ends a little after.
      EXPECT_GE(e.offset + 2000, from);
      EXPECT_LE(e.offset, to + 2000);
      // The text names the same offset.
      EXPECT_NE(std::string(e.text).find(std::to_string(e.offset)), std::string::npos);
    }
    EXPECT_GT(damage, 0u);
    // The statistics name the last run passed over where its event does.
    for (auto e = d.events.rbegin(); e != d.events.rend(); ++e)
      if (e->kind == AACDEC_STREAM_EVENT_SKIPPED) {
        EXPECT_EQ(d.last_skip, static_cast<int64_t>(e->offset));
        break;
      }
  }
}

}  // namespace
