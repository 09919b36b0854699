/* Seeks in the middle of a file decoded by aacdeclc and checks where the
 * output resumes.
 *
 *   gst_seek_test FILE SEEK_SECONDS TIMEOUT_SECONDS [OUT.wav]
 *
 * Pipeline: filesrc ! decodebin (forced to aacdeclc through its rank) !
 * appsink-like fakesink with a pad probe. The program pauses, seeks
 * (flushing, accurate) to SEEK_SECONDS, plays to the end and prints
 *   first_time=<ns> samples=<n> rate=<hz> channels=<n> decoder=<element factory>
 * first_time being the stream time of the first buffer after the seek.
 * OUT.wav receives the samples after the seek (16-bit, its data size left
 * open: 0xFFFFFFFF).
 * Exits 0 on EOS, 1 on an error message or a timeout (a stuck pipeline). */
#include <gst/gst.h>
#include <stdio.h>
#include <string.h>

/* Builds a decode pipeline, prerolls it in PAUSED, seeks, and then plays it out as fast as the
   machine allows. The main thread drives the state changes and blocks in wait_for between them,
   while on_buffer runs on the streaming thread and gathers the results in these statics. The
   seeked flag separates the two phases: the probe ignores buffers until main sets it. Rate and
   channels must be known before samples can be counted or written, so on_buffer reads the caps
   first. */
static GstClockTime first_time = GST_CLOCK_TIME_NONE;
static guint64 samples = 0;
static gint rate = 0, channels = 0;
static gboolean seeked = FALSE;
static gchar decoder_name[64] = "";
static FILE *wav = NULL;

/* Stores the low n bytes of v, lowest first, whatever the host's byte order. With n = 4, 44100
   (0xAC44) becomes 44 AC 00 00. */
static void put_le(unsigned char *p, guint32 v, int n) {
  for (int i = 0; i < n; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static GstPadProbeReturn on_buffer(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
  (void)data;
  /* The preroll buffer from before the seek also passes here and must not count. */
  if (!seeked || !buf) return GST_PAD_PROBE_OK;
  if (!rate) {
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (caps) {
      GstStructure *s = gst_caps_get_structure(caps, 0);
      gst_structure_get_int(s, "rate", &rate);
      gst_structure_get_int(s, "channels", &channels);
      gst_caps_unref(caps);
    }
  }
  /* Taken from the first buffer whose time lies inside the segment. For one outside it the
     conversion yields GST_CLOCK_TIME_NONE, so the next buffer tries again. */
  if (!GST_CLOCK_TIME_IS_VALID(first_time)) {
    GstEvent *ev = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (ev) {
      /* seg points into the event, so the event may be released only after the conversion. */
      const GstSegment *seg = NULL;
      gst_event_parse_segment(ev, &seg);
      first_time = gst_segment_to_stream_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
      gst_event_unref(ev);
    }
  }
  /* Counts samples per channel at two bytes each: a stereo buffer of 4096 bytes adds 1024. */
  if (channels > 0) samples += gst_buffer_get_size(buf) / (2u * (guint)channels);
  if (wav && channels > 0) {
    /* The header waits for the first buffer because rate and channels are unknown when the file is
       opened. */
    if (ftell(wav) == 0) {
      unsigned char h[44] = "RIFF\xff\xff\xff\xffWAVEfmt ";
      put_le(h + 16, 16, 4);
      put_le(h + 20, 1, 2);
      put_le(h + 22, (guint32)channels, 2);
      put_le(h + 24, (guint32)rate, 4);
      /* Bytes per second: 44100 Hz stereo gives 176400, with 4 bytes per sample frame in the next
         field. */
      put_le(h + 28, (guint32)rate * 2u * (guint32)channels, 4);
      put_le(h + 32, 2u * (guint32)channels, 2);
      put_le(h + 34, 16, 2);
      memcpy(h + 36, "data\xff\xff\xff\xff", 8);
      fwrite(h, 1, sizeof h, wav);
    }
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
      fwrite(map.data, 1, map.size, wav);
      gst_buffer_unmap(buf, &map);
    }
  }
  return GST_PAD_PROBE_OK;
}

static void on_element_added(GstBin *bin, GstBin *sub_bin, GstElement *element, gpointer data) {
  GstElementFactory *f = gst_element_get_factory(element);
  (void)bin;
  (void)sub_bin;
  (void)data;
  /* The signal also reports elements nested inside decodebin's own bins, which is where the
     decoder sits. If several match, the last one added is kept. */
  if (f && strstr(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS), "Decoder/Audio"))
    g_strlcpy(decoder_name, gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)),
              sizeof decoder_name);
}

