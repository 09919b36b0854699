// aacdeclc: a GStreamer audio decoder element on the aacdec streaming library.
//
// Input: audio/mpeg (MPEG-2 or MPEG-4) as ADTS, LOAS/LATM or ADIF bytes,
// framed (aacparse) or not (tsdemux without a parser, a file source), or raw
// access units with an AudioSpecificConfig in codec_data (qtdemux,
// matroskademux). Every form goes through the streaming library, so the
// element finds and checks frames, follows sections and keeps the configured
// layout exactly as the command-line decoder does on the same bytes.
// Output: interleaved PCM at the stream's rate, channels in WAV speaker order
// (which is GStreamer's canonical order) with their positions, as S16LE when
// downstream takes it, else F32LE, S32LE or S24_32LE at full precision.
#include <cmath>
#include <gst/audio/audio.h>
#include <gst/audio/gstaudiodecoder.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "host_decode.h"

GST_DEBUG_CATEGORY_STATIC(aacdeclc_debug);
#define GST_CAT_DEFAULT aacdeclc_debug

namespace {

// The sample formats the element can hand out, in order of preference: the
// first one downstream accepts is used. `flags` are the streaming library's
// options that give it; `write` copies a frame's samples into an output
// buffer of `bytes` per sample.
struct output_format {
  GstAudioFormat format;
  uint32_t flags;
  size_t bytes;
  void (*write)(const aacdec_stream_frame &f, uint8_t *out);
};

void write_s16le(const aacdec_stream_frame &f, uint8_t *out) {
  const size_t n = static_cast<size_t>(f.samples) * static_cast<size_t>(f.channels);
  int16_t *d = reinterpret_cast<int16_t *>(out);
  for (size_t i = 0; i < n; ++i) d[i] = GINT16_TO_LE(f.pcm[i]);
}

// The 4-byte formats (S24_32, S32, F32) come from the library as 32-bit
// words in host order; their bit patterns go out as they are, little-endian.
void write_32le(const aacdec_stream_frame &f, uint8_t *out) {
  const size_t n = static_cast<size_t>(f.samples) * static_cast<size_t>(f.channels);
  const uint8_t *src = reinterpret_cast<const uint8_t *>(f.pcm);
  for (size_t i = 0; i < n; ++i) {
    uint32_t w;
    memcpy(&w, src + 4 * i, 4);
    w = GUINT32_TO_LE(w);
    memcpy(out + 4 * i, &w, 4);
  }
}

// S16LE first, so that a downstream that takes it (and every pipeline
// written before the other formats came) gets what it always got; then the
// formats that keep the decoder's full precision, float first.
const output_format kOutputFormats[] = {
    {GST_AUDIO_FORMAT_S16LE, AACDEC_STREAM_S16, 2, write_s16le},
    {GST_AUDIO_FORMAT_F32LE, AACDEC_STREAM_F32, 4, write_32le},
    {GST_AUDIO_FORMAT_S32LE, AACDEC_STREAM_S32, 4, write_32le},
    {GST_AUDIO_FORMAT_S24_32LE, AACDEC_STREAM_S24_32, 4, write_32le},
};

// GStreamer's position of each bit of a WAVE speaker mask, in bit order
// (which is also GStreamer's canonical order of those positions).
const GstAudioChannelPosition kMaskPositions[] = {
    GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,           GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
    GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER,         GST_AUDIO_CHANNEL_POSITION_LFE1,
    GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,            GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT,
    GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    GST_AUDIO_CHANNEL_POSITION_REAR_CENTER,          GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT,
    GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT,           GST_AUDIO_CHANNEL_POSITION_TOP_CENTER,
    GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_LEFT,       GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_CENTER,
    GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_RIGHT,      GST_AUDIO_CHANNEL_POSITION_TOP_REAR_LEFT,
    GST_AUDIO_CHANNEL_POSITION_TOP_REAR_CENTER,      GST_AUDIO_CHANNEL_POSITION_TOP_REAR_RIGHT,
};

// Positions of `channels` channels in speaker order with the WAVE mask
// `mask`; false (all unpositioned) when the mask does not name exactly that
// many speakers.
bool positions_of_mask(uint32_t mask, int channels, GstAudioChannelPosition *pos) {
  int c = 0;
  for (size_t bit = 0; bit < G_N_ELEMENTS(kMaskPositions); ++bit)
    if (mask & (1u << bit)) {
      if (c == channels) break;
      pos[c++] = kMaskPositions[bit];
    }
  const bool named = mask && c == channels && (mask >> G_N_ELEMENTS(kMaskPositions)) == 0 &&
                     __builtin_popcount(mask) == channels;
  if (channels == 1) {
    pos[0] = GST_AUDIO_CHANNEL_POSITION_MONO;
    return true;
  }
  if (!named)
    for (c = 0; c < channels; ++c) pos[c] = GST_AUDIO_CHANNEL_POSITION_NONE;
  return named;
}

// Input bytes the library may hold before a frame that starts in them comes
// out: its buffer, a window of padding, and the longest frame a decision
// reads. An input buffer further back than this gets no frame any more.
constexpr uint64_t kLibraryLag = 2 * 32768 + 8192;

enum class input_form { bytes, access_units };

struct decoder_state {
  aacdec_stream *stream = nullptr;
  input_form form = input_form::bytes;
  bool have_caps = false;
  std::vector<uint8_t> asc;  // codec_data of access units
  std::string caps_form;     // stream-format of the caps
  bool framed = false;       // the caps say framed (a parser's frames)

