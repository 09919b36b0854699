// The native half of the Python package: the streaming library and the core
// linked into one shared object, plus a decode loop that runs a whole stream
// (or as much of it as the caller's output holds) in one call. Python calls
// it through ctypes, which lets go of the interpreter lock for the length of
// the call, so threads decoding different streams run in parallel and no
// Python code runs per frame.
//
// Only the aacdec_stream_ functions and the aacpy_ functions below are
// exported (exports.map).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aacdec.h"
#include "aacdec_stream.h"
#include "host_decode.h"

extern "C" {

// Why aacpy_decode returned.
enum {
  AACPY_FULL = 0,        // the output is full: call again with more room
  AACPY_NEED_INPUT = 1,  // every byte given was taken and the stream wants more
  AACPY_END = 2,         // the stream is decoded
  AACPY_ERROR = 3,       // the stream stopped with an error (aacdec_stream_error)
  AACPY_LIMIT = 4,       // the requested number of samples is written
  AACPY_STOPPED = 5,     // damage (when asked to stop on it) or a change of format: see stop
};

// Why a run stopped (aacpy_run.stop).
enum {
  AACPY_STOP_NONE = 0,
  AACPY_STOP_DAMAGE = 1,  // a failed frame, bytes passed over or a cut-short frame
  AACPY_STOP_CHANGE = 2,  // a frame in another sample rate or layout than the first
};

// The state of one decode into contiguous interleaved 16-bit samples of a
// single layout. The caller fills the first three fields; the rest is the
// loop's own and is read by the caller once the loop returns.
struct aacpy_run {
  uint64_t skip;             // samples per channel still to drop before writing
  uint64_t limit;            // samples per channel still to write (UINT64_MAX: all)
  int32_t stop_on_damage;    // 1: stop at the first damage
  int32_t ended;             // aacdec_stream_end was called
  // The output's layout: the first frame that decoded cleanly sets it.
  int32_t channels;
  int32_t sample_rate;
  uint32_t channel_mask;
  int32_t layout;
  uint64_t frames;           // frames read, failed ones included
  uint64_t failed;           // frames with a non-zero status
  uint64_t written;          // samples per channel written so far, over every call
  // Frames that failed before the first good one decode to silence whose
  // channel count says nothing about the stream: they become silence in the
  // layout the first good frame brings.
  uint64_t silence;          // samples per channel of silence still to write
  uint64_t held;             // samples per channel of held[] still to write
  uint64_t held_at;          // samples per channel of held[] already written
  // What stopped the run (AACPY_STOPPED).
  int32_t stop;              // AACPY_STOP_
  int32_t stop_status;       // the frame's status, or the event's kind
  uint64_t stop_frame;       // frame index
  uint64_t stop_offset;      // input byte offset
  uint64_t stop_count;       // bytes passed over or present
  int32_t new_rate, new_channels;
  uint32_t new_mask;
  int32_t pad;
  char stop_text[160];
  int16_t *held_pcm;         // the part of a frame that did not fit (owned)
  uint64_t held_capacity;    // of held_pcm, in samples (all channels)
};

aacpy_run *aacpy_run_new(void) {
  aacpy_run *r = static_cast<aacpy_run *>(calloc(1, sizeof(aacpy_run)));
  if (r) r->limit = UINT64_MAX;
  return r;
}

void aacpy_run_free(aacpy_run *r) {
  if (!r) return;
  free(r->held_pcm);
  free(r);
}

// Sizes of the public records, so that the Python side can check its mirror
// of them against the header this object was built from.
void aacpy_struct_sizes(uint32_t *out, int n) {
  const uint32_t s[] = {static_cast<uint32_t>(sizeof(aacdec_stream_config)),
                        static_cast<uint32_t>(sizeof(aacdec_stream_frame)),
                        static_cast<uint32_t>(sizeof(aacdec_stream_event)),
                        static_cast<uint32_t>(sizeof(aacdec_stream_stats)),
                        static_cast<uint32_t>(sizeof(aacdec_stream_info)),
                        static_cast<uint32_t>(sizeof(aacpy_run))};
  for (int i = 0; i < n && i < static_cast<int>(sizeof s / sizeof s[0]); ++i) out[i] = s[i];
}

// The plain meaning of a frame status and the name of a stream form, as the
// command-line decoder words them.
const char *aacpy_status_meaning(int status) { return aachost::status_meaning(status); }
const char *aacpy_format_name(int format, int extensions) { return aachost::format_name(format, extensions != 0); }

// Twelve sample rates of the format; 1 when rate is one.
int aacpy_is_table_rate(int rate) { return aachost::is_table_rate(rate) ? 1 : 0; }

}  // extern "C"

