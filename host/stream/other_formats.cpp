/*
 * Names a non-AAC input from its first bytes, trying fixed signatures first and then a pair of
 * MPEG audio frame headers. The length computed from the first header says where the second must
 * start, because a lone header has too few fixed bits to be convincing. No state is kept between
 * calls, so when more bytes are asked for, the test runs again from the start of the input.
 */
#include "other_formats.h"

#include <cstring>

namespace aacdec_host {

namespace {

// An MPEG audio (layer I, II, III) frame header at p: its length in bytes
// and layer (1..3); 0 when p holds none.
size_t mpeg_audio_frame(const uint8_t *p, int *layer) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int l = 4 - ((p[1] >> 1) & 3);  // layer 4 is the reserved code (ADTS has layer bits 00)
  const int bri = p[2] >> 4, sri = (p[2] >> 2) & 3, pad = (p[2] >> 1) & 1;
  // Bitrate index 0 (free format) gives no length; l 4, bri 15 and sri 3 could index past the
  // tables below.
  if (version == 1 || l == 4 || bri == 0 || bri == 15 || sri == 3) return 0;
  static const int kRates[3] = {44100, 48000, 32000};
  static const int kV1[3][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                 {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                 {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static const int kV2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  const bool v1 = version == 3;
  const int rate = kRates[sri] >> (v1 ? 0 : version == 2 ? 1 : 2);
  const int kbps = v1 ? kV1[l - 1][bri] : kV2[l == 1 ? 0 : 1][bri];
  *layer = l;
  if (l == 1) return static_cast<size_t>((12 * kbps * 1000 / rate + pad) * 4);
  // FF FB 90 00 is MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives 417
  // bytes.
  const int per = (l == 3 && !v1) ? 72 : 144;
  return static_cast<size_t>(per * kbps * 1000 / rate + pad);
}

}  // namespace

const char *other_format(const uint8_t *d, size_t n, bool end, bool *more) {
  *more = false;
  struct magic {
    const char *bytes;
    size_t at, len;
    const char *name;
  };
  static const magic kMagic[] = {{"fLaC", 0, 4, "FLAC"}, {"OggS", 0, 4, "Ogg"}, {"WAVE", 8, 4, "WAV"},
                                 {"AIFF", 8, 4, "AIFF"}, {"AIFC", 8, 4, "AIFF"}, {"\x0B\x77", 0, 2, "AC-3"}};
  // Twelve bytes reach the end of the furthest signature, four bytes at offset 8.
  if (n < 12 && !end) {
    *more = true;
    return nullptr;
  }
  for (const magic &m : kMagic) {
    if (n < m.at + m.len || memcmp(d + m.at, m.bytes, m.len) != 0) continue;
    if (m.at == 8 && memcmp(d, "RIFF", 4) != 0 && memcmp(d, "FORM", 4) != 0) continue;
    return m.name;
  }
  // MPEG audio: two frames in a row.
  int layer = 0, layer2 = 0;
  if (n < 4) return nullptr;
  const size_t len = mpeg_audio_frame(d, &layer);
  if (!len) return nullptr;
  // A 417-byte first frame needs 421 bytes here; at the end of input the pair cannot be confirmed,
  // so no name is given.
  if (n < len + 4) {
    *more = !end;
    return nullptr;
  }
  if (mpeg_audio_frame(d + len, &layer2) && layer2 == layer)
    return layer == 3 ? "MP3" : layer == 2 ? "MPEG audio layer II" : "MPEG audio layer I";
  return nullptr;
}

}  // namespace aacdec_host
