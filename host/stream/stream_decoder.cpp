#include "stream_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "config/audio_specific_config.h"
#include "pce_layout.h"
#include "other_formats.h"
#include "tags.h"
#if AACDEC_STREAM_MP4
#include "mp4/mp4_demux.h"
#endif

namespace aacdec_host {

namespace {

constexpr size_t kWindow = AACDEC_INPUT_WINDOW;
constexpr size_t kFrame = AACDEC_FRAME_LENGTH;
constexpr size_t kFilePiece = 65536;
#if AACDEC_STREAM_MP4
constexpr size_t kMp4Piece = 16384;
#endif
constexpr int kGoOn = 100;  // detection done: read on in the new mode
constexpr int kAdif = 101;  // an ADIF header: the core reads the stream
static_assert(stream_decoder::kBufferBytes >= 2 * kWindow, "room for a window and a feed");
static_assert(stream_decoder::kBufferBytes >= kSyncLookahead, "room for the frames a sync decision reads");
static_assert(kMaxFrameBytes <= kWindow, "a frame fits in the core's window");

const char *format_text(int format) {
  switch (format) {
    case AACDEC_FORMAT_ADIF: return "ADIF";
    case AACDEC_FORMAT_ADTS_MPEG4: return "ADTS (MPEG-4)";
    case AACDEC_FORMAT_ADTS: return "ADTS";
    case AACDEC_FORMAT_LOAS: return "LOAS/LATM";
    case AACDEC_FORMAT_RAW: return "raw data blocks";
    default: return "unknown form";
  }
}

// The speaker layout an AudioSpecificConfig states; false when it states none.
bool layout_of_config(const audio_specific_config &asc, speaker_map *out) {
  if (asc.channel_config >= 1 && asc.channel_config <= 7) return speaker_map_from_config(asc.channel_config, out);
  if (!asc.has_pce) return false;
  // A layout that names no distinct speakers stays in element order.
  speaker_map_from_elements(elements_of(asc.pce), out);
  return true;
}

#if !AACDEC_STREAM_MP4
// Without the MP4 reader an ISO BMFF file is still recognised, so that it is
// refused by name instead of being searched for ADTS frames.
int looks_like_mp4(const uint8_t *d, size_t n) {
  if (n < 8) return -1;
  static const char *const kBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "styp", "moof"};
  uint32_t size = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
  for (const char *b : kBoxes)
    if (memcmp(d + 4, b, 4) == 0 && (size == 1 || size >= 8)) return 1;
  return 0;
}
#endif

}  // namespace

stream_decoder::stream_decoder()
    : buf_(kBufferBytes + kWindow, 0),
      pcm_(AACDEC_MAX_CHANNELS * kFrame, 0),
      out_(AACDEC_MAX_CHANNELS * kFrame, 0),
      win_(kWindow, 0) {}

stream_decoder::~stream_decoder() {
  if (file_) fclose(file_);
}

void stream_decoder::configure(const aacdec_stream_config &c) {
  flags_ = c.flags;
  raw_rate_ = c.raw_sample_rate > 0 ? c.raw_sample_rate : 0;
  raw_config_ = c.raw_channel_config;
  on_event_ = c.on_event;
  user_ = c.user;
  program_ = c.program;
  if (raw_rate_ && raw_config_ >= 1 && raw_config_ <= 7) {
    have_container_map_ = speaker_map_from_config(raw_config_, &container_map_);
  }
}

bool stream_decoder::attach_file(const char *path) {
  file_ = fopen(path, "rb");
  if (!file_) return false;
  file_backed_ = true;
  file_piece_.assign(kFilePiece, 0);
  return true;
}

int stream_decoder::setup_failed() {
  if (mode_ == mode::failed) return AACDEC_STREAM_ERROR;  // open_core said why
  return fail("decoder setup failed (status %d)", ctx_.status);
}

int stream_decoder::fail(const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  error_ = text;
  mode_ = mode::failed;
  event(AACDEC_STREAM_EVENT_ERROR, 0, base_, 0, st_.frames_decoded, "%s", text);
  return AACDEC_STREAM_ERROR;
}

void stream_decoder::event(int kind, int status, uint64_t offset, uint64_t count, uint64_t frame,
                           const char *fmt, ...) {
  aacdec_stream_event e{};
  e.kind = kind;
  e.status = status;
  e.offset = offset;
  e.count = count;
  e.frame = frame;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(e.text, sizeof e.text, fmt, ap);
  va_end(ap);
  if (on_event_) {
    on_event_(user_, &e);
    return;
  }
  if (queue_.empty()) queue_.resize(kQueue);
  if (q_count_ == kQueue) {  // the host does not poll: the oldest goes
    q_head_ = (q_head_ + 1) % kQueue;
    --q_count_;
    ++st_.events_dropped;
  }
  queue_[(q_head_ + q_count_) % kQueue] = e;
  ++q_count_;
}

bool stream_decoder::poll_event(aacdec_stream_event *e) {
  if (!q_count_) return false;
  *e = queue_[q_head_];
  q_head_ = (q_head_ + 1) % kQueue;
  --q_count_;
  return true;
}

