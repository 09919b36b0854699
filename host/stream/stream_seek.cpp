// Seeking an attached file: MP4 through its sample tables (exact, with
// frames decoded before the target so that the first sample out is right),
// ADTS and LOAS by a byte estimate and a fresh frame search from there.
#include "stream_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "stream_decoder_detail.h"
#if AACDEC_STREAM_MP4
#include "mp4/mp4_demux.h"
#endif

namespace aacdec_host {

using namespace decoder_detail;

namespace {

// Frames decoded before the target and dropped: the first frame after a
// restart lacks the overlap of the one before it; the second is exact.
constexpr uint64_t kPreroll = 2;
#if AACDEC_STREAM_MP4
static_assert(kPreroll == mp4_path::kPreroll, "one preroll for every form");
#endif
// Frames an ADTS or LOAS stream that has not started decodes before a seek,
// for its average frame size.
constexpr uint64_t kEstimateFrames = 32;
// A target at most this many frames ahead of the next frame is reached by
// decoding on (about 12 s of audio at 44.1 kHz, 24 s with SBR).
constexpr uint64_t kThroughFrames = 512;
}  // namespace

// Decoding on to a target a little ahead, the output before it dropped,
// keeps the decoder's state that of the continuous decode. A restart
// rebuilds the overlap of the transform in two frames, but not what depends
// on every frame since the start: the noise generator of noise substitution
// (its state counts every noise line drawn so far), SBR's noise and
// sinusoid phases and its envelopes coded as differences in time.
bool stream_decoder::decode_through(uint64_t target) {
  const uint64_t timeline = output_.timeline();
  if ((mode_ != mode::mp4 && mode_ != mode::elementary) || target < timeline ||
      target - timeline > kThroughFrames * output_frame_length())
    return false;
  output_.set_position(timeline, target);
  return true;
}

bool stream_decoder::estimate_bytes_per_block(double *bytes, uint64_t *first) const {
  if (est_frozen_) {
    *bytes = est_bpb_;
    *first = est_origin_;
    return est_bpb_ > 0;
  }
  if (est_blocks_ >= 2 && est_last_ > est_first_) {
    *bytes = static_cast<double>(est_last_ - est_first_) / static_cast<double>(est_blocks_ - 1);
    *first = est_first_;
    return true;
  }
  return false;
}

namespace {

// A frame header at h (7 bytes): its length and blocks; false when none.
// ADTS headers are read as the frame search reads them, so that the walk
// counts the blocks of the frames the decode takes. A LOAS header is read
// raw, syncword and length only: whether an element stands depends on its
// configuration bytes past the header (or, reusing it, on the elements
// before), which the walk does not read; its length is all the chain needs.
bool header_at(bool adts, const uint8_t *h, uint64_t *length, uint64_t *blocks) {
  if (adts) {
    frame_header fh;
    if (parse_frame_header(sync_form::adts, h, 7, true, &fh) != 1) return false;
    *length = fh.length;
    *blocks = static_cast<uint64_t>(fh.blocks);
    return true;
  }
  if (!is_syncword(sync_form::loas, h, 7)) return false;
  *length = 3 + ((uint64_t(h[1] & 0x1F) << 8) | h[2]);
  *blocks = 1;
  return true;
}

// Bytes searched for the chain again after a header that is not where the
// last one said.
constexpr size_t kResyncSpan = 65536;

// The first place after `at` (within kResyncSpan) where a header is
// followed by another at the length it states; false when there is none.
// The bytes are read in small pieces, so the work follows the bytes passed.
bool resync(FILE *f, bool adts, uint64_t *at) {
  constexpr size_t kPiece = 1024;
  uint8_t buf[kPiece + 6];
  for (uint64_t base = *at + 1; base < *at + kResyncSpan; base += kPiece) {
    if (fseeko(f, static_cast<off_t>(base), SEEK_SET) != 0) return false;
    const size_t n = fread(buf, 1, sizeof buf, f);
    for (size_t i = 0; i + 7 <= n && i < kPiece; i++) {
      uint64_t len, blocks;
      if (!header_at(adts, &buf[i], &len, &blocks)) continue;
      uint8_t next[7];
      if (fseeko(f, static_cast<off_t>(base + i + len), SEEK_SET) != 0 || fread(next, 1, 7, f) != 7) continue;
      if (!header_at(adts, next, &len, &blocks)) continue;
      *at = base + i;
      return true;
    }
    if (n < sizeof buf) return false;
  }
  return false;
}

}  // namespace

bool walk_frames(const std::string &path, bool adts, uint64_t from, uint64_t from_blocks, uint64_t block,
                 uint64_t stop_offset, uint64_t *offset, uint64_t *blocks_before) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  uint64_t at = from, blocks = from_blocks;
  // Only the header bytes of each frame are read: the work is one header
  // per frame passed (and a bounded search where damage breaks the chain,
  // each from further on), whatever the frames hold. Bytes between frames
  // give no block, as in the decode.
  for (;;) {
    if (at == stop_offset) {
      *offset = at;
      *blocks_before = blocks;
      ok = true;
      break;
    }
    if (at > stop_offset) break;
    uint8_t h[7];
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || fread(h, 1, 7, f) != 7) break;
    uint64_t length, n;
    if (!header_at(adts, h, &length, &n)) {
      if (!resync(f, adts, &at)) break;
      continue;
    }
    if (blocks + n > block) {
      *offset = at;
      *blocks_before = blocks;
      ok = true;
      break;
    }
    blocks += n;
    at += length;
  }
  fclose(f);
  if (!ok) {
    // Where the chain broke: the headers before it were counted.
    *offset = at;
    *blocks_before = blocks;
  }
  return ok;
}

