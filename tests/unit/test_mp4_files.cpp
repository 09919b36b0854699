// The MP4 reader on files ffmpeg writes: ADTS streams remuxed with -c copy
// (moov first, moov last, fragmented; mono, stereo, 5.1). The access units
// must be the ADTS frames' payloads, whatever the feeding and seeking; the
// gapless trimming must give ffmpeg's sample count for the same file. The
// streams are made at test time in the build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp4/mp4_demux.h"
#include "support/mp4_writer.h"
#include "support/reference_decoders.h"

namespace {

using mp4w::bytes;

const std::string kDir = std::string(AACDEC_BINARY_DIR) + "/mp4_files";

bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

bytes read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Samples per channel of ffmpeg's decode of a file (16-bit output).
long ffmpeg_samples(const std::string &path, int channels) {
  const std::vector<int16_t> pcm = refdec::ffmpeg_s16(path);
  return pcm.empty() ? -1 : static_cast<long>(pcm.size() / static_cast<size_t>(channels));
}

struct layout {
  const char *name;
  int channels;
  int rate;
  const char *ffmpeg_layout;
};
const layout kLayouts[] = {{"mono", 1, 44100, "mono"}, {"stereo", 2, 48000, "stereo"}, {"5.1", 6, 48000, "5.1"}};

std::string expr_of(int channels) {
  std::string e;
  for (int c = 0; c < channels; c++) {
    if (c) e += "|";
    e += "0.3*sin(2*PI*" + std::to_string(220 + 97 * c) + "*t)+0.05*sin(2*PI*" + std::to_string(3100 + 411 * c) + "*t)";
  }
  return e;
}

// The ADTS stream (no CRC) and its MP4 remuxes. ffmpeg 5.1 writes the
// fragmented file's moov before it has the configuration when remuxing ADTS
// directly (no DecoderSpecificInfo, and 2 channels in the sample entry even
// for mono), so the fragmented file proper is remuxed from the .m4a, and the
// direct one is kept as `fragmented_bare`.
struct files {
  std::string adts, faststart, moov_last, fragmented, fragmented_bare;
};
bool make_files(const layout &l, files *f) {
  if (!run("mkdir -p '" + kDir + "'")) return false;
  const std::string base = kDir + "/" + l.name;
  f->adts = base + ".aac";
  f->faststart = base + "-faststart.m4a";
  f->moov_last = base + "-moovlast.m4a";
  f->fragmented = base + "-frag.mp4";
  f->fragmented_bare = base + "-frag-bare.mp4";
  const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
  return run(ff + "-f lavfi -i \"aevalsrc=" + expr_of(l.channels) + ":s=" + std::to_string(l.rate) +
             ":d=1.1:c=" + l.ffmpeg_layout + "\" -c:a aac -b:a " + std::to_string(48 * l.channels) + "k '" + f->adts + "'") &&
         run(ff + "-i '" + f->adts + "' -c copy -movflags +faststart '" + f->faststart + "'") &&
         run(ff + "-i '" + f->adts + "' -c copy '" + f->moov_last + "'") &&
         run(ff + "-i '" + f->faststart + "' -c copy -movflags frag_keyframe+empty_moov '" + f->fragmented + "'") &&
         run(ff + "-i '" + f->adts + "' -c copy -bsf:a aac_adtstoasc -movflags frag_keyframe+empty_moov '" +
             f->fragmented_bare + "'");
}

// Output samples per channel after the reader's trimming, for access units of 1024 samples.
long trimmed(const aacdec_host::mp4_audio_track &t, size_t units) {
  long n = static_cast<long>(units) * 1024 - static_cast<long>(t.priming);
  if (n < 0) n = 0;
  if (t.valid_samples >= 0 && n > t.valid_samples) n = static_cast<long>(t.valid_samples);
  return n;
}

class Mp4Files : public ::testing::TestWithParam<layout> {};

TEST_P(Mp4Files, AccessUnitsAreTheAdtsPayloads) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const layout &l = GetParam();
  files f;
  ASSERT_TRUE(make_files(l, &f)) << "ffmpeg could not make the streams";
  mp4w::adts_stream adts;
  std::string err;
  ASSERT_TRUE(mp4w::split_adts(read_file(f.adts), &adts, &err)) << err;
  ASSERT_FALSE(adts.crc);
  ASSERT_GT(adts.payloads.size(), 40u);
  const long adts_count = ffmpeg_samples(f.adts, l.channels);
  ASSERT_GT(adts_count, 0);

