// Test-side MP4 writer: boxes from bytes, and a small AAC .m4a builder whose
// every field can be set or broken, for the MP4 reader's tests (valid files,
// iTunes gapless tags ffmpeg does not write, and hostile files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4w {

using bytes = std::vector<uint8_t>;

void put8(bytes &b, uint64_t v);
void put16(bytes &b, uint64_t v);
void put24(bytes &b, uint64_t v);
void put32(bytes &b, uint64_t v);
void put64(bytes &b, uint64_t v);
void append(bytes &b, const bytes &more);
void append(bytes &b, const std::string &text);
bytes cat(std::initializer_list<bytes> parts);

// A box with a 32-bit size (or the size given, 0 and 1 included: with 1 a
// 64-bit size follows, `large` or the true size when large is 0).
bytes box(const char *type, const bytes &body);
bytes box_sized(const char *type, const bytes &body, uint32_t size, uint64_t large = 0);
bytes full_box(const char *type, uint8_t version, uint32_t flags, const bytes &body);

// An MPEG-4 descriptor with its length in the four-byte 0x80 form when
// `long_length`, else in one byte.
bytes descriptor(uint8_t tag, const bytes &body, bool long_length = true);
bytes esds(const bytes &asc, uint8_t oti = 0x40);

// The frames of an ADTS stream without CRC: payloads and the header's fields.
struct adts_stream {
  std::vector<bytes> payloads;
  int profile = 0, sampling_index = 0, channel_config = 0;
  bool crc = false;  // some frame had protection_absent 0
};
bool split_adts(const bytes &stream, adts_stream *out, std::string *err);
// The two-byte AudioSpecificConfig of an ADTS stream.
bytes asc_of(const adts_stream &s);

// A plain AAC track file.
struct m4a_recipe {
  bytes asc = {0x12, 0x10};
  std::vector<bytes> frames;
  uint32_t timescale = 44100;
  uint32_t movie_timescale = 1000;
  uint32_t frames_per_chunk = 4;
  bool moov_first = true;
  bool co64 = false;
  int stz2_bits = 0;           // 0: stsz; 8 or 16: stz2
  bool mdat_large = false;     // mdat with a 64-bit size
  bool mdat_size0 = false;     // mdat of size 0, to the end of the file (moov first only)
  int64_t edit_media_time = -2;  // -2: no edit list
  uint64_t edit_duration = 0;    // movie time scale
  int elst_version = 0;
  int mdhd_version = 0;
  std::string itunsmpb;          // iTunes gapless tag (udta/meta/ilst/----)
  const char *entry = "mp4a";
  const char *handler = "soun";
  bool video_track_first = false;
  uint8_t oti = 0x40;
  // Replace a box body or drop a box: applied by type inside the trak.
  std::string drop;              // e.g. "stsd"
  std::vector<std::pair<std::string, bytes>> replace;  // type -> full box bytes
};
bytes make_m4a(const m4a_recipe &recipe);

// A fragmented file: ftyp, moov (empty tables, mvex/trex), then one
// moof + mdat per `frames_per_fragment` frames.
struct frag_recipe {
  bytes asc = {0x12, 0x10};
  std::vector<bytes> frames;
  uint32_t frames_per_fragment = 8;
  bool base_is_moof = true;       // tfhd default-base-is-moof; else an explicit base offset
  bool sizes_in_trun = true;      // else every frame must be trex_size bytes
  uint32_t trex_size = 0;
  bool mvex = true;
  bool moof_first = false;        // a moof before the moov
  int64_t trun_count = -1;        // override the first trun's sample count
  bool trun_before_tfhd = false;
};
bytes make_fragmented(const frag_recipe &recipe);

}  // namespace mp4w

#include "mp4/mp4_demux.h"

namespace mp4w {

// Runs the reader over a file held in memory, as a host would: feeding
// `chunk` bytes at a time, honouring seek requests when `seekable`, telling
// the file's size when `tell_size`. Copies out every sample.
struct demux_run {
  aacdec_host::mp4_demux::result last = aacdec_host::mp4_demux::result::need_more;
  std::string error;
  bool got_track = false;
  aacdec_host::mp4_audio_track track;
  std::vector<bytes> samples;
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> damaged;  // indices of the samples handed out as damaged (no data)
  int seeks = 0;
  size_t peak_buffered = 0;  // the most the reader held at once
};
demux_run demux_all(const bytes &file, size_t chunk, bool seekable = false, bool tell_size = false,
                    const aacdec_host::mp4_limits &limits = {});

}  // namespace mp4w