  // Input buffers not finished yet, by where each starts among the
  // library's byte offsets; the output of the frames that start in the
  // oldest of them.
  std::vector<uint64_t> inputs;
  uint64_t fed = 0;  // bytes given to the library (byte input)
  std::vector<uint8_t> collected;

  // Output: the format chosen when the library stream opened; the caps set
  // by the first frame, changed by a frame of another layout.
  const output_format *format = nullptr;
  const output_format *out = nullptr;
  int rate = 0, channels = 0;
  uint32_t mask = 0;

  guint failed_in_a_row = 0;
  uint64_t frames = 0, failed = 0;
  bool fed_any = false;  // the open library stream was given input
  bool at_eos = false;   // the end of the stream has come
};

}  // namespace

G_BEGIN_DECLS
#define GST_TYPE_AACDECLC (gst_aacdeclc_get_type())
G_DECLARE_FINAL_TYPE(GstAacDecLc, gst_aacdeclc, GST, AACDECLC, GstAudioDecoder)
G_END_DECLS

struct _GstAacDecLc {
  GstAudioDecoder parent;
  gboolean strict;
  guint max_failed;
  // Dynamic range control: shares of the stream's cuts and boosts (0 .. 1)
  // and the target level in dB below full scale (negative: leave the level).
  gdouble drc_cut;
  gdouble drc_boost;
  gdouble drc_target;
  decoder_state *st;
};

G_DEFINE_TYPE(GstAacDecLc, gst_aacdeclc, GST_TYPE_AUDIO_DECODER)

enum { PROP_0, PROP_STRICT, PROP_MPEG4, PROP_MAX_FAILED, PROP_DRC_CUT, PROP_DRC_BOOST, PROP_DRC_TARGET };
#define DEFAULT_STRICT FALSE
#define DEFAULT_MAX_FAILED 32
#define DEFAULT_DRC_CUT 1.0
#define DEFAULT_DRC_BOOST 1.0
#define DEFAULT_DRC_TARGET -1.0

// The streaming library's DRC settings flags for the element's properties:
// the factors in fifteenths, the level in quarter dB.
static uint32_t drc_flags(const GstAacDecLc *self) {
  const uint32_t level =
      self->drc_target < 0 ? 0u : 1u + static_cast<uint32_t>(lround(std::fmin(self->drc_target, 31.75) * 4));
  return AACDEC_STREAM_DRC_SETTINGS |
         AACDEC_EXT_DRC_SETTINGS(lround(self->drc_cut * 15), lround(self->drc_boost * 15), level);
}

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/mpeg, mpegversion = (int) { 2, 4 }, "
                    "stream-format = (string) { adts, loas, adif, raw }"));