namespace {

// Writes what is pending (silence, then the held part of a frame) after
// dropping what skip still asks for, up to the room in out and the limit.
// True when nothing is pending any more.
bool drain(aacpy_run *r, int16_t *out, uint64_t capacity, uint64_t *written) {
  const uint64_t ch = static_cast<uint64_t>(r->channels);
  while (r->silence) {
    uint64_t n = r->silence;
    if (r->skip) {
      const uint64_t d = n < r->skip ? n : r->skip;
      r->skip -= d;
      r->silence -= d;
      continue;
    }
    if (n > r->limit) n = r->limit;
    if (n > capacity - *written) n = capacity - *written;
    if (!n) return r->limit == 0;
    memset(out + *written * ch, 0, static_cast<size_t>(n * ch) * sizeof(int16_t));
    *written += n;
    r->written += n;
    r->silence -= n;
    if (r->limit != UINT64_MAX) r->limit -= n;
  }
  while (r->held) {
    uint64_t n = r->held;
    if (r->skip) {
      const uint64_t d = n < r->skip ? n : r->skip;
      r->skip -= d;
      r->held -= d;
      r->held_at += d;
      continue;
    }
    if (n > r->limit) n = r->limit;
    if (n > capacity - *written) n = capacity - *written;
    if (!n) return r->limit == 0;
    memcpy(out + *written * ch, r->held_pcm + r->held_at * ch, static_cast<size_t>(n * ch) * sizeof(int16_t));
    *written += n;
    r->written += n;
    r->held -= n;
    r->held_at += n;
    if (r->limit != UINT64_MAX) r->limit -= n;
  }
  return true;
}

// Keeps samples (all channels) aside, for drain to write.
bool hold(aacpy_run *r, const int16_t *pcm, uint64_t samples) {
  const uint64_t n = samples * static_cast<uint64_t>(r->channels);
  if (n > r->held_capacity) {
    int16_t *p = static_cast<int16_t *>(realloc(r->held_pcm, static_cast<size_t>(n) * sizeof(int16_t)));
    if (!p) return false;
    r->held_pcm = p;
    r->held_capacity = n;
  }
  memcpy(r->held_pcm, pcm, static_cast<size_t>(n) * sizeof(int16_t));
  r->held = samples;
  r->held_at = 0;
  return true;
}

// A decoded frame into the output: straight into out as far as it fits, the
// rest copied aside (the frame's samples are the stream's until its next call).
bool take(aacpy_run *r, const int16_t *pcm, uint64_t samples, int16_t *out, uint64_t capacity,
          uint64_t *written) {
  const uint64_t ch = static_cast<uint64_t>(r->channels);
  uint64_t at = 0;
  if (r->skip) {
    at = samples < r->skip ? samples : r->skip;
    r->skip -= at;
  }
  uint64_t n = samples - at;
  if (n > r->limit) n = r->limit;
  uint64_t room = capacity - *written;
  uint64_t direct = n < room ? n : room;
  if (direct) {
    memcpy(out + *written * ch, pcm + at * ch, static_cast<size_t>(direct * ch) * sizeof(int16_t));
    *written += direct;
    r->written += direct;
    if (r->limit != UINT64_MAX) r->limit -= direct;
  }
  const uint64_t rest = n - direct;
  return !rest || hold(r, pcm + (at + direct) * ch, rest);
}

void stop_with(aacpy_run *r, int why, int status, uint64_t frame, uint64_t offset, uint64_t count,
               const char *text) {
  if (r->stop) return;
  r->stop = why;
  r->stop_status = status;
  r->stop_frame = frame;
  r->stop_offset = offset;
  r->stop_count = count;
  snprintf(r->stop_text, sizeof r->stop_text, "%s", text ? text : "");
}

// Takes the queued events; with stop_on_damage the first sign of damage
// stops the run.
void poll(aacdec_stream *s, aacpy_run *r) {
  aacdec_stream_event e;
  while (aacdec_stream_poll_event(s, &e)) {
    if (!r->stop_on_damage) continue;
    if (e.kind == AACDEC_STREAM_EVENT_SKIPPED || e.kind == AACDEC_STREAM_EVENT_TRUNCATED ||
        e.kind == AACDEC_STREAM_EVENT_FRAME_FAILED)
      stop_with(r, AACPY_STOP_DAMAGE, e.kind == AACDEC_STREAM_EVENT_FRAME_FAILED ? e.status : 0, e.frame,
                e.offset, e.count, e.text);
  }
}

}  // namespace