int stream_decoder::seek(uint64_t sample, uint64_t *reached, uint64_t *restart_offset, int64_t *exact_blocks) {
  *exact_blocks = -1;
  if (!file_backed_) {
    error_ = "this stream is fed by the host (a pipe or memory): it cannot seek; open the file by name";
    return AACDEC_STREAM_SEEK_UNSEEKABLE;
  }
  if (mode_ == mode::failed) return AACDEC_STREAM_SEEK_ERROR;
  // A stream that has not started is read up to its first frame, which
  // tells the container and the track.
  aacdec_stream_frame scratch;
  while (mode_ != mode::finished && mode_ != mode::failed && st_.frames_decoded == 0) {
    if (read(&scratch) != AACDEC_STREAM_FRAME) break;
  }
  if (mode_ == mode::failed) return AACDEC_STREAM_SEEK_ERROR;
#if AACDEC_STREAM_MP4
  if (st_.container == AACDEC_STREAM_CONTAINER_MP4) {
    if (!mp4_.opened() || !core_open_) {
      error_ = "the MP4 file has no AAC track to seek in";
      return AACDEC_STREAM_SEEK_UNSEEKABLE;
    }
    const mp4_audio_track &t = mp4_.track();
    // Positions count output samples: frames of 960, 1024 or (SBR) 2048,
    // the gapless priming and length at the output rate.
    const uint64_t flen = output_frame_length();
    const uint64_t ratio = flen > AACDEC_FRAME_LENGTH ? 2 : 1;  // SBR: 2048, or 1920 of 960-sample frames
    mp4_path::placement at;
    if (!mp4_.place(sample, flen, output_.priming() * ratio, output_.valid(), &at)) {
      fail("%s", mp4_.error().c_str());
      return AACDEC_STREAM_SEEK_ERROR;
    }
    sample = at.sample;
    if (decode_through(at.target)) {
      if (reached) *reached = sample;
      st_.samples_out = sample;
      return AACDEC_STREAM_SEEK_OK;
    }
    if (!mp4_.locate_start(&at)) {
      fail("%s", mp4_.error().c_str());
      return AACDEC_STREAM_SEEK_ERROR;
    }
    if (reached) *reached = sample;
    if (!file_) {
      // The end of the input closed the file: open it again.
      file_ = fopen(path_.c_str(), "rb");
      if (!file_) return fail("cannot open %s again to seek", path_.c_str());
    }
    eof_ = false;
    piece_pos_ = piece_len_ = 0;
    st_.samples_out = sample;
    if (at.at_end) {
      // At the end: nothing is left to hand out.
      flush_skip();
      mode_ = mode::finished;
      return AACDEC_STREAM_SEEK_OK;
    }
    const uint64_t start = at.start;
    if (!mp4_.move_to(at)) return fail("the MP4 reader cannot move to sample %llu", static_cast<unsigned long long>(start));
    // The decoder restarts on the track: the frames from `start` rebuild the
    // overlap the target frame needs.
    if (!open_core(t.asc.sample_rate, t.asc.frame_length == 960 && !(flags_ & AACDEC_STREAM_STRICT))) {
      setup_failed();
      return AACDEC_STREAM_SEEK_ERROR;
    }
    mode_ = mode::mp4;
    output_.set_position(start * flen, at.target);
    failed_run_ = 0;
    return AACDEC_STREAM_SEEK_OK;
  }
#endif
  if (st_.container != AACDEC_STREAM_CONTAINER_ELEMENTARY || (!synced_ && st_.frames_decoded > 0)) {
    error_ = "ADIF and raw data blocks cannot seek: they carry no frame boundaries to search for";
    return AACDEC_STREAM_SEEK_UNSEEKABLE;
  }
  if (synced_ && decode_through(sample)) {
    if (reached) *reached = sample;
    st_.samples_out = sample;
    return AACDEC_STREAM_SEEK_OK;
  }
  // The first frames give the average frame size.
  while (mode_ != mode::finished && mode_ != mode::failed && synced_ && !est_frozen_ &&
         est_blocks_ < kEstimateFrames) {
    if (read(&scratch) != AACDEC_STREAM_FRAME) break;
  }
  if (mode_ == mode::failed) return AACDEC_STREAM_SEEK_ERROR;
  double bpb;
  uint64_t first;
  if (!synced_ || !estimate_bytes_per_block(&bpb, &first)) {
    error_ = "too few frames to estimate a byte position";
    return AACDEC_STREAM_SEEK_UNSEEKABLE;
  }
  const uint64_t frame = sample / output_frame_length();
  const uint64_t start = frame > kPreroll ? frame - kPreroll : 0;
  *restart_offset = first + static_cast<uint64_t>(std::llround(static_cast<double>(start) * bpb));
  est_anchor_ = first;
  est_anchor_blocks_ = 0;
  est_anchor_bpb_ = bpb;
  uint64_t walked = 0, before = 0;
  // LOAS frames are walked when each held one block so far.
  if (form_ == sync_form::adts || est_frames_ == est_blocks_) {
    if (walk_frames(path_, form_ == sync_form::adts, first, 0, start, ~0ull, &walked, &before)) {
      *restart_offset = walked;
      *exact_blocks = static_cast<int64_t>(before);
    } else if (before > 0 && before < start) {
      // Damage breaks the chain: counted up to there, estimated beyond with
      // the average of all the frames counted.
      est_anchor_ = walked;
      est_anchor_blocks_ = before;
      if (before >= kEstimateFrames) est_anchor_bpb_ = static_cast<double>(walked - first) / static_cast<double>(before);
      *restart_offset = walked + static_cast<uint64_t>(std::llround(static_cast<double>(start - before) * est_anchor_bpb_));
    }
  }
  if (reached) *reached = sample;
  return kSeekRestart;
}

