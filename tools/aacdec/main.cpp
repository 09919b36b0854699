// aacdec: decodes an AAC file (MP4/M4A, ADTS, ADIF, LOAS/LATM or raw data
// blocks) to a 16-bit RIFF WAV file, as it is read.
//
//   aacdec IN -o OUT.wav        decode ("-" for stdin / stdout)
//   aacdec --info IN            print stream form, rate, channels, frames, duration
//   aacdec --raw RATE IN -o OUT concatenated raw data blocks at RATE Hz
//   aacdec --strict IN -o OUT   the exact decoder: MPEG-4 ADTS and noise
//                               substitution refused
//
// By default the library's extensions are on: ADTS frames with ID 0
// (MPEG-4) and perceptual noise substitution are decoded, as most AAC files
// in use need them.
//
// Channels are written in WAV speaker order with their channel mask
// (WAVE_FORMAT_EXTENSIBLE above two channels); --element-order keeps the
// stream's element order (mask 0). MP4 tracks are trimmed to their stated
// length (encoder delay and padding) unless --no-gapless. The MPEG-4
// extension of the library (ADTS with ID 0, noise substitution) is on;
// --strict gives the library's exact behaviour without it.
//
// Every frame that fails is reported on stderr with its number (1-based, in
// decoding order), its status value and a plain meaning. Failed frames are
// still written, so the output keeps the stream's timing.
//
// The WAV header takes the channel count of the first frame that decoded
// without error (frames failing before it are silence and are written as
// such). Should a later frame carry another count, its first channels are
// written and missing ones are filled with silence, so the file stays
// well-formed; each change is reported on stderr.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_decode.h"

namespace {

void usage(FILE *f) {
  fprintf(f,
          "usage: aacdec [options] IN [-o OUT.wav]\n"
          "  IN, OUT     file names; \"-\" reads stdin / writes stdout\n"
          "  -o OUT      write a 16-bit RIFF WAV file\n"
          "  --info      print the stream form, rate, channels, frames and duration\n"
          "  --raw RATE  IN holds concatenated raw data blocks at RATE Hz\n"
          "  --element-order  channels in the stream's element order (no speaker order)\n"
          "  --no-gapless     keep the encoder delay and padding of MP4 tracks\n"
          "  --downmix        mix 3 to 8 channels down to stereo\n"
          "  --strict         the library's exact behaviour: no MPEG-4 extension\n"
          "                   (ADTS with ID 0 and noise substitution are refused)\n"
          "  -q          do not report failed frames\n"
          "  -h          this help\n"
          "By default MPEG-4 ADTS (ID 0) and perceptual noise substitution are\n"
          "decoded (the library's AACDEC_EXT_MPEG4_ADTS and AACDEC_EXT_PNS).\n"
          "Exit status: 0 when at least one frame decoded without error, 1 when\n"
          "nothing could be decoded, 2 on usage or file errors.\n");
}

void put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// RIFF WAV writer, 16-bit PCM. Up to two channels the plain PCM format tag;
// above, WAVE_FORMAT_EXTENSIBLE with the channel mask of the speaker order
// (0, no speaker assignment, for element order or an unknown layout).
class wav_writer {
 public:
  bool open(const char *name) {
    to_stdout_ = strcmp(name, "-") == 0;
    f_ = to_stdout_ ? stdout : fopen(name, "wb");
    if (!f_) {
      fprintf(stderr, "aacdec: cannot create %s: %s\n", name, strerror(errno));
      return false;
    }
    name_ = name;
    return true;
  }
  bool begin(int rate, int channels, uint32_t mask) {
    rate_ = rate;
    channels_ = channels;
    mask_ = mask;
    return write_header(0xFFFFFFFFu);
  }
  bool samples(const int16_t *pcm, size_t count) {
    // Little-endian output whatever the host.
    buf_.resize(count * 2);
    for (size_t i = 0; i < count; ++i) put16(&buf_[2 * i], static_cast<uint16_t>(pcm[i]));
    data_bytes_ += buf_.size();
    return fwrite(buf_.data(), 1, buf_.size(), f_) == buf_.size();
  }
  // Writes the final sizes where the output can seek; a pipe keeps the
  // "unknown length" sizes of the first header.
  bool finish() {
    bool ok = true;
    if (channels_ && fseek(f_, 0, SEEK_SET) == 0) {
      uint64_t limit = 0xFFFFFFFFu - header_size();
      ok = write_header(data_bytes_ > limit ? static_cast<uint32_t>(limit)
                                            : static_cast<uint32_t>(data_bytes_));
    }
    if (to_stdout_) {
      ok = fflush(f_) == 0 && ok;
    } else {
      ok = fclose(f_) == 0 && ok;
    }
    if (!ok) fprintf(stderr, "aacdec: write error on %s\n", name_);
    return ok;
  }

