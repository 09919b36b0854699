// aacdec: decodes an AAC file (MP4/M4A, ADTS, ADIF, LOAS/LATM or raw data
// blocks) to WAV or raw 16-bit samples as it is read, through the streaming
// library; --info describes a file from its headers without decoding it.
// `aacdec --help` and aacdec.1 describe the options and the exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "downmix.h"
#include "host_decode.h"
#include "pcm_output.h"
#include "signals.h"
#include "speaker_layout.h"

namespace {

using aacdec_cli::pcm_output;

// The stream is chosen by the caller: standard output when help was asked for, standard error when
// the command line was wrong.
void usage(FILE *f) {
  fprintf(f,
          "usage: aacdec [options] IN -o OUT\n"
          "       aacdec [options] IN... [-o DIR/]\n"
          "       aacdec --info [--json] IN...\n"
          "IN is an MP4/M4A, MPEG-TS or Matroska/WebM file or an ADTS, ADIF or LOAS/LATM\n"
          "stream (\"-\": standard input).\n"
          "  -o OUT           write OUT (\"-\": standard output); a WAV file by default\n"
          "  -o DIR/          write each input to DIR/NAME.wav; several inputs without -o\n"
          "                   are written beside themselves (NAME.wav)\n"
          "  --program N      MPEG-TS: the program number to decode; Matroska: the track\n"
          "                   number (default: the first that carries AAC)\n"
          "  -f wav|raw       WAV (RF64 past 4 GiB), or raw little-endian samples\n"
          "  -b 16|24|32|float  sample format: 16, 24 or 32-bit integers or 32-bit float\n"
          "                   (16 by default; the others keep the decoder's full precision)\n"
          "  --raw RATE       IN holds bare raw data blocks at RATE Hz\n"
          "  --frame-length 960|1024  with --raw: samples per frame of the raw blocks (1024\n"
          "                   by default; MP4 and LOAS say it in their configuration)\n"
          "  --info           describe IN from its headers and sample tables, without decoding\n"
          "  --drc CUT,BOOST[,LEVEL]  dynamic range control of streams that carry it: the\n"
          "                   share of its cuts and boosts (0 to 1; 1,1 by default) and a\n"
          "                   target level in dB below full scale (none by default)\n"
          "  --adts OUT       copy the AAC track of an MP4/M4A file to an ADTS stream, undecoded\n"
          "  --json           with --info: one JSON object\n"
          "  --element-order  channels in the stream's element order (channel mask 0)\n"
          "  --downmix        mix 3 to 8 channels down to stereo\n"
          "  --no-gapless     keep the encoder delay and padding of MP4 tracks\n"
          "  --strict         the library's exact behaviour: ADTS with ID 0 (MPEG-4),\n"
          "                   noise substitution and in-frame programs of more than\n"
          "                   two channels are refused; SBR, parametric stereo, dynamic\n"
          "                   range control, 960-sample frames and the TNS guard (TNS\n"
          "                   output past the spectrum's headroom wraps) are left out\n"
          "  --start TIME     begin TIME into the audio: seconds (1.5) or [HH:]MM:SS[.ms];\n"
          "                   sample-exact (an MP4 file seeks to it; an ADTS or LOAS file\n"
          "                   seeks near it by its average frame size; standard input is\n"
          "                   decoded from the start and the part before TIME dropped);\n"
          "                   beyond 512 frames in (12 s at 44.1 kHz, 24 s with SBR), the\n"
          "                   noise of noise substitution and SBR is other noise\n"
          "                   of the same level\n"
          "  --duration TIME  write at most TIME of audio\n"
          "  --split          a stream whose rate or channel count changes: each part to\n"
          "                   its own file, OUT with -1, -2 ... before its extension\n"
          "  -q               report errors only\n"
          "  -v               also report every frame\n"
          "  --version        the version and the library's revision and build\n"
          "  -h, --help       this help\n"
          "Channels are written in WAV speaker order with their channel mask\n"
          "(WAVE_FORMAT_EXTENSIBLE above two channels). A named output is written under a\n"
          "temporary name beside it and takes its name only when audio was decoded.\n"
          "ADTS and LOAS frames are checked before they are decoded: bytes between\n"
          "frames (damage, false syncwords) are passed over and reported with their\n"
          "offsets. A change of rate or layout carried by two frames is a new section,\n"
          "reported with its format. When only the channel count changes, the rest is\n"
          "converted to the first section's count. When the sample rate changes, one WAV\n"
          "file cannot hold both: the first rate's part is written, the rest is decoded,\n"
          "reported and not written (use --split to keep every section).\n"
          "Exit status: 0 every frame decoded; 2 audio was written, but frames failed,\n"
          "bytes were passed over, the input was cut short or its format changed;\n"
          "1 nothing could be decoded, or an error (usage, input, output).\n");
}

// The index is the bit number in the WAV channel mask, so the order must stay: bit 3 is LFE, bit 8
// is BC.
const char *speaker_names[11] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"};

// The mask decides first and the channel count is used only when the mask is 0. Thus 0x37 gives
// "5.0", six channels without a mask give "6 channels", and a mask outside the list gives
// "custom".
std::string layout_name(int channels, uint32_t mask) {
  switch (mask) {
    case 0x4: return "mono";
    case 0x3: return "stereo";
    case 0x7: return "3.0";
    case 0x107: return "4.0";
    case 0x37: return "5.0";
    case 0x3F: return "5.1";
    case 0x63F: return "7.1";
    default: break;
  }
  if (!mask) return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
  return "custom";
}

// Walks the mask from the lowest bit up, which is also the channel order in a WAV file: 0x37 with
// a space gives "FL FR FC BL BR".
std::string speaker_list(uint32_t mask, const char *sep) {
  std::string s;
  for (int b = 0; b < 11; ++b)
    if (mask & (1u << b)) {
      if (!s.empty()) s += sep;
      s += speaker_names[b];
    }
  return s;
}

// The numbers are MPEG-4 audio object types; 5 and 29 are the two HE-AAC signallings.
const char *object_type_name(int ot) {
  switch (ot) {
    case 1: return "AAC Main";
    case 2: return "AAC LC";
    case 3: return "AAC SSR";
    case 4: return "AAC LTP";
    case 5: return "HE-AAC (SBR)";
    case 29: return "HE-AAC v2 (SBR+PS)";
    default: return "unknown";
  }
}

// long_form selects the wording for the text report; the JSON output takes the short names.
const char *container_name(int container, bool long_form) {
  switch (container) {
    case AACDEC_STREAM_CONTAINER_MP4: return long_form ? "MP4 (ISO BMFF)" : "MP4";
    case AACDEC_STREAM_CONTAINER_MPEG_TS: return long_form ? "MPEG-TS (transport stream)" : "MPEG-TS";
    case AACDEC_STREAM_CONTAINER_MATROSKA: return "Matroska";
    default: return long_form ? "none (elementary stream)" : "none";
  }
}

// The kinds of tags in a set (aacdec_stream_info.tags), "ID3v2, ID3v1".
std::string tag_list(uint32_t tags) {
  std::string r;
  // The position in this table is the bit number in the set, so tags = 5 gives "ID3v2, APE".
  static const char *const kNames[] = {"ID3v2", "ID3v1", "APE"};
  for (int b = 0; b < 3; ++b)
    if (tags & (1u << b)) r += (r.empty() ? "" : ", ") + std::string(kNames[b]);
  return r;
}

// For MP4 and Matroska the container settles the name; for other inputs it comes from the stream
// format, with the strict flag passed on inverted.
const char *form_name(int container, int format, bool strict) {
  if (container == AACDEC_STREAM_CONTAINER_MP4) return "MP4";
  if (container == AACDEC_STREAM_CONTAINER_MATROSKA) return "AAC access units";
  return aachost::format_name(format, !strict);
}

// Quotes and backslashes get a backslash in front. Control characters are dropped rather than
// escaped, so a file name with a newline still gives one valid line but loses that character.
std::string json_string(const std::string &s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    r += c;
  }
  return r + "\"";
}

