/*
 * Copies the AAC samples of an MP4 file to a write callback, each behind a 7-byte ADTS header,
 * without decoding them. The demuxer drives the loop: it asks for input or a seek, then hands out
 * the track and its samples. The track step must come before the samples, since it checks the rate
 * index and channel configuration that adts_header packs without checking. A failure midway
 * returns -1, but what was already written stays with the callback.
 */
#include "stream_remux.h"

#include <cstdio>
#include <vector>

#if AACDEC_STREAM_MP4
#include "mp4/mp4_demux.h"
#endif

namespace aacdec_host {

#if !AACDEC_STREAM_MP4
long remux_adts(const char *, aacdec_stream_write_fn, void *, std::string *error) {
  *error = "this build has no MP4 reader";
  return -1;
}
#else

namespace {

// A 7-byte ADTS header (no CRC, MPEG-4 ID) for one access unit.
bool adts_header(const audio_specific_config &asc, size_t payload, uint8_t h[7]) {
  // The length counts the header too and has 13 bits, so a payload of 8184 bytes is the longest
  // that fits.
  const size_t length = 7 + payload;
  if (length > 8191) return false;
  const int profile = 1;  // AAC LC, also the core of HE-AAC
  const unsigned sfi = static_cast<unsigned>(asc.sampling_index);
  const unsigned cfg = static_cast<unsigned>(asc.channel_config);
  h[0] = 0xFF;
  h[1] = 0xF1;  // sync, ID 0 (MPEG-4), layer 0, no CRC
  h[2] = static_cast<uint8_t>(profile << 6 | sfi << 2 | cfg >> 2);
  // The length is split over three bytes: a payload of 300 gives 307, so 0 goes here, 38 in h[4]
  // and 3 in the top bits of h[5].
  h[3] = static_cast<uint8_t>((cfg & 3) << 6 | (length >> 11));
  h[4] = static_cast<uint8_t>(length >> 3);
  h[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);  // buffer fullness 0x7FF: variable rate
  h[6] = 0xFC;
  return true;
}

}  // namespace

long remux_adts(const char *path, aacdec_stream_write_fn write, void *user, std::string *error) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    *error = "cannot open the file";
    return -1;
  }
  std::vector<uint8_t> head(16);
  const size_t got = fread(head.data(), 1, head.size(), f);
  if (mp4_probe(head.data(), got) != 1) {
    fclose(f);
    *error = "not an MP4 file";
    return -1;
  }
  mp4_demux d;
  d.set_seekable(true);
  // The bytes read for the probe are fed first, so the demuxer sees the file from byte 0 without a
  // rewind.
  d.feed(head.data(), got);
  std::vector<uint8_t> piece(65536);
  long frames = 0;
  bool ended = false;
  // Each exit from the loop goes through here, so the file is closed once and *error is set only
  // on failure.
  auto done = [&](long r, const std::string &why) {
    fclose(f);
    if (r < 0) *error = why;
    return r;
  };
  for (;;) {
    mp4_sample s{};
    switch (d.next(&s)) {
      case mp4_demux::result::track: {
        const audio_specific_config &asc = d.track().asc;
        const int ot = asc.object_type;
        if (ot != 2 && ot != 5 && ot != 29) return done(-1, "only AAC LC tracks (and the LC core of HE-AAC) go to ADTS here");
        if (asc.sampling_index < 0 || asc.sampling_index > 11)
          return done(-1, "the track's sample rate has no ADTS rate index");
        if (asc.channel_config < 1 || asc.channel_config > 7)
          return done(-1, "the track's layout (a program config element) cannot be stated in ADTS headers");
        continue;
      }
      case mp4_demux::result::sample: {
        if (s.damaged) continue;  // a table entry out of bounds: no bytes to write
        uint8_t h[7];
        if (!adts_header(d.track().asc, s.size, h)) return done(-1, "a sample is too long for an ADTS frame");
        if (!write(user, h, 7) || !write(user, s.data, s.size)) return done(-1, "write error");
        ++frames;
        continue;
      }
      case mp4_demux::result::need_more: {
        if (ended) return done(-1, "the MP4 reader asks for input after the end");
        const size_t n = fread(piece.data(), 1, piece.size(), f);
        if (n == 0) {
          if (ferror(f)) return done(-1, "read error on the input file");
          // An empty read without an error is the end of the file; the demuxer is told once, and a
          // further request for input then fails instead of looping forever.
          d.end_of_input();
          ended = true;
        } else {
          d.feed(piece.data(), n);
        }
        continue;
      }
      case mp4_demux::result::seek:
        if (fseeko(f, static_cast<off_t>(d.seek_offset()), SEEK_SET) != 0) return done(-1, "cannot seek in the input");
        d.seeked();
        // After a seek there may be bytes to read again, even if the end was reached before.
        ended = false;
        continue;
      case mp4_demux::result::end:
        return done(frames, "");
      case mp4_demux::result::error:
        return done(-1, d.error_message());
    }
  }
}

#endif

}  // namespace aacdec_host
