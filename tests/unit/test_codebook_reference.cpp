// The codebook data against the reference decoders (ffmpeg and faad, used as
// black boxes). An ADTS stream is written whose spectra use every codeword of
// every spectrum book, with sign bits and escapes, and every scale-factor
// difference; each decoder's float output is analysed with a forward MDCT,
// which returns the coefficients each frame carried. A codeword assigned to
// the wrong values, or a wrong scale-factor difference, shows up as a line
// whose recovered value differs from the one written. Runs with whichever
// decoder is installed and is skipped when neither is; under CI both are
// required and a missing one fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "huffman/codebooks.h"
#include "support/reference_decoders.h"

namespace {

// Scale-factor band offsets of 1024-line windows at 48 kHz.
const int swb_48k[50] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                         64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                         240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                         640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};

struct Bits {
  std::vector<uint8_t> bytes;
  int64_t n = 0;
  void put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      if ((n & 7) == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> (n & 7));
      ++n;
    }
  }
};

// One single-channel frame, one long sine window, one section of one book.
struct Frame {
  int book = 1;
  int max_sfb = 0;
  std::vector<int> sf = std::vector<int>(1, 100);  // per band; sf[0] is global_gain
  std::vector<int> q = std::vector<int>(1024, 0);  // quantised lines
};

void encode_group(Bits *o, const huffman_book_info *b, const int *v) {
  int coded[4];
  for (int k = 0; k < b->dimension; ++k) {
    int m = v[k];
    if (b->is_unsigned) m = std::abs(m);
    if (b->number == 11 && m >= 16) m = 16;
    coded[k] = m;
  }
  const int index = huffman_values_to_index(b, coded);
  ASSERT_GE(index, 0);
  o->put(b->codes[index], b->lengths[index]);
  if (!b->is_unsigned) return;
  for (int k = 0; k < b->dimension; ++k)
    if (v[k]) o->put(v[k] < 0 ? 1u : 0u, 1);
  if (b->number != 11) return;
  for (int k = 0; k < 2; ++k) {
    const int m = std::abs(v[k]);
    if (m < 16) continue;
    int top = 4;
    while ((1 << (top + 1)) <= m) ++top;
    for (int j = 4; j < top; ++j) o->put(1, 1);
    o->put(0, 1);
    o->put((uint32_t)(m - (1 << top)), top);
  }
}

void append_adts(std::vector<uint8_t> *out, const Frame &f) {
  const huffman_book_info *b = huffman_book(f.book);
  const huffman_book_info *sfb = huffman_book(12);
  Bits o;
  o.put(0, 3);  // single channel element
  o.put(0, 4);
  o.put((uint32_t)f.sf[0], 8);  // global_gain
  o.put(0, 1);                  // ics_reserved_bit
  o.put(0, 2);                  // ONLY_LONG_SEQUENCE
  o.put(0, 1);                  // sine window
  o.put((uint32_t)f.max_sfb, 6);
  o.put(0, 1);  // predictor_data_present
  if (f.max_sfb > 0) {
    o.put((uint32_t)f.book, 4);
    int len = f.max_sfb;
    for (; len >= 31; len -= 31) o.put(31, 5);
    o.put((uint32_t)len, 5);
  }
  int last = f.sf[0];
  for (int s = 0; s < f.max_sfb; ++s) {
    const int d = f.sf[s] - last;
    last = f.sf[s];
    o.put(sfb->codes[d + 60], sfb->lengths[d + 60]);
  }
  o.put(0, 3);  // no pulse, TNS or gain control data
  for (int i = 0; i < swb_48k[f.max_sfb]; i += b->dimension) encode_group(&o, b, &f.q[i]);
  o.put(7, 3);  // END
  while (o.n & 7) o.put(0, 1);
  Bits h;
  h.put(0xfff, 12);
  h.put(1, 1);  // ID 1
  h.put(0, 2);
  h.put(1, 1);  // no CRC
  h.put(1, 2);  // LC
  h.put(3, 4);  // 48 kHz
  h.put(0, 1);
  h.put(1, 3);  // mono
  h.put(0, 4);
  h.put((uint32_t)(7 + o.bytes.size()), 13);
  h.put(0x7ff, 11);
  h.put(0, 2);
  out->insert(out->end(), h.bytes.begin(), h.bytes.end());
  out->insert(out->end(), o.bytes.begin(), o.bytes.end());
}

