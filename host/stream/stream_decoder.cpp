// The streaming decoder: options, input buffering, the attached file, the
// core, container detection, events and statistics.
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
#include "sample_format.h"
#include "stream_decoder_detail.h"
#if AACDEC_STREAM_MP4
#include "mp4/mp4_demux.h"
#endif

namespace aacdec_host {

using namespace decoder_detail;

namespace {

constexpr size_t kFilePiece = 65536;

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
      pcm_(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH_MAX, 0),
      win_(kWindow, 0) {}

stream_decoder::~stream_decoder() {
  if (file_) fclose(file_);
}

void stream_decoder::configure(const aacdec_stream_config &c) {
  config_ = c;
  flags_ = c.flags;
  output_.configure(c.flags);
  sample_bytes_ = output_.core_sample_bytes();
  raw_rate_ = c.raw_sample_rate > 0 ? c.raw_sample_rate : 0;
  raw_config_ = c.raw_channel_config;
  on_event_ = c.on_event;
  user_ = c.user;
  program_ = c.program;
  if (raw_rate_ && raw_config_ >= 1 && raw_config_ <= 7) {
    speaker_map m;
    output_.set_container_layout(speaker_map_from_config(raw_config_, &m) ? &m : nullptr);
  }
}

bool stream_decoder::attach_file(const char *path) {
  file_ = fopen(path, "rb");
  if (!file_) return false;
  path_ = path;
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
  if (filter_ && !filter_note_) to_file_offsets(&e);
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

// A container's payload is read as a stream of its own: its offsets are
// reported as the file's, in the event and in its text ("byte N", "offset
// N"), and bytes passed over as the part of the file they span. (The
// container's own notes carry file offsets already.)
void stream_decoder::to_file_offsets(aacdec_stream_event *e) const {
  const uint64_t at = filter_->file_offset(e->offset);
  if (e->kind == AACDEC_STREAM_EVENT_SKIPPED && e->count)
    e->count = filter_->file_offset(e->offset + e->count - 1) + 1 - at;
  if (at == e->offset) return;
  char from[40], to[40];
  for (const char *word : {"byte ", "offset "}) {
    snprintf(from, sizeof from, "%s%llu", word, static_cast<unsigned long long>(e->offset));
    snprintf(to, sizeof to, "%s%llu", word, static_cast<unsigned long long>(at));
    char *hit = strstr(e->text, from);
    const size_t n = strlen(from);
    if (!hit || (hit[n] >= '0' && hit[n] <= '9')) continue;
    char rest[sizeof e->text];
    snprintf(rest, sizeof rest, "%s", hit + n);
    snprintf(hit, sizeof e->text - static_cast<size_t>(hit - e->text), "%s%s", to, rest);
  }
  e->offset = at;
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
  if (filter_) {
    out->container = filter_->container();
    if (st_.skip_runs) out->last_skip_offset = filter_->file_offset(st_.last_skip_offset);
  }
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
    const size_t n = mp4_.feed(data, size);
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
  filter_note_ = true;
  while (filter_->poll_note(&text, &at)) event(AACDEC_STREAM_EVENT_WARNING, 0, at, 0, st_.frames_decoded, "%s", text.c_str());
  filter_note_ = false;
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

namespace {
// The core's DRC settings: the host's from the flags, or all of the stream's
// cuts and boosts with the level left alone.
uint32_t drc_settings(uint32_t flags) {
  return (flags & AACDEC_STREAM_DRC_SETTINGS) ? flags & 0xFFFF0000u : AACDEC_EXT_DRC_SETTINGS(15, 15, 0);
}
}  // namespace

bool stream_decoder::open_core(int raw_rate, bool frame960) {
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
                        ((flags_ & AACDEC_STREAM_STRICT) ? 0u : AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS | AACDEC_EXT_SBR | AACDEC_EXT_PS |
                                                                     AACDEC_EXT_PCE | AACDEC_EXT_DRC | AACDEC_EXT_TNS_GUARD | drc_settings(flags_) |
                                                                     (raw_rate == 0 || frame960 ? AACDEC_EXT_FRAME960 : 0u)) |
                            (sample_bytes_ == 4 ? AACDEC_EXT_PCM32 : 0u) | simd_cap);
  aacdec_setup(&ctx_);
  if (ctx_.status != AACDEC_OK) return false;
  aacdec_open(&ctx_);
  if (ctx_.status != AACDEC_OK) return false;
  if (raw_rate) ctx_.sample_rate = raw_rate;
  ctx_.pcm_out = core_pcm();
  core_open_ = true;
  return true;
}

int stream_decoder::detect() {
  if (raw_rate_) {
    if (!open_core(raw_rate_, (flags_ & AACDEC_STREAM_RAW_960) != 0)) return setup_failed();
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
    // A regular file's size lets the reader check sizes and offsets early.
    uint64_t file_size = 0;
    struct stat sb;
    if (file_ && fstat(fileno(file_), &sb) == 0 && S_ISREG(sb.st_mode)) file_size = static_cast<uint64_t>(sb.st_size);
    // What detection held goes to the reader first.
    mp4_.open(file_backed_ ? path_ : std::string(), file_ != nullptr, file_size, d, n, eof_);
    rd_ = wr_ = 0;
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
      // The program config element states the layout every block must have:
      // a block of another channel count is damage, as for ADTS and LATM.
      const int channels = pce.channels();
      if (channels >= 1 && channels <= 8) configured_channels_ = channels;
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
  assembler_.lost_place();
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
  assembler_.lost_place();
  return 1;
}

}  // namespace aacdec_host