  struct feeding {
    const char *name;
    size_t chunk;
    bool seekable, tell_size;
  };
  const feeding feedings[] = {{"pipe, 4 KiB", 4096, false, false},
                              {"pipe, one byte", 1, false, false},
                              {"file, 1000 bytes", 1000, true, true},
                              {"file, one byte", 1, true, false}};
  for (const std::string *path : {&f.faststart, &f.moov_last, &f.fragmented}) {
    const bytes file = read_file(*path);
    ASSERT_FALSE(file.empty()) << *path;
    EXPECT_EQ(aacdec_host::mp4_probe(file.data(), file.size()), 1) << *path;
    const long ffmpeg_count = ffmpeg_samples(*path, l.channels);
    for (const feeding &fd : feedings) {
      SCOPED_TRACE(*path + ", " + fd.name);
      const mp4w::demux_run r = mp4w::demux_all(file, fd.chunk, fd.seekable, fd.tell_size);
      ASSERT_EQ(r.last, aacdec_host::mp4_demux::result::end) << r.error;
      ASSERT_TRUE(r.got_track);
      EXPECT_EQ(r.track.asc.object_type, 2);
      EXPECT_EQ(r.track.asc.sample_rate, l.rate);
      EXPECT_EQ(r.track.asc.channel_config, adts.channel_config);
      EXPECT_EQ(r.track.asc_bytes, mp4w::asc_of(adts));
      EXPECT_EQ(r.track.timescale, static_cast<uint32_t>(l.rate));
      EXPECT_EQ(r.track.fragmented, path == &f.fragmented);
      ASSERT_EQ(r.samples.size(), adts.payloads.size());
      EXPECT_EQ(r.track.sample_count, adts.payloads.size());
      for (size_t i = 0; i < r.samples.size(); i++) ASSERT_EQ(r.samples[i], adts.payloads[i]) << "access unit " << i;
      // ffmpeg's decode of the .m4a against its decode of the ADTS stream: the
      // reader's trimming must account for the difference exactly.
      EXPECT_EQ(trimmed(r.track, r.samples.size()), ffmpeg_count);
      EXPECT_EQ(ffmpeg_count, adts_count);
      // A moov after the media data is found by seeking when the source can.
      if (path == &f.moov_last && fd.seekable) EXPECT_GT(r.seeks, 0);
      if (!fd.seekable) EXPECT_EQ(r.seeks, 0);
    }
  }
  // Without a configuration in the esds the access units still come out, with
  // a configuration made from the sample entry and flagged as such.
  const mp4w::demux_run bare = mp4w::demux_all(read_file(f.fragmented_bare), 4096);
  ASSERT_EQ(bare.last, aacdec_host::mp4_demux::result::end) << bare.error;
  EXPECT_TRUE(bare.track.asc_from_sample_entry);
  EXPECT_EQ(bare.track.asc.object_type, 2);
  EXPECT_EQ(bare.track.asc.sample_rate, l.rate);
  EXPECT_EQ(bare.samples, adts.payloads);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mp4Files, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<layout> &i) {
                           return std::string(i.param.name) == "5.1" ? std::string("surround51") : std::string(i.param.name);
                         });