 private:
  uint32_t header_size() const { return channels_ > 2 ? 68 : 44; }
  bool write_header(uint32_t data_size) {
    uint8_t h[68] = {};
    bool ext = channels_ > 2;
    uint32_t fmt_size = ext ? 40 : 16;
    uint32_t block = static_cast<uint32_t>(channels_) * 2;
    memcpy(h, "RIFF", 4);
    put32(h + 4, data_size == 0xFFFFFFFFu ? data_size : data_size + header_size() - 8);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, fmt_size);
    put16(h + 20, ext ? 0xFFFE : 1);
    put16(h + 22, static_cast<uint32_t>(channels_));
    put32(h + 24, static_cast<uint32_t>(rate_));
    put32(h + 28, static_cast<uint32_t>(rate_) * block);
    put16(h + 32, block);
    put16(h + 34, 16);
    uint8_t *p = h + 36;
    if (ext) {
      static const uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      put16(p, 22);      // extension size
      put16(p + 2, 16);  // valid bits
      put32(p + 4, mask_);  // channel mask
      memcpy(p + 8, pcm_guid, 16);
      p += 24;
    }
    memcpy(p, "data", 4);
    put32(p + 4, data_size);
    size_t n = header_size();
    return fwrite(h, 1, n, f_) == n;
  }

  FILE *f_ = nullptr;
  const char *name_ = "";
  bool to_stdout_ = false;
  int rate_ = 0;
  int channels_ = 0;
  uint32_t mask_ = 0;
  uint64_t data_bytes_ = 0;
  std::vector<uint8_t> buf_;
};

}  // namespace

