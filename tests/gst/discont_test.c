/* The element's timing across a discontinuity: an ADTS file is pushed
 * through appsrc ! aacdeclc ! appsink, framed (a frame a buffer, as aacparse
 * gives it) or in pieces of 1000 bytes, each buffer stamped with the time of
 * the first frame that starts in it and the DISCONT flag on one buffer in
 * the middle, against the same buffers with neither (timed by the element
 * from the start). Every output buffer is placed on
 * the timeline by its time stamp; both runs must give the same number of
 * samples, and the same samples everywhere but the frames beside the
 * discontinuity (the decoder may start afresh there), so that no frame
 * comes out late or early after it.
 *
 *   gst_discont_test FILE.aac
 *
 * GST_PLUGIN_PATH must lead to the element. Exits 0 when both forms pass,
 * 1 with a message otherwise, 77 when the element is not found. */
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  gint16 *pcm; /* interleaved, by sample position */
  size_t size; /* samples held (all channels) */
  size_t last; /* one past the last sample written */
  int channels, rate;
} timeline;

static void put(timeline *t, GstClockTime pts, const gint16 *s, size_t n) {
  const size_t at = (size_t)gst_util_uint64_scale_round(pts, (guint64)t->rate, GST_SECOND) * (size_t)t->channels;
  if (at + n > t->size) {
    size_t want = (at + n) * 2;
    t->pcm = g_renew(gint16, t->pcm, want);
    memset(t->pcm + t->size, 0, (want - t->size) * sizeof(gint16));
    t->size = want;
  }
  memcpy(t->pcm + at, s, n * sizeof(gint16));
  if (at + n > t->last) t->last = at + n;
}

/* Places the sink's next output buffer on the timeline (the first one
 * gives its rate and channels); FALSE when none came within `wait`. */
static gboolean take(GstElement *sink, GstClockTime wait, timeline *out) {
  GstSample *sm = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), wait);
  if (!sm) return FALSE;
  GstBuffer *ob = gst_sample_get_buffer(sm);
  if (!out->rate) {
    GstStructure *st = gst_caps_get_structure(gst_sample_get_caps(sm), 0);
    gst_structure_get_int(st, "rate", &out->rate);
    gst_structure_get_int(st, "channels", &out->channels);
  }
  GstMapInfo m;
  gst_buffer_map(ob, &m, GST_MAP_READ);
  put(out, GST_BUFFER_PTS(ob), (const gint16 *)m.data, m.size / 2);
  gst_buffer_unmap(ob, &m);
  gst_sample_unref(sm);
  return TRUE;
}

/* Decodes the file's bytes cut at `cuts` (buffer i: bytes cuts[i] to
 * cuts[i + 1], stamped stamps[i]) with DISCONT on buffer `discont` (-1:
 * none). */