void stream_decoder::stats(aacdec_stream_stats *out) const {
  *out = st_;
  if (core_open_) out->format = ctx_.format;
  if (filter_) out->container = filter_->container();
  out->duration = st_.sample_rate > 0
                      ? static_cast<double>(st_.samples_out) / static_cast<double>(st_.sample_rate)
                      : 0.0;
}

size_t stream_decoder::feed(const uint8_t *data, size_t size) {
  if (eof_ || mode_ == mode::failed || mode_ == mode::finished || !data) return 0;
  if (filter_) {
    // The container's reader takes a piece while the payload it holds is small.
    constexpr size_t kFilterPiece = 16384, kFilterHold = 65536;
    drain_filter();
    if (filter_ended_ || filter_->pending() > kFilterHold || !size) return 0;
    const size_t n = size < kFilterPiece ? size : kFilterPiece;
    filter_->feed(data, n);
    st_.bytes_in += n;
    drain_filter();
    return n;
  }
#if AACDEC_STREAM_MP4
  if (mode_ == mode::mp4) {
    // The reader keeps what it is given, so it gets a piece only when it asks.
    if (!mp4_wants_ || !size) return 0;
    size_t n = size < kMp4Piece ? size : kMp4Piece;
    demux_->feed(data, n);
    mp4_wants_ = false;
    st_.bytes_in += n;
    return n;
  }
#endif
  if (rd_ && wr_ + size > kBufferBytes) {
    memmove(buf_.data(), buf_.data() + rd_, wr_ - rd_);
    wr_ -= rd_;
    rd_ = 0;
  }
  size_t room = kBufferBytes - wr_;
  size_t n = size < room ? size : room;
  if (n) memcpy(buf_.data() + wr_, data, n);
  wr_ += n;
  st_.bytes_in += n;
  return n;
}

void stream_decoder::end_input() {
  if (eof_ || filter_ended_) return;
  if (filter_) {
    // The elementary stream ends when the container's payload is taken.
    filter_->end_of_input();
    filter_ended_ = true;
    if (file_) {
      fclose(file_);
      file_ = nullptr;
    }
    drain_filter();
    return;
  }
  eof_ = true;
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
}

bool stream_decoder::drain_filter() {
  if (!filter_ || mode_ == mode::failed) return false;
  std::string text;
  uint64_t at = 0;
  while (filter_->poll_note(&text, &at)) event(AACDEC_STREAM_EVENT_WARNING, 0, at, 0, st_.frames_decoded, "%s", text.c_str());
  if (!filter_announced_ && !filter_->chosen().empty()) {
    filter_announced_ = true;
    event(AACDEC_STREAM_EVENT_FORMAT, 0, 0, 0, 0, "%s", filter_->chosen().c_str());
  }
  if (rd_ && wr_ + filter_->pending() > kBufferBytes) {
    memmove(buf_.data(), buf_.data() + rd_, wr_ - rd_);
    wr_ -= rd_;
    rd_ = 0;
  }
  const size_t n = filter_->take(buf_.data() + wr_, kBufferBytes - wr_);
  wr_ += n;
  if (filter_->failed() && !filter_->pending()) {
    fail("%s", filter_->error().c_str());
    return false;
  }
  if (filter_ended_ && !filter_->pending() && !eof_) {
    eof_ = true;
    return true;
  }
  return n > 0;
}

bool stream_decoder::pump_file() {
  if (!file_) return false;
  if (piece_pos_ == piece_len_) {
    piece_pos_ = 0;
    piece_len_ = fread(file_piece_.data(), 1, file_piece_.size(), file_);
    if (piece_len_ == 0) {
      bool bad = ferror(file_) != 0;
      end_input();
      if (bad) fail("read error on the input file");
      return false;
    }
  }
  size_t n = feed(file_piece_.data() + piece_pos_, piece_len_ - piece_pos_);
  piece_pos_ += n;
  return true;
}

// AACDEC_SIMD, for testing and benchmarks: the highest instruction-set
// level the core may run at (the output is the same at every level). Unset or
// empty leaves the choice to the core; false for a value that names no level.
static bool simd_cap_from_environment(uint32_t *bits, const char **value) {
  *bits = 0;
  const char *v = getenv("AACDEC_SIMD");
  *value = v;
  if (v == nullptr || *v == 0) return true;
  static const struct {
    const char *name;
    uint32_t bits;
  } levels[] = {{"sse2", AACDEC_EXT_SIMD_BASE},   {"neon", AACDEC_EXT_SIMD_BASE},
                {"base", AACDEC_EXT_SIMD_BASE},   {"sse4.1", AACDEC_EXT_SIMD_SSE41},
                {"sse41", AACDEC_EXT_SIMD_SSE41}, {"avx2", AACDEC_EXT_SIMD_AVX2}};
  for (const auto &l : levels) {
    if (strcmp(v, l.name) == 0) {
      *bits = l.bits;
      return true;
    }
  }
  return false;
}

