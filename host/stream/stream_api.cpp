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

#include <cstdio>
#include <string>

struct aacdec_stream {
  aacdec_host::stream_decoder d;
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
aacdec_stream *make(const aacdec_stream_config *config) {
  aacdec_stream *s = new (std::nothrow) aacdec_stream;
  if (!s) return nullptr;
  aacdec_stream_config defaults{};
  s->d.configure(config ? *config : defaults);
  return s;
}
}  // namespace

extern "C" {

aacdec_stream *aacdec_stream_open(const aacdec_stream_config *config) { return make(config); }

aacdec_stream *aacdec_stream_open_file(const char *path, const aacdec_stream_config *config,
                                       const char **error) {
  if (error) *error = "";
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
  if (!s || s->d.file_backed()) return 0;
  return s->d.feed(static_cast<const uint8_t *>(data), size);
}

void aacdec_stream_end(aacdec_stream *s) {
  if (s) s->d.end_input();
}

int aacdec_stream_read(aacdec_stream *s, aacdec_stream_frame *frame) {
  if (!s || !frame) return AACDEC_STREAM_ERROR;
  return s->d.read(frame);
}

int aacdec_stream_poll_event(aacdec_stream *s, aacdec_stream_event *event) {
  return s && event && s->d.poll_event(event) ? 1 : 0;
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
  aacdec_stream_info scratch;
  bool ok = false;
  if (!path || !*path || (path[0] == '-' && !path[1])) why = "no file name";
  else ok = aacdec_host::probe_file(path, config ? *config : defaults, info ? info : &scratch, &why);
  if (error && error_size) snprintf(error, error_size, "%s", ok ? "" : why.c_str());
  return ok ? 1 : 0;
}

int64_t aacdec_stream_remux_adts(const char *path, aacdec_stream_write_fn write, void *user, char *error,
                                 size_t error_size) {
  std::string why = "no file name or no writer";
  long n = -1;
  if (path && *path && write) n = aacdec_host::remux_adts(path, write, user, &why);
  if (error && error_size) snprintf(error, error_size, "%s", n >= 0 ? "" : why.c_str());
  return n;
}

uint32_t aacdec_stream_config_mask(int channel_config) {
  aacdec_host::speaker_map m;
  return aacdec_host::speaker_map_from_config(channel_config, &m) ? m.mask : 0;
}

}  // extern "C"