int main(int argc, char **argv) {
  const char *in_name = nullptr;
  const char *out_name = nullptr;
  bool info = false;
  bool quiet = false;
  aachost::decode_options opt;
  opt.flags = 0;  // speaker order, gapless, MPEG-4 extension on
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    auto is = [a](const char *s) { return strcmp(a, s) == 0; };
    if (is("-h") || is("--help")) {
      usage(stdout);
      return 0;
    } else if (is("-o") && i + 1 < argc) {
      out_name = argv[++i];
    } else if (is("--info")) {
      info = true;
    } else if (is("-q")) {
      quiet = true;
    } else if (is("--element-order")) {
      opt.flags |= AACDEC_STREAM_ELEMENT_ORDER;
    } else if (is("--no-gapless")) {
      opt.flags |= AACDEC_STREAM_NO_GAPLESS;
    } else if (is("--downmix")) {
      opt.flags |= AACDEC_STREAM_DOWNMIX;
    } else if (is("--strict")) {
      opt.flags |= AACDEC_STREAM_STRICT;
    } else if (is("--raw") && i + 1 < argc) {
      char *end = nullptr;
      long r = strtol(argv[++i], &end, 10);
      if (!end || *end || r <= 0 || r > 0x7FFFFFFF) {
        fprintf(stderr, "aacdec: --raw needs a sample rate in Hz\n");
        return 2;
      }
      opt.raw_rate = static_cast<int>(r);
    } else if (a[0] == '-' && a[1]) {
      fprintf(stderr, "aacdec: unknown option %s\n", a);
      usage(stderr);
      return 2;
    } else if (!in_name) {
      in_name = argv[i];
    } else {
      fprintf(stderr, "aacdec: more than one input\n");
      return 2;
    }
  }
  if (!in_name || (!out_name && !info)) {
    usage(stderr);
    return 2;
  }
  if (strcmp(in_name, "-") != 0) {
    FILE *probe = fopen(in_name, "rb");
    if (!probe) {
      fprintf(stderr, "aacdec: cannot open %s: %s\n", in_name, strerror(errno));
      return 2;
    }
    fclose(probe);
  }

  wav_writer wav;
  if (out_name && !wav.open(out_name)) return 2;

  // Reports of the library: failed frames (unless -q), warnings and errors.
  struct reporter {
    bool quiet;
  } rep{quiet};
  opt.user = &rep;
  opt.on_event = [](void *user, const aacdec_stream_event *e) {
    const bool q = static_cast<reporter *>(user)->quiet;
    switch (e->kind) {
      case AACDEC_STREAM_EVENT_FRAME_FAILED:
        if (!q)
          fprintf(stderr, "aacdec: frame %llu (byte %llu): status %d: %s\n",
                  static_cast<unsigned long long>(e->frame + 1),
                  static_cast<unsigned long long>(e->offset), e->status,
                  aachost::status_meaning(e->status));
        break;
      case AACDEC_STREAM_EVENT_WARNING:
        fprintf(stderr, "aacdec: warning: %s\n", e->text);
        break;
      default:
        break;
    }
  };

  int wav_channels = 0;   // 0 until the WAV header is written
  int last_channels = 0;
  int rate = 0;
  long good = 0;
  uint64_t pending = 0;   // samples per channel of failed frames before the first good one
  int pending_channels = 0;
  uint32_t pending_mask = 0;
  bool write_ok = true;
  std::vector<int16_t> frame_buf;
  // A block that fails before the first good one is decoded on zero spectra
  // with an empty history, on eight channels: its samples are silence and its
  // channel count says nothing about the stream. Such frames are held back
  // (as a count) until the first good frame fixes the layout of the file.
  auto write_silence = [&](uint64_t samples) {
    frame_buf.assign(AACDEC_FRAME_LENGTH * static_cast<size_t>(wav_channels), 0);
    while (samples && out_name) {
      size_t n = samples < AACDEC_FRAME_LENGTH ? static_cast<size_t>(samples) : AACDEC_FRAME_LENGTH;
      write_ok = wav.samples(frame_buf.data(), n * static_cast<size_t>(wav_channels)) && write_ok;
      samples -= n;
    }
  };
  auto begin_file = [&](int n, uint32_t mask) {
    wav_channels = n;
    last_channels = n;
    if (out_name) write_ok = wav.begin(rate, n, mask) && write_ok;
    write_silence(pending);
    pending = 0;
  };
  aachost::decode_totals t = aachost::decode_path(in_name, opt, [&](const aacdec_stream_frame &f) {
    int n = f.channels;
    bool ok = f.status == AACDEC_OK;
    if (ok) ++good;
    if (!rate) {
      rate = f.sample_rate;
      if (!aachost::is_table_rate(rate))
        fprintf(stderr, "aacdec: sample rate %d Hz is not one of the AAC rates\n", rate);
    }
    if (!wav_channels) {
      if (!ok) {
        if (!pending_channels) {
          pending_channels = n;
          pending_mask = f.channel_mask;
        }
        pending += f.samples;
        return;
      }
      begin_file(n, f.channel_mask);
    } else if (n != last_channels) {
      fprintf(stderr,
              "aacdec: frame %llu: channel count changes from %d to %d; the output keeps %d "
              "channels\n",
              static_cast<unsigned long long>(f.index + 1), last_channels, n, wav_channels);
    }
    last_channels = n;
    if (!out_name) return;
    const size_t len = f.samples;
    if (n == wav_channels) {
      write_ok = wav.samples(f.pcm, len * static_cast<size_t>(n)) && write_ok;
      return;
    }
    frame_buf.assign(len * static_cast<size_t>(wav_channels), 0);
    int common = n < wav_channels ? n : wav_channels;
    for (size_t i = 0; i < len; ++i)
      for (int c = 0; c < common; ++c)
        frame_buf[i * static_cast<size_t>(wav_channels) + static_cast<size_t>(c)] =
            f.pcm[i * static_cast<size_t>(n) + static_cast<size_t>(c)];
    write_ok = wav.samples(frame_buf.data(), frame_buf.size()) && write_ok;
  });
  if (t.input_error) {
    fprintf(stderr, "aacdec: %s\n", t.message);
    return 2;
  }
  // No good frame at all: the file still holds every frame, in the count the
  // first one reported.
  if (!wav_channels && pending) begin_file(pending_channels, pending_mask);

  if (out_name) write_ok = wav.finish() && write_ok;

  if (t.error)
    fprintf(stderr, "aacdec: %s\n", t.message);
  else if (t.format == AACDEC_FORMAT_ADTS_MPEG4 && t.frames == 0)
    fprintf(stderr,
            "aacdec: the stream is MPEG-4 ADTS (ID 0), which this decoder refuses in --strict "
            "mode or without its MPEG-4 extension (status %d)\n",
            t.refused_status);
  else if (t.frames == 0)
    fprintf(stderr, "aacdec: no frame found in %zu bytes\n", t.bytes);
  if (t.stalls && !quiet)
    fprintf(stderr, "aacdec: %ld calls made no progress; a byte was skipped each time\n", t.stalls);
  if (t.failed && !quiet)
    fprintf(stderr, "aacdec: %ld of %ld frames failed\n", t.failed, t.frames);

  if (info) {
    FILE *f = out_name && strcmp(out_name, "-") == 0 ? stderr : stdout;
    const char *form = t.frames || t.format ? aachost::format_name(t.format) : "none found";
    if (t.container == AACDEC_STREAM_CONTAINER_MP4) form = "MP4";
    fprintf(f, "form: %s\n", form);
    fprintf(f, "sample rate: %d Hz\n", rate);
    fprintf(f, "channels: %d\n", wav_channels);
    fprintf(f, "frames: %ld (%ld failed)\n", t.frames, t.failed);
    double dur = rate > 0 ? static_cast<double>(t.samples) / rate : 0.0;
    fprintf(f, "duration: %.3f s\n", dur);
  }
  if (!write_ok) return 2;
  return good > 0 ? 0 : 1;
}