bool stream_decoder::open_core(int raw_rate) {
  uint32_t simd_cap;
  const char *simd_value;
  if (!simd_cap_from_environment(&simd_cap, &simd_value)) {
    fail("AACDEC_SIMD=%.40s names no instruction-set level (sse2, sse4.1, avx2 or neon)", simd_value);
    return false;
  }
  mem_.assign(static_cast<size_t>(aacdec_get_mem_size()) / 8 + 1, 0);
  memset(&ctx_, 0, sizeof ctx_);
  ctx_.work_mem = mem_.data();
  ctx_.work_mem_size = static_cast<uint32_t>(aacdec_get_mem_size());
  ctx_.format = raw_rate ? AACDEC_FORMAT_RAW : AACDEC_FORMAT_DETECT;
  aacdec_set_extensions(&ctx_,
                        ((flags_ & AACDEC_STREAM_STRICT) ? 0u : AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS) | simd_cap);
  aacdec_setup(&ctx_);
  if (ctx_.status != AACDEC_OK) return false;
  aacdec_open(&ctx_);
  if (ctx_.status != AACDEC_OK) return false;
  if (raw_rate) ctx_.sample_rate = raw_rate;
  ctx_.pcm_out = pcm_.data();
  core_open_ = true;
  return true;
}

int stream_decoder::detect() {
  if (raw_rate_) {
    if (!open_core(raw_rate_)) return setup_failed();
    mode_ = mode::elementary;
    st_.container = AACDEC_STREAM_CONTAINER_ELEMENTARY;
    return kGoOn;
  }
  const uint8_t *d = buf_.data() + rd_;
  size_t n = wr_ - rd_;
#if AACDEC_STREAM_MP4
  int probe = filter_ ? 0 : mp4_probe(d, n);
#else
  int probe = filter_ ? 0 : looks_like_mp4(d, n);
#endif
  if (probe < 0 && !eof_) return AACDEC_STREAM_NEED_INPUT;
  if (probe == 0 && !filter_) {
    // MPEG-TS, Matroska: their payload is read from here on.
    const int c = open_container_filter(d, n, eof_, program_, &filter_);
    if (c < 0 && !eof_) return AACDEC_STREAM_NEED_INPUT;
    if (c == 1) {
      filter_->feed(d, n);
      rd_ = wr_ = 0;
      if (eof_) {
        eof_ = false;
        filter_->end_of_input();
        filter_ended_ = true;
      }
      drain_filter();
      return mode_ == mode::failed ? AACDEC_STREAM_ERROR : AACDEC_STREAM_NEED_INPUT;
    }
  }
  if (probe == 1) {
#if AACDEC_STREAM_MP4
    mode_ = mode::mp4;
    st_.container = AACDEC_STREAM_CONTAINER_MP4;
    demux_ = std::make_unique<mp4_demux>();
    demux_->set_seekable(file_ != nullptr);
    if (file_) {
      // A regular file's size lets the reader check sizes and offsets early.
      struct stat sb;
      if (fstat(fileno(file_), &sb) == 0 && S_ISREG(sb.st_mode))
        demux_->set_file_size(static_cast<uint64_t>(sb.st_size));
    }
    // What detection held goes to the reader first.
    demux_->feed(d, n);
    rd_ = wr_ = 0;
    if (eof_) {
      demux_->end_of_input();
      mp4_end_sent_ = true;
    }
    return kGoOn;
#else
    return fail("the input is an MP4/ISO BMFF file, which this build cannot read");
#endif
  }
  // ADTS and LOAS frames are found and checked here; an ADIF stream is the
  // core's to read.
  const int sync = sync_detect();
  if (sync != kAdif) return sync;
  d = buf_.data() + rd_;
  n = wr_ - rd_;
  // The core needs a window anyway; waiting for it lets the ADIF header's
  // program config element be read whole.
  if (n < kWindow && !eof_) return AACDEC_STREAM_NEED_INPUT;
  if (!open_core(0)) return setup_failed();
  if (n >= 4 && memcmp(d, "ADIF", 4) == 0) {
    program_layout pce;
    if (adif_pce(d, n, &pce)) {
      speaker_map_from_elements(elements_of(pce), &stream_map_);
      have_stream_map_ = true;
    }
  }
  mode_ = mode::elementary;
  st_.container = AACDEC_STREAM_CONTAINER_ELEMENTARY;
  return kGoOn;
}

int stream_decoder::read(aacdec_stream_frame *frame) {
  for (;;) {
    int r = AACDEC_STREAM_ERROR;
    switch (mode_) {
      case mode::failed: return AACDEC_STREAM_ERROR;
      case mode::finished: return AACDEC_STREAM_END;
      case mode::detect:
        r = detect();
        if (r == kGoOn) continue;
        break;
      case mode::elementary:
        r = read_elementary(frame);
        break;
      case mode::mp4:
#if AACDEC_STREAM_MP4
        r = read_mp4(frame);
#endif
        break;
    }
    if (r == AACDEC_STREAM_NEED_INPUT && filter_ && drain_filter()) continue;
    // An attached file is read on: more input, or the end of it.
    if (r == AACDEC_STREAM_NEED_INPUT && file_) {
      pump_file();
      continue;
    }
    return mode_ == mode::failed ? AACDEC_STREAM_ERROR : r;
  }
}

void stream_decoder::note_skip(uint64_t offset, uint64_t bytes) {
  if (!bytes) return;
  if (!skip_run_) skip_run_offset_ = offset;
  skip_run_ += bytes;
  st_.bytes_skipped += bytes;
}