// ffmpeg's own encoding into .m4a carries the encoder delay in the edit list
// (media time 1024) and the true length in its duration.
TEST(Mp4Gapless, FfmpegEncodedEditList) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(run("mkdir -p '" + kDir + "'"));
  struct row {
    int rate;
    int samples;  // of the source signal
  };
  for (const row &w : {row{44100, 57330}, row{22050, 11025}, row{8000, 10400}}) {
    SCOPED_TRACE(w.rate);
    const std::string base = kDir + "/enc-" + std::to_string(w.rate);
    const std::string src = "-f lavfi -i \"sine=f=440:r=" + std::to_string(w.rate) + ":d=" +
                            std::to_string(static_cast<double>(w.samples) / w.rate) + "\" -c:a aac -b:a 48k ";
    ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y " + src + "'" + base + ".m4a'"));
    ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y " + src + "'" + base + ".aac'"));
    const mp4w::demux_run r = mp4w::demux_all(read_file(base + ".m4a"), 4096);
    ASSERT_EQ(r.last, aacdec_host::mp4_demux::result::end) << r.error;
    EXPECT_EQ(r.track.gapless_from, aacdec_host::mp4_audio_track::gapless_source::edit_list);
    // The start: what ffmpeg drops decoding the .m4a rather than the ADTS stream.
    const long from_adts = ffmpeg_samples(base + ".aac", 1);
    const long from_m4a = ffmpeg_samples(base + ".m4a", 1);
    ASSERT_GT(from_m4a, 0);
    EXPECT_EQ(static_cast<long>(r.track.priming), from_adts - from_m4a);
    // The end: the edit keeps exactly the source's samples (ffmpeg 5.1 keeps
    // the last access unit whole, so its count is up to 1023 higher).
    EXPECT_EQ(r.track.valid_samples, w.samples);
    EXPECT_GE(from_m4a, w.samples);
    EXPECT_LT(from_m4a, w.samples + 1024);
    // Remuxed into fragments, the file loses its edit list (ffmpeg writes
    // none with an empty moov): nothing is trimmed, as ffmpeg's decode shows.
    ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -i '" + base + ".m4a' -c copy -movflags frag_keyframe+empty_moov '" +
                    base + "-frag.mp4'"));
    const mp4w::demux_run fr = mp4w::demux_all(read_file(base + "-frag.mp4"), 4096);
    ASSERT_EQ(fr.last, aacdec_host::mp4_demux::result::end) << fr.error;
    EXPECT_EQ(fr.samples, r.samples);
    EXPECT_EQ(trimmed(fr.track, fr.samples.size()), ffmpeg_samples(base + "-frag.mp4", 1));
  }
}

// An iTunes file: no edit list, the gapless information in iTunSMPB. The
// reader takes priming and length from the tag; ffmpeg drops the priming too.
TEST(Mp4Gapless, ItunesSmpb) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(run("mkdir -p '" + kDir + "'"));
  const std::string adts_path = kDir + "/smpb.aac";
  ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=f=440:r=44100:d=1\" -ac 2 -c:a aac -b:a 96k '" +
                  adts_path + "'"));
  mp4w::adts_stream adts;
  std::string err;
  ASSERT_TRUE(mp4w::split_adts(read_file(adts_path), &adts, &err)) << err;
  mp4w::m4a_recipe sp;
  sp.asc = mp4w::asc_of(adts);
  sp.frames = adts.payloads;
  sp.itunsmpb = " 00000000 00000840 000001CA 000000000000AC44 00000000 00000000 00000000";
  const bytes file = mp4w::make_m4a(sp);
  const std::string path = kDir + "/smpb.m4a";
  ASSERT_TRUE(refdec::write_file(path, file));
  const mp4w::demux_run r = mp4w::demux_all(file, 4096);
  ASSERT_EQ(r.last, aacdec_host::mp4_demux::result::end) << r.error;
  EXPECT_EQ(r.track.gapless_from, aacdec_host::mp4_audio_track::gapless_source::itunes_smpb);
  EXPECT_EQ(r.track.priming, 0x840u);
  EXPECT_EQ(r.track.valid_samples, 0xAC44);
  ASSERT_EQ(r.samples.size(), adts.payloads.size());
  const long from_adts = ffmpeg_samples(adts_path, 2);
  const long from_m4a = ffmpeg_samples(path, 2);
  ASSERT_GT(from_m4a, 0);
  EXPECT_EQ(static_cast<long>(r.track.priming), from_adts - from_m4a);
}

}  // namespace
