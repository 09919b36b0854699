/* Decodes an AAC file (ADTS, ADIF, LOAS or MP4/M4A) to raw 16-bit PCM on
 * standard output through the streaming library, in speaker order, with the
 * encoder delay trimmed; progress and problems go to standard error. */
#include <stdio.h>

#include "aacdec_stream.h"

int main(int argc, char **argv) {
  const char *error = "";
  aacdec_stream_frame frame;
  aacdec_stream_event event;
  aacdec_stream_stats stats;
  aacdec_stream *s;
  int r;
  if (argc != 2) {
    fprintf(stderr, "usage: %s IN > OUT.pcm\n", argv[0]);
    return 2;
  }
  s = aacdec_stream_open_file(argv[1], NULL, &error);
  if (!s) {
    fprintf(stderr, "%s: %s\n", argv[1], error);
    return 2;
  }
  while ((r = aacdec_stream_read(s, &frame)) == AACDEC_STREAM_FRAME) {
    fwrite(frame.pcm, sizeof(int16_t) * (size_t)frame.channels, frame.samples, stdout);
    while (aacdec_stream_poll_event(s, &event)) fprintf(stderr, "%s\n", event.text);
  }
  while (aacdec_stream_poll_event(s, &event)) fprintf(stderr, "%s\n", event.text);
  aacdec_stream_get_stats(s, &stats);
  fprintf(stderr, "%llu frames (%llu failed), %.3f s, %d Hz, %d channels%s%s\n",
          (unsigned long long)stats.frames_decoded, (unsigned long long)stats.frames_failed,
          stats.duration, stats.sample_rate, stats.channels, r == AACDEC_STREAM_ERROR ? ": " : "",
          r == AACDEC_STREAM_ERROR ? aacdec_stream_error(s) : "");
  aacdec_stream_close(s);
  return r == AACDEC_STREAM_END && stats.frames_decoded > stats.frames_failed ? 0 : 1;
}