void stream_decoder::flush_skip() {
  if (!skip_run_) return;
  ++st_.skip_runs;
  st_.last_skip_offset = skip_run_offset_;
  event(AACDEC_STREAM_EVENT_SKIPPED, 0, skip_run_offset_, skip_run_, st_.frames_decoded,
        "%llu bytes at offset %llu gave no frame", static_cast<unsigned long long>(skip_run_),
        static_cast<unsigned long long>(skip_run_offset_));
  skip_run_ = 0;
}

void stream_decoder::pass_over(size_t bytes) {
  note_skip(base_, bytes);
  rd_ += bytes;
  base_ += bytes;
  sync_.follows = false;
}

int stream_decoder::skip_tag() {
  const size_t avail = wr_ - rd_;
  if (!tag_left_) {
    tag_span t;
    const int r = tag_at(buf_.data() + rd_, avail, eof_, &t);
    if (r <= 0) return r;
    flush_skip();
    st_.tags |= tag_bit(t.kind);
    event(AACDEC_STREAM_EVENT_TAG, 0, base_, t.length, st_.frames_decoded, "%s tag, %llu bytes at offset %llu",
          tag_name(t.kind), static_cast<unsigned long long>(t.length), static_cast<unsigned long long>(base_));
    tag_left_ = t.length;
  }
  const size_t n = tag_left_ < avail ? static_cast<size_t>(tag_left_) : avail;
  tag_left_ -= n;
  st_.tag_bytes += n;
  rd_ += n;
  base_ += n;
  sync_.follows = false;
  return 1;
}

namespace {

// Bytes from p on that cannot start a header of the form (or, with
// also_adif, an ADIF header): the first byte is passed over in any case.
size_t no_start_before(const uint8_t *p, size_t n, bool adts, bool loas, bool also_adif) {
  size_t i = 1;
  for (; i < n; ++i) {
    const uint8_t c = p[i];
    if ((adts && c == 0xFF) || (loas && c == 0x56) || (also_adif && c == 'A')) break;
  }
  return i;
}

}  // namespace

int stream_decoder::sync_detect() {
  for (;;) {
    const uint8_t *d = buf_.data() + rd_;
    const size_t avail = wr_ - rd_;
    if (!avail) {
      if (!eof_) return AACDEC_STREAM_NEED_INPUT;
      flush_skip();
      mode_ = mode::finished;
      return AACDEC_STREAM_END;
    }
    if (const int t = skip_tag()) {
      if (t > 0) continue;
      if (!eof_) return AACDEC_STREAM_NEED_INPUT;
    }
    if (!st_.bytes_skipped && !skip_run_) {
      // Where the stream starts (after its tags): another audio format is
      // refused by name, not searched for frames.
      bool more = false;
      if (const char *other = other_format(d, avail, eof_, &more)) return fail("the input is %s, not AAC", other);
      if (more && avail < kBufferBytes) return AACDEC_STREAM_NEED_INPUT;
    }
    if (d[0] == 'A') {
      // An ADIF header (with a readable program config element) goes to the core.
      if (avail < kWindow && !eof_) return AACDEC_STREAM_NEED_INPUT;
      program_layout pce;
      if (avail >= 4 && memcmp(d, "ADIF", 4) == 0 && adif_pce(d, avail, &pce)) return kAdif;
    }
    for (sync_form form : {sync_form::adts, sync_form::loas}) {
      frame_header h;
      audio_specific_config asc;
      const sync_verdict v = check_frame(form, d, avail, eof_, sync_, &h, &asc);
      // A full buffer holds all a decision reads; the check keeps the
      // search going whatever happens.
      if (v == sync_verdict::more && avail < kBufferBytes) return AACDEC_STREAM_NEED_INPUT;
      if (v == sync_verdict::more) continue;
      if (v == sync_verdict::none) continue;
      // Profiles other than AAC LC (and the LC core of HE-AAC) are refused by
      // name, as the MP4 and Matroska tracks that state them are.
      const int ot = form == sync_form::adts ? (d[2] >> 6) + 1 : h.own_config ? asc.object_type : 2;
      if (ot != 2) return fail("%s (object type %d) is not supported", object_type_name(ot), ot);
      if (!open_core(0)) return setup_failed();
      synced_ = true;
      form_ = form;
      mode_ = mode::elementary;
      st_.container = AACDEC_STREAM_CONTAINER_ELEMENTARY;
      return kGoOn;
    }
    pass_over(no_start_before(d, avail, true, true, true));
  }
}