// The names of the output formats, in the table's order, comma-separated.
static std::string format_names(void) {
  std::string formats;
  for (const output_format &f : kOutputFormats) {
    if (!formats.empty()) formats += ", ";
    formats += gst_audio_format_to_string(f.format);
  }
  return formats;
}

// The source pad's caps, from the table of output formats.
static GstCaps *src_caps(void) {
  std::string caps = "audio/x-raw, format = (string) { " + format_names() +
                     " }, layout = (string) interleaved, rate = (int) [ 1, MAX ], channels = (int) [ 1, 8 ]";
  return gst_caps_from_string(caps.c_str());
}

// The first output format downstream accepts (the first of the table while
// nothing downstream is linked); nullptr when it accepts none.
static const output_format *pick_format(GstAacDecLc *self) {
  GstCaps *peer = gst_pad_peer_query_caps(GST_AUDIO_DECODER_SRC_PAD(self), nullptr);
  const output_format *chosen = nullptr;
  for (const output_format &f : kOutputFormats) {
    GstCaps *mine = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, gst_audio_format_to_string(f.format),
                                        nullptr);
    bool ok = !peer || gst_caps_can_intersect(peer, mine);
    gst_caps_unref(mine);
    if (ok) {
      chosen = &f;
      break;
    }
  }
  if (peer) gst_caps_unref(peer);
  return chosen;
}

// A new library stream for the next input, in the output format downstream
// takes now.
static bool open_stream(GstAacDecLc *self) {
  decoder_state &s = *self->st;
  if (s.stream) aacdec_stream_close(s.stream);
  s.stream = nullptr;
  s.format = pick_format(self);
  if (!s.format) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Downstream accepts none of the decoder's sample formats"),
                      ("the decoder gives %s", format_names().c_str()));
    return false;
  }
  aacdec_stream_config config{};
  config.flags = (self->strict ? AACDEC_STREAM_STRICT : 0u) | s.format->flags | drc_flags(self);
  s.stream = aacdec_stream_open(&config);
  s.fed = 0;
  s.fed_any = false;
  s.inputs.clear();
  s.collected.clear();
  s.failed_in_a_row = 0;
  s.at_eos = false;
  if (!s.stream) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Could not set up the AAC decoder"), ("out of memory"));
    return false;
  }
  return true;
}

static GstBuffer *take_collected(GstAacDecLc *self) {
  decoder_state &s = *self->st;
  if (s.collected.empty()) return nullptr;
  GstBuffer *buf = gst_audio_decoder_allocate_output_buffer(GST_AUDIO_DECODER(self), s.collected.size());
  if (buf) gst_buffer_fill(buf, 0, s.collected.data(), s.collected.size());
  s.collected.clear();
  return buf;
}

// Finishes the `n` oldest input buffers with the collected output.
static GstFlowReturn finish_inputs(GstAacDecLc *self, size_t n) {
  decoder_state &s = *self->st;
  if (n > s.inputs.size()) n = s.inputs.size();
  GstBuffer *buf = take_collected(self);
  if (!n) {
    if (buf) gst_buffer_unref(buf);
    return GST_FLOW_OK;
  }
  s.inputs.erase(s.inputs.begin(), s.inputs.begin() + static_cast<std::ptrdiff_t>(n));
  return gst_audio_decoder_finish_frame(GST_AUDIO_DECODER(self), buf, static_cast<gint>(n));
}

