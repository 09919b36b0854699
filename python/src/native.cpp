// The native half of the Python package: the streaming library and the core
// linked into one shared object, plus a decode loop that runs a whole stream
// (or as much of it as the caller's output holds) in one call. Python calls
// it through ctypes, which lets go of the interpreter lock for the length of
// the call, so threads decoding different streams run in parallel and no
// Python code runs per frame.
//
// The loop writes what the command-line decoder writes to a file: one
// layout, the first good frame's; failed frames before it as silence in that
// layout; a good frame in another rate or layout that the next frame does not
// confirm (nor the library's section event) is damage, converted to the
// layout; a confirmed change stops the run, as one array cannot hold both.
//
// Only the aacdec_stream_ functions and the aacpy_ functions below are
// exported (exports.map).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aacdec.h"
#include "aacdec_stream.h"
#include "downmix.h"
#include "host_decode.h"
#include "sample_format.h"
#include "speaker_layout.h"

extern "C" {

// Why aacpy_decode returned.
enum {
  AACPY_FULL = 0,        // the output is full: call again with more room
  AACPY_NEED_INPUT = 1,  // every byte given was taken and the stream wants more
  AACPY_END = 2,         // the stream is decoded
  AACPY_ERROR = 3,       // the stream stopped with an error (aacdec_stream_error, else stop_text)
  AACPY_LIMIT = 4,       // the requested number of samples is written
  AACPY_STOPPED = 5,     // damage (when asked to stop on it) or a change of format: see stop
};

// Why a run stopped (aacpy_run.stop).
enum {
  AACPY_STOP_NONE = 0,
  AACPY_STOP_DAMAGE = 1,  // a failed frame, bytes passed over or a cut-short frame
  AACPY_STOP_CHANGE = 2,  // a confirmed change of sample rate or layout
};

// A growable block of interleaved samples of the run's width.
struct aacpy_samples {
  void *pcm;
  uint64_t capacity;  // samples (all channels)
};

// A frame kept until the next one says what it is.
struct aacpy_held_frame {
  aacdec_stream_frame f;  // f.pcm points into pcm.pcm
  aacpy_samples pcm;
};

// What a run writes (aacpy_run.format).
enum {
  AACPY_S16 = 0,  // the stream gives 16-bit samples, written as they are
  AACPY_S32 = 1,  // the stream gives 32-bit samples (full scale 2^31), written as they are
  AACPY_F32 = 2,  // the stream gives 32-bit samples, written as float (full scale 1.0)
};

// The state of one decode into contiguous interleaved samples of a single
// layout. The caller fills the first four fields (the stream's sample format
// set to match format), opens the stream with aacpy_on_event and the run as
// its event callback, and reads the rest once the loop returns.
struct aacpy_run {
  uint64_t skip;             // samples per channel still to drop before writing
  uint64_t limit;            // samples per channel still to write (UINT64_MAX: all)
  int32_t stop_on_damage;    // 1: stop at the first damage
  int32_t format;            // AACPY_S16, AACPY_S32 or AACPY_F32
  int32_t ended;             // aacdec_stream_end was called
  // The output's layout: the first frame that decoded cleanly sets it.
  int32_t channels;
  int32_t sample_rate;
  uint32_t channel_mask;
  int32_t layout;
  uint64_t frames;           // frames read, failed ones included
  uint64_t failed;           // frames with a non-zero status
  uint64_t lone;             // good frames in another format, taken as damage and converted
  uint64_t written;          // samples per channel written so far, over every call
  // Failed frames before the first good one decode to silence whose channel
  // count says nothing about the stream: they become silence in the layout
  // the first good frame brings.
  uint64_t silence;          // samples per channel of silence still to write
  // What stopped the run (AACPY_STOPPED).
  int32_t stop;              // AACPY_STOP_
  int32_t stop_status;       // a failed frame's status, 0 for other damage
  uint64_t stop_frame;       // frame index
  uint64_t stop_offset;      // input byte offset
  uint64_t stop_count;       // bytes passed over or present
  int32_t new_rate, new_channels;
  uint32_t new_mask;
  int32_t section_pending;   // the library said frame section_frame starts a section
  uint64_t section_frame;
  char stop_text[160];
  // Internal: samples decoded but not written yet (the output was full), as
  // a queue from out_at; a frame held back; conversion scratch.
  aacpy_samples out_pcm;
  uint64_t out_at, out_n;    // samples per channel
  int32_t holding;
  int32_t pad;
  aacpy_held_frame held;
  aacpy_samples scratch, scratch2;
};

aacpy_run *aacpy_run_new(void) {
  aacpy_run *r = static_cast<aacpy_run *>(calloc(1, sizeof(aacpy_run)));
  if (r) r->limit = UINT64_MAX;
  return r;
}

void aacpy_run_free(aacpy_run *r) {
  if (!r) return;
  free(r->out_pcm.pcm);
  free(r->held.pcm.pcm);
  free(r->scratch.pcm);
  free(r->scratch2.pcm);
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
                        static_cast<uint32_t>(offsetof(aacpy_run, out_pcm))};
  for (int i = 0; i < n && i < static_cast<int>(sizeof s / sizeof s[0]); ++i) out[i] = s[i];
}