int stream_decoder::next_frame() {
  for (;;) {
    const uint8_t *d = buf_.data() + rd_;
    const size_t avail = wr_ - rd_;
    if (!avail) return eof_ ? AACDEC_STREAM_END : AACDEC_STREAM_NEED_INPUT;
    if (const int t = skip_tag()) {
      if (t > 0) continue;
      if (!eof_) return AACDEC_STREAM_NEED_INPUT;
    }
    frame_header h;
    audio_specific_config asc;
    const sync_verdict v = check_frame(form_, d, avail, eof_, sync_, &h, &asc);
    if (v == sync_verdict::more && avail < kBufferBytes) return AACDEC_STREAM_NEED_INPUT;
    if (v == sync_verdict::none || v == sync_verdict::more || (v == sync_verdict::unconfirmed && h.blocks != 1)) {
      pass_over(no_start_before(d, avail, form_ == sync_form::adts, form_ == sync_form::loas, false));
      continue;
    }
    if (v == sync_verdict::damaged) {
      // Its bytes are not decoded; read_synced hands out silence for it.
      const size_t n = h.length < avail ? h.length : avail;
      concealed_offset_ = base_;
      concealed_length_ = n;
      concealed_left_ = h.blocks >= 1 && h.blocks <= 4 ? h.blocks : 1;
      rd_ += n;
      base_ += n;
      sync_.follows = true;
      return kGoOn;
    }
    if (v == sync_verdict::unconfirmed) {
      frame_on_trial_ = true;
      if (trial_pcm_.empty()) trial_pcm_.resize(pcm_.size());
      trial_mem_ = mem_;
      trial_ctx_ = ctx_;
      trial_map_ = stream_map_;
      trial_have_map_ = have_stream_map_;
      trial_channels_ = configured_channels_;
      open_frame(h, asc);
      return kGoOn;
    }
    if (v == sync_verdict::section) {
      // A new section: the core starts afresh on it (it keeps the first
      // rate it meets), and the front end is told with its first frame.
      if (!open_core(0)) return setup_failed();
      have_stream_map_ = false;
      section_pending_ = true;
      ++sections_;
    }
    sync_.established = true;
    if (h.own_config) sync_.fixed = h.fixed;
    open_frame(h, asc);
    return kGoOn;
  }
}

void stream_decoder::open_frame(const frame_header &h, const audio_specific_config &asc) {
  const uint8_t *d = buf_.data() + rd_;
  const size_t avail = wr_ - rd_;
  frame_open_ = true;
  frame_have_ = h.length < avail ? h.length : avail;
  frame_blocks_ = h.blocks;
  blocks_done_ = 0;
  frame_pos_ = 0;
  frame_crc_ = h.crc;
  if (form_ == sync_form::adts) {
    const int config = h.channel_config;
    configured_channels_ = config_channels(config);
    speaker_map m;
    program_layout pce;
    bool have_pce = false;
    if (config >= 1 && speaker_map_from_config(config, &m)) {
      stream_map_ = m;
      have_stream_map_ = true;
    } else if (config == 0 && adts_channel_config(d, frame_have_, &pce, &have_pce) == 0 && have_pce) {
      // A layout that names no distinct speakers stays in element order.
      speaker_map_from_elements(elements_of(pce), &stream_map_);
      have_stream_map_ = true;
    }
    // Configuration 0 without a program config element of its own: the
    // layout the last one gave (encoders send it in the first frame only).
  } else if (h.own_config) {
    configured_channels_ = config_channels(asc.channel_config);
    speaker_map m;
    if (layout_of_config(asc, &m)) {
      stream_map_ = m;
      have_stream_map_ = true;
    }
  }
  if (h.length > avail && !truncation_noted_) {
    truncation_noted_ = true;
    event(AACDEC_STREAM_EVENT_TRUNCATED, static_cast<int>(h.length), base_, avail, st_.frames_decoded,
          "frame %llu (byte %llu) is truncated: %zu of its %zu bytes are there",
          static_cast<unsigned long long>(st_.frames_decoded + 1), static_cast<unsigned long long>(base_), avail,
          h.length);
  }
}

void stream_decoder::close_frame() {
  rd_ += frame_have_;
  base_ += frame_have_;
  frame_open_ = false;
  sync_.follows = true;
}

void stream_decoder::restore_trial() {
  memcpy(mem_.data(), trial_mem_.data(), mem_.size() * sizeof(uint64_t));
  ctx_ = trial_ctx_;
}

