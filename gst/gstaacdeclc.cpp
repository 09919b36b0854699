// aacdeclc: a GStreamer audio decoder element around the aacdec core.
//
// Input: audio/mpeg (MPEG-2 or MPEG-4) as ADTS, LOAS/LATM, ADIF, or raw
// access units with an AudioSpecificConfig in codec_data (what qtdemux and
// matroskademux give). Framed input (one frame per buffer, as aacparse gives)
// is decoded buffer by buffer; unframed input is collected and decoded as
// soon as a full input window is available, the rest at drain.
// Output: interleaved S16LE at the stream's rate, channels in GStreamer's
// canonical order with their positions.
#include <gst/audio/audio.h>
#include <gst/audio/gstaudiodecoder.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "aacdec.h"
#include "config/audio_specific_config.h"
#include "host_decode.h"

GST_DEBUG_CATEGORY_STATIC(aacdeclc_debug);
#define GST_CAT_DEFAULT aacdeclc_debug

namespace {

constexpr size_t kWindow = AACDEC_INPUT_WINDOW;
constexpr size_t kFrame = AACDEC_FRAME_LENGTH;

// The MPEG-4 extension: ADTS with ID 0 and noise substitution, which the
// core decodes only when asked to in aacdec_setup.
constexpr uint32_t kMpeg4Extensions = AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS | AACDEC_EXT_SBR;

// GStreamer positions of the channels the core delivers, which come in the
// order of the channel elements of the stream's configuration.
bool element_order_positions(int channels, GstAudioChannelPosition *pos) {
  using P = GstAudioChannelPosition;
  static const P c1[] = {GST_AUDIO_CHANNEL_POSITION_MONO};
  static const P c2[] = {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT};
  static const P c3[] = {GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,
                         GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT};
  static const P c4[] = {GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,
                         GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT, GST_AUDIO_CHANNEL_POSITION_REAR_CENTER};
  static const P c5[] = {GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,
                         GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT, GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,
                         GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT};
  static const P c6[] = {GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,
                         GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT, GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,
                         GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT, GST_AUDIO_CHANNEL_POSITION_LFE1};
  // Configuration 7: centre, front pair, side pair, back pair, LFE (7.1 as
  // ffmpeg writes and reads it).
  static const P c8[] = {GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,
                         GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT, GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT,
                         GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT, GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,
                         GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT, GST_AUDIO_CHANNEL_POSITION_LFE1};
  const P *t = nullptr;
  switch (channels) {
    case 1: t = c1; break;
    case 2: t = c2; break;
    case 3: t = c3; break;
    case 4: t = c4; break;
    case 5: t = c5; break;
    case 6: t = c6; break;
    case 8: t = c8; break;
    default: break;
  }
  if (!t) {
    for (int c = 0; c < channels; ++c) pos[c] = GST_AUDIO_CHANNEL_POSITION_NONE;
    return false;
  }
  memcpy(pos, t, sizeof(P) * static_cast<size_t>(channels));
  return true;
}

struct decoder_state {
  std::vector<uint64_t> mem;  // 8-byte aligned working memory
  aacdec_ctx ctx{};
  int16_t pcm[AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH_MAX]{};
  bool open = false;

  // Configuration from the sink caps.
  bool raw = false;       // raw access units (codec_data)
  bool framed = false;    // one frame per buffer
  int raw_rate = 0;       // core rate for raw access units
  int caps_rate = 0, caps_channels = 0;  // from the caps, 0 when absent
  // Channel configuration the stream declares: 0 when a program config
  // element describes the layout, -1 while unknown.
  int channel_config = -1;
  std::string caps_key;   // what decides whether a caps change reopens

  // Unframed input waiting for a full window (only the bytes from `pos`
  // on are unread).
  std::vector<uint8_t> pending;
  size_t pos = 0;
  std::vector<uint8_t> window;  // framed input copied with padding

  // Output layout, 0 channels until the first good frame.
  int out_rate = 0;
  int out_channels = 0;
  int reorder[AACDEC_MAX_CHANNELS]{};  // element channel c goes to reorder[c]
  long held_silence = 0;               // failed frames before the first good one
  int held_rate = 0, held_channels = 0; // what the first of them reported
  std::vector<int16_t> collected;      // PCM for the current input buffer (framed)
  std::vector<int16_t> *target = &collected;  // where decoded frames go

