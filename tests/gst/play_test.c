/* Runs a pipeline description to its end, like gst-launch-1.0, but with a
 * deadline and without gst-launch's own state handling on errors.
 *
 *   gst_play_test TIMEOUT_SECONDS ELEMENT [! ELEMENT ...]
 *
 * Prints every error and warning message as gst-launch-1.0 does
 * ("ERROR: from element PATH: TEXT", then the debug text). Exits 0 at EOS,
 * 1 after an error message, 124 when the deadline passes first (a stuck
 * pipeline), 2 on a bad description. */
#include <gst/gst.h>
#include <stdio.h>

static void print_message(GstMessage *m, const char *kind) {
  GError *e = NULL;
  gchar *dbg = NULL;
  if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
    gst_message_parse_error(m, &e, &dbg);
  else
    gst_message_parse_warning(m, &e, &dbg);
  gchar *path = gst_object_get_path_string(GST_MESSAGE_SRC(m));
  printf("%s: from element %s: %s\nAdditional debug info:\n%s\n", kind, path, e ? e->message : "",
         dbg ? dbg : "");
  g_free(path);
  g_free(dbg);
  if (e) g_error_free(e);
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  if (argc < 3) {
    fprintf(stderr, "usage: gst_play_test TIMEOUT_SECONDS PIPELINE...\n");
    return 2;
  }
  gint64 deadline = g_get_monotonic_time() + (gint64)(g_ascii_strtod(argv[1], NULL) * 1e6);
  GError *err = NULL;
  GstElement *pipe = gst_parse_launchv((const gchar **)(argv + 2), &err);
  if (!pipe) {
    fprintf(stderr, "gst_play_test: %s\n", err ? err->message : "bad pipeline");
    return 2;
  }
  GstBus *bus = gst_element_get_bus(pipe);
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  int rc = 124;
  for (;;) {
    gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) break;
    GstMessage *m = gst_bus_timed_pop_filtered(
        bus, (GstClockTime)left * GST_USECOND,
        GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
    if (!m) break;
    GstMessageType t = GST_MESSAGE_TYPE(m);
    if (t == GST_MESSAGE_WARNING) {
      print_message(m, "WARNING");
      gst_message_unref(m);
      continue;
    }
    if (t == GST_MESSAGE_ERROR) print_message(m, "ERROR");
    rc = t == GST_MESSAGE_EOS ? 0 : 1;
    gst_message_unref(m);
    break;
  }
  if (rc == 124) printf("gst_play_test: no end of stream or error within %s s\n", argv[1]);
  fflush(stdout);
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipe);
  return rc;
}