int stream_decoder::read_synced(aacdec_stream_frame *frame) {
  for (;;) {
    if (concealed_left_ > 0) {
      // A frame whose header was damaged: silence on the stream's layout,
      // reported as a failed frame.
      --concealed_left_;
      if (!configured_channels_ && (last_channels_ < 1 || last_channels_ > 8)) {
        // No layout known yet: nothing to keep the time of.
        note_skip(concealed_offset_, concealed_length_);
        concealed_left_ = 0;
        continue;
      }
      if (deliver(concealed_offset_, frame, AACDEC_STREAM_ERR_HEADER)) return AACDEC_STREAM_FRAME;
      continue;
    }
    if (!frame_open_) {
      const int r = next_frame();
      if (r == AACDEC_STREAM_END) {
        flush_skip();
        mode_ = mode::finished;
      }
      if (r != kGoOn) return r;
      if (!frame_open_) continue;  // a damaged frame to conceal
    }
    // The frame alone in the core's window, zeros behind it: the core can
    // decode nothing but this frame, whatever its bytes hold.
    const uint64_t offset = base_;
    const size_t n = frame_have_ - frame_pos_;
    memcpy(win_.data(), buf_.data() + rd_ + frame_pos_, n);
    if (win_used_ > n) memset(win_.data() + n, 0, win_used_ - n);
    win_used_ = n;
    ctx_.input = win_.data();
    ctx_.pcm_out = pcm_.data();
    size_t trial_used = 0;
    int trial_status = 0, trial_channels = 0;
    bool trial_ready = false;
    if (frame_on_trial_) {
      // A block that runs past its frame's end (bytes inserted inside the
      // frame, a copied header) is stopped at the end and may still decode
      // cleanly, so that the end alone proves nothing. It is decoded first
      // with its header stating 64 bytes more and 0xFF bytes behind it: a
      // real frame's block ends where its length says and gives the same
      // samples both times.
      constexpr size_t kMore = 64;
      memset(win_.data() + n, 0xFF, win_.size() - n);
      if (n + kMore <= win_.size()) set_frame_length(form_, win_.data(), n, n + kMore);
      trial_used = aacdec_decode(&ctx_);
      memcpy(win_.data(), buf_.data() + rd_ + frame_pos_, n);
      trial_ready = ctx_.frame_ready != 0;
      trial_status = ctx_.status;
      trial_channels = ctx_.channels >= 0 && ctx_.channels <= 8 ? ctx_.channels : 0;
      memcpy(trial_pcm_.data(), pcm_.data(), sizeof(int16_t) * kFrame * static_cast<size_t>(trial_channels));
      restore_trial();
      ctx_.input = win_.data();
      ctx_.pcm_out = pcm_.data();
      memset(win_.data() + n, 0, win_.size() - n);
    }
    const size_t used = aacdec_decode(&ctx_);
    if (frame_on_trial_) {
      frame_on_trial_ = false;
      const bool same = trial_ready && trial_used == frame_have_ && trial_status == ctx_.status &&
                        trial_channels == ctx_.channels &&
                        memcmp(trial_pcm_.data(), pcm_.data(),
                               sizeof(int16_t) * kFrame * static_cast<size_t>(trial_channels)) == 0;
      const bool stands = same && ctx_.frame_ready && ctx_.status == AACDEC_OK && used == frame_have_ &&
                          (!configured_channels_ || ctx_.channels == configured_channels_);
      if (!stands) {
        restore_trial();
        stream_map_ = trial_map_;
        have_stream_map_ = trial_have_map_;
        configured_channels_ = trial_channels_;
        frame_open_ = false;
        pass_over(1);
        continue;
      }
    }
    if (!ctx_.frame_ready) {
      // Refused by the core (an MPEG-4 frame in the exact mode): no audio
      // came from these bytes.
      if (ctx_.status != AACDEC_OK) st_.refused_status = ctx_.status;
      note_skip(offset + frame_pos_, n);
      close_frame();
      continue;
    }
    frame_pos_ += used < n ? used : n;
    ++blocks_done_;
    // The core keeps a frame of several blocks open while they decode
    // cleanly and end inside it; the next block starts where this one ended.
    if (blocks_done_ >= frame_blocks_ || ctx_.status != AACDEC_OK || frame_pos_ >= frame_have_ || frame_crc_)
      close_frame();
    if (deliver(offset, frame)) return AACDEC_STREAM_FRAME;
  }
}

int stream_decoder::read_elementary(aacdec_stream_frame *frame) {
  if (synced_) return read_synced(frame);
  for (;;) {
    size_t avail = wr_ - rd_;
    if (avail < kWindow && !(eof_ && avail)) {
      if (!eof_) return AACDEC_STREAM_NEED_INPUT;
      flush_skip();
      mode_ = mode::finished;
      return AACDEC_STREAM_END;
    }
    if (eof_ && !padded_) {
      // The end of the stream: zeros behind the last byte, one window's worth.
      memset(buf_.data() + wr_, 0, buf_.size() - wr_);
      padded_ = true;
    }
    const uint64_t offset = base_;
    ctx_.input = buf_.data() + rd_;
    ctx_.pcm_out = pcm_.data();
    size_t used = aacdec_decode(&ctx_);
    bool got = ctx_.frame_ready != 0;
    if (used == 0) {
      // No progress: pass over one byte so that the loop always ends.
      ++st_.stalls;
      used = 1;
    }
    // The padding behind the end is not input.
    if (used > avail) used = avail;
    if (!got) {
      note_skip(offset, used);
      if (ctx_.status != AACDEC_OK) st_.refused_status = ctx_.status;
    }
    rd_ += used;
    base_ += used;
    if (got && deliver(offset, frame)) return AACDEC_STREAM_FRAME;
  }
}

const speaker_map &stream_decoder::layout_for(int channels) {
  if (have_container_map_ && container_map_.channels == channels) current_ = container_map_;
  else if (have_stream_map_ && stream_map_.channels == channels) current_ = stream_map_;
  else speaker_map_from_count(channels, &current_);
  return current_;
}