// Sets the output caps for a frame's rate, channels and speakers.
static GstFlowReturn set_output(GstAacDecLc *self, const aacdec_stream_frame &f) {
  decoder_state &s = *self->st;
  const output_format *fmt = s.format;
  if (f.channels < 1 || f.channels > 64 || f.sample_rate < 1) {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The decoder gave a frame it cannot describe"),
                      ("%d channels at %d Hz", f.channels, f.sample_rate));
    return GST_FLOW_ERROR;
  }
  GstAudioChannelPosition pos[64];
  const bool positioned = positions_of_mask(f.channel_mask, f.channels, pos);
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, fmt->format, f.sample_rate, f.channels, pos);
  if (!positioned)
    info.flags = static_cast<GstAudioFlags>(info.flags | GST_AUDIO_FLAG_UNPOSITIONED);
  if (!gst_audio_decoder_set_output_format(GST_AUDIO_DECODER(self), &info)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Downstream refused the decoded audio's format"),
                      ("%s, %d Hz, %d channels (mask 0x%x)%s", gst_audio_format_to_string(fmt->format),
                       f.sample_rate, f.channels, f.channel_mask,
                       s.out ? ", after a change of the stream's rate or layout" : ""));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  // A frame comes out once the start of the next one confirms it.
  const GstClockTime frame = gst_util_uint64_scale_int(1024, GST_SECOND, f.sample_rate);
  gst_audio_decoder_set_latency(GST_AUDIO_DECODER(self), frame, frame);
  GST_INFO_OBJECT(self, "output %s, %d Hz, %d channels, mask 0x%x", gst_audio_format_to_string(fmt->format),
                  f.sample_rate, f.channels, f.channel_mask);
  s.out = fmt;
  s.rate = f.sample_rate;
  s.channels = f.channels;
  s.mask = f.channel_mask;
  return GST_FLOW_OK;
}

static GstFlowReturn take_frame(GstAacDecLc *self, const aacdec_stream_frame &f) {
  decoder_state &s = *self->st;
  GstFlowReturn flow = GST_FLOW_OK;
  // Input buffers before the one this frame starts in are done.
  size_t done = 0;
  while (done + 1 < s.inputs.size() && s.inputs[done + 1] <= f.byte_offset) ++done;
  if (done) flow = finish_inputs(self, done);
  if (flow != GST_FLOW_OK) return flow;

  ++s.frames;
  if (f.status != 0) {
    ++s.failed;
    ++s.failed_in_a_row;
    GST_ELEMENT_WARNING(self, STREAM, DECODE, ("AAC frame failed to decode and was concealed"),
                        ("frame %llu (byte %llu): status %d: %s", static_cast<unsigned long long>(f.index + 1),
                         static_cast<unsigned long long>(f.byte_offset), f.status,
                         aachost::status_meaning(f.status)));
    if (self->max_failed && s.failed_in_a_row > self->max_failed) {
      GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Too many AAC frames failed in a row"),
                        ("%u consecutive frames failed (max-failed-frames %u); last status %d: %s",
                         s.failed_in_a_row, self->max_failed, f.status, aachost::status_meaning(f.status)));
      return GST_FLOW_ERROR;
    }
  } else {
    s.failed_in_a_row = 0;
  }
  if (s.out != s.format || f.sample_rate != s.rate || f.channels != s.channels || f.channel_mask != s.mask) {
    // An output buffer has one format: what came before goes out first.
    if (!s.collected.empty()) {
      flow = gst_audio_decoder_finish_subframe(GST_AUDIO_DECODER(self), take_collected(self));
      if (flow != GST_FLOW_OK) return flow;
    }
    flow = set_output(self, f);
    if (flow != GST_FLOW_OK) return flow;
  }
  const size_t bytes = static_cast<size_t>(f.samples) * static_cast<size_t>(f.channels) * s.format->bytes;
  const size_t at = s.collected.size();
  s.collected.resize(at + bytes);
  s.format->write(f, s.collected.data() + at);
  return GST_FLOW_OK;
}