// --info: from the headers and sample tables.
int print_info(const char *in, const aacdec_stream_config &cfg, bool json) {
  aacdec_stream_info i{};
  char why[256];
  if (!aacdec_stream_probe_file(in, &cfg, &i, why, sizeof why)) {
    fprintf(stderr, "aacdec: %s: %s\n", in, why);
    return 1;
  }
  // A mask of 0 means that no speaker positions are known, and the order is then reported as the
  // stream's element order.
  const bool speaker = i.channel_mask != 0;
  const std::string layout = layout_name(i.channels, i.channel_mask);
  const std::string order = speaker ? speaker_list(i.channel_mask, " ") : "element order";
  const char *container = container_name(i.container, false);
  const char *form = form_name(i.container, i.format, (cfg.flags & AACDEC_STREAM_STRICT) != 0);
  if (json) {
    printf("{\"file\": %s, \"container\": %s, \"form\": %s, \"object_type\": %d, \"profile\": %s, "
           "\"sample_rate\": %d, \"channels\": %d, \"channel_config\": %d, \"layout\": %s, "
           "\"channel_order\": %s, \"channel_mask\": %u, \"bitrate\": %u, \"frames\": %llu, "
           "\"duration\": %.6f, \"estimated\": %s, \"priming\": %llu, \"padding\": %llu, "
           "\"file_bytes\": %llu, \"skipped_bytes\": %llu, \"sync_losses\": %d, \"truncated\": %s, "
           "\"tags\": %s, \"tag_bytes\": %llu}\n",
           json_string(in).c_str(), json_string(container).c_str(), json_string(form).c_str(), i.object_type,
           json_string(object_type_name(i.object_type)).c_str(), i.sample_rate, i.channels, i.channel_config,
           json_string(layout).c_str(), json_string(order).c_str(), i.channel_mask, i.bitrate,
           static_cast<unsigned long long>(i.frames), i.duration, i.estimated ? "true" : "false",
           static_cast<unsigned long long>(i.priming), static_cast<unsigned long long>(i.padding),
           static_cast<unsigned long long>(i.file_bytes), static_cast<unsigned long long>(i.skipped_bytes),
           i.sync_losses, i.truncated ? "true" : "false", json_string(tag_list(i.tags)).c_str(),
           static_cast<unsigned long long>(i.tag_bytes));
    return 0;
  }
  printf("container: %s\n", container_name(i.container, true));
  printf("form: %s\n", form);
  // Lines whose value is 0 are left out or shown as unknown in this report, whereas the JSON
  // object above keeps all its keys so that programs can rely on them.
  if (i.object_type) printf("object type: %s (%d)\n", object_type_name(i.object_type), i.object_type);
  printf("sample rate: %d Hz\n", i.sample_rate);
  printf("channels: %d\n", i.channels);
  printf("layout: %s%s%s\n", layout.c_str(), i.channel_config > 0 ? ", channel configuration " : "",
         i.channel_config > 0 ? std::to_string(i.channel_config).c_str() : "");
  printf("channel order: %s\n", order.c_str());
  if (i.bitrate) printf("bitrate: %.1f kbit/s%s\n", i.bitrate / 1000.0, i.estimated ? " (stated)" : " (average)");
  if (i.frames) printf("frames: %llu%s\n", static_cast<unsigned long long>(i.frames), i.estimated ? " (estimated)" : "");
  else printf("frames: unknown\n");
  if (i.duration > 0) printf("duration: %.3f s%s\n", i.duration, i.estimated ? " (estimated)" : "");
  else printf("duration: unknown\n");
  if (i.container == AACDEC_STREAM_CONTAINER_MP4)
    printf("gapless: priming %llu, padding %llu samples\n", static_cast<unsigned long long>(i.priming),
           static_cast<unsigned long long>(i.padding));
  if (i.skipped_bytes)
    printf("damage: %llu bytes outside frames in %d places\n", static_cast<unsigned long long>(i.skipped_bytes),
           i.sync_losses);
  if (i.truncated) printf("damage: the last frame is truncated\n");
  if (i.tags) printf("tags: %s (%llu bytes, passed over)\n", tag_list(i.tags).c_str(),
                     static_cast<unsigned long long>(i.tag_bytes));
  return 0;
}

// --drc CUT,BOOST[,LEVEL]: the factors (0 .. 1) to fifteenths, the level (dB
// below full scale, either sign, 0 .. 31.75) to quarter dB; the core's
// settings bits.
bool parse_drc(const char *text, uint32_t *settings) {
  // n counts the values read so far. A comma after the third value is refused before the loop goes
  // round, so v is not written past its end.
  double v[3] = {0, 0, -1};
  int n = 0;
  const char *p = text;
  for (;;) {
    char *end = nullptr;
    v[n] = strtod(p, &end);
    // strtod also accepts "nan" and "inf", which would slip through or upset the range checks
    // below, so they are refused here.
    if (end == p || !std::isfinite(v[n])) return false;
    ++n;
    if (*end == 0) break;
    if (*end != ',' || n == 3) return false;
    p = end + 1;
  }
  if (n < 2) return false;
  if (v[0] < 0 || v[0] > 1 || v[1] < 0 || v[1] > 1) return false;
  uint32_t level = 0;
  if (n == 3) {
    const double db = std::fabs(v[2]);
    if (db > 31.75) return false;
    // The level is stored plus one so that 0 can mean no target: 0 dB becomes 1, 20 dB becomes 81
    // and 31.75 dB becomes 128. The factors go in fifteenths, so 0.5 is 7.5 and rounds to 8.
    level = 1 + static_cast<uint32_t>(std::lround(db * 4));
  }
  *settings = AACDEC_EXT_DRC_SETTINGS(std::lround(v[0] * 15), std::lround(v[1] * 15), level);
  return true;
}

// Puts the number before the extension: "a/out.wav" with 2 becomes "a/out-2.wav". A dot in a
// folder name or at the start of the file name is not taken as an extension, so "a.b/out" becomes
// "a.b/out-2".
std::string numbered(const std::string &name, int n) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  const std::string num = "-" + std::to_string(n);
  // Without a slash, slash + 1 wraps round to 0, so the last test also catches a bare name such as
  // ".wav".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
    return name + num;
  return name.substr(0, dot) + num + name.substr(dot);
}

