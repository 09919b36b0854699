#include "stream_probe.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "frame_sync.h"
#include "stream_decoder.h"
#include "tags.h"

namespace aacdec_host {

namespace {

// Sequential reads of a file at rising offsets through one buffer.
class file_window {
 public:
  explicit file_window(FILE *f) : f_(f), buf_(1u << 20) {}
  // Bytes [pos, pos + n) or nullptr when the file ends before pos + n.
  const uint8_t *at(uint64_t pos, size_t n) {
    if (pos >= base_ && pos + n <= base_ + len_) return buf_.data() + (pos - base_);
    if (pos < base_ || pos >= base_ + len_) {
      if (fseeko(f_, static_cast<off_t>(pos), SEEK_SET) != 0) return nullptr;
      len_ = 0;
    } else {
      size_t keep = static_cast<size_t>(base_ + len_ - pos);
      memmove(buf_.data(), buf_.data() + (pos - base_), keep);
      len_ = keep;
    }
    base_ = pos;
    len_ += fread(buf_.data() + len_, 1, buf_.size() - len_, f_);
    return n <= len_ ? buf_.data() : nullptr;
  }

 private:
  FILE *f_;
  std::vector<uint8_t> buf_;
  uint64_t base_ = 0;
  size_t len_ = 0;
};

// Counts the frames of an ADTS or LOAS stream by their headers, with the
// checks the decoder applies before it decodes a frame (frame_sync.h), so
// that the count and the damage agree with a decode: the bytes that are
// not a frame are counted as skipped, in the places where sync was lost.
// Returns the seconds the frames last, each at the rate of its section (0
// when no frame states one).
double walk(FILE *f, bool loas, aacdec_stream_info *info) {
  file_window w(f);
  const uint64_t size = info->file_bytes;
  const sync_form form = loas ? sync_form::loas : sync_form::adts;
  sync_state state;
  frame_checker checker;
  uint64_t pos = 0;
  // The checks look at a view of the file that ends at a fixed place, moved
  // on when fewer than the bytes a decision reads are left in it, so that
  // the checker's table of verdicts serves many positions.
  constexpr uint64_t kView = 8 * kSyncLookahead;
  uint64_t view_end = 0;
  uint64_t gap = 0;
  double seconds = 0;
  int rate = 0;
  while (pos < size) {
    if (view_end < size && view_end < pos + kSyncLookahead) view_end = std::min<uint64_t>(size, pos + kView);
    const size_t n = static_cast<size_t>(view_end - pos);
    const uint8_t *p = w.at(pos, n);
    if (!p) break;
    const bool end = view_end == size;
    tag_span tag;
    if (tag_at(p, n, end, &tag) == 1) {
      // A tag is not damage: its bytes are counted apart.
      if (gap) {
        ++info->sync_losses;
        info->skipped_bytes += gap;
        gap = 0;
      }
      info->tags |= tag_bit(tag.kind);
      const uint64_t k = std::min<uint64_t>(tag.length, size - pos);
      info->tag_bytes += k;
      pos += k;
      state.follows = false;
      continue;
    }
    frame_header h;
    const sync_verdict v = checker.check(form, p, pos, n, end, true, state, &h);
    // Where the last frame ends, a frame with no header behind it is counted:
    // the probe reads no block to tell whether bytes were inserted inside it.
    const bool counted = v == sync_verdict::frame || v == sync_verdict::section || v == sync_verdict::damaged ||
                         v == sync_verdict::broken || (v == sync_verdict::unconfirmed && state.follows);
    if (counted) {
      if (gap) {
        ++info->sync_losses;
        info->skipped_bytes += gap;
        gap = 0;
      }
      if (pos + h.length > size) {
        info->truncated = 1;
        break;
      }
      state.established = true;
      // A frame with bytes inserted inside it: the stream goes on somewhere
      // after its stated end.
      state.follows = v != sync_verdict::broken;
      // A damaged frame keeps its place in time at the stream's rate.
      if (v != sync_verdict::damaged) {
        if (h.own_config) state.fixed = h.fixed;
        if (h.sample_rate > 0) rate = h.sample_rate;
      }
      if (rate > 0) seconds += static_cast<double>(h.blocks) * AACDEC_FRAME_LENGTH / rate;
      info->frames += static_cast<uint64_t>(h.blocks);
      info->audio_bytes += h.length;
      pos += h.length;
      continue;
    }
    // No frame here (the lookahead always holds what a decision reads).
    state.follows = false;
    ++gap;
    ++pos;
  }
  if (pos < size && !info->truncated) gap += size - pos;
  if (gap) {
    ++info->sync_losses;
    info->skipped_bytes += gap;
  }
  return seconds;
}

// Bitrate and first object type of an ADIF header (0 when not readable).
void adif_header(FILE *f, uint32_t *bitrate, int *object_type) {
  uint8_t h[32] = {};
  if (fseeko(f, 0, SEEK_SET) != 0) return;
  size_t n = fread(h, 1, sizeof h, f);
  if (n < 16 || memcmp(h, "ADIF", 4) != 0) return;
  size_t bit = 32;
  auto get = [&](int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++bit) v = v << 1 | ((h[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
  };
  if (get(1)) bit += 72;  // copyright id
  get(2);                 // original_copy, home
  const uint32_t variable = get(1);
  *bitrate = get(23);
  get(4);                 // program config elements - 1
  if (!variable) get(20); // buffer fullness
  get(4);                 // element instance tag
  *object_type = static_cast<int>(get(2)) + 1;
  (void)n;
}

}  // namespace

bool probe_file(const char *path, const aacdec_stream_config &config, aacdec_stream_info *info,
                std::string *error) {
  *info = aacdec_stream_info{};
  struct stat st {};
  if (stat(path, &st) != 0) {
    *error = strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = "is a directory";
    return false;
  }
  const bool regular = S_ISREG(st.st_mode);
  info->file_bytes = regular ? static_cast<uint64_t>(st.st_size) : 0;

  // The first frame, for the layout and rate that the frames are handed out in.
  stream_decoder d;
  aacdec_stream_config c = config;
  c.on_event = [](void *, const aacdec_stream_event *) {};
  d.configure(c);
  if (!d.attach_file(path)) {
    *error = strerror(errno);
    return false;
  }
  aacdec_stream_frame frame{};
  const int r = d.read(&frame);
  aacdec_stream_stats s{};
  d.stats(&s);
  info->container = s.container;
  info->format = s.format;
  if (r == AACDEC_STREAM_ERROR) {
    *error = d.error();
    return false;
  }
  if (r != AACDEC_STREAM_FRAME) {
    *error = "no frame found";
    return false;
  }
  info->sample_rate = frame.sample_rate;
  info->channels = frame.channels;
  info->channel_mask = frame.channel_mask;
  info->layout = frame.layout;
  info->channel_config = frame.layout >= 0 ? frame.layout : -1;
  if (d.describe_track(info)) return true;
  if (s.container == AACDEC_STREAM_CONTAINER_MPEG_TS || s.container == AACDEC_STREAM_CONTAINER_MATROSKA) {
    // The frames are spread over the container's packets: they are counted
    // by decoding them.
    info->object_type = d.container_object_type();
    if (!info->object_type && frame.status == AACDEC_OK) info->object_type = 2;
    while (d.read(&frame) == AACDEC_STREAM_FRAME) {
    }
    d.stats(&s);
    info->frames = s.frames_decoded;
    info->duration = s.duration;
    info->skipped_bytes = s.bytes_skipped;
    info->sync_losses = static_cast<int32_t>(s.skip_runs);
    info->tags = s.tags;
    info->tag_bytes = s.tag_bytes;
    info->audio_bytes = info->file_bytes;
    if (info->duration > 0)
      info->bitrate = static_cast<uint32_t>(static_cast<double>(info->file_bytes) * 8 / info->duration + 0.5);
    return true;
  }

  if (!regular) return true;  // a pipe or device: nothing to walk
  FILE *f = fopen(path, "rb");
  if (!f) {
    *error = strerror(errno);
    return false;
  }
  const int fmt = info->format;
  if (fmt == AACDEC_FORMAT_ADTS || fmt == AACDEC_FORMAT_ADTS_MPEG4 || fmt == AACDEC_FORMAT_LOAS) {
    const bool loas = fmt == AACDEC_FORMAT_LOAS;
    // The walk counts 1024 samples a block; LOAS may configure 960 (the
    // first frame says which: 960, or 1920 with SBR).
    const double block_scale =
        loas && (frame.samples == 960 || frame.samples == 1920) ? 960.0 / AACDEC_FRAME_LENGTH : 1.0;
    const double seconds = walk(f, loas, info) * block_scale;
    if (!loas) {
      uint8_t h[7];
      // The first frame's header: profile and channel configuration.
      frame_header fh;
      if (fseeko(f, static_cast<off_t>(frame.byte_offset), SEEK_SET) == 0 && fread(h, 1, 7, f) == 7 &&
          parse_frame_header(sync_form::adts, h, 7, true, &fh) == 1) {
        info->object_type = (h[2] >> 6) + 1;
        info->channel_config = ((h[2] & 1) << 2) | (h[3] >> 6);
        // SBR found in the first frame: HE-AAC at twice the header's rate.
        if (info->object_type == 2 && fh.sample_rate > 0 && info->sample_rate == 2 * fh.sample_rate)
          info->object_type = 5;
      }
    } else {
      // The first element's StreamMuxConfig: the type it signals (5 or 29
      // for HE-AAC, whose LC core is decoded).
      uint8_t h[256];
      frame_header fh;
      audio_specific_config asc;
      size_t got = 0;
      if (fseeko(f, static_cast<off_t>(frame.byte_offset), SEEK_SET) == 0) got = fread(h, 1, sizeof h, f);
      if (got && parse_frame_header(sync_form::loas, h, got, true, &fh, &asc) == 1 && fh.own_config) {
        info->object_type = asc.signalled_object_type ? asc.signalled_object_type : asc.object_type;
        if (info->object_type == 2 && asc.ps) info->object_type = 29;
        else if (info->object_type == 2 && asc.sbr) info->object_type = 5;
      } else if (frame.status == AACDEC_OK) {
        info->object_type = 2;  // an LC core
      }
      // SBR found in the frames: HE-AAC at twice the rate.
      if (info->object_type == 2 && frame.samples > AACDEC_FRAME_LENGTH) info->object_type = 5;
    }
    // A mono core decoded as two channels carries parametric stereo.
    if (info->object_type == 5 && info->channel_config == 1 && info->channels == 2) info->object_type = 29;
    // Sections at other rates last as long as their own rate says.
    if (seconds > 0) info->duration = seconds;
    else if (info->sample_rate > 0)
      info->duration = static_cast<double>(info->frames) * AACDEC_FRAME_LENGTH * block_scale *
                       (frame.samples > AACDEC_FRAME_LENGTH ? 2 : 1) / info->sample_rate;
    if (info->duration > 0)
      info->bitrate = static_cast<uint32_t>(static_cast<double>(info->audio_bytes) * 8 / info->duration + 0.5);
  } else if (fmt == AACDEC_FORMAT_ADIF) {
    uint32_t bitrate = 0;
    int ot = 0;
    adif_header(f, &bitrate, &ot);
    info->object_type = ot;
    info->bitrate = bitrate;
    if (bitrate && info->sample_rate > 0) {
      info->estimated = 1;
      info->duration = static_cast<double>(info->file_bytes) * 8 / bitrate;
      info->frames = static_cast<uint64_t>(info->duration * info->sample_rate / AACDEC_FRAME_LENGTH + 0.5);
    }
  }
  fclose(f);
  return true;
}

}  // namespace aacdec_host