  // Unframed input buffers not yet finished: where each ends in the byte
  // stream, and the PCM of the frames that start in it. A buffer is
  // finished, with that PCM, once all its bytes are consumed, so that every
  // output buffer carries the time stamp of the input its first frame
  // starts in.
  struct input_span {
    uint64_t end = 0;
    std::vector<int16_t> pcm;
  };
  std::deque<input_span> inputs;
  uint64_t in_total = 0;        // bytes received
  uint64_t consumed_total = 0;  // bytes the decoder has consumed

  int failed_in_a_row = 0;
  long frames = 0;
  long failed = 0;
  bool refusal_reported = false;
  bool any_input = false;
  int unfinished = 0;    // input buffers not yet finished
};

}  // namespace

G_BEGIN_DECLS
#define GST_TYPE_AACDECLC (gst_aacdeclc_get_type())
G_DECLARE_FINAL_TYPE(GstAacDecLc, gst_aacdeclc, GST, AACDECLC, GstAudioDecoder)
G_END_DECLS

struct _GstAacDecLc {
  GstAudioDecoder parent;
  gboolean mpeg4;
  guint max_failed;
  decoder_state *st;
};

G_DEFINE_TYPE(GstAacDecLc, gst_aacdeclc, GST_TYPE_AUDIO_DECODER)

enum { PROP_0, PROP_MPEG4, PROP_MAX_FAILED };
#define DEFAULT_MPEG4 TRUE
#define DEFAULT_MAX_FAILED 32

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/mpeg, mpegversion = (int) { 2, 4 }, "
                    "stream-format = (string) { adts, loas, adif, raw }"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) [ 1, MAX ], channels = (int) [ 1, 8 ]"));

static bool reopen(GstAacDecLc *self) {
  decoder_state &s = *self->st;
  if (s.mem.empty()) s.mem.assign(static_cast<size_t>(aacdec_get_mem_size()) / 8 + 1, 0);
  memset(&s.ctx, 0, sizeof s.ctx);
  s.ctx.work_mem = s.mem.data();
  s.ctx.work_mem_size = static_cast<uint32_t>(s.mem.size() * 8);
  s.ctx.format = s.raw ? AACDEC_FORMAT_RAW : AACDEC_FORMAT_DETECT;
  aacdec_set_extensions(&s.ctx, self->mpeg4 ? kMpeg4Extensions : 0u);
  aacdec_setup(&s.ctx);
  if (s.ctx.status == AACDEC_OK) aacdec_open(&s.ctx);
  if (s.ctx.status != AACDEC_OK) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Could not set up the AAC decoder"),
                      ("status %d: %s", s.ctx.status, aachost::status_meaning(s.ctx.status)));
    s.open = false;
    return false;
  }
  if (s.raw) s.ctx.sample_rate = s.raw_rate;
  s.ctx.pcm_out = s.pcm;
  s.pending.clear();
  s.pos = 0;
  s.unfinished = 0;
  s.collected.clear();
  s.target = &s.collected;
  s.inputs.clear();
  s.in_total = s.consumed_total = 0;
  s.held_silence = 0;
  s.held_rate = s.held_channels = 0;
  s.failed_in_a_row = 0;
  s.refusal_reported = false;
  s.open = true;
  return true;
}

static void set_layout(GstAacDecLc *self, int rate, int channels) {
  decoder_state &s = *self->st;
  GstAudioChannelPosition from[AACDEC_MAX_CHANNELS], to[AACDEC_MAX_CHANNELS];
  // A layout from a program config element need not follow the standard
  // configurations' element order: its channels are left unpositioned.
  bool positioned = element_order_positions(channels, from) && s.channel_config != 0;
  if (!positioned)
    for (int c = 0; c < channels; ++c) from[c] = GST_AUDIO_CHANNEL_POSITION_NONE;
  memcpy(to, from, sizeof(from[0]) * static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) s.reorder[c] = c;
  if (positioned && channels > 1) {
    gst_audio_channel_positions_to_valid_order(to, channels);
    gint map[AACDEC_MAX_CHANNELS];
    // map[i]: the element channel that lands at output channel i.
    if (gst_audio_get_channel_reorder_map(channels, to, from, map))
      for (int i = 0; i < channels; ++i) s.reorder[map[i]] = i;
  }
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, rate, channels, to);
  if (!positioned) info.flags = static_cast<GstAudioFlags>(info.flags | GST_AUDIO_FLAG_UNPOSITIONED);
  gst_audio_decoder_set_output_format(GST_AUDIO_DECODER(self), &info);
  s.out_rate = rate;
  s.out_channels = channels;
}