bool stream_decoder::deliver(uint64_t offset, aacdec_stream_frame *frame, int concealed) {
  flush_skip();
  const uint64_t index = st_.frames_decoded++;
  int status = concealed ? concealed : ctx_.status;
  int channels = concealed ? last_channels_ : ctx_.channels;
  if (concealed || (configured_channels_ && channels != configured_channels_)) {
    // A block whose elements disagree with the configured layout is damage,
    // as is a frame the core did not see: silence on the configured
    // channels, reported as a failed frame.
    if (status == AACDEC_OK) status = AACDEC_STREAM_ERR_LAYOUT;
    if (configured_channels_) channels = configured_channels_;
    memset(pcm_.data(), 0, sizeof(int16_t) * kFrame * static_cast<size_t>(channels));
  }
  if (status != AACDEC_OK) {
    ++st_.frames_failed;
    ++st_.failed_by_status[status > 0 && status < 16 ? status : 0];
    event(AACDEC_STREAM_EVENT_FRAME_FAILED, status, offset, 0, index, "frame %llu (byte %llu): status %d",
          static_cast<unsigned long long>(index + 1), static_cast<unsigned long long>(offset), status);
  }
  if (section_pending_) {
    section_pending_ = false;
    event(AACDEC_STREAM_EVENT_SECTION, ctx_.sample_rate, offset, static_cast<uint64_t>(channels), index,
          "section %llu from byte %llu (frame %llu): %s, %d Hz, %d channels (was %d Hz, %d channels)",
          static_cast<unsigned long long>(sections_), static_cast<unsigned long long>(offset),
          static_cast<unsigned long long>(index + 1), format_text(ctx_.format), ctx_.sample_rate, channels,
          st_.sample_rate, last_channels_);
  }
  if (!announced_) {
    announced_ = true;
    event(AACDEC_STREAM_EVENT_FORMAT, 0, offset, 0, index, "%s%s, %d Hz, %d channels",
          st_.container == AACDEC_STREAM_CONTAINER_MP4 ? "MP4, " : "",
          st_.container == AACDEC_STREAM_CONTAINER_MP4 ? "AAC" : format_text(ctx_.format),
          ctx_.sample_rate, channels);
  } else if (channels != last_channels_) {
    event(AACDEC_STREAM_EVENT_CHANNELS, channels, offset, 0, index,
          "frame %llu: channel count changes from %d to %d", static_cast<unsigned long long>(index + 1),
          last_channels_, channels);
  }
  last_channels_ = channels;

  const speaker_map &m = layout_for(channels);
  const int16_t *src = pcm_.data();
  int out_channels = channels;
  uint32_t mask = 0;
  int layout = -1;
  if ((flags_ & AACDEC_STREAM_DOWNMIX) && channels >= 3) {
    gains_ = downmix_gains_for(m);
    downmix_stereo(gains_, pcm_.data(), out_.data(), kFrame);
    src = out_.data();
    out_channels = 2;
    mask = spk_fl | spk_fr;
    layout = 2;
  } else if (flags_ & AACDEC_STREAM_ELEMENT_ORDER) {
    if (channels <= 2) {
      mask = m.mask;
      layout = m.layout;
    }
  } else if (m.mask) {
    if (channels > 2) {
      reorder_channels(m, pcm_.data(), out_.data(), kFrame);
      src = out_.data();
    }
    mask = m.mask;
    layout = m.layout;
  }

  // Gapless trimming: the part of this frame inside [priming, priming + valid).
  uint64_t begin = timeline_, end = timeline_ + kFrame;
  timeline_ = end;
  uint64_t keep_begin = begin < priming_ ? priming_ : begin;
  uint64_t keep_end = end;
  if (valid_ >= 0) {
    uint64_t limit = priming_ + static_cast<uint64_t>(valid_);
    if (keep_end > limit) keep_end = limit;
  }
  if (keep_end <= keep_begin) {
    st_.samples_trimmed += kFrame;
    return false;
  }
  st_.samples_trimmed += kFrame - (keep_end - keep_begin);

  frame->pcm = src + (keep_begin - begin) * static_cast<size_t>(out_channels);
  frame->samples = static_cast<uint32_t>(keep_end - keep_begin);
  frame->channels = out_channels;
  frame->sample_rate = ctx_.sample_rate;
  frame->status = status;
  frame->channel_mask = mask;
  frame->layout = layout;
  frame->byte_offset = offset;
  frame->timestamp = st_.samples_out;
  frame->index = index;
  st_.samples_out += frame->samples;
  st_.sample_rate = ctx_.sample_rate;
  st_.channels = out_channels;
  return true;
}

#if !AACDEC_STREAM_MP4
bool stream_decoder::describe_track(aacdec_stream_info *) const { return false; }
#else

bool stream_decoder::describe_track(aacdec_stream_info *info) const {
  if (mode_ != mode::mp4 || !demux_ || !core_open_) return false;
  const mp4_audio_track &t = demux_->track();
  // The type the configuration signals: 5 or 29 for HE-AAC (explicitly or
  // by its extension), whose AAC LC core is what the core decodes.
  info->object_type = t.asc.signalled_object_type ? t.asc.signalled_object_type : t.asc.object_type;
  if (info->object_type == 2 && t.asc.ps) info->object_type = 29;
  else if (info->object_type == 2 && t.asc.sbr) info->object_type = 5;
  info->channel_config = t.asc.channel_config >= 1 ? t.asc.channel_config : t.asc.has_pce ? 0 : -1;
  info->frames = t.sample_count;
  info->audio_bytes = info->file_bytes;
  const uint64_t total = t.sample_count * kFrame;
  info->priming = t.priming;
  uint64_t keep = total > t.priming ? total - t.priming : 0;
  if (t.valid_samples >= 0 && static_cast<uint64_t>(t.valid_samples) < keep) {
    info->padding = keep - static_cast<uint64_t>(t.valid_samples);
    keep = static_cast<uint64_t>(t.valid_samples);
  }
  if (flags_ & AACDEC_STREAM_NO_GAPLESS) keep = total;
  if (ctx_.sample_rate > 0) info->duration = static_cast<double>(keep) / ctx_.sample_rate;
  if (info->duration > 0)
    info->bitrate = static_cast<uint32_t>(static_cast<double>(info->file_bytes) * 8 / info->duration + 0.5);
  return true;
}