static int run(const guint8 *data, const size_t *cuts, const GstClockTime *stamps, size_t buffers, long discont,
               gboolean framed, timeline *out) {
  gchar *desc = g_strdup_printf(
      "appsrc name=src format=time caps=audio/mpeg,mpegversion=4,stream-format=adts,framed=%s ! aacdeclc ! "
      "appsink name=sink sync=false caps=audio/x-raw,format=S16LE",
      framed ? "true" : "false");
  GError *err = NULL;
  GstElement *pipe = gst_parse_launch(desc, &err);
  g_free(desc);
  if (!pipe) {
    fprintf(stderr, "discont_test: %s\n", err ? err->message : "no pipeline");
    return 77;
  }
  GstElement *src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipe), "sink");
  g_object_set(src, "block", TRUE, "max-bytes", (guint64)0, NULL);
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  for (size_t i = 0; i < buffers; ++i) {
    const size_t n = cuts[i + 1] - cuts[i];
    GstBuffer *b = gst_buffer_new_allocate(NULL, n, NULL);
    gst_buffer_fill(b, 0, data + cuts[i], n);
    GST_BUFFER_PTS(b) = stamps[i];
    if ((long)i == discont) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
    /* appsrc takes it; a sample the sink holds is pulled below */
    gst_app_src_push_buffer(GST_APP_SRC(src), b);
    while (take(sink, 0, out)) {
    }
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  while (take(sink, 10 * GST_SECOND, out)) {
  }
  gboolean eos = gst_app_sink_is_eos(GST_APP_SINK(sink));
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  return eos ? 0 : 1;
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  if (argc != 2) {
    fprintf(stderr, "usage: gst_discont_test FILE.aac\n");
    return 2;
  }
  GstElementFactory *f = gst_element_factory_find("aacdeclc");
  if (!f) {
    printf("discont_test: SKIP: aacdeclc not found\n");
    return 77;
  }
  gst_object_unref(f);
  gchar *data = NULL;
  gsize size = 0;
  if (!g_file_get_contents(argv[1], &data, &size, NULL)) {
    fprintf(stderr, "discont_test: cannot read %s\n", argv[1]);
    return 2;
  }
  const guint8 *d = (const guint8 *)data;
  /* the frames, from their headers */
  size_t frames = 0, cap = 1024;
  size_t *start = g_new(size_t, cap + 1);
  for (size_t p = 0; p + 7 <= size;) {
    const size_t len = ((size_t)(d[p + 3] & 3) << 11) | ((size_t)d[p + 4] << 3) | (d[p + 5] >> 5);
    if (d[p] != 0xFF || len < 7 || p + len > size) break;
    if (frames == cap) start = g_renew(size_t, start, (cap *= 2) + 1);
    start[frames++] = p;
    p += len;
  }
  start[frames] = start[frames - 1] + (((size_t)(d[start[frames - 1] + 3] & 3) << 11) |
                                       ((size_t)d[start[frames - 1] + 4] << 3) | (d[start[frames - 1] + 5] >> 5));
  if (frames < 40) {
    fprintf(stderr, "discont_test: %s holds %zu frames, too few\n", argv[1], frames);
    return 2;
  }
  int failures = 0;
  for (int framed = 1; framed >= 0; --framed) {
    /* the buffers: a frame each, or 1000-byte pieces */
    size_t buffers = 0;
    size_t *cuts = g_new(size_t, start[frames] / 1000 + frames + 2);
    GstClockTime *stamps = g_new(GstClockTime, start[frames] / 1000 + frames + 2);
    size_t *first_frame = g_new(size_t, start[frames] / 1000 + frames + 2);
    size_t k = 0;
    for (size_t p = 0; p < start[frames]; ++buffers) {
      cuts[buffers] = p;
      const size_t next = framed ? start[buffers + 1] : MIN(p + 1000, start[frames]);
      while (k < frames && start[k] < p) ++k;
      first_frame[buffers] = k;
      stamps[buffers] = GST_CLOCK_TIME_NONE;
      p = next;
    }
    cuts[buffers] = start[frames];
    const long at = (long)buffers / 2;
    /* The reference: no time stamps, no discontinuity (timed from 0 by the
     * element); its rate times the buffers of the other run. */
    timeline plain = {0}, broken = {0};
    const int r1 = run(d, cuts, stamps, buffers, -1, framed, &plain);
    const int rate = plain.rate > 0 ? plain.rate : 1;
    for (size_t i = 0; i < buffers; ++i)
      stamps[i] = gst_util_uint64_scale((guint64)first_frame[i] * 1024, GST_SECOND, (guint64)rate);
    const int r2 = run(d, cuts, stamps, buffers, at, framed, &broken);
    g_free(first_frame);
    const char *form = framed ? "framed" : "in pieces";
    if (r1 == 77 || r2 == 77) return 77;
    if (r1 || r2 || !plain.rate || plain.rate != broken.rate || plain.channels != broken.channels) {
      printf("FAIL: %s: the pipeline did not run to its end\n", form);
      ++failures;
      continue;
    }
    /* the frame around the discontinuity, in output samples */
    const size_t frame = 1024 * (size_t)plain.channels;
    const size_t first = (size_t)gst_util_uint64_scale_round(stamps[at], (guint64)rate, GST_SECOND) / 1024;
    size_t differ = 0, first_differ = 0;
    for (size_t i = 0; i < plain.last && i < broken.last; ++i) {
      const size_t fr = i / frame;
      if (fr + 1 >= first && fr <= first + 1) continue;
      if (plain.pcm[i] != broken.pcm[i]) {
        if (!differ) first_differ = fr;
        ++differ;
      }
    }
    if (plain.last != broken.last || differ) {
      printf("FAIL: %s, DISCONT on buffer %ld (frame %zu): %zu and %zu samples; %zu differ, from frame %zu on\n", form,
             at, first, plain.last, broken.last, differ, first_differ);
      ++failures;
    } else {
      printf("ok: %s, DISCONT on buffer %ld (frame %zu): %zu samples, all in their place\n", form, at, first,
             plain.last);
    }
    g_free(plain.pcm);
    g_free(broken.pcm);
    g_free(cuts);
    g_free(stamps);
  }
  g_free(start);
  g_free(data);
  return failures ? 1 : 0;
}