static void append_frame(decoder_state &s, const int16_t *pcm, int n) {
  size_t m = static_cast<size_t>(s.out_channels);
  std::vector<int16_t> &out = *s.target;
  size_t base = out.size();
  // 2048 samples a frame once the stream decodes with SBR.
  const size_t len = s.ctx.frame_length > 0 ? static_cast<size_t>(s.ctx.frame_length) : kFrame;
  out.resize(base + len * m, 0);
  int16_t *dst = out.data() + base;
  if (!pcm) return;  // silence
  int common = n < s.out_channels ? n : s.out_channels;
  for (size_t i = 0; i < len; ++i)
    for (int c = 0; c < common; ++c)
      dst[i * m + static_cast<size_t>(s.reorder[c])] = pcm[i * static_cast<size_t>(n) + static_cast<size_t>(c)];
}

// PCM as an output buffer (nullptr when there is none); `pcm` is emptied.
static GstBuffer *take_pcm(GstAacDecLc *self, std::vector<int16_t> &pcm) {
  if (pcm.empty()) return nullptr;
  size_t bytes = pcm.size() * 2;
  GstBuffer *buf = gst_audio_decoder_allocate_output_buffer(GST_AUDIO_DECODER(self), bytes);
  GstMapInfo map;
  if (buf && gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
    // Samples are host-endian in memory; the caps say little-endian.
    int16_t *d = reinterpret_cast<int16_t *>(map.data);
    for (size_t i = 0; i < pcm.size(); ++i) d[i] = GINT16_TO_LE(pcm[i]);
    gst_buffer_unmap(buf, &map);
  } else if (buf) {
    gst_buffer_unref(buf);
    buf = nullptr;
  }
  pcm.clear();
  return buf;
}

static GstBuffer *take_collected(GstAacDecLc *self) { return take_pcm(self, self->st->collected); }

// Pushes `buf` (may be nullptr) as the output of the `frames` oldest input
// frames. The time stamps and the pending events travel with finished input
// frames, so output is pushed with at least one of them.
static GstFlowReturn finish(GstAacDecLc *self, GstBuffer *buf, int frames) {
  decoder_state &s = *self->st;
  if (frames <= 0) {
    if (buf) gst_buffer_unref(buf);
    return GST_FLOW_OK;
  }
  s.unfinished -= frames;
  return gst_audio_decoder_finish_frame(GST_AUDIO_DECODER(self), buf, frames);
}

// Output in the old layout when the layout changes within one input buffer
// (an output buffer has a single layout): pushed without finishing a frame.
static GstFlowReturn push_before_layout_change(GstAacDecLc *self) {
  decoder_state &s = *self->st;
  std::vector<int16_t> all;
  all.swap(s.collected);
  for (auto &in : s.inputs) {
    all.insert(all.end(), in.pcm.begin(), in.pcm.end());
    in.pcm.clear();
  }
  GstBuffer *buf = take_pcm(self, all);
  if (!buf) return GST_FLOW_OK;
  return gst_audio_decoder_finish_subframe(GST_AUDIO_DECODER(self), buf);
}

// Finishes the unframed input buffers whose bytes are all consumed (at
// drain: all of them), each with the PCM of the frames that start in it.
static GstFlowReturn finish_consumed(GstAacDecLc *self, bool all) {
  decoder_state &s = *self->st;
  while (!s.inputs.empty() && (all || s.inputs.front().end <= s.consumed_total)) {
    GstBuffer *buf = take_pcm(self, s.inputs.front().pcm);
    s.inputs.pop_front();
    GstFlowReturn r = finish(self, buf, 1);
    if (r != GST_FLOW_OK) return r;
  }
  return GST_FLOW_OK;
}

// Failed frames held before the first good one, at most.
constexpr long kMaxHeld = 16;