extern "C" {

// Decodes from s into out (room for capacity samples per channel in the
// run's layout; the layout is fixed by the first good frame, so the caller
// sizes out after the first call that set r->channels, or gives room enough
// for eight channels). Input: in[0..in_size) is fed as the stream asks for
// it, *in_used says how much was taken; end_input calls aacdec_stream_end
// once all of it is taken. For a stream that reads its file itself pass no
// input and end_input 0. *written: samples per channel written by this call.
int aacpy_decode(aacdec_stream *s, aacpy_run *r, const uint8_t *in, size_t in_size, size_t *in_used,
                 int end_input, int16_t *out, uint64_t capacity, uint64_t *written) {
  *written = 0;
  *in_used = 0;
  for (;;) {
    if (r->stop) return AACPY_STOPPED;
    if (r->channels && !drain(r, out, capacity, written)) return AACPY_FULL;
    if (r->limit == 0) return AACPY_LIMIT;
    if (r->channels && *written == capacity) return AACPY_FULL;
    aacdec_stream_frame f;
    const int x = aacdec_stream_read(s, &f);
    if (x == AACDEC_STREAM_FRAME) {
      ++r->frames;
      const bool ok = f.status == AACDEC_OK;
      if (!ok) ++r->failed;
      if (!r->channels) {
        if (!ok) {
          r->silence += f.samples;
        } else {
          r->channels = f.channels;
          r->sample_rate = f.sample_rate;
          r->channel_mask = f.channel_mask;
          r->layout = f.layout;
        }
      } else if (ok && (f.sample_rate != r->sample_rate || f.channels != r->channels ||
                        (f.channel_mask != r->channel_mask && f.channel_mask && r->channel_mask))) {
        r->new_rate = f.sample_rate;
        r->new_channels = f.channels;
        r->new_mask = f.channel_mask;
        stop_with(r, AACPY_STOP_CHANGE, 0, f.index, f.byte_offset, 0, "");
        poll(s, r);
        return AACPY_STOPPED;
      } else if (!ok && f.channels != r->channels) {
        r->silence += f.samples;  // silence on other channels: silence in the output's layout
      }
      if (r->channels && f.channels == r->channels) {
        // Behind pending silence the whole frame waits its turn.
        const bool ok_taken = r->silence ? hold(r, f.pcm, f.samples)
                                         : take(r, f.pcm, f.samples, out, capacity, written);
        if (!ok_taken) {
          snprintf(r->stop_text, sizeof r->stop_text, "out of memory");
          return AACPY_ERROR;
        }
      }
      poll(s, r);
      continue;
    }
    poll(s, r);
    if (x == AACDEC_STREAM_NEED_INPUT) {
      if (*in_used < in_size) {
        const size_t n = aacdec_stream_feed(s, in + *in_used, in_size - *in_used);
        if (n == 0) return AACPY_ERROR;  // the stream asked for input and took none
        *in_used += n;
        continue;
      }
      if (end_input && !r->ended) {
        r->ended = 1;
        aacdec_stream_end(s);
        continue;
      }
      return AACPY_NEED_INPUT;
    }
    if (x == AACDEC_STREAM_END) {
      if (r->channels && !drain(r, out, capacity, written)) return AACPY_FULL;
      return r->stop ? AACPY_STOPPED : AACPY_END;
    }
    return AACPY_ERROR;
  }
}

}  // extern "C"
