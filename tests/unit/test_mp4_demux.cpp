// The MP4 reader on files made by the test-side writer: the box and table
// forms ffmpeg does not write (stz2, co64, 64-bit and open-ended mdat,
// version 1 headers, other tracks first, fragments with default-base-is-moof
// and trex defaults), the edit list's trimming, the probe, and a table of
// hostile files that must each end in a clear error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mp4/mp4_demux.h"
#include "support/mp4_writer.h"

namespace {

using aacdec_host::mp4_demux;
using mp4w::bytes;

// Frame i gets base + (i * 37) % 200 bytes, so with the default base frame 0 has 90, frame 1 has
// 127 and frame 6 wraps round to 112. Sizes stay within 90 to 289. The content starts at i * 7, so
// neighbouring frames differ from the first byte and a swapped or shifted sample shows up in the
// comparison.
std::vector<bytes> frames(size_t n, size_t base = 90) {
  std::vector<bytes> f;
  for (size_t i = 0; i < n; i++) {
    bytes b(base + (i * 37) % 200);
    for (size_t k = 0; k < b.size(); k++) b[k] = static_cast<uint8_t>(i * 7 + k);
    f.push_back(b);
  }
  return f;
}

// Offset of the size field of the first box of a type (searched as bytes).
size_t find_box(const bytes &file, const char *type) {
  // Starting at 4 keeps i - 4 from going below zero. The first match wins, even if the four
  // letters turn up in a payload, so a type that occurs in several boxes yields only the first.
  for (size_t i = 4; i + 4 <= file.size(); i++)
    if (std::memcmp(&file[i], type, 4) == 0) return i - 4;
  // A missing box marks the test as failed but does not stop it, and the caller goes on with
  // offset 0.
  ADD_FAILURE() << "no box " << type;
  return 0;
}
uint32_t get32(const bytes &b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
// Overwrites in place, most significant byte first, and does not change the length of b. The
// caller must make sure that at + 3 is inside the vector.
void set32(bytes &b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

// Every way of feeding that a host may use gives the same samples.
void expect_frames(const bytes &file, const std::vector<bytes> &want, const char *what) {
  struct feeding {
    size_t chunk;
    bool seekable, tell_size;
  };
  // Chunks of 1 byte split each header and table field at every possible place, 777 and 333 fall
  // across boundaries unevenly, and 1 << 20 is larger than the small files made here, so they
  // arrive in one feed. The two seekable rows differ in whether the file size is known.
  for (const feeding &f : {feeding{1, false, false}, feeding{777, false, false}, feeding{333, true, true},
                           feeding{1 << 20, true, false}}) {
    SCOPED_TRACE(std::string(what) + ", chunk " + std::to_string(f.chunk) + (f.seekable ? ", seekable" : ", pipe"));
    const mp4w::demux_run r = mp4w::demux_all(file, f.chunk, f.seekable, f.tell_size);
    // A failing ASSERT leaves only this helper: the remaining feedings are skipped, but the
    // calling test goes on with its next file.
    ASSERT_EQ(r.last, mp4_demux::result::end) << r.error;
    ASSERT_TRUE(r.got_track);
    EXPECT_EQ(r.samples, want);
    EXPECT_EQ(r.track.sample_count, want.size());
  }
}

TEST(Mp4Demux, BoxAndTableForms) {
  // 41 is prime, so any chunk of 2 to 40 frames leaves a shorter last chunk, which the
  // sample-to-chunk table has to describe with its own run.
  const std::vector<bytes> f = frames(41);
  struct row {
    const char *name;
    void (*set)(mp4w::m4a_recipe &);
  };
  // The lambdas capture nothing, which lets them convert to plain function pointers. Each one is
  // applied to a fresh recipe in the loop below, so settings do not leak from one row to the next.
  const row rows[] = {
      {"moov first", [](mp4w::m4a_recipe &) {}},
      {"moov last", [](mp4w::m4a_recipe &s) { s.moov_first = false; }},
      {"stz2 16-bit", [](mp4w::m4a_recipe &s) { s.stz2_bits = 16; }},
      {"co64, moov last", [](mp4w::m4a_recipe &s) { s.co64 = true, s.moov_first = false; }},
      {"mdat with a 64-bit size", [](mp4w::m4a_recipe &s) { s.mdat_large = true; }},
      {"mdat of size 0 (to the end)", [](mp4w::m4a_recipe &s) { s.mdat_size0 = true; }},
      {"one frame per chunk", [](mp4w::m4a_recipe &s) { s.frames_per_chunk = 1; }},
      {"a video track first", [](mp4w::m4a_recipe &s) { s.video_track_first = true; }},
      {"version 1 mdhd", [](mp4w::m4a_recipe &s) { s.mdhd_version = 1; }},
      {"MPEG-2 AAC LC indication", [](mp4w::m4a_recipe &s) { s.oti = 0x67; }},
  };
  for (const row &r : rows) {
    mp4w::m4a_recipe sp;
    sp.frames = f;
    r.set(sp);
    expect_frames(mp4w::make_m4a(sp), f, r.name);
  }
  {  // stz2 with 8-bit sizes needs frames below 256 bytes.
    mp4w::m4a_recipe sp;
    // Base 10 keeps the sizes between 10 and 209, which fit one byte. The default base reaches 275
    // at frame 5 and would not.
    sp.frames = frames(20, 10);
    sp.stz2_bits = 8;
    expect_frames(mp4w::make_m4a(sp), sp.frames, "stz2 8-bit");
  }
}

// 2.4 MB of media: a seekable source skips to a moov at the end and comes
// back; a pipe holds the media until the moov; with the moov first a pipe
// needs no more than a box, a sample and a feed at a time.
TEST(Mp4Demux, LargeFilesSeekOrStayBounded) {
  std::vector<bytes> big;
  // 400 frames of 6000 bytes make the 2,400,000 bytes that the bounds below rely on. The fill byte
  // is i modulo 256, so a frame taken from a wrong offset differs from its expected neighbour.
  for (size_t i = 0; i < 400; i++) big.push_back(bytes(6000, static_cast<uint8_t>(i)));
  mp4w::m4a_recipe sp;
  sp.frames = big;
  const bytes first = mp4w::make_m4a(sp);
  sp.moov_first = false;
  const bytes last = mp4w::make_m4a(sp);

  mp4w::demux_run r = mp4w::demux_all(last, 4096, true, true);
  ASSERT_EQ(r.last, mp4_demux::result::end) << r.error;
  EXPECT_EQ(r.samples, big);
  EXPECT_EQ(r.seeks, 2);  // forward to the moov, back to the first sample
  // 64 KiB is far below the 2.4 MB of media, so this fails if the reader buffers the mdat instead
  // of seeking over it.
  EXPECT_LT(r.peak_buffered, 64u << 10);

  r = mp4w::demux_all(last, 4096);
  ASSERT_EQ(r.last, mp4_demux::result::end) << r.error;
  EXPECT_EQ(r.samples, big);
  EXPECT_GE(r.peak_buffered, 2400000u);  // the media data, held

  r = mp4w::demux_all(first, 4096);
  ASSERT_EQ(r.last, mp4_demux::result::end) << r.error;
  EXPECT_EQ(r.samples, big);
  // One sample (6000), one feed (4096) and 8192 for a box add up to 18288 bytes. If the frames or
  // the feed size change, this bound must change with them.
  EXPECT_LT(r.peak_buffered, 6000u + 4096 + 8192);
}

// ES_Descriptor flags add fields before the DecoderConfigDescriptor, and
// descriptor lengths may take one byte or four.
TEST(Mp4Demux, EsDescriptorForms) {
  const std::vector<bytes> f = frames(10);
  // The first three values set one flag each, and 0xe0 sets all three, which also checks the order
  // in which the optional fields are skipped.
  for (const uint8_t flags : {uint8_t(0x80), uint8_t(0x40), uint8_t(0x20), uint8_t(0xe0)}) {
    for (const bool long_length : {false, true}) {
      SCOPED_TRACE(std::to_string(flags) + (long_length ? " long" : " short"));
      bytes dc = {0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      // The descriptors are built from the inside out, because each length covers the finished
      // content: 0x05 goes into dc, dc into 0x04, and that into 0x03.
      mp4w::append(dc, mp4w::descriptor(0x05, bytes{0x11, 0x90}, long_length));
      bytes es;
      mp4w::put16(es, 1), mp4w::put8(es, flags);
      // The optional fields must follow the flags byte in this order: two bytes for 0x80, a length
      // byte with that many characters for 0x40, two bytes for 0x20. The 3 written below is the
      // length of "abc".
      if (flags & 0x80) mp4w::put16(es, 7);
      if (flags & 0x40) mp4w::put8(es, 3), mp4w::append(es, std::string("abc"));
      if (flags & 0x20) mp4w::put16(es, 9);
      mp4w::append(es, mp4w::descriptor(0x04, dc, long_length));
      mp4w::m4a_recipe sp;
      sp.frames = f;
      sp.replace = {{"esds", mp4w::full_box("esds", 0, 0, mp4w::descriptor(0x03, es, long_length))}};
      const mp4w::demux_run r = mp4w::demux_all(mp4w::make_m4a(sp), 4096);
      ASSERT_EQ(r.last, mp4_demux::result::end) << r.error;
      // 0x11 0x90 is 00010 0011 0010 000 in bits: object type 2, frequency index 3 for 48000 Hz,
      // and channel configuration 2. A parser that skipped the wrong number of optional bytes
      // would not arrive at these two bytes.
      EXPECT_EQ(r.track.asc_bytes, (bytes{0x11, 0x90}));
      EXPECT_EQ(r.track.asc.channel_config, 2);
      EXPECT_EQ(r.track.asc.sample_rate, 48000);
      EXPECT_EQ(r.samples, f);
    }
  }
}

TEST(Mp4Demux, Fragments) {
  const std::vector<bytes> f = frames(30);
  mp4w::frag_recipe sp;
  sp.frames = f;
  expect_frames(mp4w::make_fragmented(sp), f, "default-base-is-moof, sizes in the trun");
  sp.base_is_moof = false;
  // 30 frames in fragments of 7 give four full fragments and a last one of 2, so the count per
  // fragment is not constant.
  sp.frames_per_fragment = 7;
  expect_frames(mp4w::make_fragmented(sp), f, "explicit base offset");
  // Every sample of the trex's default size.
  mp4w::frag_recipe fixed;
  // With no sizes in the trun, the samples can only take the trex default, so all 19 frames must
  // have exactly that length of 123 bytes.
  fixed.frames.assign(19, bytes(123, 0x5a));
  fixed.sizes_in_trun = false;
  fixed.trex_size = 123;
  expect_frames(mp4w::make_fragmented(fixed), fixed.frames, "trex default size");
  // The helper above compares samples and their count but not the fragmented flag, hence one more
  // run.
  const mp4w::demux_run r = mp4w::demux_all(mp4w::make_fragmented(fixed), 4096);
  EXPECT_TRUE(r.track.fragmented);
}

TEST(Mp4Demux, EditList) {
  const std::vector<bytes> f = frames(50);  // 51200 samples at 44.1 kHz
  struct row {
    const char *name;
    int64_t media_time;
    uint64_t duration;  // ms
    int version;
    uint64_t priming;
    // The number of samples kept after the priming, or -1 when the edit sets no end that cuts into
    // the media.
    int64_t valid;
  };
  // In the first row 1000 ms at 44.1 kHz is 44100 samples, and 2112 + 44100 = 46212 lies inside
  // the 51200 decoded ones, so the tail is trimmed. In the fourth, 5000 ms would be 220500
  // samples, more than there are, so only the start is trimmed. A media time of -1 marks an empty
  // edit, which trims nothing.
  const row rows[] = {
      {"encoder delay and length", 2112, 1000, 0, 2112, 44100},
      {"the same in version 1", 2112, 1000, 1, 2112, 44100},
      {"nothing to trim", 0, 1161, 0, 0, -1},            // 51200 samples are 1161 ms
      {"edit past the media's end", 1024, 5000, 0, 1024, -1},
      {"empty edit only", -1, 500, 0, 0, -1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    mp4w::m4a_recipe sp;
    sp.frames = f;
    sp.edit_media_time = r.media_time;
    sp.edit_duration = r.duration;
    sp.elst_version = r.version;
    const mp4w::demux_run run = mp4w::demux_all(mp4w::make_m4a(sp), 4096);
    ASSERT_EQ(run.last, mp4_demux::result::end) << run.error;
    EXPECT_EQ(run.track.priming, r.priming);
    EXPECT_EQ(run.track.valid_samples, r.valid);
  }
  // The media time is in the media's time scale, the result at the core rate.
  mp4w::m4a_recipe sp;
  sp.frames = f;
  // At twice the core rate, 4224 ticks are 2112 samples at 44100 Hz. The duration is in
  // milliseconds and does not depend on this scale: 500 ms is 22050 samples.
  sp.timescale = 88200;
  sp.edit_media_time = 4224;
  sp.edit_duration = 500;
  const mp4w::demux_run run = mp4w::demux_all(mp4w::make_m4a(sp), 4096);
  ASSERT_EQ(run.last, mp4_demux::result::end) << run.error;
  EXPECT_EQ(run.track.priming, 2112u);
  EXPECT_EQ(run.track.valid_samples, 22050);
}

TEST(Mp4Demux, Probe) {
  mp4w::m4a_recipe sp;
  sp.frames = frames(3);
  const bytes file = mp4w::make_m4a(sp);
  // The probe has three answers: 1 for MP4, 0 for something else, and -1 when there are too few
  // bytes to tell. Seven bytes are one short of a box header, so the next check expects -1.
  EXPECT_EQ(aacdec_host::mp4_probe(file.data(), file.size()), 1);
  EXPECT_EQ(aacdec_host::mp4_probe(file.data(), 7), -1);
  const bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};
  EXPECT_EQ(aacdec_host::mp4_probe(adts.data(), adts.size()), 0);
  const bytes adif = {'A', 'D', 'I', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(aacdec_host::mp4_probe(adif.data(), adif.size()), 0);
  // A box size of 4 cannot even cover the 8-byte header, so the ftyp letters alone must not be
  // enough for a yes.
  const bytes tiny_ftyp = {0, 0, 0, 4, 'f', 't', 'y', 'p', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(aacdec_host::mp4_probe(tiny_ftyp.data(), tiny_ftyp.size()), 0);
  // A size field of 1 means that a 64-bit size follows the type. The header is then 16 bytes long,
  // and the first 8 alone leave the probe undecided.
  const bytes large = mp4w::box_sized("free", bytes(8), 1);
  EXPECT_EQ(aacdec_host::mp4_probe(large.data(), 8), -1);
  EXPECT_EQ(aacdec_host::mp4_probe(large.data(), large.size()), 1);
}

// ---- hostile files -------------------------------------------------------------

struct hostile {
  const char *name;
  bytes file;
  const char *gist;  // the error message must contain it
  bool tell_size = false;
  bool seekable = false;
  aacdec_host::mp4_limits limits = {};
};

std::vector<hostile> hostile_files() {
  std::vector<hostile> h;
  const std::vector<bytes> f = frames(24);
  auto recipe = [&]() {
    mp4w::m4a_recipe sp;
    sp.frames = f;
    return sp;
  };
  auto with = [&](void (*set)(mp4w::m4a_recipe &)) {
    mp4w::m4a_recipe sp = recipe();
    set(sp);
    return mp4w::make_m4a(sp);
  };
  const bytes good = mp4w::make_m4a(recipe());
  auto patched = [&](const char *type, int64_t delta_or_value, bool absolute) {
    bytes b = good;
    const size_t at = find_box(b, type);
    set32(b, at, absolute ? static_cast<uint32_t>(delta_or_value)
                          : static_cast<uint32_t>(get32(b, at) + delta_or_value));
    return b;
  };
  auto full = [](const char *type, std::initializer_list<uint32_t> words) {
    bytes body;
    for (uint32_t w : words) mp4w::put32(body, w);
    return mp4w::full_box(type, 0, 0, body);
  };

  h.push_back({"nested box of size 0", patched("stsd", 0, true), "has size 0 inside 'stbl'"});
  {
    mp4w::m4a_recipe sp = recipe();
    sp.replace = {{"stts", mp4w::box_sized("stts", bytes(8), 1, 12)}};
    h.push_back({"64-bit size below its header", mp4w::make_m4a(sp), "smaller than its own header"});
    sp.replace = {{"stts", mp4w::box_sized("stts", bytes(8), 1, 1ull << 40)}};
    h.push_back({"64-bit size past the parent", mp4w::make_m4a(sp), "runs past the end of its parent 'stbl'"});
  }
  {
    bytes b = mp4w::box_sized("free", bytes(8), 1, 1ull << 62);
    mp4w::append(b, good);
    h.push_back({"top-level 64-bit size past the file", b, "runs past the end of the file", true});
    h.push_back({"top-level 64-bit size past the file, size unknown", b, "no moov"});
    bytes z = mp4w::box_sized("free", bytes(8), 4);
    mp4w::append(z, good);
    h.push_back({"box loop: a top-level size of 4", z, "smaller than its own header"});
  }
  {
    bytes b = with([](mp4w::m4a_recipe &s) { s.moov_first = false; });
    const size_t at = find_box(b, "moov");
    set32(b, at, get32(b, at) + 1000);
    h.push_back({"moov past the end of the file", b, "inside the 'moov'"});
    h.push_back({"moov past the end of the file, size known", b, "runs past the end of the file", true});
  }
  h.push_back({"trak past its parent", patched("trak", 100, false), "runs past the end of its parent 'moov'"});
  h.push_back({"mdia of size 4", patched("mdia", 4, true), "smaller than its own header"});
  {
    mp4w::m4a_recipe sp = recipe();
    std::vector<uint32_t> words = {0, 30};
    for (int i = 0; i < 30; i++) words.push_back(100);
    bytes body;
    for (uint32_t w : words) mp4w::put32(body, w);
    sp.replace = {{"stsz", mp4w::full_box("stsz", 0, 0, body)}};
    h.push_back({"more samples than the chunks hold", mp4w::make_m4a(sp), "chunks hold 24 of the 30 samples"});
  }
  {
    mp4w::m4a_recipe sp = recipe();
    sp.replace = {{"stco", full("stco", {6, 2000000, 2000100, 2000200, 2000300, 2000400, 2000500})}};
    const bytes b = mp4w::make_m4a(sp);
    // Every sample past the end of a file of known size: a truncated file.
    h.push_back({"chunk offsets past the file, size known", b, "the file is truncated", true});
    h.push_back({"chunk offsets past the file", b, "before sample 0"});
    sp.replace = {{"stco", full("stco", {6, 0, 0, 0, 0, 0, 0})}};
    h.push_back({"chunk offsets back into the moov on a pipe", mp4w::make_m4a(sp), "the source cannot seek"});
  }
  {
    mp4w::m4a_recipe sp = recipe();
    sp.replace = {{"stsz", full("stsz", {0, 0xFFFFFFFFu, 100, 100})}};
    h.push_back({"huge stsz", mp4w::make_m4a(sp), "stsz at offset"});
    sp.replace = {{"stsz", full("stsz", {4, 0xFFFFFFFFu})}, {"stsc", full("stsc", {1, 1, 0xFFFFFFFFu, 1})}};
    h.push_back({"huge constant-size stsz, size known", mp4w::make_m4a(sp), "the file is truncated", true});
    h.push_back({"huge constant-size stsz", mp4w::make_m4a(sp), "the file ends at offset"});
    sp.replace = {{"stsc", full("stsc", {0x7FFFFFFFu, 1, 4, 1})}};
    h.push_back({"huge stsc count", mp4w::make_m4a(sp), "declares 2147483647 entries but has room for 1"});
    sp.replace = {{"stts", full("stts", {0xFFFFFFFFu, 24, 1024})}};
    h.push_back({"huge stts count", mp4w::make_m4a(sp), "stts at offset"});
    sp.replace = {{"stco", full("stco", {0x40000000u, 0})}};
    h.push_back({"huge stco count", mp4w::make_m4a(sp), "chunks but has room for 1"});
    sp.replace = {{"stsc", full("stsc", {1, 2, 4, 1})}};
    h.push_back({"stsc not starting at chunk 1", mp4w::make_m4a(sp), "must start at chunk 1"});
    sp.replace = {{"stsc", full("stsc", {1, 1, 0, 1})}};
    h.push_back({"stsc with empty chunks", mp4w::make_m4a(sp), "puts 0 samples in a chunk"});
    bytes stz2;
    mp4w::put24(stz2, 0), mp4w::put8(stz2, 12), mp4w::put32(stz2, 0);
    sp.replace = {{"stsz", mp4w::full_box("stz2", 0, 0, stz2)}};
    h.push_back({"stz2 field size 12", mp4w::make_m4a(sp), "field size 12"});
  }
  {
    // A DecoderConfigDescriptor claiming more bytes than the esds holds.
    bytes es;
    mp4w::put16(es, 1), mp4w::put8(es, 0);
    mp4w::append(es, bytes{0x04, 0x80, 0x80, 0x80, 0x40, 0x40, 0x15});
    mp4w::m4a_recipe sp = recipe();
    sp.replace = {{"esds", mp4w::full_box("esds", 0, 0, mp4w::descriptor(0x03, es))}};
    h.push_back({"truncated esds", mp4w::make_m4a(sp), "esds at offset"});
    sp.replace = {{"esds", mp4w::full_box("esds", 0, 0, bytes{0x03, 0x80, 0x80})}};
    h.push_back({"esds cut inside a length", mp4w::make_m4a(sp), "truncated inside a descriptor length"});
    sp.replace = {{"esds", mp4w::esds({0x16, 0x90})}};
    h.push_back({"reserved rate in the configuration", mp4w::make_m4a(sp), "reserved sampling frequency index 13"});
  }
  h.push_back({"missing stsd", with([](mp4w::m4a_recipe &s) { s.drop = "stsd"; }), "no sample description (stsd)"});
  h.push_back({"zero time scale", with([](mp4w::m4a_recipe &s) { s.timescale = 0; }), "time scale of 0"});
  h.push_back({"encrypted", with([](mp4w::m4a_recipe &s) { s.entry = "enca"; }), "encrypted"});
  h.push_back({"no sound track", with([](mp4w::m4a_recipe &s) { s.handler = "vide"; }), "no AAC audio track"});
  h.push_back({"not AAC", with([](mp4w::m4a_recipe &s) { s.oti = 0x6B; }), "no AAC audio track"});
  {
    hostile big{"moov above max_box_buffer", good, "max_box_buffer (512 bytes)"};
    big.limits.max_box_buffer = 512;
    h.push_back(big);
    hostile pipe{"moov after the media on a pipe, above max_pipe_buffer",
                 with([](mp4w::m4a_recipe &s) { s.moov_first = false; }), "max_pipe_buffer (1000 bytes)"};
    pipe.limits.max_pipe_buffer = 1000;
    h.push_back(pipe);
  }
  {
    mp4w::m4a_recipe sp = recipe();
    sp.moov_first = false;
    sp.mdat_size0 = true;
    bytes b = mp4w::make_m4a(sp);
    h.push_back({"open-ended mdat before the moov", b, "runs to the end of the file"});
  }
  {
    bytes b = good;
    b.resize(find_box(b, "mdat"));
    b.resize(b.size() - 200);
    h.push_back({"file cut inside the moov", b, "inside the 'moov'"});
    bytes m = good;
    m.resize(m.size() - 50);
    h.push_back({"file cut inside the media", m, "inside sample 23"});
    bytes media_only = mp4w::box("ftyp", bytes(8, 'a'));
    mp4w::append(media_only, mp4w::box("mdat", bytes(500, 1)));
    h.push_back({"no moov", media_only, "without a moov"});
    h.push_back({"not MP4 at all", bytes(300, 0x33), "no moov"});
  }
  {
    const std::vector<bytes> ff = frames(16);
    mp4w::frag_recipe fs;
    fs.frames = ff;
    fs.trun_count = 0x7FFFFFFF;
    h.push_back({"trun count above its box", mp4w::make_fragmented(fs), "declares 2147483647 samples but has room for 8"});
    fs.trun_count = -1;
    fs.moof_first = true;
    h.push_back({"moof before the moov", mp4w::make_fragmented(fs), "comes before the moov"});
    fs.moof_first = false;
    fs.mvex = false;
    h.push_back({"moof without mvex", mp4w::make_fragmented(fs), "no mvex"});
    fs.mvex = true;
    fs.sizes_in_trun = false;
    h.push_back({"fragment without any sample size", mp4w::make_fragmented(fs), "no sample size"});
    fs.sizes_in_trun = true;
    fs.trun_before_tfhd = true;
    h.push_back({"trun before tfhd", mp4w::make_fragmented(fs), "before its traf's tfhd"});
  }
  return h;
}

TEST(Mp4Demux, HostileFilesFailClearly) {
  for (const hostile &c : hostile_files()) {
    // The same message must appear whether the file comes byte by byte or in blocks, so an error
    // may not depend on how much happens to be buffered.
    for (const size_t chunk : {size_t(1), size_t(4096)}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      const mp4w::demux_run r = mp4w::demux_all(c.file, chunk, c.seekable, c.tell_size, c.limits);
      // This ASSERT ends the whole test at the first file that is accepted, so later cases do not
      // run. A wrong message only fails the EXPECT below, and the loop continues.
      ASSERT_EQ(r.last, mp4_demux::result::error) << "samples: " << r.samples.size() << ", error: " << r.error;
      EXPECT_NE(r.error.find(c.gist), std::string::npos) << r.error;
    }
  }
}

// A table entry out of bounds (a size of 0 or above the limit, a place
// outside the file) fails its own sample, which keeps its place without data;
// the samples around it come out as they are. A chunk with one such size
// between known ends gets it back from the chunk's span. A file of known size that ends
// before its tables' last samples is truncated: the samples before the cut
// come out, then an error says so.
TEST(Mp4Demux, DamagedEntriesFailTheirSampleAlone) {
  const std::vector<bytes> f = frames(24);
  mp4w::m4a_recipe sp;
  sp.frames = f;  // four samples a chunk
  const bytes good = mp4w::make_m4a(sp);
  const size_t stsz = find_box(good, "stsz"), stco = find_box(good, "stco");
  struct row {
    const char *name;
    bytes file;
    std::vector<uint64_t> damaged;
    aacdec_host::mp4_limits limits;
  };
  std::vector<row> rows;
  {
    // One entry out of bounds in a chunk: its size is what the chunk's
    // other samples leave up to the next chunk.
    bytes b = good;
    set32(b, stsz + 20 + 4 * 5, 0x00100000);
    rows.push_back({"a size over the limit, put right from its chunk", b, {}, {}});
    b = good;
    set32(b, stsz + 20 + 4 * 23, 0);  // the last chunk: up to the end of the file
    rows.push_back({"a size of 0 in the last chunk, put right", b, {}, {}});
    // Two in one chunk (the last two, so that the others keep their places).
    b = good;
    set32(b, stsz + 20 + 4 * 10, 0x00100000);
    set32(b, stsz + 20 + 4 * 11, 0);
    rows.push_back({"two sizes out of bounds in a chunk", b, {10, 11}, {}});
    b = good;
    set32(b, stco + 16 + 4 * 2, 0x7FFFFF00);  // chunk 2 (samples 8 to 11) outside the file
    rows.push_back({"a chunk outside the file", b, {8, 9, 10, 11}, {}});
    aacdec_host::mp4_limits tight;
    tight.max_sample_size = 200;  // sizes run from 90 to 289
    std::vector<uint64_t> over;
    for (size_t i = 0; i < f.size(); i++)
      if (f[i].size() > 200) over.push_back(i);
    rows.push_back({"sizes over a tight limit", good, over, tight});
  }
  for (const row &r : rows) {
    for (const bool seekable : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (seekable ? ", seekable" : ", pipe"));
      const mp4w::demux_run run = mp4w::demux_all(r.file, 512, seekable, true, r.limits);
      ASSERT_EQ(run.last, mp4_demux::result::end) << run.error;
      EXPECT_EQ(run.damaged, r.damaged);
      ASSERT_EQ(run.samples.size(), f.size());
      for (size_t i = 0; i < f.size(); i++) {
        const bool bad = std::find(r.damaged.begin(), r.damaged.end(), i) != r.damaged.end();
        EXPECT_EQ(run.samples[i], bad ? bytes{} : f[i]) << "sample " << i;
      }
    }
  }
  // Fragments: a trun's size out of bounds fails its sample alone (the last
  // of its run here, so that the others keep their places); a cut file ends
  // where its data does.
  {
    mp4w::frag_recipe fs;
    fs.frames = f;  // eight samples a fragment
    bytes frag = mp4w::make_fragmented(fs);
    const size_t trun = find_box(frag, "trun");
    const uint32_t flags = get32(frag, trun + 8) & 0xFFFFFF;
    size_t at = trun + 16 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0);
    const size_t stride = 4 * (((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0) + ((flags & 0x400) ? 1 : 0) +
                               ((flags & 0x800) ? 1 : 0));
    ASSERT_TRUE(flags & 0x200);
    at += 7 * stride + ((flags & 0x100) ? 4 : 0);
    bytes b = frag;
    set32(b, at, 0x00100000);
    for (const bool seekable : {false, true}) {
      SCOPED_TRACE(seekable ? "fragment, seekable" : "fragment, pipe");
      const mp4w::demux_run run = mp4w::demux_all(b, 512, seekable, true);
      ASSERT_EQ(run.last, mp4_demux::result::end) << run.error;
      EXPECT_EQ(run.damaged, std::vector<uint64_t>{7});
      ASSERT_EQ(run.samples.size(), f.size());
      for (size_t i = 0; i < f.size(); i++) EXPECT_EQ(run.samples[i], i == 7 ? bytes{} : f[i]) << "sample " << i;
    }
    const mp4w::demux_run whole = mp4w::demux_all(frag, 512, true, true);
    ASSERT_EQ(whole.offsets.size(), f.size());
    const bytes cut(frag.begin(), frag.begin() + static_cast<std::ptrdiff_t>(whole.offsets[5] + 3));
    const mp4w::demux_run run = mp4w::demux_all(cut, 512, false, true);
    ASSERT_EQ(run.last, mp4_demux::result::error);
    EXPECT_NE(run.error.find("the file is truncated"), std::string::npos) << run.error;
    EXPECT_EQ(run.samples, std::vector<bytes>(f.begin(), f.begin() + 5));
  }
  // Truncated: cut inside sample 13; the size is known from the start.
  const mp4w::demux_run all = mp4w::demux_all(good, 512, true, true);
  ASSERT_EQ(all.offsets.size(), f.size());
  const bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(all.offsets[13] + 10));
  for (const bool seekable : {false, true}) {
    const mp4w::demux_run run = mp4w::demux_all(cut, 512, seekable, true);
    ASSERT_EQ(run.last, mp4_demux::result::error);
    EXPECT_NE(run.error.find("the file is truncated"), std::string::npos) << run.error;
    EXPECT_EQ(run.samples, std::vector<bytes>(f.begin(), f.begin() + 13));
    EXPECT_TRUE(run.damaged.empty());
  }
}

}  // namespace