// Fixes the layout from the caps (a failed block's channel count need not be
// the stream's) or else from the held failed frames, and emits them as
// silence.
static void release_held(GstAacDecLc *self) {
  decoder_state &s = *self->st;
  if (!s.held_silence || s.out_channels) return;
  int n = s.caps_channels >= 1 ? s.caps_channels : s.held_channels;
  int rate = s.held_rate >= 1 ? s.held_rate : s.caps_rate;
  if (n < 1 || n > AACDEC_MAX_CHANNELS || rate < 1) {
    // Nothing to give them a format: they are dropped, with their input.
    s.held_silence = 0;
    return;
  }
  set_layout(self, rate, n);
  for (; s.held_silence > 0; --s.held_silence) append_frame(s, nullptr, 0);
}

// Takes the result of one decode call. Returns false on a fatal error.
static bool take_result(GstAacDecLc *self, GstFlowReturn *flow) {
  decoder_state &s = *self->st;
  aacdec_ctx &ctx = s.ctx;
  if (!ctx.frame_ready) {
    if (ctx.format == AACDEC_FORMAT_ADTS_MPEG4 && ctx.status == AACDEC_ERR_NO_CHANNELS &&
        !s.refusal_reported) {
      s.refusal_reported = true;
      GST_ELEMENT_ERROR(self, STREAM, DECODE, ("MPEG-4 ADTS (ID 0) is not decoded"),
                        ("the stream's ADTS headers have ID 0, which the decoder refuses%s",
                         self->mpeg4 ? "" : " with the mpeg4 property off"));
      *flow = GST_FLOW_ERROR;
      return false;
    }
    return true;
  }
  int n = ctx.channels;
  bool ok = ctx.status == AACDEC_OK;
  ++s.frames;
  if (ok) {
    s.failed_in_a_row = 0;
  } else {
    ++s.failed;
    ++s.failed_in_a_row;
    GST_ELEMENT_WARNING(self, STREAM, DECODE, ("AAC frame failed to decode and was concealed"),
                        ("frame %d: status %d: %s", ctx.frame_count, ctx.status,
                         aachost::status_meaning(ctx.status)));
    if (self->max_failed && static_cast<guint>(s.failed_in_a_row) > self->max_failed) {
      GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Too many AAC frames failed in a row"),
                        ("%d consecutive frames failed (max-failed-frames %u); last status %d: %s",
                         s.failed_in_a_row, self->max_failed, ctx.status,
                         aachost::status_meaning(ctx.status)));
      *flow = GST_FLOW_ERROR;
      return false;
    }
  }
  if (!s.out_channels) {
    // A block failing before the first good one says nothing about the
    // layout: hold it as silence until a good frame fixes it.
    if (!ok || n < 1 || ctx.sample_rate < 1) {
      if (!s.held_silence) {
        s.held_rate = ctx.sample_rate;
        s.held_channels = n;
      }
      ++s.held_silence;
      // A stream that keeps failing still delivers its (silent) frames,
      // in the layout the failed frames report.
      if (s.held_silence >= kMaxHeld) release_held(self);
      return true;
    }
    set_layout(self, ctx.sample_rate, n);
    for (; s.held_silence > 0; --s.held_silence) append_frame(s, nullptr, 0);
  } else if (ok && n >= 1 && ctx.sample_rate >= 1 &&
             (n != s.out_channels || ctx.sample_rate != s.out_rate)) {
    *flow = push_before_layout_change(self);
    if (*flow != GST_FLOW_OK) return false;
    set_layout(self, ctx.sample_rate, n);
  }
  append_frame(s, s.pcm, n);
  return true;
}

// Decodes `size` bytes at `data`, which are followed by at least a window of
// readable bytes. Stops at `limit` (bytes that may start a call).
// Unframed input: frames go to the input buffer their call starts in.
static size_t decode_run(GstAacDecLc *self, const uint8_t *data, size_t limit, bool one_call,
                         GstFlowReturn *flow) {
  decoder_state &s = *self->st;
  size_t pos = 0;
  while (pos < limit) {
    if (!s.inputs.empty()) {
      uint64_t at = s.consumed_total + pos;
      s.target = &s.inputs.back().pcm;
      for (auto &in : s.inputs)
        if (in.end > at) {
          s.target = &in.pcm;
          break;
        }
    }
    s.ctx.input = data + pos;
    uint32_t used = aacdec_decode(&s.ctx);
    if (!take_result(self, flow)) return pos;
    pos += used ? used : 1;  // a call that consumes nothing passes over a byte
    if (one_call) break;
  }
  return pos;
}