static void take_events(GstAacDecLc *self) {
  aacdec_stream_event e;
  while (aacdec_stream_poll_event(self->st->stream, &e)) {
    switch (e.kind) {
      case AACDEC_STREAM_EVENT_SKIPPED:
        GST_ELEMENT_WARNING(self, STREAM, DECODE, ("AAC input passed over"), ("%s", e.text));
        break;
      case AACDEC_STREAM_EVENT_TRUNCATED:
      case AACDEC_STREAM_EVENT_WARNING:
        GST_ELEMENT_WARNING(self, STREAM, DECODE, ("%s", e.text), ("byte %llu", static_cast<unsigned long long>(e.offset)));
        break;
      case AACDEC_STREAM_EVENT_FRAME_FAILED:
        break;  // warned with the frame
      default:
        GST_INFO_OBJECT(self, "%s", e.text);
        break;
    }
  }
}

// Reads the frames the library has ready.
static GstFlowReturn read_frames(GstAacDecLc *self) {
  decoder_state &s = *self->st;
  aacdec_stream_frame f;
  for (;;) {
    int r = aacdec_stream_read(s.stream, &f);
    take_events(self);
    if (r == AACDEC_STREAM_FRAME) {
      GstFlowReturn flow = take_frame(self, f);
      if (flow != GST_FLOW_OK) return flow;
      continue;
    }
    if (r == AACDEC_STREAM_ERROR) {
      GST_ELEMENT_ERROR(self, STREAM, DECODE, ("AAC decoding stopped"), ("%s", aacdec_stream_error(s.stream)));
      return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;  // NEED_INPUT or END
  }
}

// A stream the decoder refuses as a whole, found before any frame came out.
static GstFlowReturn check_refused(GstAacDecLc *self) {
  decoder_state &s = *self->st;
  if (s.frames || !self->strict) return GST_FLOW_OK;
  aacdec_stream_stats st;
  aacdec_stream_get_stats(s.stream, &st);
  if (st.format != AACDEC_FORMAT_ADTS_MPEG4 || !st.refused_status) return GST_FLOW_OK;
  GST_ELEMENT_ERROR(self, STREAM, DECODE, ("MPEG-4 ADTS (ID 0) is not decoded"),
                    ("the stream's ADTS headers have ID 0, which the strict property refuses (status %d)",
                     st.refused_status));
  return GST_FLOW_ERROR;
}

// The base class drains at the end of the stream and at a discontinuity,
// and every input buffer must be finished then: output that comes later is
// timed from the input after the drain. So with unframed bytes the
// library's input ends there too and a new library stream takes what
// follows: a frame the library holds until the next header confirms it
// comes out now, in its time (else it would come out with the next input,
// a frame late), and a frame cut short by the discontinuity is a failed
// frame in its place.
// Framed input (a parser's frames, access units) goes on in the same library
// stream: a parser marks a discontinuity where it passed bytes over, which
// the library's frame checks handle as they handle the same bytes in a file
// (the output stays the command-line decoder's for what the parser passes).
static GstFlowReturn drain(GstAacDecLc *self, bool end) {
  decoder_state &s = *self->st;
  GstFlowReturn flow = GST_FLOW_OK;
  if (!end && (s.form == input_form::access_units || s.framed || !s.fed_any)) {
    flow = read_frames(self);
    if (flow == GST_FLOW_OK) flow = finish_inputs(self, s.inputs.size());
    return flow;
  }
  if (s.fed_any) {
    aacdec_stream_end(s.stream);
    flow = read_frames(self);
    if (flow == GST_FLOW_OK) flow = check_refused(self);
    if (flow == GST_FLOW_OK && end && s.frames == 0) {
      aacdec_stream_stats st;
      aacdec_stream_get_stats(s.stream, &st);
      if (st.refused_status) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("No AAC frame found"),
                          ("%llu bytes gave no frame; the decoder refused them: status %d: %s",
                           static_cast<unsigned long long>(st.bytes_in), st.refused_status,
                           aachost::status_meaning(st.refused_status)));
        flow = GST_FLOW_ERROR;
      } else {
        GST_ELEMENT_WARNING(self, STREAM, DECODE, ("No AAC frame found"),
                            ("%llu bytes gave no frame", static_cast<unsigned long long>(st.bytes_in)));
      }
    }
  }
  if (flow == GST_FLOW_OK) flow = finish_inputs(self, s.inputs.size());
  // A discontinuity does not end a run of failed frames.
  const guint failed_in_a_row = s.failed_in_a_row;
  if (!open_stream(self) && flow == GST_FLOW_OK) flow = GST_FLOW_ERROR;
  if (!end) s.failed_in_a_row = failed_in_a_row;
  return flow;
}