stream_decoder::resume_point stream_decoder::resume_from(uint64_t offset, uint64_t sample, int64_t exact_blocks) const {
  resume_point p;
  p.config = config_;
  p.path = path_;
  p.stats = st_;
  p.announced = announced_;
  p.channels = last_channels_;
  estimate_bytes_per_block(&p.bytes_per_block, &p.origin);
  p.offset = offset;
  p.sample = sample;
  p.exact_blocks = exact_blocks;
  p.adts = form_ == sync_form::adts;
  p.anchor = est_anchor_;
  p.anchor_blocks = est_anchor_blocks_;
  p.anchor_bpb = est_anchor_bpb_;
  p.walkable = form_ == sync_form::adts || est_frames_ == est_blocks_;
  p.frame_length = output_frame_length();
  return p;
}

int stream_decoder::resume_at(const resume_point &p, uint64_t *reached) {
  configure(p.config);
  st_ = p.stats;
  announced_ = p.announced;
  last_channels_ = p.channels;
  est_frozen_ = true;
  est_bpb_ = p.bytes_per_block;
  est_origin_ = p.origin;
  const uint64_t offset = p.offset, sample = p.sample;
  if (!attach_file(p.path.c_str())) return fail("cannot open %s again to seek", p.path.c_str());
  struct stat sb;
  if (fstat(fileno(file_), &sb) == 0 && S_ISREG(sb.st_mode) && offset >= static_cast<uint64_t>(sb.st_size)) {
    // Past the end: the stream is over.
    if (reached) *reached = sample;
    st_.samples_out = sample;
    mode_ = mode::finished;
    return AACDEC_STREAM_SEEK_OK;
  }
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0)
    return fail("cannot seek to byte %llu of the input", static_cast<unsigned long long>(offset));
  base_ = offset;
  // The frame search from there: the first frame it confirms.
  const uint64_t skipped_before = st_.bytes_skipped;
  int r;
  while ((r = detect()) == AACDEC_STREAM_NEED_INPUT && file_) pump_file();
  if (mode_ == mode::failed) return AACDEC_STREAM_SEEK_ERROR;
  // Bytes passed over to find it are the seek's, not damage.
  st_.bytes_skipped = skipped_before;
  skip_run_ = 0;
  if (r != kGoOn || !synced_) {
    if (reached) *reached = sample;
    st_.samples_out = sample;
    mode_ = mode::finished;
    return AACDEC_STREAM_SEEK_OK;
  }
  // The frame found is where the header walk counted, or where the
  // estimate puts it.
  double at = est_bpb_ > 0 && base_ > est_origin_ ? static_cast<double>(base_ - est_origin_) / est_bpb_ : 0.0;
  if (p.anchor_bpb > 0 && p.anchor_blocks > 0 && base_ >= p.anchor)
    at = static_cast<double>(p.anchor_blocks) + static_cast<double>(base_ - p.anchor) / p.anchor_bpb;
  const uint64_t flen = p.frame_length;
  uint64_t found = static_cast<uint64_t>(std::llround(at)) * flen;
  uint64_t counted_at, counted;
  if (p.exact_blocks >= 0 && walk_frames(path_, form_ == sync_form::adts, offset, static_cast<uint64_t>(p.exact_blocks),
                                         ~0ull, base_, &counted_at, &counted))
    found = counted * flen;
  output_.set_position(found, std::max(found, sample));
  if (reached) *reached = output_.floor();
  st_.samples_out = output_.floor();
  return AACDEC_STREAM_SEEK_OK;
}

}  // namespace aacdec_host