bool stream_decoder::setup_track() {
  const mp4_audio_track &t = demux_->track();
  const audio_specific_config &asc = t.asc;
  const bool he = asc.object_type == 5 || asc.object_type == 29 || asc.sbr || asc.ps;
  const int core_type = asc.object_type == 5 || asc.object_type == 29 ? 2 : asc.object_type;
  if (core_type != 2) {
    fail("%s (object type %d) is not supported", object_type_name(asc.object_type), asc.object_type);
    return false;
  }
  if (he) {
    const bool ps = asc.ps || asc.object_type == 29;
    event(AACDEC_STREAM_EVENT_WARNING, 0, base_, 0, 0,
          "HE-AAC%s: decoding its AAC-LC core at %d Hz, without the %s", ps ? " v2" : "",
          asc.sample_rate, ps ? "SBR and PS extensions (half rate, mono core)" : "SBR extension (half rate)");
  }
  if (asc.frame_length != 1024) {
    fail("frames of %d samples are not supported (only 1024)", asc.frame_length);
    return false;
  }
  if (asc.sample_rate <= 0) {
    fail("the track's sample rate is %d Hz", asc.sample_rate);
    return false;
  }
  if (!open_core(asc.sample_rate)) {
    setup_failed();
    return false;
  }
  have_container_map_ = layout_of_config(asc, &container_map_);
  configured_channels_ = config_channels(asc.channel_config);
  if (!(flags_ & AACDEC_STREAM_NO_GAPLESS)) {
    priming_ = t.priming;
    valid_ = t.valid_samples;
  }
  return true;
}

int stream_decoder::read_mp4(aacdec_stream_frame *frame) {
  for (;;) {
    mp4_sample s{};
    switch (demux_->next(&s)) {
      case mp4_demux::result::track:
        if (!setup_track()) return AACDEC_STREAM_ERROR;
        continue;
      case mp4_demux::result::sample: {
        ++samples_seen_;
        if (!core_open_) return fail("an MP4 sample came before its track's configuration");
        if (s.damaged) {
          // Its table entry is out of bounds: a failed frame keeps its place.
          if (!configured_channels_ && !last_channels_) {
            note_skip(s.file_offset, 0);
            continue;
          }
          // Its stated place may lie outside the input: the frame is placed
          // no further than the bytes read.
          const uint64_t at = s.file_offset < st_.bytes_in ? s.file_offset : st_.bytes_in;
          if (deliver(at, frame, AACDEC_STREAM_ERR_SAMPLE)) return AACDEC_STREAM_FRAME;
          continue;
        }
        if (s.size > (1u << 16)) return fail("MP4 sample %llu is %zu bytes long", static_cast<unsigned long long>(s.index), s.size);
        // One access unit is one raw data block, padded to the core's window.
        if (sample_.size() < s.size + kWindow) sample_.resize(s.size + kWindow);
        if (s.size) memcpy(sample_.data(), s.data, s.size);
        memset(sample_.data() + s.size, 0, kWindow);
        ctx_.input = sample_.data();
        ctx_.pcm_out = pcm_.data();
        uint32_t used = aacdec_decode(&ctx_);
        base_ = s.file_offset + s.size;
        if (!ctx_.frame_ready) {
          note_skip(s.file_offset, s.size);
          continue;
        }
        (void)used;
        if (deliver(s.file_offset, frame)) return AACDEC_STREAM_FRAME;
        continue;
      }
      case mp4_demux::result::need_more:
        if (eof_) {
          if (mp4_end_sent_) return fail("the MP4 reader asks for input after the end");
          demux_->end_of_input();
          mp4_end_sent_ = true;
          continue;
        }
        mp4_wants_ = true;
        return AACDEC_STREAM_NEED_INPUT;
      case mp4_demux::result::seek:
        if (!file_) return fail("the MP4 reader asks to seek on an input that cannot");
        if (fseeko(file_, static_cast<off_t>(demux_->seek_offset()), SEEK_SET) != 0)
          return fail("cannot seek to byte %llu of the input",
                      static_cast<unsigned long long>(demux_->seek_offset()));
        piece_pos_ = piece_len_ = 0;
        demux_->seeked();
        continue;
      case mp4_demux::result::end:
        flush_skip();
        mode_ = mode::finished;
        return AACDEC_STREAM_END;
      case mp4_demux::result::error:
        return fail("%s", demux_->error_message().c_str());
    }
  }
}

#endif

}  // namespace aacdec_host