static GstFlowReturn handle_frame(GstAudioDecoder *dec, GstBuffer *buffer) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  decoder_state &s = *self->st;
  if (!s.open) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("No input format"), ("no caps before data"));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstFlowReturn flow = GST_FLOW_OK;
  if (!buffer) {
    // Drain: decode what is left of unframed input, padded with zeros.
    size_t left = s.pending.size() - s.pos;
    if (left) {
      std::vector<uint8_t> tail(left + kWindow, 0);
      memcpy(tail.data(), s.pending.data() + s.pos, left);
      s.pending.clear();
      s.pos = 0;
      decode_run(self, tail.data(), left, false, &flow);
    }
    if (flow == GST_FLOW_OK) {
      release_held(self);
      if (!s.inputs.empty()) {
        flow = finish_consumed(self, true);
      } else {
        flow = finish(self, take_collected(self), s.unfinished);
      }
    }
    s.collected.clear();
    s.inputs.clear();
    s.target = &s.collected;
    s.unfinished = 0;
    if (s.any_input && s.frames == 0)
      GST_ELEMENT_WARNING(self, STREAM, DECODE, ("No AAC frame found"),
                          ("the input held no frame the decoder could decode"));
    return flow;
  }
  s.any_input = true;
  ++s.unfinished;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  bool framed = s.raw || s.framed;
  if (framed) {
    // An ADTS header states the channel configuration (0: a program config
    // element in the stream gives the layout).
    if (!s.raw && s.channel_config < 0 && map.size >= 7 && map.data[0] == 0xFF &&
        (map.data[1] & 0xF6) == 0xF0)
      s.channel_config = ((map.data[2] & 1) << 2) | (map.data[3] >> 6);
    s.window.assign(map.size + kWindow, 0);
    if (map.size) memcpy(s.window.data(), map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    // A raw access unit is one raw data block: one call.
    if (map.size) decode_run(self, s.window.data(), map.size, s.raw, &flow);
  } else {
    s.pending.insert(s.pending.end(), map.data, map.data + map.size);
    s.in_total += map.size;
    s.inputs.push_back({s.in_total, {}});
    gst_buffer_unmap(buffer, &map);
    size_t avail = s.pending.size() - s.pos;
    if (avail >= kWindow) {
      size_t used = decode_run(self, s.pending.data() + s.pos, avail - kWindow + 1, false, &flow);
      s.consumed_total += used;
      s.pos += used;
      s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.pos));
      s.pos = 0;
    }
  }
  if (flow != GST_FLOW_OK) {
    s.collected.clear();
    for (auto &in : s.inputs) in.pcm.clear();
    return flow;
  }
  if (framed) {
    // Frames held until the layout is known keep their input pending.
    if (s.collected.empty() && !s.out_channels && s.held_silence) return GST_FLOW_OK;
    return finish(self, take_collected(self), s.unfinished);
  }
  // Unframed input: held frames keep their input pending.
  if (!s.out_channels && s.held_silence) return GST_FLOW_OK;
  return finish_consumed(self, false);
}