std::vector<Frame> test_frames() {
  std::vector<Frame> frames;
  // One frame per spectrum book: every index, scattered over the spectrum
  // (7 is prime to every book size), signs alternating, escapes 16..95.
  for (int book = 1; book <= 11; ++book) {
    const huffman_book_info *b = huffman_book(book);
    Frame f;
    f.book = book;
    f.max_sfb = 49;
    f.sf.assign(49, 100);
    int g = 0;
    for (int i = 0; i < 1024; i += b->dimension, ++g) {
      int v[4];
      huffman_index_to_values(b, (g * 7) % b->count, v);
      for (int k = 0; k < b->dimension; ++k) {
        if (b->is_unsigned && ((g + k) & 1)) v[k] = -v[k];
        if (book == 11 && std::abs(v[k]) == 16) v[k] = (v[k] < 0 ? -1 : 1) * (16 + (g * 13 + k) % 80);
        f.q[i + k] = v[k];
      }
    }
    frames.push_back(f);
  }
  // Scale-factor differences +1, -1, ..., +60, -60 (0 starts each frame):
  // bands alternate between 100 and 100 + d; the band at 100 carries a value
  // large enough to match its neighbour's gain, so all lines are of one size.
  std::vector<int> diffs;
  for (int d = 1; d <= 60; ++d) {
    diffs.push_back(d);
    diffs.push_back(-d);
  }
  size_t pos = 0;
  while (pos < diffs.size()) {
    Frame f;
    f.book = 11;
    int cur = 100;
    while (pos < diffs.size() && f.sf.size() < 49) f.sf.push_back(cur += diffs[pos++]);
    f.max_sfb = (int)f.sf.size();
    for (int s = 0; s < f.max_sfb; ++s) {
      int q = 1;
      if (f.sf[s] == 100) {
        const int d = s + 1 < f.max_sfb ? f.sf[s + 1] - 100 : f.sf[s - 1] - 100;
        q = std::max(1, (int)std::lround(std::pow(2.0, 3.0 * d / 16.0)));
      }
      f.q[swb_48k[s]] = q;
      f.q[swb_48k[s] + 1] = -q;
    }
    frames.push_back(f);
  }
  return frames;
}

// Expected line value in units of the band's quantiser step (q^(4/3)).
double dequantised(int q) { return q == 0 ? 0.0 : (q < 0 ? -1 : 1) * std::pow(std::abs(q), 4.0 / 3.0); }

int band_of(const Frame &f, int k) {
  int s = 0;
  while (s < f.max_sfb && swb_48k[s + 1] <= k) ++s;
  return s;
}

std::vector<float> read_floats(const std::string &path, int channels) {
  std::vector<float> out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  float v[2];
  while (std::fread(v, sizeof(float), (size_t)channels, f) == (size_t)channels) out.push_back(v[0]);
  std::fclose(f);
  return out;
}

