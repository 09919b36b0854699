// MPEG transport streams through the streaming library: the AAC stream of a
// program decodes to the same samples as the elementary stream it carries,
// whatever the packet size, PES packing, feeding and program choice; damage
// in the packets is reported and decoding goes on; a stream without AAC, or
// without the program asked for, fails with a message that says so; hostile
// tables and headers end cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "support/container_writers.h"
#include "support/reference_decoders.h"
#include "ts/ts_demux.h"

namespace {

using cwriter::bytes;

// The file is read on the first call and kept in a static, so the tests share one copy and the
// returned reference stays valid for the whole run.
const bytes &example() {
  static const bytes s = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  return s;
}

struct result {
  std::vector<int16_t> pcm;
  uint64_t frames = 0, failed = 0;
  int last = 0, container = 0;
  std::string error;
  std::vector<std::string> warnings, formats;
};

// Runs a pull loop over the stream handle: read until the library returns something other than a
// frame or a request for input, feeding at most piece bytes per request. That final code goes into
// last, so the caller judges success; nothing is asserted here.
result decode(const bytes &in, int program = 0, size_t piece = 4096) {
  result r;
  aacdec_stream_config cfg{};
  cfg.program = program;
  aacdec_stream *s = aacdec_stream_open(&cfg);
  size_t pos = 0;
  aacdec_stream_frame f;
  // Empties the event queue after a read and passes the read's own code through. The texts are
  // copied into strings because e is overwritten by the next event.
  auto drain = [&](int rc) {
    aacdec_stream_event e;
    while (aacdec_stream_poll_event(s, &e)) {
      if (e.kind == AACDEC_STREAM_EVENT_WARNING) r.warnings.push_back(e.text);
      if (e.kind == AACDEC_STREAM_EVENT_FORMAT) r.formats.push_back(e.text);
    }
    return rc;
  };
  for (;;) {
    const int rc = drain(aacdec_stream_read(s, &f));
    if (rc == AACDEC_STREAM_FRAME) {
      // samples counts per channel, so a stereo frame of 1024 samples appends 2048 values.
      r.pcm.insert(r.pcm.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
      continue;
    }
    if (rc == AACDEC_STREAM_NEED_INPUT) {
      if (pos < in.size()) {
        // The last piece is whatever remains: 10000 bytes with a piece of 4096 are offered as
        // 4096, 4096 and 1808. pos moves by what the feed reports as taken, so bytes it left are
        // offered again.
        const size_t n = in.size() - pos < piece ? in.size() - pos : piece;
        pos += aacdec_stream_feed(s, in.data() + pos, n);
      } else {
        // Tells the library that no more input follows; the loop then reads on for frames still
        // inside it until a final code comes.
        aacdec_stream_end(s);
      }
      continue;
    }
    r.last = rc;
    break;
  }
  // Statistics and the error text are fetched before the close, which ends the handle they are
  // read from.
  aacdec_stream_stats st;
  aacdec_stream_get_stats(s, &st);
  r.frames = st.frames_decoded;
  r.failed = st.frames_failed;
  r.container = st.container;
  r.error = aacdec_stream_error(s);
  aacdec_stream_close(s);
  return r;
}

// The elementary stream decoded once with default settings; the tests compare the samples and
// frame counts of transport streams against it.
const result &reference() {
  static const result r = decode(example());
  return r;
}

// Builds a program with a single stream. number and pmt_pid belong to the program, pid and type to
// the stream that carries the frames.
cwriter::ts_program program_of(int number, int pmt_pid, int pid, int type, const std::vector<bytes> &frames) {
  cwriter::ts_program p;
  p.number = number;
  p.pmt_pid = pmt_pid;
  cwriter::ts_stream s;
  s.pid = pid;
  s.type = type;
  s.frames = frames;
  p.streams.push_back(s);
  return p;
}

// Wraps the example as program 1 with its payload on PID 0x100. Tests further down rely on that
// number when they filter packets or redirect the program's table.
bytes example_ts(const cwriter::ts_options &o = {}) {
  return cwriter::ts_mux({program_of(1, 0x1000, 0x100, 0x0F, cwriter::adts_frames_of(example()))}, o);
}

TEST(TsInput, CarriesTheElementaryStreamExactly) {
  // An empty reference would let two failed decodes compare as equal, so the test stops here
  // instead.
  ASSERT_FALSE(reference().pcm.empty());
  struct row {
    const char *name;
    cwriter::ts_options o;
    size_t piece;
  };
  cwriter::ts_options p192;
  p192.packet_size = 192;
  cwriter::ts_options p204;
  p204.packet_size = 204;
  cwriter::ts_options several;
  several.frames_per_pes = 5;
  several.table_every = 3;
  cwriter::ts_options unbounded;
  unbounded.pes_length_zero = true;
  // The piece sizes make feeds end inside packets: 4096 is 21 packets of 188 bytes plus 148 bytes,
  // and 777 is 4 packets of 192 plus 9. The one-byte row splits headers as well.
  const row rows[] = {{"188-byte packets", {}, 4096},  {"one byte at a time", {}, 1},
                      {"192-byte packets", p192, 777}, {"204-byte packets", p204, 4096},
                      {"five frames a PES, tables repeated", several, 65536},
                      {"PES length 0", unbounded, 4096}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const result d = decode(example_ts(r.o), 0, r.piece);
    EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
    EXPECT_EQ(d.container, AACDEC_STREAM_CONTAINER_MPEG_TS);
    EXPECT_EQ(d.failed, 0u);
    // The streamed message is evaluated only when the check fails, so warnings[0] is not touched
    // on an empty list.
    EXPECT_TRUE(d.warnings.empty()) << d.warnings[0];
    EXPECT_EQ(d.pcm, reference().pcm);
  }
}

TEST(TsInput, ChoosesTheProgram) {
  const std::vector<bytes> frames = cwriter::adts_frames_of(example());
  // Program 5 carries the first half of the example, program 7 all of it;
  // program 3 has MPEG audio only.
  const std::vector<bytes> half(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(frames.size() / 2));
  const bytes ts = cwriter::ts_mux({program_of(3, 0x1001, 0x101, 0x03, {bytes(100, 0x55)}),
                                    program_of(5, 0x1002, 0x102, 0x0F, half),
                                    program_of(7, 0x1003, 0x103, 0x0F, frames)});
  struct row {
    int program;
    size_t frames;  // 0: fails
    const char *error;
  };
  // The frame count shows which program was decoded, as program 5 holds half the frames of program
  // 7. Program 0 takes the first one with AAC: 3 has type 0x03 and is passed over, so 5 is
  // expected.
  const row rows[] = {{0, half.size(), ""},
                      {5, half.size(), ""},
                      {7, frames.size(), ""},
                      {3, 0, "MPEG-TS program 3 has no AAC stream (stream types 0x03)"},
                      {9, 0, "MPEG-TS has no program 9 (programs 3, 5, 7)"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.program);
    const result d = decode(ts, r.program);
    if (r.frames) {
      EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
      EXPECT_EQ(d.frames, r.frames);
      ASSERT_FALSE(d.formats.empty());
      // A request for program 0 must be reported under the number really chosen, hence the 5.
      EXPECT_NE(d.formats[0].find("MPEG-TS program " + std::to_string(r.program ? r.program : 5)),
                std::string::npos)
          << d.formats[0];
    } else {
      EXPECT_EQ(d.last, AACDEC_STREAM_ERROR);
      EXPECT_EQ(d.error, r.error);
      EXPECT_EQ(d.frames, 0u);
    }
  }
}

TEST(TsInput, TellsAStreamWithoutAacFromDamage) {
  const bytes no_aac = cwriter::ts_mux({program_of(1, 0x1000, 0x100, 0x81, {bytes(400, 0x0B)}),
                                        program_of(2, 0x1001, 0x101, 0x04, {bytes(400, 0xFF)})});
  result d = decode(no_aac);
  EXPECT_EQ(d.last, AACDEC_STREAM_ERROR);
  // The message lists the types in program order, one for each of the two programs.
  EXPECT_EQ(d.error, "MPEG-TS with no AAC stream (stream types 0x81, 0x04)");
  // Packets with no tables at all.
  bytes bare = example_ts();
  const std::vector<size_t> packets = cwriter::ts_packets(bare);
  bytes stripped;
  for (size_t p : packets)
    if (cwriter::ts_pid(bare, p) == 0x100) stripped.insert(stripped.end(), bare.begin() + p, bare.begin() + p + 188);
  // Only packets of PID 0x100 are left, so the reader sees valid sync and payload but no table
  // that explains them.
  d = decode(stripped);
  EXPECT_EQ(d.last, AACDEC_STREAM_ERROR);
  EXPECT_EQ(d.error, "MPEG-TS with no program association table");
}

TEST(TsInput, DamageIsReportedAndDecodingGoesOn) {
  const bytes ts = example_ts();
  const std::vector<size_t> packets = cwriter::ts_packets(ts);
  // The undamaged frame count is the upper bound of the rows: damage may cost frames but must not
  // add any.
  const size_t n = reference().frames;
  struct row {
    const char *name;
    bytes stream;
    size_t min_frames, max_frames;
    const char *warning;  // a note that must come; "" none
  };
  std::vector<row> rows;
  {
    // Copying up to packet 40 and then from packet 41 on leaves out exactly one packet, which
    // shows as a gap in the continuity counter.
    bytes b(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(packets[40]));  // one payload packet lost
    b.insert(b.end(), ts.begin() + static_cast<std::ptrdiff_t>(packets[41]), ts.end());
    rows.push_back({"a lost packet", b, n - 3, n, "1 transport packet missing"});
  }
  {
    // The first part already includes packet 40 and the second starts with it again. A duplicate
    // must cost nothing and cause no note that the row asks for, so its samples are compared
    // exactly below.
    bytes b(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(packets[41]));  // one sent twice
    b.insert(b.end(), ts.begin() + static_cast<std::ptrdiff_t>(packets[40]), ts.end());
    rows.push_back({"a repeated packet", b, n, n, ""});
  }
  {
    cwriter::ts_options o;
    o.table_every = 4;  // as broadcasts repeat them
    const bytes repeated = example_ts(o);
    // Dropping 100 bytes leaves 188 - 100 = 88 bytes of the first packet, the number in the
    // expected warning. That packet held a table, so decoding depends on the repeats set above.
    bytes b(repeated.begin() + 100, repeated.end());  // a recording that starts inside a packet
    rows.push_back({"starts inside a packet", b, n - 4, n, "88 bytes before the first transport packet"});
  }
  {
    bytes b(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(packets[60]));
    // The garbage goes in at a packet boundary and no packet is removed, so all n frames must
    // survive once sync is found again.
    b.insert(b.end(), 77, 0x47);  // garbage with sync bytes in it
    b.insert(b.end(), ts.begin() + static_cast<std::ptrdiff_t>(packets[60]), ts.end());
    rows.push_back({"garbage between packets", b, n, n, "packet sync lost"});
  }
  {
    bytes b = ts;
    b[packets[50] + 1] |= 0x80;  // transport error indicator
    rows.push_back({"a packet marked damaged", b, n - 3, n, "marked as damaged"});
  }
  {
    // The stream stops 100 bytes into packet 200, so at least one frame decodes and at least the
    // last one is missing.
    bytes b(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(packets[200] + 100));
    rows.push_back({"cut inside a packet", b, 1, n - 1, "ends inside a transport packet"});
  }
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const result d = decode(r.stream);
    EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
    EXPECT_GE(d.frames, r.min_frames);
    EXPECT_LE(d.frames, r.max_frames);
    // A row with an empty warning counts as found from the start; otherwise one warning containing
    // the text is enough.
    bool found = !*r.warning;
    for (const std::string &w : d.warnings) found = found || w.find(r.warning) != std::string::npos;
    EXPECT_TRUE(found) << (d.warnings.empty() ? "no warning" : d.warnings[0]);
    if (!*r.warning) EXPECT_EQ(d.pcm, reference().pcm);
  }
}

// Hostile tables and headers: every case ends (error or end) without a
// fault under the sanitizers, and what the reader hands out never exceeds
// the payload the packets carry.
TEST(TsInput, HostileTablesAndHeadersEndCleanly) {
  const bytes ts = example_ts();
  const std::vector<size_t> packets = cwriter::ts_packets(ts);
  // The edits below are offsets from these three packets, so they depend on the muxer writing the
  // PAT, the PMT and the first payload packet in this order.
  const size_t pat = packets[0], pmt = packets[1], pes = packets[2];
  struct row {
    const char *name;
    std::vector<std::pair<size_t, uint8_t>> edits;
    bool fix_crc;   // the table's CRC made right again, so that the lengths are what is refused
    bool decodes;   // the stream still decodes (some frames)
  };
  // In a table packet the pointer field is at +4 and the section at +5, so +6 and +7 hold the
  // section length: 0xBF, 0xFF gives 0xFFF, or 4095 bytes. In the payload packet the PES header
  // starts at +4. Bytes 0xE1, 0x00 in the PAT name PID 0x100, the payload's own.
  const row rows[] = {
      {"PAT section length past the limit", {{pat + 6, 0xBF}, {pat + 7, 0xFF}}, false, false},
      {"PAT pointer field past the packet", {{pat + 4, 0xFF}}, false, false},
      {"PMT program info length past the section", {{pmt + 15, 0xFF}, {pmt + 16, 0xFF}}, true, false},
      {"PMT elementary info length past the section", {{pmt + 20, 0xFF}, {pmt + 21, 0xFF}}, true, false},
      {"PMT with a wrong CRC", {{pmt + 14, 0x22}}, false, false},
      {"PMT pointing at the payload PID", {{pat + 15, 0xE1}, {pat + 16, 0x00}}, true, false},
      {"adaptation field longer than the packet", {{pes + 3, 0x30}, {pes + 4, 0xFF}}, false, true},
      {"PES header data length past the packet", {{pes + 4 + 8, 0xFF}}, false, true},
      {"PES length shorter than its header", {{pes + 4 + 4, 0x00}, {pes + 4 + 5, 0x01}}, false, true},
      {"PES without a start code", {{pes + 4 + 2, 0x02}}, false, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    bytes b = ts;
    for (const auto &e : r.edits) b[e.first] = e.second;
    if (r.fix_crc) {
      for (size_t at : {pat, pmt}) {
        uint8_t *sec = b.data() + at + 5;
        // The 12-bit length counts the bytes after the first three. With 0xB0, 0x0D it is 13, and
        // the whole section takes 16 bytes.
        const size_t len = static_cast<size_t>(sec[1] & 0x0F) << 8 | sec[2];
        // 188 - 5 = 183 bytes are left for a section in its packet, so the loops below stay inside
        // it.
        ASSERT_LE(3 + len, 183u);
        uint32_t crc = 0xFFFFFFFFu;
        // The CRC covers the section without its own last four bytes: for a length of 13, bytes 0
        // to 11, with the result stored in 12 to 15. It runs from the top bit down with no final
        // inversion.
        for (size_t i = 0; i + 4 < 3 + len; ++i) {
          crc ^= static_cast<uint32_t>(sec[i]) << 24;
          for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        for (int k = 0; k < 4; ++k) sec[3 + len - 4 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
      }
    }
    const result d = decode(b);
    EXPECT_TRUE(d.last == AACDEC_STREAM_END || d.last == AACDEC_STREAM_ERROR);
    if (d.last == AACDEC_STREAM_ERROR) EXPECT_FALSE(d.error.empty());
    // Checked in both directions: a row marked as not decoding must give no frame at all, not
    // merely an error.
    EXPECT_EQ(d.frames > 0, r.decodes) << d.error;
    EXPECT_LE(d.frames, reference().frames);
  }
  // The reader alone, on streams of sync bytes and table headers in every
  // packet: its payload never exceeds the packets' bytes.
  bytes flood;
  for (int i = 0; i < 300; ++i) {
    bytes p(188, static_cast<uint8_t>(i * 37));
    p[0] = 0x47;
    // 0x40 marks the start of a payload unit. Odd packets add 0x10, which makes PID 0x1000, while
    // even ones stay on PID 0, where the program association table is carried.
    p[1] = static_cast<uint8_t>(0x40 | (i & 1 ? 0x10 : 0));
    p[2] = static_cast<uint8_t>(i & 1 ? 0x00 : 0x00);
    p[3] = static_cast<uint8_t>(0x10 | (i & 15));
    flood.insert(flood.end(), p.begin(), p.end());
  }
  aacdec_host::ts_demux dm;
  dm.feed(flood.data(), flood.size());
  // The end must be announced before the checks, so that the reader can settle whether the stream
  // has failed.
  dm.end_of_input();
  EXPECT_TRUE(dm.failed());
  EXPECT_LE(dm.pending(), flood.size());
  EXPECT_EQ(dm.stats().packets, 300u);
}

// Streams made by ffmpeg's muxer: ADTS (stream type 0x0F) and LATM (0x11).
TEST(TsInput, FfmpegMuxedStreams) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/ts_input_test";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string adts = dir + "/copy.ts", latm = dir + "/latm.ts", ref = dir + "/latm_ref.aac";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" AACDEC_SOURCE_DIR "/examples/example.aac' -c copy -f mpegts '" + adts + "'").c_str()), 0);
  // The muxer copied the AAC frames without encoding them again, so the samples must match
  // exactly.
  result d = decode(refdec::read_file(adts));
  EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
  EXPECT_EQ(d.pcm, reference().pcm);
  // LATM: a sine encoded by ffmpeg into the transport stream, and the same
  // encode as ADTS for the samples it must give.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=2 -c:a aac -b:a 96k "
                         "-f mpegts -mpegts_flags latm '" + latm + "' && ffmpeg -nostdin -loglevel error -y -f lavfi "
                         "-i sine=f=440:d=2 -c:a aac -b:a 96k '" + ref + "'").c_str()), 0);
  d = decode(refdec::read_file(latm));
  // Both files come from the same sine and encoder settings and differ only in transport, so one
  // can serve as the reference for the other.
  const result want = decode(refdec::read_file(ref));
  EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
  ASSERT_FALSE(d.formats.empty());
  EXPECT_NE(d.formats[0].find("stream type 0x11, LOAS/LATM"), std::string::npos) << d.formats[0];
  EXPECT_EQ(d.failed, 0u);
  EXPECT_EQ(d.pcm, want.pcm);
}

}  // namespace