static gboolean set_format(GstAudioDecoder *dec, GstCaps *caps) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  decoder_state &s = *self->st;
  GstStructure *st = gst_caps_get_structure(caps, 0);
  const gchar *form = gst_structure_get_string(st, "stream-format");
  const GValue *cd = gst_structure_get_value(st, "codec_data");
  gboolean framed = FALSE;
  gst_structure_get_boolean(st, "framed", &framed);
  bool raw = form ? strcmp(form, "raw") == 0 : cd != nullptr;

  // A new form, rate, channel count or configuration is a new stream.
  gint caps_rate = 0, caps_channels = 0;
  gst_structure_get_int(st, "rate", &caps_rate);
  gst_structure_get_int(st, "channels", &caps_channels);
  char head[96];
  snprintf(head, sizeof head, "%.16s/%d/%d/%d/", form ? form : "", self->mpeg4 ? 1 : 0, caps_rate,
           caps_channels);
  std::string key(head);
  int channel_config = -1;
  int raw_rate = 0;
  if (raw) {
    GstBuffer *cdbuf = cd && G_VALUE_HOLDS(cd, GST_TYPE_BUFFER) ? gst_value_get_buffer(cd) : nullptr;
    if (!cdbuf) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Raw AAC without codec_data"),
                        ("raw access units need an AudioSpecificConfig in codec_data"));
      return FALSE;
    }
    GstMapInfo m;
    if (!gst_buffer_map(cdbuf, &m, GST_MAP_READ)) return FALSE;
    aacdec_host::audio_specific_config asc;
    std::string err;
    bool parsed = aacdec_host::parse_audio_specific_config(m.data, m.size, &asc, &err);
    key.append(reinterpret_cast<const char *>(m.data), m.size);
    gst_buffer_unmap(cdbuf, &m);
    if (parsed && asc.object_type != 2) {
      err = std::string(aacdec_host::object_type_name(asc.object_type)) + " (object type " +
            std::to_string(asc.object_type) + ") is not supported";
      parsed = false;
    } else if (parsed && asc.frame_length != 1024) {
      err = std::to_string(asc.frame_length) + "-sample frames are not supported";
      parsed = false;
    } else if (parsed && asc.sample_rate <= 0) {
      err = "the AudioSpecificConfig gives no sample rate";
      parsed = false;
    }
    if (!parsed) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Unusable AudioSpecificConfig"), ("%s", err.c_str()));
      return FALSE;
    }
    if ((asc.sbr || asc.ps) && !self->mpeg4)
      GST_ELEMENT_WARNING(self, STREAM, DECODE, ("HE-AAC stream: decoding its AAC-LC core only"),
                          ("%s signalled; output at the core rate %d Hz without the extension",
                           asc.ps ? "SBR and PS" : "SBR", asc.sample_rate));
    raw_rate = asc.sample_rate;
    channel_config = asc.channel_config;
  }
  bool changed = !s.open || key != s.caps_key || raw != s.raw;
  s.framed = framed;
  if (!changed) return TRUE;
  GST_DEBUG_OBJECT(self, "configuring for %s (framed %d), raw rate %d", form ? form : "(none)",
                   framed, raw_rate);
  s.raw = raw;
  s.raw_rate = raw_rate;
  s.caps_rate = caps_rate;
  s.caps_channels = caps_channels;
  s.channel_config = channel_config;
  s.caps_key = key;
  s.out_channels = 0;
  s.out_rate = 0;
  return reopen(self);
}

static void flush(GstAudioDecoder *dec, gboolean hard) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  decoder_state &s = *self->st;
  if (!s.open) return;
  // A flushing seek: a new start on the same configuration; overlap
  // history, detection and buffered input are dropped, the output layout is
  // kept. A discontinuity (soft flush, after the base class drained) keeps
  // the instance, so that what only the stream's start carries (the ADIF
  // header) stays known.
  if (hard) {
    reopen(self);
  } else {
    s.pending.clear();
    s.pos = 0;
    s.collected.clear();
    s.inputs.clear();
    s.target = &s.collected;
    s.in_total = s.consumed_total = 0;
    s.unfinished = 0;
  }
}

static gboolean start(GstAudioDecoder *dec) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  delete self->st;
  self->st = new decoder_state();
  gst_audio_decoder_set_drainable(dec, TRUE);
  return TRUE;
}

static gboolean stop(GstAudioDecoder *dec) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  delete self->st;
  self->st = new decoder_state();
  return TRUE;
}

static void set_property(GObject *obj, guint id, const GValue *value, GParamSpec *pspec) {
  GstAacDecLc *self = GST_AACDECLC(obj);
  switch (id) {
    case PROP_MPEG4: self->mpeg4 = g_value_get_boolean(value); break;
    case PROP_MAX_FAILED: self->max_failed = g_value_get_uint(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, pspec); break;
  }
}

static void get_property(GObject *obj, guint id, GValue *value, GParamSpec *pspec) {
  GstAacDecLc *self = GST_AACDECLC(obj);
  switch (id) {
    case PROP_MPEG4: g_value_set_boolean(value, self->mpeg4); break;
    case PROP_MAX_FAILED: g_value_set_uint(value, self->max_failed); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, pspec); break;
  }
}

static void finalize(GObject *obj) {
  GstAacDecLc *self = GST_AACDECLC(obj);
  delete self->st;
  self->st = nullptr;
  G_OBJECT_CLASS(gst_aacdeclc_parent_class)->finalize(obj);
}