static GstFlowReturn handle_frame(GstAudioDecoder *dec, GstBuffer *buffer) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  decoder_state &s = *self->st;
  if (!buffer) return s.stream ? drain(self, s.at_eos) : GST_FLOW_OK;
  if (!s.have_caps || !s.stream) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("No input format"), ("data came before caps"));
    return GST_FLOW_NOT_NEGOTIATED;
  }

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read an input buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  GstFlowReturn flow = GST_FLOW_OK;
  s.fed_any = true;
  if (s.form == input_form::access_units) {
    char why[200];
    uint64_t at = 0;
    int r = 0;
    // A unit the stream cannot take yet goes in after the frames ready are
    // read, which makes room.
    for (int attempt = 0;; ++attempt) {
      r = aacdec_stream_feed_access_unit(s.stream, s.asc.data(), s.asc.size(), map.data, map.size, &at, why,
                                         sizeof why);
      if (r != 0 || attempt == 1) break;
      flow = read_frames(self);
      if (flow != GST_FLOW_OK) break;
    }
    if (r == 1) {
      s.inputs.push_back(at);
    } else if (flow == GST_FLOW_OK) {
      if (r == 0) snprintf(why, sizeof why, "the decoder takes no more input");
      GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Cannot decode this AAC stream"), ("%s", why));
      flow = GST_FLOW_ERROR;
    }
  } else {
    s.inputs.push_back(s.fed);
    size_t pos = 0;
    while (pos < map.size && flow == GST_FLOW_OK) {
      size_t n = aacdec_stream_feed(s.stream, map.data + pos, map.size - pos);
      pos += n;
      s.fed += n;
      if (n) continue;
      // A full buffer: reading frames makes room.
      flow = read_frames(self);
      if (flow != GST_FLOW_OK) break;
      n = aacdec_stream_feed(s.stream, map.data + pos, map.size - pos);
      pos += n;
      s.fed += n;
      if (!n) {
        const char *why = aacdec_stream_error(s.stream);
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("AAC decoding stopped"),
                          ("the decoder takes no more input%s%s", *why ? ": " : "", why));
        flow = GST_FLOW_ERROR;
      }
    }
  }
  gst_buffer_unmap(buffer, &map);
  if (flow == GST_FLOW_OK) flow = read_frames(self);
  if (flow == GST_FLOW_OK) flow = check_refused(self);
  // Input buffers so far back that no frame can start in them any more are
  // finished (without output), so that a stretch without frames holds no
  // input.
  if (flow == GST_FLOW_OK) {
    size_t done = 0;
    while (done + 1 < s.inputs.size() && s.inputs[done + 1] + kLibraryLag <= s.inputs.back()) ++done;
    if (done) flow = finish_inputs(self, done);
  }
  return flow;
}

