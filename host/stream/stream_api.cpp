// The C interface of the streaming library. Nothing here throws: the host
// layer is built without exceptions, and allocation failure in open is
// reported as NULL.
#include <new>

#include "aacdec_stream.h"
#include "speaker_layout.h"
#include "stream_decoder.h"
#include "stream_probe.h"
#include "stream_remux.h"
#include "stream_work.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "config/audio_specific_config.h"

struct aacdec_stream {
  aacdec_host::stream_decoder d;
  // Access units go to the decoder as LOAS frames that carry their
  // configuration, so they meet the frame checks, sections and layouts of
  // LOAS streams. Bytes of a unit the decoder's buffer had no room for wait
  // here, and the end of input waits for them.
  std::vector<uint8_t> pending;
  size_t pending_pos = 0;
  bool end_requested = false;
  std::vector<uint8_t> asc;  // the last configuration found usable
  // Units given with the caller's own offsets
  // (aacdec_stream_feed_access_unit_at): where each starts in the wrapped
  // stream and the caller's offset, in feeding order, until the frames
  // read have passed them; the events go through translate_event.
  std::deque<std::pair<uint64_t, uint64_t>> unit_offsets;
  aacdec_stream_event_fn on_event = nullptr;
  void *user = nullptr;
};

namespace aacdec_host {
assembler_work work_of(const aacdec_stream *s) {
  assembler_work w;
  if (!s) return w;
  const sync_counters &c = s->d.sync_work();
  w.header_checks = c.header_checks;
  w.positions = c.positions;
  w.builds = c.builds;
  w.trials = s->d.trials();
  w.trial_bytes = s->d.trial_bytes();
  return w;
}
}  // namespace aacdec_host

namespace {

// The caller's offset for a position in the wrapped stream of units: that of
// the unit it lies in (positions before the first unit known stay as they are).
uint64_t caller_offset(const aacdec_stream *s, uint64_t wrapped) {
  const auto &u = s->unit_offsets;
  auto it = std::upper_bound(u.begin(), u.end(), wrapped,
                             [](uint64_t v, const std::pair<uint64_t, uint64_t> &e) { return v < e.first; });
  return it == u.begin() ? wrapped : std::prev(it)->second;
}

void translate_event(void *user, const aacdec_stream_event *e) {
  aacdec_stream *s = static_cast<aacdec_stream *>(user);
  aacdec_stream_event t = *e;
  t.offset = caller_offset(s, e->offset);
  s->on_event(s->user, &t);
}

aacdec_stream *make(const aacdec_stream_config *config) {
  aacdec_stream *s = new (std::nothrow) aacdec_stream;
  if (!s) return nullptr;
  aacdec_stream_config c{};
  if (config) c = *config;
  if (c.on_event) {
    // Events go to the caller through translate_event, which gives the
    // caller's offsets for units that came with them.
    s->on_event = c.on_event;
    s->user = c.user;
    c.on_event = translate_event;
    c.user = s;
  }
  s->d.configure(c);
  return s;
}

// Hands the waiting bytes of an access unit to the decoder; true when none wait.
bool push_pending(aacdec_stream *s) {
  while (s->pending_pos < s->pending.size()) {
    size_t n = s->d.feed(s->pending.data() + s->pending_pos, s->pending.size() - s->pending_pos);
    if (!n) return false;
    s->pending_pos += n;
  }
  s->pending.clear();
  s->pending_pos = 0;
  if (s->end_requested) s->d.end_input();
  return true;
}

// MSB-first bits appended to a byte vector.
struct bit_out {
  std::vector<uint8_t> &v;
  unsigned used = 8;  // bits of the last byte taken
  void put(uint32_t value, unsigned n) {
    while (n--) {
      if (used == 8) {
        v.push_back(0);
        used = 0;
      }
      if ((value >> n) & 1u) v.back() = static_cast<uint8_t>(v.back() | 0x80u >> used);
      ++used;
    }
  }
  void put_value(uint32_t value) {  // a StreamMuxConfig's variable-length value
    const unsigned bytes = value < 0x100 ? 1 : value < 0x10000 ? 2 : 3;
    put(bytes - 1, 2);
    put(value, 8 * bytes);
  }
};

// Checks a configuration the first time it is given; false with the reason
// when its units cannot be decoded.
bool config_usable(aacdec_stream *s, const uint8_t *asc, size_t size, std::string *why) {
  if (s->asc.size() == size && size && memcmp(s->asc.data(), asc, size) == 0) return true;
  if (size > 256) {
    *why = "an AudioSpecificConfig of " + std::to_string(size) + " bytes is too long";
    return false;
  }
  aacdec_host::audio_specific_config c;
  if (!aacdec_host::parse_audio_specific_config(asc, size, &c, why)) return false;
  if (c.object_type != 2) {
    *why = std::string(aacdec_host::object_type_name(c.signalled_object_type)) + " (object type " +
           std::to_string(c.signalled_object_type) + ") is not supported";
    return false;
  }
  if (c.frame_length != 1024) {
    *why = "frames of " + std::to_string(c.frame_length) + " samples are not supported (only 1024)";
    return false;
  }
  if (c.sample_rate <= 0) {
    *why = "the configuration states no sample rate";
    return false;
  }
  s->asc.assign(asc, asc + size);
  return true;
}

// One LOAS frame (an AudioMuxElement with its own StreamMuxConfig, version
// 1 so that the configuration is taken whole, however it ends) carrying the
// unit; false when it does not fit the frame's length field.
bool loas_frame(const std::vector<uint8_t> &asc, const uint8_t *data, size_t size, std::vector<uint8_t> *out) {
  out->assign(3, 0);
  bit_out b{*out};
  b.put(0, 1);         // useSameStreamMux
  b.put(1, 1);         // audioMuxVersion
  b.put(0, 1);         // audioMuxVersionA
  b.put_value(0xFF);   // taraBufferFullness
  b.put(1, 1);         // allStreamsSameTimeFraming
  b.put(0, 6 + 4 + 3); // one subframe, program and layer
  b.put_value(static_cast<uint32_t>(8 * asc.size()));
  for (uint8_t v : asc) b.put(v, 8);
  b.put(0, 3);     // frameLengthType
  b.put(0xFF, 8);  // latmBufferFullness
  b.put(0, 2);     // no other data, no CRC
  for (size_t n = size; ; n -= 255) {  // PayloadLengthInfo
    b.put(n >= 255 ? 255 : static_cast<uint32_t>(n), 8);
    if (n < 255) break;
  }
  for (size_t i = 0; i < size; ++i) b.put(data[i], 8);
  const size_t length = out->size() - 3;
  if (length > 0x1FFF) return false;
  (*out)[0] = 0x56;
  (*out)[1] = static_cast<uint8_t>(0xE0 | length >> 8);
  (*out)[2] = static_cast<uint8_t>(length);
  return true;
}
}  // namespace