// Fractions are cut off, not rounded: 3725.9 seconds gives "1:02:05".
std::string clock_text(double seconds) {
  long t = static_cast<long>(seconds);
  char b[32];
  snprintf(b, sizeof b, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  return b;
}

// Reports of the library's events, with repeats summarised.
struct reporter {
  // These two are set by the owner before decoding starts; the fields below build up as events
  // arrive and are read again by summary and decode_one.
  bool quiet = false, verbose = false;
  bool progress_shown = false;
  long failed_lines[16] = {};  // lines printed per status
  long failed_more[16] = {};   // frames of that status not printed
  long skip_lines = 0, skip_more = 0;
  uint64_t skip_more_bytes = 0;
  bool truncated = false;
  // The frame that starts the section the library announced last.
  bool section_pending = false;
  uint64_t section_frame = 0;
  // Lines printed per failure status and for losses of sync before the rest is merely counted.
  // Verbose mode ignores both limits.
  static constexpr long kLines = 3, kSkipLines = 20;

  // Returns to the start of the line and erases it, so that a message does not land behind the
  // progress text. Code that prints while decoding calls this first.
  void clear_progress() {
    if (progress_shown) fprintf(stderr, "\r\033[K");
    progress_shown = false;
  }
  void on(const aacdec_stream_event &e) {
    switch (e.kind) {
      case AACDEC_STREAM_EVENT_FRAME_FAILED: {
        // Statuses outside 1 to 15 share slot 0, which keeps the index inside the two arrays.
        const int k = e.status > 0 && e.status < 16 ? e.status : 0;
        // Nothing is counted in quiet mode; the exit status takes its number of failures from the
        // decode totals instead.
        if (quiet) break;
        if (!verbose && failed_lines[k] >= kLines) {
          ++failed_more[k];
          break;
        }
        clear_progress();
        fprintf(stderr, "aacdec: frame %llu (byte %llu): status %d: %s\n",
                static_cast<unsigned long long>(e.frame + 1), static_cast<unsigned long long>(e.offset),
                e.status, aachost::status_meaning(e.status));
        // The notice follows the last line that is printed in full, so the reader knows why the
        // messages stop.
        if (++failed_lines[k] == kLines && !verbose)
          fprintf(stderr, "aacdec: (further frames with status %d are counted at the end)\n", e.status);
        break;
      }
      case AACDEC_STREAM_EVENT_SKIPPED:
        if (quiet) break;
        if (!verbose && skip_lines >= kSkipLines) {
          ++skip_more;
          skip_more_bytes += e.count;
          break;
        }
        clear_progress();
        // The library counts frames from 0, so the index of the next frame equals the one-based
        // number of the frame before the gap, and no 1 is added here. The byte range is inclusive:
        // offset 100 with a count of 50 reads "100 to 149".
        if (e.frame == 0)
          fprintf(stderr, "aacdec: bytes %llu to %llu (%llu bytes) before the first frame passed over\n",
                  static_cast<unsigned long long>(e.offset),
                  static_cast<unsigned long long>(e.offset + e.count - 1),
                  static_cast<unsigned long long>(e.count));
        else
          fprintf(stderr, "aacdec: lost sync after frame %llu: bytes %llu to %llu (%llu bytes) passed over\n",
                  static_cast<unsigned long long>(e.frame), static_cast<unsigned long long>(e.offset),
                  static_cast<unsigned long long>(e.offset + e.count - 1),
                  static_cast<unsigned long long>(e.count));
        if (++skip_lines == kSkipLines && !verbose)
          fprintf(stderr, "aacdec: (further losses of sync are counted at the end)\n");
        break;
      case AACDEC_STREAM_EVENT_TRUNCATED:
        // Set before the quiet check, because decode_one needs it for the exit status even when
        // nothing is printed.
        truncated = true;
        clear_progress();
        if (!quiet)
          fprintf(stderr, "aacdec: frame %llu (byte %llu) is truncated: the input ends after %llu of its bytes\n",
                  static_cast<unsigned long long>(e.frame + 1), static_cast<unsigned long long>(e.offset),
                  static_cast<unsigned long long>(e.count));
        break;
      case AACDEC_STREAM_EVENT_WARNING:
        clear_progress();
        if (!quiet) fprintf(stderr, "aacdec: warning: %s\n", e.text);
        break;
      case AACDEC_STREAM_EVENT_FORMAT:
        if (verbose) fprintf(stderr, "aacdec: %s\n", e.text);
        break;
      case AACDEC_STREAM_EVENT_SECTION:
        // Reported with the frame that starts it, where the output is decided.
        section_pending = true;
        // Kept to be compared with the index of the frames that arrive, so the change is applied
        // at exactly the frame that starts the section.
        section_frame = e.frame;
        break;
      default:
        break;  // channel changes are reported with the sections, errors at the end
    }
  }
  // Prints what the limits in on held back, so it must run after the last event has come in.
  void summary() {
    if (quiet) return;
    for (int k = 0; k < 16; ++k)
      if (failed_more[k])
        fprintf(stderr, "aacdec: %ld more frames failed with status %d: %s\n", failed_more[k], k,
                aachost::status_meaning(k));
    if (skip_more)
      fprintf(stderr, "aacdec: %ld more losses of sync, %llu bytes passed over\n", skip_more,
              static_cast<unsigned long long>(skip_more_bytes));
  }
};

// --adts: an MP4 file's AAC track as ADTS, through the same safe output.
int remux(const std::string &in, const std::string &target, bool quiet) {
  // The reader may have to seek to an index at the end of the file.
  if (in == "-") {
    fprintf(stderr, "aacdec: --adts needs a named MP4 input\n");
    return 1;
  }
  // Device and inode are compared instead of names, so links and different spellings of one path
  // are caught too. Standard output is checked by its descriptor, as it may be redirected to the
  // input.
  dev_t in_dev, out_dev;
  ino_t in_ino, out_ino;
  if (aacdec_cli::file_identity(in.c_str(), &in_dev, &in_ino) &&
      (target == "-" ? aacdec_cli::file_identity(STDOUT_FILENO, &out_dev, &out_ino)
                     : aacdec_cli::file_identity(target.c_str(), &out_dev, &out_ino)) &&
      in_dev == out_dev && in_ino == out_ino) {
    fprintf(stderr, "aacdec: the output %s is the input file\n", target.c_str());
    return 1;
  }
  pcm_output out;
  if (!out.open(target, true) || !out.begin(0, 1, 0)) {
    fprintf(stderr, "aacdec: %s\n", out.error().c_str());
    return 1;
  }
  char why[256];
  // The callback captures nothing, so that it converts to a plain function pointer; the output
  // object reaches it through the user argument. A return of 0 reports a failed write to the
  // library.
  const int64_t frames = aacdec_stream_remux_adts(
      in.c_str(), [](void *u, const void *d, size_t n) { return static_cast<pcm_output *>(u)->write_bytes(d, n) ? 1 : 0; },
      &out, why, sizeof why);
  if (frames < 0) {
    // An error text in out means that writing failed, and it names the cause better than the
    // library's own message.
    fprintf(stderr, "aacdec: %s: %s\n", in.c_str(), out.error().empty() ? why : out.error().c_str());
    out.abandon();
    return 1;
  }
  // An empty track is treated as a failure, so that no empty file takes the target's name.
  if (frames == 0) {
    fprintf(stderr, "aacdec: %s: the track has no samples\n", in.c_str());
    out.abandon();
    return 1;
  }
  if (!out.commit()) {
    fprintf(stderr, "aacdec: %s\n", out.error().c_str());
    return 1;
  }
  if (!quiet)
    fprintf(stderr, "aacdec: %lld frames written to %s as ADTS\n", static_cast<long long>(frames),
            target == "-" ? "standard output" : target.c_str());
  return 0;
}

// --start and --duration: seconds ("90", "1.5") or [HH:]MM:SS[.fff]; -1 when
// the text is none of these.
double parse_time(const char *text) {
  // Each further field multiplies the total by 60: "1:02:03.5" goes through 1, 62 and 3723.5.
  double total = 0;
  int fields = 0;
  const char *p = text;
  for (;;) {
    char *end = nullptr;
    // A field must start with a digit. This refuses signs, leading spaces, "inf", "nan" and empty
    // fields as in "1::2", several of which strtod would accept.
    if (*p < '0' || *p > '9') return -1;
    const double v = strtod(p, &end);
    if (end == p || v < 0) return -1;
    ++fields;
    total = total * 60 + v;
    if (*end == 0) break;
    // At most three fields are taken, and a fraction is allowed only in the last one, so "1.5:00"
    // is refused.
    if (*end != ':' || fields == 3 || memchr(p, '.', static_cast<size_t>(end - p))) return -1;
    p = end + 1;
  }
  // The limit keeps the later product of seconds and rate within 64 bits: 1e12 seconds at 96000 Hz
  // is 9.6e16 samples.
  return total < 1e12 ? total : -1;
}

// The format of a stretch of audio. A channel count of 0 means that no good frame has fixed the
// format yet, which decode_one tests for.
struct section {
  int rate = 0, channels = 0;
  uint32_t mask = 0;
};

}  // namespace

