// checked_decode: decodes each stream with the checked build of the library
// and prints, for every saturation or special case of the fixed-point
// primitives, how often it engaged and in how many streams, then any
// precondition that did not hold. Exit status 1 when a precondition failed
// (or a file could not be read), 0 otherwise.
//
// Usage: checked_decode [--rate R] [--extensions BITS] FILE... ; --rate R (Hz)
// applies to the files after it and decodes them as raw data blocks at that
// rate (--rate 0 returns to detection); --extensions with a non-zero value
// turns the MPEG-4 extensions on for the files after it (0, the default, is
// the exact decoder).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/checked.h"
#include "host_decode.h"

namespace {

bool read_file(const char *path, std::vector<uint8_t> &out) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace aacdec;
  uint64_t total[CK_EVENT_COUNT] = {};
  int streams_reaching[CK_EVENT_COUNT] = {};
  std::string example[CK_EVENT_COUNT];
  int streams = 0, bad_files = 0;
  long frames = 0;
  int rate = 0;
  uint32_t extensions = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--rate") && i + 1 < argc) {
      rate = atoi(argv[++i]);
      continue;
    }
    if (!strcmp(argv[i], "--extensions") && i + 1 < argc) {
      extensions = (uint32_t)strtoul(argv[++i], nullptr, 0);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!read_file(argv[i], bytes)) {
      fprintf(stderr, "checked_decode: cannot read %s\n", argv[i]);
      ++bad_files;
      continue;
    }
    memset(checked_counts, 0, sizeof checked_counts);
    const aachost::decode_totals t = aachost::decode_memory(
        bytes, aachost::core_output(rate, extensions != 0), [](const aacdec_stream_frame &) {});
    if (t.error) {
      fprintf(stderr, "checked_decode: %s: %s\n", argv[i], t.message);
      ++bad_files;
      continue;
    }
    frames += t.frames;
    ++streams;
    for (int e = 0; e < CK_EVENT_COUNT; ++e) {
      if (!checked_counts[e]) continue;
      total[e] += checked_counts[e];
      if (streams_reaching[e]++ == 0) example[e] = argv[i];
    }
  }

  printf("checked build: %d streams, %ld frames\n", streams, frames);
  printf("%-50s %12s %8s  first stream\n", "saturation or special case", "count", "streams");
  for (int e = 0; e < CK_FIRST_VIOLATION; ++e) {
    const char *slash = strrchr(example[e].c_str(), '/');
    printf("%-50s %12llu %8d  %s\n", checked_event_name(e), (unsigned long long)total[e], streams_reaching[e],
           streams_reaching[e] ? (slash ? slash + 1 : example[e].c_str()) : "-");
  }
  int violations = 0;
  for (int e = CK_FIRST_VIOLATION; e < CK_EVENT_COUNT; ++e) {
    if (!total[e]) continue;
    ++violations;
    printf("PRECONDITION FAILED: %s: %llu times in %d streams, first %s\n", checked_event_name(e),
           (unsigned long long)total[e], streams_reaching[e], example[e].c_str());
  }
  if (!violations) printf("preconditions: all held\n");
  return violations || bad_files ? 1 : 0;
}