extern "C" {

aacdec_stream *aacdec_stream_open(const aacdec_stream_config *config) { return make(config); }

aacdec_stream *aacdec_stream_open_file(const char *path, const aacdec_stream_config *config,
                                       const char **error) {
  // Messages are string literals: they outlive the deleted handle and the caller frees nothing.
  if (error) *error = "";
  // Only a lone "-" is refused; "-a.aac" still passes as a file name.
  if (!path || !*path || (path[0] == '-' && !path[1])) {
    if (error) *error = "no file name (use the push interface for standard input)";
    return nullptr;
  }
  aacdec_stream *s = make(config);
  if (!s) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  if (!s->d.attach_file(path)) {
    if (error) *error = "cannot open the file";
    delete s;
    return nullptr;
  }
  return s;
}

size_t aacdec_stream_feed(aacdec_stream *s, const void *data, size_t size) {
  // A stream that reads its file itself takes no other bytes.
  if (!s || s->d.file_backed() || s->end_requested || !push_pending(s)) return 0;
  return s->d.feed(static_cast<const uint8_t *>(data), size);
}

int aacdec_stream_feed_access_unit_at(aacdec_stream *s, const void *asc, size_t asc_size, const void *data,
                                      size_t size, uint64_t unit_offset, char *error, size_t error_size) {
  uint64_t at = 0;
  const int r = aacdec_stream_feed_access_unit(s, asc, asc_size, data, size, &at, error, error_size);
  if (r == 1) s->unit_offsets.emplace_back(at, unit_offset);
  return r;
}

int aacdec_stream_feed_access_unit(aacdec_stream *s, const void *asc, size_t asc_size, const void *data,
                                   size_t size, uint64_t *offset, char *error, size_t error_size) {
  std::string why;
  if (error && error_size) error[0] = 0;
  if (!s || !asc || (!data && size)) why = "no stream, configuration or data";
  else if (s->d.file_backed()) why = "the stream reads a file";
  else if (s->end_requested) why = "the input has ended";
  else if (*s->d.error()) why = s->d.error();
  else if (config_usable(s, static_cast<const uint8_t *>(asc), asc_size, &why)) {
    if (!push_pending(s)) return 0;
    if (loas_frame(s->asc, static_cast<const uint8_t *>(data), size, &s->pending)) {
      aacdec_stream_stats st;
      s->d.stats(&st);
      if (offset) *offset = st.bytes_in;
      push_pending(s);
      return 1;
    }
    s->pending.clear();
    why = "an access unit of " + std::to_string(size) + " bytes is too long";
  }
  if (error && error_size) snprintf(error, error_size, "%s", why.c_str());
  return -1;
}

void aacdec_stream_end(aacdec_stream *s) {
  if (!s) return;
  s->end_requested = true;
  push_pending(s);
}

int aacdec_stream_read(aacdec_stream *s, aacdec_stream_frame *frame) {
  if (!s || !frame) return AACDEC_STREAM_ERROR;
  for (;;) {
    const size_t waiting = s->pending.size() - s->pending_pos;
    push_pending(s);
    int r = s->d.read(frame);
    if (r == AACDEC_STREAM_FRAME && !s->unit_offsets.empty()) {
      // The caller's offset. Units well before this frame's are done with:
      // the last kKeepUnits stay for the events still queued about them.
      constexpr size_t kKeepUnits = 256;
      const uint64_t wrapped = frame->byte_offset;
      frame->byte_offset = caller_offset(s, wrapped);
      while (s->unit_offsets.size() > kKeepUnits && s->unit_offsets[1].first <= wrapped) s->unit_offsets.pop_front();
    }
    // Room made by reading takes the rest of a unit; then reading goes on.
    if (r == AACDEC_STREAM_NEED_INPUT && waiting && s->pending.size() - s->pending_pos < waiting) continue;
    return r;
  }
}

int aacdec_stream_poll_event(aacdec_stream *s, aacdec_stream_event *event) {
  if (!s || !event || !s->d.poll_event(event)) return 0;
  event->offset = caller_offset(s, event->offset);
  return 1;
}

void aacdec_stream_get_stats(const aacdec_stream *s, aacdec_stream_stats *stats) {
  if (!stats) return;
  if (!s) {
    *stats = aacdec_stream_stats{};
    return;
  }
  s->d.stats(stats);
}

int aacdec_stream_seek(aacdec_stream *s, uint64_t sample, uint64_t *reached) {
  if (!s) return AACDEC_STREAM_SEEK_ERROR;
  uint64_t offset = 0;
  int64_t exact = -1;
  const int r = s->d.seek(sample, reached, &offset, &exact);
  if (r != aacdec_host::stream_decoder::kSeekRestart) return r;
  // ADTS and LOAS: a fresh decoder searches for frames from the estimated
  // byte, with the old one's options, statistics and estimate.
  aacdec_host::stream_decoder::resume_point p = s->d.resume_from(offset, sample, exact);
  // A frame search can only start on a frame that carries the stream's
  // configuration (LATM repeats it every so many frames), so it may land
  // well after the target or find nothing before the end: it starts again
  // further back, a few times, the step doubling.
  uint64_t step = 4 * AACDEC_FRAME_LENGTH;
  for (int tries = 0;; ++tries) {
    s->d.~stream_decoder();
    new (&s->d) aacdec_host::stream_decoder;
    uint64_t got = 0;
    const int rr = s->d.resume_at(p, &got);
    if (reached) *reached = got;
    const bool late = s->d.at_end() || got > sample + AACDEC_FRAME_LENGTH;
    if (rr != AACDEC_STREAM_SEEK_OK || !late || tries == 4 || p.offset <= p.origin || p.bytes_per_block <= 0) return rr;
    const uint64_t frames = (s->d.at_end() ? 0 : (got - sample) / AACDEC_FRAME_LENGTH) + step / AACDEC_FRAME_LENGTH;
    // Counted back along the headers where they chain, else by the estimate.
    uint64_t at, before;
    if (p.exact_blocks >= 0 && p.walkable) {
      const uint64_t block = static_cast<uint64_t>(p.exact_blocks) > frames ? static_cast<uint64_t>(p.exact_blocks) - frames : 0;
      if (aacdec_host::walk_frames(p.path, p.adts, p.origin, 0, block, ~0ull, &at, &before)) {
        p.offset = at;
        p.exact_blocks = static_cast<int64_t>(before);
        step *= 2;
        continue;
      }
    }
    const uint64_t back = static_cast<uint64_t>(static_cast<double>(frames) * p.bytes_per_block);
    p.offset = p.offset > p.origin + back ? p.offset - back : p.origin;
    p.exact_blocks = -1;
    step *= 2;
  }
}

const char *aacdec_stream_error(const aacdec_stream *s) { return s ? s->d.error() : ""; }

void aacdec_stream_close(aacdec_stream *s) { delete s; }

int aacdec_stream_probe_file(const char *path, const aacdec_stream_config *config,
                             aacdec_stream_info *info, char *error, size_t error_size) {
  std::string why;
  aacdec_stream_config defaults{};
  // Takes the result when the caller passes no info and wants only the yes or no.
  aacdec_stream_info scratch;
  bool ok = false;
  if (!path || !*path || (path[0] == '-' && !path[1])) why = "no file name";
  else ok = aacdec_host::probe_file(path, config ? *config : defaults, info ? info : &scratch, &why);
  if (error && error_size) snprintf(error, error_size, "%s", ok ? "" : why.c_str());
  return ok ? 1 : 0;
}

int64_t aacdec_stream_remux_adts(const char *path, aacdec_stream_write_fn write, void *user, char *error,
                                 size_t error_size) {
  // Preset for the case where the remuxer is not called and n stays -1.
  std::string why = "no file name or no writer";
  long n = -1;
  if (path && *path && write) n = aacdec_host::remux_adts(path, write, user, &why);
  if (error && error_size) snprintf(error, error_size, "%s", n >= 0 ? "" : why.c_str());
  return n;
}

// Configuration 6 gives 0x3F (FL, FR, FC, LFE, BL, BR), 7 gives 0x63F; 0 or 8 gives 0.
uint32_t aacdec_stream_config_mask(int channel_config) {
  aacdec_host::speaker_map m;
  return aacdec_host::speaker_map_from_config(channel_config, &m) ? m.mask : 0;
}

}  // extern "C"