namespace {

// Settings shared by the inputs of one run. decode_one takes them by const reference and copies
// cfg, so one input leaves nothing behind for the next.
struct run_options {
  aacdec_stream_config cfg{};
  bool raw_out = false, split = false, quiet = false, verbose = false;
  // The file's samples: 16-bit as the library gives them, or from its
  // 32-bit output (24-bit values for -b 24, full scale 2^31 for 32 and float).
  aacdec_cli::sample_kind kind = aacdec_cli::sample_kind::s16;
  double start_seconds = 0, duration_seconds = -1;  // --start, --duration (-1: to the end)
};

bool is_directory(const std::string &path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as one; a path that cannot be examined does
  // not.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// IN's name without its folder and extension, with the output's extension.
std::string output_base(const std::string &in, bool raw_out) {
  const size_t slash = in.find_last_of('/');
  std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // A dot at the very start belongs to the name: "song.m4a" becomes "song.wav", but ".aac" becomes
  // ".aac.wav".
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base + (raw_out ? ".pcm" : ".wav");
}

// The output of every input: OUT itself for one input; DIR/NAME.wav for an
// output that is a folder (several inputs need one, or none: then each
// output goes beside its input). False, with a message, when something is
// missing or two inputs would write one file.
bool output_names(const std::vector<std::string> &inputs, const std::string &out, bool raw_out,
                  std::vector<std::string> *names) {
  // A trailing slash alone marks the name as a folder, so that a missing folder gets its own
  // message below instead of being tried as a file.
  const bool dir = !out.empty() && out != "-" && (out.back() == '/' || is_directory(out));
  if (inputs.size() == 1 && !dir) {
    if (out.empty()) {
      fprintf(stderr,
              "aacdec: no output for %s: give -o OUT.wav (\"-\" for standard output) or -o DIR/, or --info to "
              "describe it\n",
              inputs[0].c_str());
      return false;
    }
    names->push_back(out);
    return true;
  }
  // Several inputs cannot share one file, and this also covers "-o -", since "-" is not taken as a
  // folder.
  if (!out.empty() && !dir) {
    fprintf(stderr, "aacdec: %zu inputs need -o DIR/ (an existing folder), or no -o for outputs beside them\n",
            inputs.size());
    return false;
  }
  if (dir && !is_directory(out)) {
    fprintf(stderr, "aacdec: the output folder %s does not exist\n", out.c_str());
    return false;
  }
  for (const std::string &in : inputs) {
    // Standard input has no name from which an output name could be formed.
    if (in == "-") {
      fprintf(stderr, "aacdec: standard input (\"-\") needs an output of its own: -o OUT\n");
      return false;
    }
    std::string name;
    if (dir) {
      name = out + (out.back() == '/' ? "" : "/") + output_base(in, raw_out);
    } else {
      // The folder part keeps its slash, so "a/b.aac" gives "a/" followed by "b.wav"; without a
      // slash the output goes to the current folder.
      const size_t slash = in.find_last_of('/');
      name = (slash == std::string::npos ? std::string() : in.substr(0, slash + 1)) + output_base(in, raw_out);
    }
    // Names can meet although the inputs differ: "x.aac" and "x.m4a" both give "x.wav", and the
    // second would replace the first. The comparison is by text.
    for (const std::string &other : *names) {
      if (other == name) {
        fprintf(stderr, "aacdec: two inputs would both be written to %s\n", name.c_str());
        return false;
      }
    }
    names->push_back(name);
  }
  return true;
}

// Decodes one input to one output; the exit status of that decode.
int decode_one(const std::string &in_name, const std::string &out_name, const run_options &o) {
  // A fresh reporter for each input, so that message limits, counts and the truncation mark do not
  // carry over.
  reporter rep;
  rep.quiet = o.quiet;
  rep.verbose = o.verbose;
  // A copy is needed because the callback and its user pointer, set below, refer to this call's
  // own reporter.
  aacdec_stream_config cfg = o.cfg;
  const bool raw_out = o.raw_out, split = o.split;
  const aacdec_cli::sample_kind kind = o.kind;
  const bool wide = kind != aacdec_cli::sample_kind::s16;
  const bool from_stdin = in_name == "-";
  // The input, and never the output on top of it.
  struct stat in_st {};
  // Standard input is examined by its descriptor, as it may be a redirected file that needs the
  // same checks as a named one.
  if (from_stdin ? fstat(STDIN_FILENO, &in_st) != 0 : stat(in_name.c_str(), &in_st) != 0) {
    fprintf(stderr, "aacdec: cannot open %s: %s\n", in_name.c_str(), strerror(errno));
    return 1;
  }
  if (S_ISDIR(in_st.st_mode)) {
    fprintf(stderr, "aacdec: %s is a directory\n", in_name.c_str());
    return 1;
  }
  if (!out_name.empty()) {
    dev_t dev;
    ino_t ino;
    const bool known = out_name == "-" ? aacdec_cli::file_identity(STDOUT_FILENO, &dev, &ino)
                                       : aacdec_cli::file_identity(out_name.c_str(), &dev, &ino);
    // Only regular files are compared. A terminal can be both input and output under one identity
    // without harm, while a regular file would be overwritten as it is read.
    if (known && dev == in_st.st_dev && ino == in_st.st_ino && S_ISREG(in_st.st_mode)) {
      fprintf(stderr, "aacdec: the output %s is the input file\n", out_name == "-" ? "(standard output)" : out_name.c_str());
      return 1;
    }
  }
  // 0 stands for an unknown size, as with a pipe, and the progress line then leaves out the
  // percentage.
  const uint64_t in_size = S_ISREG(in_st.st_mode) ? static_cast<uint64_t>(in_st.st_size) : 0;

  cfg.user = &rep;
  cfg.on_event = [](void *user, const aacdec_stream_event *e) { static_cast<reporter *>(user)->on(*e); };

  // Output state: sections, the file of the current one, and what is held.
  int out_channels = 0, out_rate = 0;
  double written_seconds = 0;
  std::vector<std::unique_ptr<pcm_output>> done_files;  // committed --split parts
  std::unique_ptr<pcm_output> out;
  // first stays fixed and gives the layout of the file without --split; cur follows the stream and
  // is what new frames are compared with.
  section first, cur;
  int part = 0;
  bool write_failed = false, stopped = false, converted = false, rate_changed = false, lone = false;
  // After a change of sample rate (without --split) frames are decoded and
  // counted, not written.
  bool writing = true;
  // Counts from 1 because the first section is opened without a message; later ones are announced
  // as 2, 3 and so on.
  int sections = 1;
  long unwritten_frames = 0;
  double unwritten_seconds = 0;
  uint64_t unwritten_offset = 0;
  // good counts decoded frames, written_samples counts samples per channel, and pending_silence
  // holds the length of failed blocks that came before the first good frame.
  uint64_t good = 0, written_samples = 0, pending_silence = 0;
  std::vector<int16_t> conv, scratch, silence;
  std::vector<int32_t> conv32, scratch32, silence32;  // the same for 32-bit samples

  // The progress line rewrites itself with terminal controls, so it is shown only on a terminal,
  // and not in verbose mode, where each frame has its own line.
  const bool progress = isatty(STDERR_FILENO) && !rep.quiet && !rep.verbose;
  const auto t0 = std::chrono::steady_clock::now();
  auto last_progress = t0;

  auto open_part = [&](const section &s) -> bool {
    // The channel count and rate are set before anything is written, because emit uses them to
    // size and time its output.
    out_channels = s.channels;
    out_rate = s.rate;
    out = std::make_unique<pcm_output>();
    // The part number goes up before it is used, so the first file gets -1.
    const std::string name = split ? numbered(out_name, ++part) : out_name;
    if (!out->open(name, raw_out, kind) || !out->begin(s.rate, s.channels, s.mask)) {
      rep.clear_progress();
      fprintf(stderr, "aacdec: %s\n", out->error().c_str());
      // The failure is remembered rather than returned through the library: emit then writes
      // nothing, and the next frame makes handle stop the decode.
      write_failed = true;
      return false;
    }
    return true;
  };
  // pcm: 16-bit samples, or 32-bit ones when wide.
  auto emit = [&](const void *pcm, size_t samples) {
    if (write_failed || !out) return;
    // samples counts per channel, while the writer takes the total number of values.
    const size_t count = samples * static_cast<size_t>(out_channels);
    if (!(wide ? out->write(static_cast<const int32_t *>(pcm), count)
               : out->write(static_cast<const int16_t *>(pcm), count))) {
      rep.clear_progress();
      fprintf(stderr, "aacdec: %s\n", out->error().c_str());
      write_failed = true;
      return;
    }
    written_samples += samples;
    // Seconds are added at the rate of the part being written, so the sum stays right when --split
    // parts have different rates.
    if (out_rate > 0) written_seconds += static_cast<double>(samples) / out_rate;
  };
  // Writes the silence in blocks of at most one frame length, so a long run of failed frames does
  // not need a buffer of its full size.
  auto emit_silence = [&](uint64_t samples) {
    silence.assign(static_cast<size_t>(AACDEC_FRAME_LENGTH) * out_channels, 0);
    silence32.assign(silence.size(), 0);
    while (samples && !write_failed) {
      size_t n = samples < AACDEC_FRAME_LENGTH ? static_cast<size_t>(samples) : AACDEC_FRAME_LENGTH;
      emit(wide ? static_cast<const void *>(silence32.data()) : silence.data(), n);
      samples -= n;
    }
  };

  aachost::decode_options opt;
  opt.flags = cfg.flags;
  opt.raw_rate = cfg.raw_sample_rate;
  opt.program = cfg.program;
  opt.on_event = cfg.on_event;
  opt.user = cfg.user;
  // The library side watches this flag, so setting stopped here, after a write error or at the end
  // of the time window, ends the decode early.
  opt.stop = &stopped;
  // The seek only brings the decoder near the start; the exact cut is made from the timestamps in
  // the frame callback.
  opt.seek_seconds = o.start_seconds;
  // may_change: a change of format in this frame is confirmed (by the
  // library's section event, or by the next frame).
  auto handle = [&](const aacdec_stream_frame &f, bool may_change) {
    if (stopped || write_failed) {
      stopped = true;
      return;
    }
    const bool ok = f.status == AACDEC_OK;
    // Counted before the later checks, so frames that are decoded but not written are included
    // too.
    if (ok) ++good;
    if (rep.verbose)
      fprintf(stderr, "aacdec: decoded frame %llu: byte %llu, %u samples, %d Hz, %d channels, status %d\n",
              static_cast<unsigned long long>(f.index + 1), static_cast<unsigned long long>(f.byte_offset),
              f.samples, f.sample_rate, f.channels, f.status);
    section s{f.sample_rate, f.channels, f.channel_mask};
    if (!cur.channels) {
      // A block that fails before the first good one decodes to silence on
      // a channel count that says nothing about the stream: held back as a
      // count until the first good frame fixes the layout.
      if (!ok) {
        // Only the length is kept, as the channel count needed for writing the silence is not
        // known yet.
        pending_silence += f.samples;
        return;
      }
      // The order matters: the file must be open and the channel count set before the silence is
      // written, and the silence must precede this frame's samples to keep the timing.
      first = cur = s;
      if (!open_part(cur)) return;
      emit_silence(pending_silence);
      pending_silence = 0;
    } else if (ok && !may_change && (s.rate != cur.rate || s.channels != cur.channels)) {
      // A good frame in another format that nothing confirms. cur stays as it is, so the next
      // frame is again compared with the section's format, and this one goes on to be written
      // below.
      rep.clear_progress();
      if (!rep.quiet)
        fprintf(stderr,
                "aacdec: frame %llu (byte %llu): a lone frame of %d Hz, %d channels among %d Hz, %d channels: "
                "taken as damage and written in the section's format\n",
                static_cast<unsigned long long>(f.index + 1), static_cast<unsigned long long>(f.byte_offset),
                s.rate, s.channels, cur.rate, cur.channels);
      lone = true;
    } else if (may_change && (s.rate != cur.rate || s.channels != cur.channels || s.mask != cur.mask)) {
      // A confirmed change. A different mask alone is enough, even with the same rate and channel
      // count.
      rep.clear_progress();
      ++sections;
      const std::string from = std::to_string(cur.rate) + " Hz " + layout_name(cur.channels, cur.mask);
      const std::string to = std::to_string(s.rate) + " Hz " + layout_name(s.channels, s.mask);
      const unsigned long long frame_no = f.index + 1, byte = f.byte_offset;
      if (split) {
        // The finished part must be committed before out is replaced, since open_part puts a new
        // object in its place.
        if (!out->commit()) {
          fprintf(stderr, "aacdec: %s\n", out->error().c_str());
          write_failed = true;
          return;
        }
        done_files.push_back(std::move(out));
        // The message comes before open_part raises the number, hence part + 1 for the name of the
        // coming file.
        if (!rep.quiet)
          fprintf(stderr, "aacdec: frame %llu (byte %llu): new section %d, %s (was %s): written to %s\n", frame_no,
                  byte, sections, to.c_str(), from.c_str(), numbered(out_name, part + 1).c_str());
        cur = s;
        if (!open_part(cur)) return;
      } else if (s.rate != first.rate || !writing) {
        // Once writing has stopped, this branch is taken for later sections as well, even if the
        // first rate comes back, so the file does not continue after a hole.
        if (writing && !rep.quiet)
          fprintf(stderr,
                  "aacdec: frame %llu (byte %llu): new section %d, %s (was %s): the sample rate changes from %d to "
                  "%d Hz, which one WAV file cannot hold: this section and the rest are decoded but not written "
                  "(--split writes every section)\n",
                  frame_no, byte, sections, to.c_str(), from.c_str(), cur.rate, s.rate);
        else if (!rep.quiet)
          fprintf(stderr, "aacdec: frame %llu (byte %llu): new section %d, %s (was %s): not written\n", frame_no,
                  byte, sections, to.c_str(), from.c_str());
        // Kept only for the first section that is left out; the closing message names it as the
        // place where the written audio ends.
        if (writing) unwritten_offset = f.byte_offset;
        writing = false;
        rate_changed = true;
        cur = s;
      } else {
        if (!rep.quiet)
          fprintf(stderr,
                  "aacdec: frame %llu (byte %llu): new section %d, %s (was %s): the channel count changes from %d "
                  "to %d; converted to the first section's %d\n",
                  frame_no, byte, sections, to.c_str(), from.c_str(), cur.channels, s.channels, first.channels);
        // The file keeps the first section's layout. cur still moves to the new format, so its
        // further frames are not reported as a change again.
        converted = true;
        cur = s;
      }
    }
    if (!writing) {
      ++unwritten_frames;
      // Each frame is timed at its own rate, as the sections left out may differ in theirs.
      unwritten_seconds += f.sample_rate > 0 ? static_cast<double>(f.samples) / f.sample_rate : 0.0;
      return;
    }
    // What the file holds: the first section's layout, or the part's own with --split.
    const section &file = split ? cur : first;
    // Frames with the file's channel count go out untouched; the others pass through
    // convert_layout, which gets both masks and a scratch buffer of two values per sample.
    if (f.channels == file.channels) {
      emit(f.pcm, f.samples);
    } else if (wide) {
      conv32.resize(static_cast<size_t>(f.samples) * file.channels);
      scratch32.resize(static_cast<size_t>(f.samples) * 2);
      // With a 32-bit format the pcm pointer keeps its 16-bit type while 32-bit samples lie behind
      // it, hence the cast.
      aacdec_host::convert_layout(reinterpret_cast<const int32_t *>(f.pcm), f.channels, f.channel_mask,
                                  conv32.data(), file.channels, file.mask, f.samples, scratch32.data());
      emit(conv32.data(), f.samples);
    } else {
      conv.resize(static_cast<size_t>(f.samples) * file.channels);
      scratch.resize(static_cast<size_t>(f.samples) * 2);
      aacdec_host::convert_layout(f.pcm, f.channels, f.channel_mask, conv.data(), file.channels, file.mask, f.samples,
                                  scratch.data());
      emit(conv.data(), f.samples);
    }
    if (progress) {
      const auto now = std::chrono::steady_clock::now();
      const double wall = std::chrono::duration<double>(now - t0).count();
      // Nothing is shown in the first second, so short files stay quiet, and after that the line
      // is renewed at most four times a second.
      if (wall > 1.0 && std::chrono::duration<double>(now - last_progress).count() > 0.25) {
        last_progress = now;
        const double audio = cur.rate ? static_cast<double>(f.timestamp + f.samples) / f.sample_rate : 0;
        char pct[16] = "";
        if (in_size) snprintf(pct, sizeof pct, "%3.0f%% ", 100.0 * static_cast<double>(f.byte_offset) / in_size);
        fprintf(stderr, "\r\033[Kaacdec: %s%s of audio, %.1fx real time", pct, clock_text(audio).c_str(),
                audio / wall);
        rep.progress_shown = true;
      }
    }
  };
  // A frame the library says starts a new section is one at once. Otherwise
  // (streams whose layout no configuration states) a good frame in another
  // format is held until the next frame says whether the stream really
  // changed (two frames agree) or one frame was damaged.
  std::vector<int32_t> held_pcm;  // room for either width
  aacdec_stream_frame held{};
  bool holding = false;
  auto replay_held = [&](bool may_change) {
    // Cleared before the frame is handled, which leaves the slot free for the next frame to be
    // held.
    holding = false;
    // held was copied from the library's frame and still carries its pointer, so it is pointed at
    // the saved samples here.
    held.pcm = reinterpret_cast<const int16_t *>(held_pcm.data());
    handle(held, may_change);
  };
  // --start and --duration: the part of each frame inside the window, by
  // its timestamp (samples handed out before it) at its own rate.
  const double start_seconds = o.start_seconds, duration_seconds = o.duration_seconds;
  const bool windowed = start_seconds > 0 || duration_seconds >= 0;
  bool window_done = false;
  aachost::decode_totals t = aachost::decode_path(in_name.c_str(), opt, [&](const aacdec_stream_frame &whole) {
    // A copy, because the window moves the pointer, the length and the timestamp, and the frame
    // passed in is const.
    aacdec_stream_frame f = whole;
    if (windowed) {
      const double rate = f.sample_rate > 0 ? f.sample_rate : 1;
      // Adding 0.5 rounds to the nearest sample: 1.5 s at 44100 Hz begins at sample 66150.
      const uint64_t begin = static_cast<uint64_t>(start_seconds * rate + 0.5);
      const uint64_t end = duration_seconds < 0 ? ~0ull : begin + static_cast<uint64_t>(duration_seconds * rate + 0.5);
      const uint64_t fb = f.timestamp, fe = f.timestamp + f.samples;
      // Frames wholly before the window are dropped before they reach handle, so they count
      // neither as good nor towards the output.
      if (fe <= begin) return;
      if (fb >= end) {
        window_done = stopped = true;
        return;
      }
      // With a start at 66150, a frame covering 65536 to 66560 loses its first 614 samples and
      // keeps 410.
      const uint64_t cb = std::max(fb, begin), ce = std::min(fe, end);
      // 32-bit sample formats hand out 4-byte samples behind the pointer.
      const size_t skip = static_cast<size_t>(cb - fb) * static_cast<size_t>(f.channels) * (wide ? 2 : 1);
      // The pointer steps in 16-bit units, so 614 stereo samples are 1228 steps, or 2456 when the
      // samples are 32 bits wide.
      f.pcm += skip;
      f.samples = static_cast<uint32_t>(ce - cb);
      f.timestamp = cb;
      // The frame that reaches the end of the window is the last one wanted, and the decode need
      // not read another to find that out.
      if (ce == end) window_done = true;
    }
    // The destructor sets the stop flag on whichever return is taken below. Setting it earlier
    // would make handle drop the very frame that completes the window.
    struct done_after {
      bool &flag, &stop;
      ~done_after() {
        if (flag) stop = true;
      }
    } after{window_done, stopped};
    if (rep.section_pending && rep.section_frame == f.index) {
      rep.section_pending = false;
      // The announced section starts at the present frame, so the held one before it was not the
      // beginning of a change and is written as a lone frame.
      if (holding) replay_held(false);
      handle(f, true);
      return;
    }
    if (holding) {
      const bool agree = f.status == AACDEC_OK && f.sample_rate == held.sample_rate && f.channels == held.channels;
      // The held frame goes first to keep the order. If the two agree, it opens the new section
      // and the present frame then already matches it; if not, the present frame is judged afresh
      // below.
      replay_held(agree);
      if (agree) {
        handle(f, true);
        return;
      }
    }
    const bool differs_now = cur.channels && f.status == AACDEC_OK &&
                             (f.sample_rate != cur.rate || f.channels != cur.channels);
    if (differs_now) {
      held = f;
      const size_t bytes = static_cast<size_t>(f.samples) * f.channels * (wide ? 4 : 2);
      // Rounded up to whole 32-bit elements: 1023 mono samples of 16 bits are 2046 bytes and take
      // 512 elements.
      held_pcm.resize((bytes + 3) / 4);
      // Copied because f.pcm points into memory of the library, which goes on decoding before the
      // frame is replayed.
      memcpy(held_pcm.data(), f.pcm, bytes);
      holding = true;
      return;
    }
    handle(f, false);
  });
  if (holding) replay_held(false);  // the last frame: nothing confirms a change
  rep.clear_progress();

  // Every frame failed: nothing decoded, nothing kept.
  bool committed = false;
  // An output without samples is not committed; it is abandoned below, as is one whose writing
  // failed.
  if (out && !write_failed && written_samples > 0) {
    if (out->commit()) committed = true;
    else {
      fprintf(stderr, "aacdec: %s\n", out->error().c_str());
      write_failed = true;
    }
  }
  if (out && !committed) out->abandon();

  // The first case that fits is reported, from the most basic cause to the least, and these
  // messages appear even with -q. After a wanted stop, a decode error is not mentioned.
  if (t.input_error) fprintf(stderr, "aacdec: %s\n", t.message);
  else if (t.error && !stopped) fprintf(stderr, "aacdec: %s\n", t.message);
  else if (t.format == AACDEC_FORMAT_ADTS_MPEG4 && t.frames == 0)
    fprintf(stderr, "aacdec: the stream is MPEG-4 ADTS (ID 0), which --strict refuses (status %d); decode it "
            "without --strict\n", t.refused_status);
  else if (t.frames == 0)
    fprintf(stderr, "aacdec: no frame found in %zu bytes\n", t.bytes);
  else if (windowed && good == 0 && t.failed == 0)
    fprintf(stderr, "aacdec: nothing to write: --start %.3f s is at or past the end of the audio\n", start_seconds);
  else if (good == 0)
    fprintf(stderr, "aacdec: none of the %ld frames decoded (status %d: %s)\n", t.frames,
            t.refused_status, aachost::status_meaning(t.refused_status));
  // Comes after the decode and the error message, so the counts are final.
  rep.summary();

  // With --split, parts committed earlier count as output even if the last one was given up.
  const bool any_audio = committed || !done_files.empty();
  if (!rep.quiet && t.frames) {
    const double secs = written_seconds;
    const std::string where = !any_audio ? "nothing written"
                              : split    ? std::to_string(part) + " numbered files"
                              : out_name == "-" ? "written to standard output"
                                                : "written to " + out_name;
    fprintf(stderr,
            "aacdec: %ld frames (%ld failed), %.3f s of audio, %d Hz, %d channels%s; %zu bytes passed over in %ld "
            "places%s; %s\n",
            t.frames, t.failed, secs, first.rate, first.channels, converted ? " (later sections converted)" : "",
            t.skipped, t.skip_runs, rep.truncated ? "; last frame truncated" : "", where.c_str());
  }
  if (unwritten_frames)
    fprintf(stderr,
            "aacdec: not written: %ld frames (%.3f s) from byte %llu on, in another sample rate than the first "
            "section's (--split writes them)\n",
            unwritten_frames, unwritten_seconds, static_cast<unsigned long long>(unwritten_offset));
  // Status 1 outranks 2: a write error gives it even when some audio has already been kept.
  if (write_failed || !any_audio || good == 0) return 1;
  // Committed parts in done_files mean that the format changed on the way, which counts as a
  // partial result just like a conversion does.
  const bool partial = t.failed || t.skipped || rep.truncated || converted || rate_changed || lone || done_files.size() ||
                       (t.error && !stopped);
  return partial ? 2 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Installed before the arguments are read, and so before an output can be open.
  aacdec_cli::install_signal_cleanup();
  std::string out_name, adts_name;
  std::vector<std::string> inputs;
  bool info = false, json = false, raw_out = false, split = false;
  aacdec_cli::sample_kind kind = aacdec_cli::sample_kind::s16;
  double start_seconds = 0, duration_seconds = -1;  // --start, --duration (-1: to the end)
  // Carries only the quiet and verbose switches here; decode_one makes a reporter of its own for
  // the events.
  reporter rep;
  aacdec_stream_config cfg{};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last fails its test and falls through to the message
    // about an unknown option or missing value.
    const bool has_value = i + 1 < argc;
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else if (a == "--version") {
      aacdec_lib_info li{};
      report_lib_info_aac_dec(&li);
      // The revision is four bytes without a terminator; the fifth, zeroed byte ends the string.
      // The build text is printed with its array size as the limit for the same reason.
      char rev[5] = {};
      memcpy(rev, &li.revision, 4);
      printf("aacdec %s\nlibrary revision %s\nbuild: %.*s\n", AACDEC_CLI_VERSION, rev,
             static_cast<int>(sizeof li.build_text), li.build_text);
      return 0;
    } else if (a == "-o" && has_value) {
      out_name = argv[++i];
    } else if (a == "-f" && has_value) {
      const std::string f = argv[++i];
      if (f != "wav" && f != "raw") {
        fprintf(stderr, "aacdec: -f takes wav or raw, not %s\n", f.c_str());
        return 1;
      }
      raw_out = f == "raw";
    } else if (a == "-b" && has_value) {
      const std::string b = argv[++i];
      if (b == "16") kind = aacdec_cli::sample_kind::s16;
      else if (b == "24") kind = aacdec_cli::sample_kind::s24;
      else if (b == "32") kind = aacdec_cli::sample_kind::s32;
      else if (b == "float") kind = aacdec_cli::sample_kind::f32;
      else {
        fprintf(stderr, "aacdec: -b takes 16, 24, 32 or float, not %s\n", b.c_str());
        return 1;
      }
    } else if (a == "--frame-length" && has_value) {
      const std::string v = argv[++i];
      if (v != "960" && v != "1024") {
        fprintf(stderr, "aacdec: --frame-length takes 960 or 1024, not %s\n", v.c_str());
        return 1;
      }
      // Setting and clearing the flag lets the last --frame-length on the command line win.
      if (v == "960") cfg.flags |= AACDEC_STREAM_RAW_960;
      else cfg.flags &= ~AACDEC_STREAM_RAW_960;
    } else if (a == "--drc" && has_value) {
      uint32_t settings = 0;
      if (!parse_drc(argv[++i], &settings)) {
        fprintf(stderr, "aacdec: --drc takes CUT,BOOST[,LEVEL]: factors from 0 to 1 and a target level of 0 to "
                        "31.75 dB below full scale, not %s\n", argv[i]);
        return 1;
      }
      // The settings lie above the low 16 bits. Clearing them first keeps the other flags and
      // makes a second --drc replace the first instead of mixing its bits in.
      cfg.flags = (cfg.flags & 0xFFFFu) | AACDEC_STREAM_DRC_SETTINGS | settings;
    } else if (a == "--adts" && has_value) {
      adts_name = argv[++i];
    } else if (a == "--info") {
      info = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "-q") {
      rep.quiet = true;
    } else if (a == "-v") {
      rep.verbose = true;
    } else if (a == "--split") {
      split = true;
    } else if (a == "--element-order") {
      cfg.flags |= AACDEC_STREAM_ELEMENT_ORDER;
    } else if (a == "--no-gapless") {
      cfg.flags |= AACDEC_STREAM_NO_GAPLESS;
    } else if (a == "--downmix") {
      cfg.flags |= AACDEC_STREAM_DOWNMIX;
    } else if (a == "--strict") {
      cfg.flags |= AACDEC_STREAM_STRICT;
    } else if ((a == "--start" || a == "--duration") && has_value) {
      const double v = parse_time(argv[++i]);
      if (v < 0) {
        fprintf(stderr, "aacdec: %s takes seconds (1.5) or [HH:]MM:SS[.ms], not %s\n", a.c_str(), argv[i]);
        return 1;
      }
      (a == "--start" ? start_seconds : duration_seconds) = v;
    } else if (a == "--program" && has_value) {
      char *end = nullptr;
      const long p = strtol(argv[++i], &end, 10);
      // end must stand at the terminator, so "5x" is refused. 0 is refused as well, since in cfg
      // it means that no program was chosen.
      if (!end || *end || p <= 0 || p > 65535) {
        fprintf(stderr, "aacdec: --program needs a program or track number (1 to 65535)\n");
        return 1;
      }
      cfg.program = static_cast<int32_t>(p);
    } else if (a == "--raw" && has_value) {
      char *end = nullptr;
      long r = strtol(argv[++i], &end, 10);
      if (!end || *end || r <= 0 || r > 0x7FFFFFFF) {
        fprintf(stderr, "aacdec: --raw needs a sample rate in Hz\n");
        return 1;
      }
      cfg.raw_sample_rate = static_cast<int32_t>(r);
    } else if (a.size() > 1 && a[0] == '-') {
      fprintf(stderr, "aacdec: unknown option or missing value: %s\n", a.c_str());
      usage(stderr);
      return 1;
    } else {
      // A lone "-" also arrives here and stands for standard input, since the option test above
      // needs more than one character.
      inputs.push_back(a);
    }
  }
  // Applied after the loop, so -q wins over -v in either order.
  if (rep.quiet) rep.verbose = false;
  // Also left until after the loop, so that the last -b decides alone. The 32-bit and float
  // formats use the same library output and differ only in how the file is written.
  if (kind != aacdec_cli::sample_kind::s16)
    cfg.flags |= kind == aacdec_cli::sample_kind::s24 ? AACDEC_STREAM_S24_32 : AACDEC_STREAM_S32;
  if (inputs.empty()) {
    // The full help appears when the command is run bare; otherwise a short message is enough.
    if (argc == 1) usage(stderr);
    else fprintf(stderr, "aacdec: no input: name a file to decode (\"-\" for standard input); aacdec --help lists the options\n");
    return 1;
  }
  if (!adts_name.empty()) {
    if (inputs.size() > 1) {
      fprintf(stderr, "aacdec: --adts copies one MP4 file; %zu inputs were given\n", inputs.size());
      return 1;
    }
    if (out_name.empty() && !info) return remux(inputs[0], adts_name, rep.quiet);
  }
  if (info) {
    int worst = 0;
    for (const std::string &in : inputs) {
      if (in == "-") {
        // The header walk and the MP4 index need a file it can read again.
        fprintf(stderr, "aacdec: --info needs a named file, not standard input\n");
        worst = 1;
        continue;
      }
      // A blank line separates the reports, and comparing addresses tells the first input apart
      // even when the same name is given twice. JSON objects name their file themselves.
      if (inputs.size() > 1 && !json) printf("%sfile: %s\n", &in == &inputs[0] ? "" : "\n", in.c_str());
      const int r = print_info(in.c_str(), cfg, json);
      // A failed input does not end the loop; the highest status is returned after the rest have
      // been described.
      worst = r > worst ? r : worst;
    }
    return worst;
  }
  std::vector<std::string> outputs;
  // The names are settled for the whole run before the first decode, so a clash or a missing
  // folder ends it before anything is written.
  if (!output_names(inputs, out_name, raw_out, &outputs)) return 1;
  // The parts need a name that can be numbered, and a WAV header to state the format of each.
  if (split && (out_name == "-" || raw_out)) {
    fprintf(stderr, "aacdec: --split needs a named WAV output\n");
    return 1;
  }
  run_options o;
  o.cfg = cfg;
  o.raw_out = raw_out;
  o.kind = kind;
  o.start_seconds = start_seconds;
  o.duration_seconds = duration_seconds;
  o.split = split;
  o.quiet = rep.quiet;
  o.verbose = rep.verbose;
  if (inputs.size() == 1) return decode_one(inputs[0], outputs[0], o);
  // Several inputs: each decoded on its own; the exit status is the worst.
  int worst = 0;
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (!o.quiet) fprintf(stderr, "aacdec: %s -> %s\n", inputs[k].c_str(), outputs[k].c_str());
    const int r = decode_one(inputs[k], outputs[k], o);
    // Status 1 is worse than 2, so a plain maximum would not do: 2 then 1 gives 1, 1 then 2 stays
    // 1, and 0 then 2 gives 2.
    worst = r == 1 || worst == 1 ? 1 : r > worst ? r : worst;
  }
  return worst;
}