// The plain meaning of a frame status and the name of a stream form, as the
// command-line decoder words them.
const char *aacpy_status_meaning(int status) { return aachost::status_meaning(status); }
const char *aacpy_format_name(int format, int extensions) { return aachost::format_name(format, extensions != 0); }

}  // extern "C"

namespace {

// Layouts are converted and samples queued in the stream's own width: T is
// int16_t for AACPY_S16, int32_t for the others (float is made on writing).
template <class T>
T *at(const aacpy_samples &s) {
  return static_cast<T *>(s.pcm);
}

template <class T>
bool reserve(aacpy_samples *s, uint64_t n) {
  if (n <= s->capacity) return true;
  void *p = realloc(s->pcm, static_cast<size_t>(n) * sizeof(T));
  if (!p) return false;
  s->pcm = p;
  s->capacity = n;
  return true;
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

// The output as the loop fills it: 2-byte samples for AACPY_S16, 4-byte
// ones otherwise.
struct sink {
  void *out;
  uint64_t capacity, *written;
};

// Writes up to n samples per channel of pcm (NULL: silence) after dropping
// what skip still asks for, within the room and the limit; returns how many
// of the n were used (dropped or written).
template <class T>
uint64_t put(aacpy_run *r, sink &k, const T *pcm, uint64_t n) {
  const uint64_t ch = static_cast<uint64_t>(r->channels);
  uint64_t used = 0;
  if (r->skip) {
    used = n < r->skip ? n : r->skip;
    r->skip -= used;
  }
  uint64_t w = n - used;
  if (w > r->limit) w = r->limit;
  if (w > k.capacity - *k.written) w = k.capacity - *k.written;
  if (w) {
    T *dst = static_cast<T *>(k.out) + *k.written * ch;
    const size_t count = static_cast<size_t>(w * ch);
    if (!pcm) memset(dst, 0, count * sizeof(T));  // all-zero bits are 0.0f as well
    else if (r->format == AACPY_F32) aacdec_host::convert_f32(reinterpret_cast<const int32_t *>(pcm) + used * ch,
                                                              reinterpret_cast<float *>(dst), count);
    else memcpy(dst, pcm + used * ch, count * sizeof(T));
    *k.written += w;
    r->written += w;
    if (r->limit != UINT64_MAX) r->limit -= w;
  }
  return used + w;
}

// Writes what is waiting (silence, then queued samples). True when nothing
// waits any more or the limit is reached.
template <class T>
bool drain(aacpy_run *r, sink &k) {
  const uint64_t ch = static_cast<uint64_t>(r->channels);
  while (r->silence && r->limit) {
    const uint64_t u = put<T>(r, k, nullptr, r->silence);
    r->silence -= u;
    if (!u) return false;
  }
  while (r->out_n && r->limit) {
    const uint64_t u = put(r, k, at<T>(r->out_pcm) + r->out_at * ch, r->out_n);
    r->out_n -= u;
    r->out_at += u;
    if (!u) return false;
  }
  return true;
}

// Samples in the output's layout into the output, behind whatever waits; the
// part that does not fit waits in the queue.
template <class T>
bool emit(aacpy_run *r, sink &k, const T *pcm, uint64_t n) {
  const uint64_t ch = static_cast<uint64_t>(r->channels);
  if (!r->silence && !r->out_n) {
    const uint64_t u = put(r, k, pcm, n);
    pcm += u * ch;
    n -= u;
    if (!n || !r->limit) return true;
  }
  if (r->out_n == 0) r->out_at = 0;
  if (r->out_at) {  // keep the queue at the start of its block
    memmove(r->out_pcm.pcm, at<T>(r->out_pcm) + r->out_at * ch, static_cast<size_t>(r->out_n * ch) * sizeof(T));
    r->out_at = 0;
  }
  if (!reserve<T>(&r->out_pcm, (r->out_n + n) * ch)) return false;
  memcpy(at<T>(r->out_pcm) + r->out_n * ch, pcm, static_cast<size_t>(n * ch) * sizeof(T));
  r->out_n += n;
  return true;
}

// Speaker-order samples from one layout to another, as the command-line
// decoder converts a frame whose channel count differs from its file's.
template <class T>
bool convert(aacpy_run *r, const T *in, int from, uint32_t from_mask, T *out, int to, uint32_t to_mask,
             size_t samples) {
  if (!reserve<T>(&r->scratch2, samples * 2)) return false;
  aacdec_host::convert_layout(in, from, from_mask, out, to, to_mask, samples, at<T>(r->scratch2));
  return true;
}

bool differs(const aacpy_run *r, const aacdec_stream_frame &f) {
  return f.sample_rate != r->sample_rate || f.channels != r->channels;
}

// One frame with what the stream says of it: may_change when a change of
// format in it is confirmed. False on a stop or when memory runs out.
template <class T>
const T *samples_of(const aacdec_stream_frame &f) {
  return reinterpret_cast<const T *>(f.pcm);
}

template <class T>
bool handle(aacpy_run *r, sink &k, const aacdec_stream_frame &f, bool may_change) {
  const bool ok = f.status == AACDEC_OK;
  if (!r->channels) {
    if (!ok) {
      r->silence += f.samples;
      return true;
    }
    r->channels = f.channels;
    r->sample_rate = f.sample_rate;
    r->channel_mask = f.channel_mask;
    r->layout = f.layout;
  } else if (ok && !may_change && differs(r, f)) {
    ++r->lone;
  } else if (may_change && (differs(r, f) || f.channel_mask != r->channel_mask)) {
    r->new_rate = f.sample_rate;
    r->new_channels = f.channels;
    r->new_mask = f.channel_mask;
    stop_with(r, AACPY_STOP_CHANGE, 0, f.index, f.byte_offset, 0, "");
    return false;
  }
  if (f.channels == r->channels) return emit(r, k, samples_of<T>(f), f.samples);
  const uint64_t n = static_cast<uint64_t>(f.samples) * static_cast<uint64_t>(r->channels);
  if (!reserve<T>(&r->scratch, n) || !convert(r, samples_of<T>(f), f.channels, f.channel_mask, at<T>(r->scratch),
                                              r->channels, r->channel_mask, f.samples))
    return false;
  return emit(r, k, at<T>(r->scratch), f.samples);
}

template <class T>
bool replay_held(aacpy_run *r, sink &k, bool may_change) {
  r->holding = 0;
  return handle<T>(r, k, r->held.f, may_change);
}

// A frame as it comes from the stream: a good frame in another format than
// the output's waits for the next one, which confirms a change (it agrees
// with it) or shows it was damage.
template <class T>
bool arrive(aacpy_run *r, sink &k, const aacdec_stream_frame &f) {
  ++r->frames;
  if (f.status != AACDEC_OK) ++r->failed;
  if (r->section_pending && r->section_frame == f.index) {
    r->section_pending = 0;
    if (r->holding && !replay_held<T>(r, k, false)) return false;
    return handle<T>(r, k, f, true);
  }
  if (r->holding) {
    const bool agree = f.status == AACDEC_OK && f.sample_rate == r->held.f.sample_rate &&
                       f.channels == r->held.f.channels;
    if (!replay_held<T>(r, k, agree)) return false;
    if (agree) return handle<T>(r, k, f, true);
  }
  if (r->channels && f.status == AACDEC_OK && differs(r, f)) {
    const uint64_t n = static_cast<uint64_t>(f.samples) * static_cast<uint64_t>(f.channels);
    if (!reserve<T>(&r->held.pcm, n)) return false;
    memcpy(r->held.pcm.pcm, f.pcm, static_cast<size_t>(n) * sizeof(T));
    r->held.f = f;
    r->held.f.pcm = static_cast<const int16_t *>(r->held.pcm.pcm);
    r->holding = 1;
    return true;
  }
  return handle<T>(r, k, f, false);
}

}  // namespace

extern "C" {

// The event callback of a stream a run decodes (user: the run): sections
// for the frame rules, and damage when the run stops on it.
void aacpy_on_event(void *user, const aacdec_stream_event *e) {
  aacpy_run *r = static_cast<aacpy_run *>(user);
  if (e->kind == AACDEC_STREAM_EVENT_SECTION) {
    r->section_pending = 1;
    r->section_frame = e->frame;
  }
  if (r->stop_on_damage && (e->kind == AACDEC_STREAM_EVENT_SKIPPED || e->kind == AACDEC_STREAM_EVENT_TRUNCATED ||
                            e->kind == AACDEC_STREAM_EVENT_FRAME_FAILED))
    stop_with(r, AACPY_STOP_DAMAGE, e->kind == AACDEC_STREAM_EVENT_FRAME_FAILED ? e->status : 0, e->frame,
              e->offset, e->count, e->text);
}

}  // extern "C"

namespace {

template <class T>
int decode_loop(aacdec_stream *s, aacpy_run *r, const uint8_t *in, size_t in_size, size_t *in_used, int end_input,
                void *out, uint64_t capacity, uint64_t *written) {
  *written = 0;
  *in_used = 0;
  sink k{out, capacity, written};
  for (;;) {
    if (r->stop) return AACPY_STOPPED;
    if (r->channels && !drain<T>(r, k)) return AACPY_FULL;
    if (r->limit == 0) return AACPY_LIMIT;
    if (r->channels && *written == capacity) return AACPY_FULL;
    aacdec_stream_frame f;
    const int x = aacdec_stream_read(s, &f);
    if (x == AACDEC_STREAM_FRAME) {
      if (!arrive<T>(r, k, f) && !r->stop) {
        snprintf(r->stop_text, sizeof r->stop_text, "out of memory");
        return AACPY_ERROR;
      }
      continue;
    }
    if (x == AACDEC_STREAM_NEED_INPUT) {
      if (*in_used < in_size) {
        const size_t n = aacdec_stream_feed(s, in + *in_used, in_size - *in_used);
        if (n == 0) {
          snprintf(r->stop_text, sizeof r->stop_text, "the stream asked for input and took none");
          return AACPY_ERROR;
        }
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
    if (x == AACDEC_STREAM_END || x == AACDEC_STREAM_ERROR) {
      // The last frame: nothing confirms a change it holds.
      if (r->holding && !replay_held<T>(r, k, false) && !r->stop) {
        snprintf(r->stop_text, sizeof r->stop_text, "out of memory");
        return AACPY_ERROR;
      }
      if (r->stop) return AACPY_STOPPED;
      if (r->channels && !drain<T>(r, k)) return AACPY_FULL;
      if (x == AACDEC_STREAM_ERROR) return AACPY_ERROR;
      return AACPY_END;
    }
    return AACPY_ERROR;
  }
}

}  // namespace

extern "C" {

// Decodes from s into out, room for capacity samples per channel in the
// run's layout. The layout is set by the first good frame: call with no room
// first, which returns AACPY_FULL once r->channels is known, then with the
// output sized for it. Input: in[0..in_size) is fed as the stream asks for
// it (*in_used says how much was taken); end_input calls aacdec_stream_end
// once all of it is taken. A stream that reads its file itself takes no
// input (pass none and end_input 0). *written: samples per channel written
// by this call. out holds 2-byte samples for AACPY_S16, 4-byte ones
// (int32_t or float) otherwise.
int aacpy_decode(aacdec_stream *s, aacpy_run *r, const uint8_t *in, size_t in_size, size_t *in_used,
                 int end_input, void *out, uint64_t capacity, uint64_t *written) {
  if (r->format == AACPY_S16) return decode_loop<int16_t>(s, r, in, in_size, in_used, end_input, out, capacity, written);
  return decode_loop<int32_t>(s, r, in, in_size, in_used, end_input, out, capacity, written);
}

}  // extern "C"
