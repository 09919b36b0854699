// Host-side driving of the decoder through the streaming library
// (include/aacdec_stream.h), which keeps the core's calling contract (6176
// readable bytes at input, end padding, advancing by the returned count).
// Shared by the command-line decoder, the benchmark and the comparison
// harness, so that all of them feed the library the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "aacdec.h"
#include "aacdec_stream.h"
#include "../../host/config/stream_facts.h"

namespace aachost {

// mpeg4_decoded: the decoder had AACDEC_EXT_MPEG4_ADTS.
inline const char *format_name(int format, bool mpeg4_decoded = false) {
  switch (format) {
    case AACDEC_FORMAT_ADIF: return "ADIF";
    case AACDEC_FORMAT_ADTS_MPEG4:
      return mpeg4_decoded ? "ADTS (MPEG-4, ID 0)" : "ADTS (MPEG-4, ID 0: refused)";
    case AACDEC_FORMAT_ADTS: return "ADTS";
    case AACDEC_FORMAT_LOAS: return "LOAS/LATM";
    case AACDEC_FORMAT_RAW: return "raw data blocks";
    default: return "unknown";
  }
}

// Plain meaning of a status value of a decoded frame.
inline const char *status_meaning(int status) { return aacdec_host::status_text(status); }

// Whether the rate is one of the twelve the core has band tables for.
inline bool is_table_rate(int rate) { return aacdec_host::is_decoded_rate(rate); }

struct decode_options {
  int raw_rate = 0;  // 0: detect the container and stream form
  // The core's exact output: no extension, element order, nothing trimmed.
  uint32_t flags = AACDEC_STREAM_STRICT | AACDEC_STREAM_ELEMENT_ORDER | AACDEC_STREAM_NO_GAPLESS;
  aacdec_stream_event_fn on_event = nullptr;  // NULL: events are dropped
  void *user = nullptr;
  const bool *stop = nullptr;  // no more frames are read once *stop is true
  // > 0: a named file seeks near this many seconds first (aacdec_stream_seek,
  // after the first frame gives the rate); frames then start at or after it,
  // with timestamps from there. An input that cannot seek is read from the
  // start: the caller trims by timestamp either way.
  double seek_seconds = 0;
  int program = 0;  // MPEG-TS program number, Matroska track number; 0: the first with AAC
};

// The core's output as it is (element order, nothing trimmed), with both
// MPEG-4 extensions (ADTS with ID 0, noise substitution) or none.
inline decode_options core_output(int raw_rate, bool extensions) {
  decode_options o;
  o.raw_rate = raw_rate;
  if (extensions) o.flags &= ~AACDEC_STREAM_STRICT;
  return o;
}

struct decode_totals {
  long frames = 0;         // frames produced (failed ones included)
  long failed = 0;         // frames produced with a non-zero status
  long stalls = 0;         // calls that consumed nothing (a byte was skipped)
  size_t skipped = 0;      // bytes consumed by calls without a frame
  long skip_runs = 0;      // separate runs of such bytes
  size_t bytes = 0;        // input bytes
  uint64_t samples = 0;    // per channel, handed out (after trimming)
  int format = 0;          // format reported by the library
  int container = 0;       // AACDEC_STREAM_CONTAINER_
  int refused_status = 0;  // status left by calls without frames (e.g. 1 for ID 0)
  bool error = false;      // the stream stopped with an error (message in `message`)
  bool input_error = false;
  char message[256] = {};
};

namespace detail {
inline void ignore_event(void *, const aacdec_stream_event *) {}
inline aacdec_stream *open(const decode_options &o) {
  aacdec_stream_config c{};
  c.flags = o.flags;
  c.raw_sample_rate = o.raw_rate;
  c.program = o.program;
  c.on_event = o.on_event;
  c.user = o.user;
  if (!c.on_event) c.on_event = ignore_event;
  return aacdec_stream_open(&c);
}
inline void finish(aacdec_stream *s, int last, decode_totals &t) {
  aacdec_stream_stats st;
  aacdec_stream_get_stats(s, &st);
  t.frames = static_cast<long>(st.frames_decoded);
  t.failed = static_cast<long>(st.frames_failed);
  t.stalls = static_cast<long>(st.stalls);
  t.skipped = static_cast<size_t>(st.bytes_skipped);
  t.skip_runs = static_cast<long>(st.skip_runs);
  t.bytes = static_cast<size_t>(st.bytes_in);
  t.samples = st.samples_out;
  t.format = st.format;
  t.container = st.container;
  t.refused_status = st.refused_status;
  if (last == AACDEC_STREAM_ERROR) {
    t.error = true;
    snprintf(t.message, sizeof t.message, "%s", aacdec_stream_error(s));
  }
  aacdec_stream_close(s);
}
// Reads frames until the stream wants input or ends; on_frame(frame) each.
template <class OnFrame>
int drain(aacdec_stream *s, OnFrame &on_frame, const bool *stop = nullptr) {
  aacdec_stream_frame f;
  int r;
  while ((r = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
    on_frame(static_cast<const aacdec_stream_frame &>(f));
    if (stop && *stop) return AACDEC_STREAM_END;
  }
  return r;
}
}  // namespace detail

// Decodes a stream held in memory; on_frame(const aacdec_stream_frame &)
// for every frame, in order.
template <class OnFrame>
decode_totals decode_memory(const uint8_t *data, size_t size, const decode_options &o,
                            OnFrame &&on_frame) {
  decode_totals t;
  aacdec_stream *s = detail::open(o);
  if (!s) {
    t.error = true;
    snprintf(t.message, sizeof t.message, "out of memory");
    return t;
  }
  size_t pos = 0;
  int r;
  while ((r = detail::drain(s, on_frame)) == AACDEC_STREAM_NEED_INPUT) {
    if (pos < size) {
      size_t n = aacdec_stream_feed(s, data + pos, size - pos);
      if (n == 0) break;  // cannot happen: the stream asked for input
      pos += n;
    } else {
      aacdec_stream_end(s);
    }
  }
  detail::finish(s, r, t);
  return t;
}

template <class OnFrame>
decode_totals decode_memory(const std::vector<uint8_t> &bytes, const decode_options &o,
                            OnFrame &&on_frame) {
  return decode_memory(bytes.data(), bytes.size(), o, on_frame);
}

// Decodes a file as it is read: a named file through the library's own
// reader (which can seek, for MP4 files indexed at their end), "-" from
// standard input in pieces. Memory stays bounded whatever the length.
template <class OnFrame>
decode_totals decode_path(const char *path, const decode_options &o, OnFrame &&on_frame) {
  decode_totals t;
  aacdec_stream *s = nullptr;
  const bool from_stdin = strcmp(path, "-") == 0;
  if (from_stdin) {
    s = detail::open(o);
  } else {
    aacdec_stream_config c{};
    c.flags = o.flags;
    c.raw_sample_rate = o.raw_rate;
    c.program = o.program;
    c.on_event = o.on_event ? o.on_event : detail::ignore_event;
    c.user = o.user;
    const char *why = "";
    s = aacdec_stream_open_file(path, &c, &why);
    if (!s) {
      t.error = t.input_error = true;
      snprintf(t.message, sizeof t.message, "cannot open %s: %s", path, why);
      return t;
    }
  }
  if (!s) {
    t.error = true;
    snprintf(t.message, sizeof t.message, "out of memory");
    return t;
  }
  if (!from_stdin && o.seek_seconds > 0) {
    aacdec_stream_frame f;
    if (aacdec_stream_read(s, &f) == AACDEC_STREAM_FRAME) {
      const double target = o.seek_seconds * f.sample_rate;
      const uint64_t sample = target < 1.8e19 ? static_cast<uint64_t>(target + 0.5) : ~0ull;
      // Unseekable: the first frame goes out as read, and the rest follow.
      if (aacdec_stream_seek(s, sample, nullptr) != AACDEC_STREAM_SEEK_OK) on_frame(static_cast<const aacdec_stream_frame &>(f));
    }
  }
  std::vector<uint8_t> piece(65536);
  size_t have = 0, at = 0;
  int r;
  while ((r = detail::drain(s, on_frame, o.stop)) == AACDEC_STREAM_NEED_INPUT) {
    if (at == have) {
      at = 0;
      have = fread(piece.data(), 1, piece.size(), stdin);
      if (have == 0) {
        if (ferror(stdin)) t.input_error = true;
        aacdec_stream_end(s);
        continue;
      }
    }
    at += aacdec_stream_feed(s, piece.data() + at, have - at);
  }
  bool input_error = t.input_error;
  detail::finish(s, r, t);
  if (input_error) {
    t.input_error = t.error = true;
    snprintf(t.message, sizeof t.message, "read error on standard input");
  }
  return t;
}

}  // namespace aachost