static gboolean set_format(GstAudioDecoder *dec, GstCaps *caps) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  decoder_state &s = *self->st;
  GstStructure *st = gst_caps_get_structure(caps, 0);
  const gchar *form = gst_structure_get_string(st, "stream-format");
  const GValue *cd = gst_structure_get_value(st, "codec_data");
  const bool units = form ? strcmp(form, "raw") == 0 : cd != nullptr;
  std::vector<uint8_t> asc;
  if (units) {
    GstBuffer *cdbuf = cd && G_VALUE_HOLDS(cd, GST_TYPE_BUFFER) ? gst_value_get_buffer(cd) : nullptr;
    if (!cdbuf || gst_buffer_get_size(cdbuf) == 0) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Raw AAC without codec_data"),
                        ("raw access units need an AudioSpecificConfig in the caps' codec_data"));
      return FALSE;
    }
    asc.resize(gst_buffer_get_size(cdbuf));
    gst_buffer_extract(cdbuf, 0, asc.data(), asc.size());
  }
  const input_form f = units ? input_form::access_units : input_form::bytes;
  const std::string caps_form = form ? form : "";
  GST_DEBUG_OBJECT(self, "input %s (%s)", caps_form.c_str(), units ? "access units" : "bytes");
  // Within one form, a change of rate or layout is the library's to find in
  // the stream (a new section); a new form (or a new form of bytes) starts a
  // new library stream after the old one's frames.
  if (s.have_caps && s.stream && (f != s.form || caps_form != s.caps_form) && s.fed_any &&
      drain(self, true) != GST_FLOW_OK)
    return FALSE;
  gboolean framed = FALSE;
  s.framed = gst_structure_get_boolean(st, "framed", &framed) && framed;
  s.form = f;
  s.caps_form = caps_form;
  s.asc.swap(asc);
  s.have_caps = true;
  return s.stream || open_stream(self);
}

// What the sink pad takes: the template, without the rate and channels the
// base class would carry over from downstream (the stream states its own),
// so that caps naming only the stream's form are fixed.
static GstCaps *sink_getcaps(GstAudioDecoder *dec, GstCaps *filter) {
  GstCaps *caps = gst_pad_get_pad_template_caps(GST_AUDIO_DECODER_SINK_PAD(dec));
  if (filter) {
    GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

// A source that gives bytes (a file source straight into the element)
// starts a segment in bytes, which the base class refuses: the decoded audio
// is timed from the start instead.
static gboolean sink_event(GstAudioDecoder *dec, GstEvent *event) {
  // The drain that the end of the stream brings ends the library's input.
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) GST_AACDECLC(dec)->st->at_eos = true;
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment *in = nullptr;
    gst_event_parse_segment(event, &in);
    if (in && in->format == GST_FORMAT_BYTES) {
      GstSegment seg;
      gst_segment_init(&seg, GST_FORMAT_TIME);
      seg.rate = in->rate;
      seg.applied_rate = in->applied_rate;
      GstEvent *timed = gst_event_new_segment(&seg);
      gst_event_set_seqnum(timed, gst_event_get_seqnum(event));
      gst_event_unref(event);
      event = timed;
    }
  }
  return GST_AUDIO_DECODER_CLASS(gst_aacdeclc_parent_class)->sink_event(dec, event);
}

static void flush(GstAudioDecoder *dec, gboolean hard) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  decoder_state &s = *self->st;
  // A flushing seek: the input held is dropped and the next buffer starts a
  // new library stream (its first frame decodes without the overlap of the
  // one before). A discontinuity (not hard) was drained before this, which
  // started a new library stream already.
  if (hard && s.stream && (s.fed_any || s.at_eos)) open_stream(self);
}

static gboolean start(GstAudioDecoder *dec) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  if (self->st->stream) aacdec_stream_close(self->st->stream);
  delete self->st;
  self->st = new decoder_state();
  return open_stream(self);
}

static gboolean stop(GstAudioDecoder *dec) {
  GstAacDecLc *self = GST_AACDECLC(dec);
  if (self->st->stream) aacdec_stream_close(self->st->stream);
  delete self->st;
  self->st = new decoder_state();
  return TRUE;
}

static void set_property(GObject *obj, guint id, const GValue *value, GParamSpec *pspec) {
  GstAacDecLc *self = GST_AACDECLC(obj);
  switch (id) {
    case PROP_STRICT: self->strict = g_value_get_boolean(value); break;
    case PROP_MPEG4: self->strict = !g_value_get_boolean(value); break;
    case PROP_MAX_FAILED: self->max_failed = g_value_get_uint(value); break;
    case PROP_DRC_CUT: self->drc_cut = g_value_get_double(value); break;
    case PROP_DRC_BOOST: self->drc_boost = g_value_get_double(value); break;
    case PROP_DRC_TARGET: self->drc_target = g_value_get_double(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, pspec); break;
  }
}

