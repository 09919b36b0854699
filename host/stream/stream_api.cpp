// The C interface of the streaming library. Nothing here throws: the host
// layer is built without exceptions, and allocation failure in open is
// reported as NULL.
#include <new>

#include "aacdec_stream.h"
#include "speaker_layout.h"
#include "stream_decoder.h"
#include "stream_probe.h"
#include "stream_remux.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/audio_specific_config.h"

struct aacdec_stream {
  aacdec_host::stream_decoder d;
  bool strict = false;
  // Access units go to the decoder behind an ADTS header of their own, so
  // they meet the frame checks, sections and layouts of ADTS streams. Bytes
  // of a unit the decoder's buffer had no room for wait here, and the end of
  // input waits for them.
  std::vector<uint8_t> pending;
  size_t pending_pos = 0;
  bool end_requested = false;
  std::vector<uint8_t> asc;  // the configuration the header below was made from
  uint8_t header[7] = {};
};

namespace {
aacdec_stream *make(const aacdec_stream_config *config) {
  aacdec_stream *s = new (std::nothrow) aacdec_stream;
  if (!s) return nullptr;
  aacdec_stream_config defaults{};
  s->d.configure(config ? *config : defaults);
  s->strict = config && (config->flags & AACDEC_STREAM_STRICT);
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

// The fixed part of the ADTS header that carries units of this
// configuration (ID 1 for the core's exact mode, which refuses ID 0; the
// blocks decode the same either way); false with the reason otherwise.
bool header_for(aacdec_stream *s, const uint8_t *asc, size_t size, std::string *why) {
  if (s->asc.size() == size && size && memcmp(s->asc.data(), asc, size) == 0) return true;
  aacdec_host::audio_specific_config c;
  if (!aacdec_host::parse_audio_specific_config(asc, size, &c, why)) return false;
  const int ot = c.object_type;
  if (ot != 2 && ot != 5 && ot != 29) {
    *why = std::string(aacdec_host::object_type_name(ot)) + " (object type " + std::to_string(ot) +
           ") is not supported";
    return false;
  }
  if (c.frame_length != 1024) {
    *why = "frames of " + std::to_string(c.frame_length) + " samples are not supported (only 1024)";
    return false;
  }
  if (c.sampling_index < 0 || c.sampling_index > 11) {
    *why = "the configuration's rate of " + std::to_string(c.sample_rate) + " Hz is not one of the AAC rates";
    return false;
  }
  if (c.channel_config < 0 || c.channel_config > 7) {
    *why = "channel configuration " + std::to_string(c.channel_config) + " is not supported";
    return false;
  }
  const unsigned sfi = static_cast<unsigned>(c.sampling_index), cfg = static_cast<unsigned>(c.channel_config);
  uint8_t *h = s->header;
  h[0] = 0xFF;
  h[1] = s->strict ? 0xF9 : 0xF1;  // sync, ID, layer 0, no CRC
  h[2] = static_cast<uint8_t>(1u << 6 | sfi << 2 | cfg >> 2);  // profile AAC LC
  h[3] = static_cast<uint8_t>((cfg & 3) << 6);
  h[4] = 0;
  h[5] = 0x1F;  // buffer fullness 0x7FF: variable rate
  h[6] = 0xFC;
  s->asc.assign(asc, asc + size);
  return true;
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
  if (!s || s->d.file_backed() || s->end_requested || !push_pending(s)) return 0;
  return s->d.feed(static_cast<const uint8_t *>(data), size);
}

int aacdec_stream_feed_access_unit(aacdec_stream *s, const void *asc, size_t asc_size, const void *data,
                                   size_t size, uint64_t *offset, char *error, size_t error_size) {
  std::string why;
  if (error && error_size) error[0] = 0;
  if (!s || !asc || (!data && size)) why = "no stream, configuration or data";
  else if (s->d.file_backed()) why = "the stream reads a file";
  else if (s->end_requested) why = "the input has ended";
  else if (*s->d.error()) why = s->d.error();
  else if (size > 8191 - 7) why = "an access unit of " + std::to_string(size) + " bytes is too long";
  else if (header_for(s, static_cast<const uint8_t *>(asc), asc_size, &why)) {
    if (!push_pending(s)) return 0;
    aacdec_stream_stats st;
    s->d.stats(&st);
    if (offset) *offset = st.bytes_in;
    const size_t length = 7 + size;
    s->pending.assign(s->header, s->header + 7);
    s->pending[3] = static_cast<uint8_t>(s->pending[3] | length >> 11);
    s->pending[4] = static_cast<uint8_t>(length >> 3);
    s->pending[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);
    if (size) s->pending.insert(s->pending.end(), static_cast<const uint8_t *>(data),
                                static_cast<const uint8_t *>(data) + size);
    push_pending(s);
    return 1;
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
    // Room made by reading takes the rest of a unit; then reading goes on.
    if (r == AACDEC_STREAM_NEED_INPUT && waiting && s->pending.size() - s->pending_pos < waiting) continue;
    return r;
  }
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