// Recovers every frame's coefficients from the decoded signal (block n of
// the stream covers samples 1024 (n - lead) .. + 2048) and compares them with
// what was written, up to one common gain.
void compare(const std::string &decoder, const std::vector<float> &pcm, int lead, const std::vector<Frame> &frames) {
  SCOPED_TRACE(decoder);
  const int N = 2048;
  const double pi = 3.14159265358979323846;
  std::vector<double> basis((size_t)N * 1024);
  for (int n = 0; n < N; ++n)
    for (int k = 0; k < 1024; ++k) basis[(size_t)n * 1024 + k] = std::cos(2 * pi / N * (n + 0.5 + 512) * (k + 0.5));
  std::vector<std::vector<double>> measured;
  for (size_t f = 0; f < frames.size(); ++f) {
    const long s0 = 1024L * ((long)f + 1 - lead);  // frame 0 of the stream is silent
    ASSERT_GE(s0, 0);
    ASSERT_LE(s0 + N, (long)pcm.size()) << "decoded output too short";
    std::vector<double> x(1024, 0.0);
    for (int n = 0; n < N; ++n) {
      const double w = std::sin(pi * (n + 0.5) / N) * pcm[(size_t)(s0 + n)];
      const double *row = &basis[(size_t)n * 1024];
      for (int k = 0; k < 1024; ++k) x[k] += w * row[k];
    }
    measured.push_back(x);
  }
  double num = 0, den = 0;
  for (size_t f = 0; f < frames.size(); ++f)
    for (int k = 0; k < 1024; ++k) {
      const int s = band_of(frames[f], k);
      const double g = s < frames[f].max_sfb ? std::pow(2.0, 0.25 * (frames[f].sf[s] - 100)) : 1.0;
      const double e = dequantised(frames[f].q[k]) * g;
      num += e * measured[f][k];
      den += e * e;
    }
  const double gain = num / den;
  ASSERT_GT(gain, 0.0);
  int mismatches = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    for (int k = 0; k < 1024; ++k) {
      const int s = band_of(frames[f], k);
      const double g = s < frames[f].max_sfb ? std::pow(2.0, 0.25 * (frames[f].sf[s] - 100)) : 1.0;
      const double want = dequantised(frames[f].q[k]);
      const double got = measured[f][k] / gain / g;
      // Neighbouring magnitudes differ by at least 4% (16 vs 15) and
      // neighbouring scale factors by 19%; the analysis is exact to ~1e-3.
      if (std::fabs(got - want) > 0.02 * std::max(1.0, std::fabs(want))) {
        if (++mismatches <= 20)
          ADD_FAILURE() << "frame " << f << " (book " << frames[f].book << ", band " << s << ", sf "
                        << (s < frames[f].max_sfb ? frames[f].sf[s] : -1) << ") line " << k << ": wrote "
                        << frames[f].q[k] << " (" << want << "), decoded " << got;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

TEST(CodebookReference, EveryCodewordAndScaleFactorDifferenceAgreesWithReferenceDecoders) {
  if (refdec::tools_required()) {
    REFDEC_REQUIRE_TOOL("ffmpeg");
    REFDEC_REQUIRE_TOOL("faad");
  }
  const bool ffmpeg = refdec::have_tool("ffmpeg"), faad = refdec::have_tool("faad");
  if (!ffmpeg && !faad) GTEST_SKIP() << "neither ffmpeg nor faad is installed";
  const std::vector<Frame> frames = test_frames();
  std::vector<uint8_t> stream;
  const Frame silent;
  append_adts(&stream, silent);
  for (const Frame &f : frames) append_adts(&stream, f);
  append_adts(&stream, silent);
  append_adts(&stream, silent);

  const std::string base = std::string(AACDEC_BINARY_DIR) + "/codebook_reference";
  FILE *out = std::fopen((base + ".aac").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), out), stream.size());
  std::fclose(out);

  if (ffmpeg) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f aac -i " + base +
                            ".aac -f f32le -c:a pcm_f32le " + base + "_ffmpeg.f32";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    compare("ffmpeg", read_floats(base + "_ffmpeg.f32", 1), 0, frames);
  }
  if (faad) {
    // faad writes float samples on two channels and drops the first frame.
    const std::string cmd = "faad -q -b 4 -f 2 -o " + base + "_faad.f32 " + base + ".aac >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    compare("faad", read_floats(base + "_faad.f32", 2), 1, frames);
  }
}