static void get_property(GObject *obj, guint id, GValue *value, GParamSpec *pspec) {
  GstAacDecLc *self = GST_AACDECLC(obj);
  switch (id) {
    case PROP_STRICT: g_value_set_boolean(value, self->strict); break;
    case PROP_MPEG4: g_value_set_boolean(value, !self->strict); break;
    case PROP_MAX_FAILED: g_value_set_uint(value, self->max_failed); break;
    case PROP_DRC_CUT: g_value_set_double(value, self->drc_cut); break;
    case PROP_DRC_BOOST: g_value_set_double(value, self->drc_boost); break;
    case PROP_DRC_TARGET: g_value_set_double(value, self->drc_target); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, pspec); break;
  }
}

static void finalize(GObject *obj) {
  GstAacDecLc *self = GST_AACDECLC(obj);
  if (self->st && self->st->stream) aacdec_stream_close(self->st->stream);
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
      gobject, PROP_STRICT,
      g_param_spec_boolean("strict", "Strict",
                           "The decoder's exact behaviour: the opt-in extensions (MPEG-4 ADTS with ID 0, "
                           "noise substitution, and those the library adds) are off. Read when a stream starts.",
                           DEFAULT_STRICT, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      gobject, PROP_MPEG4,
      g_param_spec_boolean("mpeg4", "MPEG-4 AAC",
                           "The inverse of strict (kept for pipelines written for it): off refuses MPEG-4 "
                           "ADTS (ID 0) and noise substitution.",
                           !DEFAULT_STRICT, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      gobject, PROP_MAX_FAILED,
      g_param_spec_uint("max-failed-frames", "Max failed frames",
                        "Consecutive concealed frames after which decoding stops with an error (0: never)", 0,
                        G_MAXUINT, DEFAULT_MAX_FAILED,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      gobject, PROP_DRC_CUT,
      g_param_spec_double("drc-cut", "DRC cut",
                          "Share of the stream's dynamic range control cuts applied (0: none, 1: all). Read when "
                          "a stream starts.",
                          0.0, 1.0, DEFAULT_DRC_CUT, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      gobject, PROP_DRC_BOOST,
      g_param_spec_double("drc-boost", "DRC boost",
                          "Share of the stream's dynamic range control boosts applied (0: none, 1: all). Read "
                          "when a stream starts.",
                          0.0, 1.0, DEFAULT_DRC_BOOST,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      gobject, PROP_DRC_TARGET,
      g_param_spec_double("drc-target-level", "DRC target level",
                          "Level in dB below full scale that a stream stating its program reference level is "
                          "brought to (0 to 31.75; negative: the level is left as it is). Read when a stream starts.",
                          -1.0, 31.75, DEFAULT_DRC_TARGET,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  gst_element_class_add_static_pad_template(element, &sink_template);
  GstCaps *caps = src_caps();
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  gst_element_class_set_static_metadata(element, "AAC-LC audio decoder (aacdec)", "Codec/Decoder/Audio",
                                        "Fixed-point AAC Low Complexity decoder", "aacdec");
  base->start = start;
  base->stop = stop;
  base->set_format = set_format;
  base->handle_frame = handle_frame;
  base->flush = flush;
  base->getcaps = sink_getcaps;
  base->sink_event = sink_event;
}

static void gst_aacdeclc_init(GstAacDecLc *self) {
  self->strict = DEFAULT_STRICT;
  self->max_failed = DEFAULT_MAX_FAILED;
  self->drc_cut = DEFAULT_DRC_CUT;
  self->drc_boost = DEFAULT_DRC_BOOST;
  self->drc_target = DEFAULT_DRC_TARGET;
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