static void gst_aacdeclc_class_init(GstAacDecLcClass *klass) {
  GObjectClass *gobject = G_OBJECT_CLASS(klass);
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  GstAudioDecoderClass *base = GST_AUDIO_DECODER_CLASS(klass);
  gobject->set_property = set_property;
  gobject->get_property = get_property;
  gobject->finalize = finalize;
  g_object_class_install_property(
      gobject, PROP_MPEG4,
      g_param_spec_boolean("mpeg4", "MPEG-4 AAC",
                           "Decode MPEG-4 ADTS (ID 0), perceptual noise substitution and spectral band "
                           "replication (HE-AAC at twice the core rate); off refuses the first two and "
                           "decodes the AAC-LC core of HE-AAC (MPEG-2 AAC only). Read when the stream starts.",
                           DEFAULT_MPEG4,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      gobject, PROP_MAX_FAILED,
      g_param_spec_uint("max-failed-frames", "Max failed frames",
                        "Consecutive concealed frames after which decoding stops with an "
                        "error (0: never)",
                        0, G_MAXUINT, DEFAULT_MAX_FAILED,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  gst_element_class_add_static_pad_template(element, &sink_template);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "AAC-LC audio decoder (aacdec)",
                                        "Codec/Decoder/Audio",
                                        "Fixed-point AAC Low Complexity decoder", "aacdec");
  base->start = start;
  base->stop = stop;
  base->set_format = set_format;
  base->handle_frame = handle_frame;
  base->flush = flush;
}

static void gst_aacdeclc_init(GstAacDecLc *self) {
  self->mpeg4 = DEFAULT_MPEG4;
  self->max_failed = DEFAULT_MAX_FAILED;
  self->st = new decoder_state();
  gst_audio_decoder_set_drainable(GST_AUDIO_DECODER(self), TRUE);
  gst_audio_decoder_set_needs_format(GST_AUDIO_DECODER(self), TRUE);
}

#ifndef AACDEC_GST_DEFAULT_RANK
#define AACDEC_GST_DEFAULT_RANK GST_RANK_SECONDARY
#endif

// AACDEC_GST_RANK (none, marginal, secondary, primary or a number) overrides
// the built-in rank when the registry is built; the registry is rebuilt when
// the variable changes.
static guint plugin_rank(void) {
  const char *v = g_getenv("AACDEC_GST_RANK");
  if (!v || !*v) return AACDEC_GST_DEFAULT_RANK;
  if (!g_ascii_strcasecmp(v, "none")) return GST_RANK_NONE;
  if (!g_ascii_strcasecmp(v, "marginal")) return GST_RANK_MARGINAL;
  if (!g_ascii_strcasecmp(v, "secondary")) return GST_RANK_SECONDARY;
  if (!g_ascii_strcasecmp(v, "primary")) return GST_RANK_PRIMARY;
  char *end = nullptr;
  unsigned long n = strtoul(v, &end, 10);
  if (end && !*end && n <= G_MAXUINT) return static_cast<guint>(n);
  g_warning("aacdeclc: ignoring AACDEC_GST_RANK=%s (none, marginal, secondary, primary or a number)", v);
  return AACDEC_GST_DEFAULT_RANK;
}

static gboolean plugin_init(GstPlugin *plugin) {
  GST_DEBUG_CATEGORY_INIT(aacdeclc_debug, "aacdeclc", 0, "aacdec AAC-LC decoder");
  const gchar *env[] = {"AACDEC_GST_RANK", nullptr};
  gst_plugin_add_dependency(plugin, env, nullptr, nullptr, GST_PLUGIN_DEPENDENCY_FLAG_NONE);
  return gst_element_register(plugin, "aacdeclc", plugin_rank(), GST_TYPE_AACDECLC);
}

#ifndef PACKAGE
#define PACKAGE "aacdec"
#endif
#ifndef AACDEC_GST_VERSION
#define AACDEC_GST_VERSION "0.1.0"
#endif

// The project's ISC licence is BSD-style; GStreamer's list of licence names
// has no entry of its own for it.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, aacdeclc,
                  "AAC-LC decoding with the fixed-point aacdec library", plugin_init,
                  AACDEC_GST_VERSION, "BSD", "aacdec", "aacdec")