static void on_pad_added(GstElement *src, GstPad *pad, gpointer sinkpad) {
  (void)src;
  /* Only the first pad is linked; pads of further streams stay unconnected. */
  if (!gst_pad_is_linked((GstPad *)sinkpad)) gst_pad_link(pad, (GstPad *)sinkpad);
}

/* Returns 0 once a message of the wanted types arrives, 1 on an error or timeout. Messages of
   other types are dropped while waiting. The message goes to the caller, who must unref it, only
   if out is given. */
static int wait_for(GstBus *bus, GstMessageType types, GstClockTime timeout, GstMessage **out) {
  GstMessage *m = gst_bus_timed_pop_filtered(bus, timeout, types | GST_MESSAGE_ERROR);
  if (!m) {
    fprintf(stderr, "seek_test: timed out\n");
    return 1;
  }
  if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError *e = NULL;
    gchar *dbg = NULL;
    gst_message_parse_error(m, &e, &dbg);
    fprintf(stderr, "seek_test: error: %s (%s)\n", e->message, dbg ? dbg : "");
    g_error_free(e);
    g_free(dbg);
    gst_message_unref(m);
    return 1;
  }
  if (out) *out = m; else gst_message_unref(m);
  return 0;
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: gst_seek_test FILE SEEK_SECONDS TIMEOUT_SECONDS [OUT.wav]\n");
    return 2;
  }
  if (argc == 5 && !(wav = fopen(argv[4], "wb"))) {
    fprintf(stderr, "seek_test: cannot create %s\n", argv[4]);
    return 2;
  }
  double at = g_ascii_strtod(argv[2], NULL);
  GstClockTime timeout = (GstClockTime)(g_ascii_strtod(argv[3], NULL) * GST_SECOND);

  GstElement *pipe = gst_pipeline_new("p");
  GstElement *src = gst_element_factory_make("filesrc", NULL);
  GstElement *dec = gst_element_factory_make("decodebin", NULL);
  GstElement *conv = gst_element_factory_make("identity", NULL);
  GstElement *sink = gst_element_factory_make("fakesink", NULL);
  if (!pipe || !src || !dec || !conv || !sink) {
    fprintf(stderr, "seek_test: missing elements\n");
    return 2;
  }
  g_object_set(src, "location", argv[1], NULL);
  g_object_set(sink, "sync", FALSE, NULL);
  gst_bin_add_many(GST_BIN(pipe), src, dec, conv, sink, NULL);
  gst_element_link(src, dec);
  gst_element_link(conv, sink);
  GstPad *conv_sink = gst_element_get_static_pad(conv, "sink");
  /* decodebin creates its source pads after it has identified the stream, so this link can't be
     made up front. */
  g_signal_connect(dec, "pad-added", G_CALLBACK(on_pad_added), conv_sink);
  g_signal_connect(dec, "deep-element-added", G_CALLBACK(on_element_added), NULL);
  GstPad *probe_pad = gst_element_get_static_pad(conv, "src");
  gst_pad_add_probe(probe_pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, NULL, NULL);

  GstBus *bus = gst_element_get_bus(pipe);
  int rc = 0;
  gst_element_set_state(pipe, GST_STATE_PAUSED);
  rc = wait_for(bus, GST_MESSAGE_ASYNC_DONE, timeout, NULL);
  if (!rc) {
    /* Set before the seek so that the first buffer after the flush is counted. Until then the
       streaming thread is held in the sink's preroll. */
    seeked = TRUE;
    if (!gst_element_seek_simple(pipe, GST_FORMAT_TIME,
                                 GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                                 (gint64)(at * GST_SECOND))) {
      fprintf(stderr, "seek_test: seek refused\n");
      rc = 1;
    }
  }
  /* A flushing seek makes the paused pipeline preroll again, which posts a second ASYNC_DONE. */
  if (!rc) rc = wait_for(bus, GST_MESSAGE_ASYNC_DONE, timeout, NULL);
  if (!rc) {
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    rc = wait_for(bus, GST_MESSAGE_EOS, timeout, NULL);
  }
  printf("first_time=%" G_GUINT64_FORMAT " samples=%" G_GUINT64_FORMAT
         " rate=%d channels=%d decoder=%s\n",
         (guint64)(GST_CLOCK_TIME_IS_VALID(first_time) ? first_time : G_MAXUINT64), samples, rate,
         channels, decoder_name);
  /* Going to NULL stops the streaming thread, so the probe can no longer write when the file is
     closed below. */
  gst_element_set_state(pipe, GST_STATE_NULL);
  if (wav) fclose(wav);
  gst_object_unref(probe_pad);
  gst_object_unref(conv_sink);
  gst_object_unref(bus);
  gst_object_unref(pipe);
  return rc;
}
