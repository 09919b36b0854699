// Decodes the conformance streams with the library, through its public API,
// and compares the output with the reference decodes made by prepare.sh.
//
//   conformance_compare --manifest FILE --cache DIR --report FILE --md5 FILE
//                       [--share small|full] [--sets LIST] [--md5-reference FILE]
//                       [--known-failures FILE]
//   conformance_compare --noise-frames STREAM     (frames with noise bands, 1-based)
//
// Per stream: frame count, channel count and rate against ffmpeg's decode; the
// RMS and peak difference in 16-bit LSB against ffmpeg's float output,
// clipped to the 16-bit range; the same against faad where faad and ffmpeg
// agree with each other within the bounds. A stream fails when its frame count
// differs, any frame fails, or RMS > 0.577 LSB or peak > 4 LSB. Streams made
// with perceptual noise substitution must fail with status 4 on exactly the
// frames that carry noise bands, and with the extensions decode every frame
// with short-time band energies close to ffmpeg's (as close as faad's); without
// noise bands the extensions leave the PCM bit-identical. Raw-block streams must decode bit-identically
// to the ADTS stream they came from. The md5 of our PCM is written per stream
// so that two builds (x86-64, aarch64) can be compared.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_decode.h"

namespace {

constexpr double kMaxRms = 0.577;
constexpr double kMaxPeak = 4.0;
constexpr double kGoalRms = 0.30;
// The 32-bit output against the same reference: the 16-bit rounding alone
// costs 0.289 LSB RMS; without it the bound is 0.05 (15 dB below).
constexpr double kMaxRms32 = 0.05;
// Band-energy bounds of streams with noise bands (dB, against ffmpeg): the
// 95th percentile may reach 1.5 times faad's, and no less than this (short
// windows give cells of few lines, whose noise energy varies widely); the
// mean catches a scaling fault.
constexpr double kBandEnergyP95 = 1.0;
constexpr double kBandEnergyMean = 0.15;
constexpr double kBandEnergyFloor = 1e-7;

// ---------------------------------------------------------------- md5
class md5 {
 public:
  md5() { reset(); }
  void reset() {
    h_[0] = 0x67452301u; h_[1] = 0xefcdab89u; h_[2] = 0x98badcfeu; h_[3] = 0x10325476u;
    len_ = 0;
    fill_ = 0;
  }
  void update(const uint8_t *p, size_t n) {
    len_ += n;
    while (n) {
      size_t take = std::min(n, 64 - fill_);
      memcpy(buf_ + fill_, p, take);
      fill_ += take;
      p += take;
      n -= take;
      if (fill_ == 64) {
        block(buf_);
        fill_ = 0;
      }
    }
  }
  std::string hex() {
    uint64_t bits = len_ * 8;
    uint8_t pad = 0x80;
    update(&pad, 1);
    uint8_t zero = 0;
    while (fill_ != 56) update(&zero, 1);
    uint8_t l[8];
    for (int i = 0; i < 8; ++i) l[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(l, 8);
    char out[33];
    for (int i = 0; i < 16; ++i)
      snprintf(out + 2 * i, 3, "%02x", static_cast<unsigned>((h_[i / 4] >> (8 * (i % 4))) & 0xFF));
    return std::string(out, 32);
  }

 private:
  static uint32_t rol(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
  void block(const uint8_t *b) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
             uint32_t(b[4 * i + 3]) << 24;
    uint32_t a = h_[0], bb = h_[1], c = h_[2], d = h_[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) { f = (bb & c) | (~bb & d); g = i; }
      else if (i < 32) { f = (d & bb) | (~d & c); g = (5 * i + 1) % 16; }
      else if (i < 48) { f = bb ^ c ^ d; g = (3 * i + 5) % 16; }
      else { f = c ^ (bb | ~d); g = (7 * i) % 16; }
      uint32_t t = d;
      d = c;
      c = bb;
      bb = bb + rol(a + f + K[i] + m[g], S[i]);
      a = t;
    }
    h_[0] += a; h_[1] += bb; h_[2] += c; h_[3] += d;
  }
  uint32_t h_[4];
  uint64_t len_;
  uint8_t buf_[64];
  size_t fill_;
};

// ---------------------------------------------------------------- files
bool read_file(const std::string &name, std::vector<uint8_t> &out) {
  FILE *f = fopen(name.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

bool file_exists(const std::string &name) {
  FILE *f = fopen(name.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

bool read_f32(const std::string &name, std::vector<float> &out) {
  std::vector<uint8_t> b;
  if (!read_file(name, b)) return false;
  out.resize(b.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t u = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                 uint32_t(b[4 * i + 3]) << 24;
    memcpy(&out[i], &u, 4);
  }
  return true;
}

// ---------------------------------------------------------------- manifest
struct stream_spec {
  std::string name, form, tools, share, signal, layout, coder;
  int rate = 0, kbps = 0, channels = 0;
  std::string tool_set() const {
    return tools == "plain" ? "base" : (tools == "pns" || tools == "default") ? "pns" : "joint";
  }
  std::string form_set() const {
    if (form == "adif-cbr") return "adif";
    if (form.rfind("multi", 0) == 0) return "multi";
    if (form == "corrupt" || form == "garbage") return "adts";
    if (form == "latm-smc1") return "latm";
    return form;
  }
};

int channels_of(const std::string &layout) {
  if (layout == "mono") return 1;
  if (layout == "stereo") return 2;
  if (layout == "5.1") return 6;
  if (layout == "7.1") return 8;
  return 0;
}

bool read_manifest(const std::string &path, std::vector<stream_spec> &out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    stream_spec s;
    if (!(ls >> s.name >> s.form >> s.tools >> s.share >> s.signal >> s.rate >> s.layout >> s.kbps >>
          s.coder))
      continue;
    s.channels = channels_of(s.layout);
    out.push_back(s);
  }
  return true;
}

// ---------------------------------------------------------------- channel maps
// For library output channel i (element order), the index of the same
// channel in a reference decoder's output.
const int *ffmpeg_map(int channels) {
  static const int m1[] = {0};
  static const int m2[] = {0, 1};
  static const int m6[] = {2, 0, 1, 4, 5, 3};        // FL FR FC LFE BL BR
  static const int m8[] = {2, 0, 1, 6, 7, 4, 5, 3};  // FL FR FC LFE BL BR SL SR
  switch (channels) {
    case 1: return m1;
    case 2: return m2;
    case 6: return m6;
    case 8: return m8;
    default: return nullptr;
  }
}
const int *faad_map(int channels) {
  static const int m8[] = {0, 1, 2, 3, 4, 5, 6, 7};  // faad keeps element order for 7.1
  return channels == 8 ? m8 : ffmpeg_map(channels);    // and reorders 5.1 like ffmpeg
}

float clip16(float x) {
  double v = static_cast<double>(x) * 32768.0;
  if (v > 32767.0) v = 32767.0;
  if (v < -32768.0) v = -32768.0;
  return static_cast<float>(v);
}

struct diff_stats {
  bool valid = false;
  double rms = 0, peak = 0;
  long peak_frame = 0;  // 1-based frame of the peak, in our numbering
};

// Compares a[frame0a..] (interleaved, a_map) with b[frame0b..] over `frames`
// frames of `ch` channels; b is float in full scale, a is either int16 or
// float as well.
struct layout_of {
  const int *map;  // stream channel c is interleaved channel map[c]
  int stride;      // interleaved channels
};

template <class A>
diff_stats compare(const A *a, size_t a_frame0, layout_of al, const float *b, size_t b_frame0,
                   layout_of bl, int ch, size_t frames, bool a_is_float) {
  diff_stats d;
  double sum = 0;
  size_t n = 0;
  const size_t len = AACDEC_FRAME_LENGTH;
  for (size_t f = 0; f < frames; ++f)
    for (size_t i = 0; i < len; ++i) {
      size_t ia = ((a_frame0 + f) * len + i) * static_cast<size_t>(al.stride);
      size_t ib = ((b_frame0 + f) * len + i) * static_cast<size_t>(bl.stride);
      for (int c = 0; c < ch; ++c) {
        double va = a_is_float ? clip16(static_cast<float>(a[ia + al.map[c]]))
                               : static_cast<double>(a[ia + al.map[c]]);
        double vb = clip16(b[ib + bl.map[c]]);
        double e = va - vb;
        sum += e * e;
        if (std::fabs(e) > d.peak) {
          d.peak = std::fabs(e);
          d.peak_frame = static_cast<long>(a_frame0 + f) + 1;
        }
        ++n;
      }
    }
  d.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
  d.valid = n > 0;
  return d;
}

// ---------------------------------------------------------------- our decode
struct our_decode {
  std::vector<int16_t> pcm;  // interleaved, in the layout of `channels`
  std::vector<int> status;   // per frame
  std::vector<int> frame_channels;
  std::vector<size_t> offsets;  // input position of the call that gave each frame
  int channels = 0;          // first good frame's count (first frame's when none is good)
  int rate = 0, format = 0;
  int good_channels = 0;     // channels of the first frame with status 0
  int channel_changes = 0;   // among frames with status 0
  long frames = 0;
  std::string md5hex;
};

constexpr uint32_t kAllExtensions = AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS;

our_decode decode_file(const std::vector<uint8_t> &bytes, int raw_rate, uint32_t extensions = 0) {
  our_decode r;
  // The exact decoder, or both extensions (the only two choices made here).
  const aachost::decode_options opt = aachost::core_output(raw_rate, extensions != 0);
  md5 h;
  std::vector<std::vector<int16_t>> frames_pcm;
  aachost::decode_totals t =
      aachost::decode_memory(bytes, opt, [&](const aacdec_stream_frame &f) {
        r.offsets.push_back(static_cast<size_t>(f.byte_offset));
        if (!r.channels) {
          r.channels = f.channels;
          r.rate = f.sample_rate;
        }
        if (f.status == AACDEC_OK) {
          if (!r.good_channels) r.good_channels = f.channels;
          if (f.channels != r.good_channels) ++r.channel_changes;
        }
        r.status.push_back(f.status);
        r.frame_channels.push_back(f.channels);
        size_t n = static_cast<size_t>(f.channels) * f.samples;
        const int16_t *pcm = f.pcm;
        // The hash covers every sample as the library delivered it, in
        // little-endian order whatever the host.
        for (size_t i = 0; i < n; ++i) {
          uint8_t le[2] = {static_cast<uint8_t>(pcm[i] & 0xFF),
                           static_cast<uint8_t>((static_cast<uint16_t>(pcm[i]) >> 8) & 0xFF)};
          h.update(le, 2);
        }
        frames_pcm.emplace_back(pcm, pcm + n);
      });
  // The samples in the layout of the first good frame (of the first frame
  // when none is good); a frame in another layout counts as silence there.
  int layout = r.good_channels ? r.good_channels : r.channels;
  for (const std::vector<int16_t> &f : frames_pcm) {
    if (f.size() == static_cast<size_t>(layout) * AACDEC_FRAME_LENGTH) r.pcm.insert(r.pcm.end(), f.begin(), f.end());
    else r.pcm.resize(r.pcm.size() + static_cast<size_t>(layout) * AACDEC_FRAME_LENGTH, 0);
  }
  r.channels = layout;
  r.frames = t.frames;
  r.format = t.format;
  r.md5hex = h.hex();
  return r;
}

// The exact decode's 32-bit output (AACDEC_STREAM_S32) in 16-bit units, in
// the layout `layout` (frames in another count as silence, as above).
std::vector<double> decode_file32(const std::vector<uint8_t> &bytes, int raw_rate, int layout) {
  aachost::decode_options opt = aachost::core_output(raw_rate, false);
  opt.flags |= AACDEC_STREAM_S32;
  std::vector<double> out;
  aachost::decode_memory(bytes, opt, [&](const aacdec_stream_frame &f) {
    const size_t n = static_cast<size_t>(layout) * AACDEC_FRAME_LENGTH;
    const size_t at = out.size();
    out.resize(at + n, 0.0);
    if (f.channels != layout || f.samples != AACDEC_FRAME_LENGTH) return;
    const int32_t *pcm = reinterpret_cast<const int32_t *>(f.pcm);
    // Clipped to the 16-bit range as the reference is.
    for (size_t i = 0; i < n; ++i) out[at + i] = std::fmin(std::fmax(pcm[i] / 65536.0, -32768.0), 32767.0);
  });
  return out;
}

// ---------------------------------------------------------------- band energy
// Noise-substituted bands are random, so their samples cannot be compared;
// their short-time band energies can. A 2048-point STFT (Hann window, hop
// 1024) per channel, energies summed in 1/6-octave bands from 400 Hz to the
// Nyquist frequency and over blocks of 8 hops; the measure is the dB
// difference of each (block, band) cell of the two decodes. Cells more than
// 70 dB below the loudest cell of the reference (all channels) are left out:
// there both decodes are at the floor of the 16-bit format.
struct band_energy_stats {
  bool valid = false;
  double p95 = 0;   // 95th percentile of |dB difference|
  double mean = 0;  // mean dB difference (ours minus reference)
  size_t cells = 0;
};

void fft_inplace(std::vector<double> &re, std::vector<double> &im) {
  const size_t n = re.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) { std::swap(re[i], re[j]); std::swap(im[i], im[j]); }
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double a = -2.0 * M_PI / static_cast<double>(len);
    for (size_t i = 0; i < n; i += len)
      for (size_t k = 0; k < len / 2; ++k) {
        const double wr = std::cos(a * static_cast<double>(k)), wi = std::sin(a * static_cast<double>(k));
        const size_t u = i + k, v = i + k + len / 2;
        const double xr = re[v] * wr - im[v] * wi, xi = re[v] * wi + im[v] * wr;
        re[v] = re[u] - xr; im[v] = im[u] - xi;
        re[u] += xr; im[u] += xi;
      }
  }
}

// Cells [block][band] of one channel, flattened; bands_out receives the band count.
std::vector<double> band_energies(const std::vector<double> &x, int rate, size_t *bands_out) {
  constexpr size_t N = 2048, hop = 1024, per_block = 8;
  std::vector<std::pair<size_t, size_t>> bands;  // bins [lo, hi)
  for (int j = 0;; ++j) {
    const double lo = 400.0 * std::pow(2.0, j / 6.0), hi = lo * std::pow(2.0, 1.0 / 6.0);
    if (hi > rate / 2.0) break;
    const size_t a = static_cast<size_t>(std::ceil(lo * N / rate));
    const size_t b = static_cast<size_t>(std::ceil(hi * N / rate));
    if (b > a) bands.emplace_back(a, b);
  }
  *bands_out = bands.size();
  std::vector<double> cells;
  if (x.size() < N || bands.empty()) return cells;
  const size_t hops = (x.size() - N) / hop + 1;
  const size_t blocks = hops / per_block;
  cells.assign(blocks * bands.size(), 0.0);
  std::vector<double> re(N), im(N);
  for (size_t h = 0; h < blocks * per_block; ++h) {
    for (size_t i = 0; i < N; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / N);
      re[i] = x[h * hop + i] * w;
      im[i] = 0;
    }
    fft_inplace(re, im);
    double *row = &cells[(h / per_block) * bands.size()];
    for (size_t b = 0; b < bands.size(); ++b)
      for (size_t k = bands[b].first; k < bands[b].second; ++k) row[b] += re[k] * re[k] + im[k] * im[k];
  }
  return cells;
}

// One channel in full scale: ch_index of an interleaved buffer of `stride`
// channels, from frame `frame0` for `frames` frames.
template <class T>
std::vector<double> channel_of(const T *a, size_t frame0, int stride, int ch_index, size_t frames, double scale) {
  std::vector<double> x(frames * AACDEC_FRAME_LENGTH);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<double>(a[(frame0 * AACDEC_FRAME_LENGTH + i) * static_cast<size_t>(stride) + ch_index]) * scale;
  return x;
}

template <class A>
band_energy_stats band_energy_compare(const A *a, size_t a_frame0, layout_of al, double a_scale,
                                      const float *b, size_t b_frame0, layout_of bl, int ch,
                                      size_t frames, int rate) {
  band_energy_stats st;
  std::vector<std::vector<double>> ea(static_cast<size_t>(ch)), eb(static_cast<size_t>(ch));
  double loudest = 0;
  size_t nb = 0;
  for (int c = 0; c < ch; ++c) {
    ea[c] = band_energies(channel_of(a, a_frame0, al.stride, al.map[c], frames, a_scale), rate, &nb);
    // The reference rounded to 16 bits like our output, so that both share
    // the floor of the 16-bit format.
    std::vector<double> x = channel_of(b, b_frame0, bl.stride, bl.map[c], frames, 1.0);
    for (double &v : x) v = std::nearbyint(clip16(static_cast<float>(v))) / 32768.0;
    eb[c] = band_energies(x, rate, &nb);
    for (double e : eb[c]) loudest = std::max(loudest, e);
  }
  std::vector<double> diffs;
  double sum = 0;
  for (int c = 0; c < ch; ++c)
    for (size_t i = 0; i < ea[c].size() && i < eb[c].size(); ++i) {
      if (eb[c][i] <= loudest * kBandEnergyFloor || eb[c][i] <= 0) continue;
      const double d = 10.0 * std::log10(std::max(ea[c][i], 1e-30) / eb[c][i]);
      diffs.push_back(std::fabs(d));
      sum += d;
    }
  if (diffs.empty()) return st;
  std::sort(diffs.begin(), diffs.end());
  st.valid = true;
  st.cells = diffs.size();
  st.p95 = diffs[std::min(diffs.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(diffs.size())))];
  st.mean = sum / static_cast<double>(diffs.size());
  return st;
}

// ---------------------------------------------------------------- noise bands
// Frames of a mono ADTS stream whose single channel element uses codebook 13
// (noise) or the reserved 12, found from ics_info and section data alone.
// Returns false when the stream does not have that shape.
struct bits {
  const uint8_t *p;
  size_t n, pos = 0;
  unsigned get(int count) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i, ++pos) {
      unsigned b = pos / 8 < n ? (p[pos / 8] >> (7 - pos % 8)) & 1u : 0u;
      v = (v << 1) | b;
    }
    return v;
  }
};

// Walks the ADTS frames of d, handing visit(frame number from 1, a bit
// cursor at the frame's raw data block); visit returns false (with err set)
// to stop. False with err on a lost syncword or a bad frame length.
template <class Visit>
bool for_each_adts_frame(const std::vector<uint8_t> &d, std::string &err, Visit visit) {
  size_t p = 0;
  int frame = 0;
  while (p + 7 <= d.size()) {
    const uint8_t *h = &d[p];
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) {
      err = "lost ADTS sync";
      return false;
    }
    size_t len = (size_t(h[3] & 3) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
    size_t hdr = (h[1] & 1) ? 7 : 9;
    if (len < hdr || p + len > d.size()) {
      err = "bad ADTS frame length";
      return false;
    }
    bits b{h + hdr, len - hdr};
    if (!visit(++frame, b)) return false;
    p += len;
  }
  return true;
}

// Passes over a data stream (ID 4) or fill (ID 6) element whose ID was read.
void skip_dse_or_fil(bits &b, unsigned id) {
  size_t count;
  if (id == 4) {
    b.get(4);
    bool align = b.get(1);
    count = b.get(8);
    if (count == 255) count += b.get(8);
    if (align) b.pos = (b.pos + 7) / 8 * 8;
  } else {
    count = b.get(4);
    if (count == 15) count += b.get(8) - 1;
  }
  b.pos += 8 * count;
}

bool noise_frames(const std::vector<uint8_t> &d, std::vector<int> &frames_out, std::string &err) {
  return for_each_adts_frame(d, err, [&](int frame, bits &b) {
    // Data stream and fill elements may come first (ffmpeg puts its
    // encoder name in one); then the single channel element.
    unsigned id;
    while ((id = b.get(3)) == 4 || id == 6) skip_dse_or_fil(b, id);
    if (id != 0) {
      err = "no single channel element";
      return false;
    }
    b.get(4);  // element_instance_tag
    b.get(8);  // global_gain
    b.get(1);  // ics_reserved_bit
    unsigned seq = b.get(2);
    b.get(1);  // window_shape
    int max_sfb, groups = 1;
    bool is_short = seq == 2;
    if (is_short) {
      max_sfb = static_cast<int>(b.get(4));
      unsigned grouping = b.get(7);
      for (int i = 6; i >= 0; --i)
        if (!((grouping >> i) & 1)) ++groups;
    } else {
      max_sfb = static_cast<int>(b.get(6));
      if (b.get(1)) {
        err = "predictor data present";
        return false;
      }
    }
    int sect_bits = is_short ? 3 : 5;
    unsigned esc = (1u << sect_bits) - 1;
    bool noise = false;
    for (int g = 0; g < groups; ++g) {
      int k = 0;
      while (k < max_sfb) {
        unsigned cb = b.get(4);
        int l = 0;
        unsigned inc;
        do {
          inc = b.get(sect_bits);
          l += static_cast<int>(inc);
        } while (inc == esc && b.pos < b.n * 8);
        if (cb == 12 || cb == 13) noise = true;
        if (l == 0) {
          err = "empty section";
          return false;
        }
        k += l;
      }
    }
    if (noise) frames_out.push_back(frame);
    return true;
  });
}

// Frames of an ADTS stream whose raw data block carries, before its first
// channel element, a program config element declaring more than two
// channels (2 per CPE, 1 per SCE or LFE): the library refuses such blocks.
bool wide_pce_frames(const std::vector<uint8_t> &d, std::vector<int> &frames_out, std::string &err) {
  return for_each_adts_frame(d, err, [&](int frame, bits &b) {
    for (;;) {
      unsigned id = b.get(3);
      if (id == 4 || id == 6) {
        skip_dse_or_fil(b, id);
      } else if (id == 5) {  // PCE
        b.get(4 + 2 + 4);
        unsigned front = b.get(4), side = b.get(4), back = b.get(4), lfe = b.get(2);
        unsigned assoc = b.get(3), cc = b.get(4);
        if (b.get(1)) b.get(4);
        if (b.get(1)) b.get(4);
        if (b.get(1)) b.get(3);
        int channels = static_cast<int>(lfe);
        for (unsigned i = 0; i < front + side + back; ++i) {
          channels += b.get(1) ? 2 : 1;
          b.get(4);
        }
        b.pos += 4 * lfe + 4 * assoc + 5 * cc;
        if (channels > 2) frames_out.push_back(frame);
        return true;  // the rest of the block is not needed
      } else {
        return true;
      }
    }
  });
}

// ---------------------------------------------------------------- one stream
struct result {
  std::string name;
  long frames = 0, ref_frames = 0;
  int channels = 0;
  diff_stats ff, faad, refs;
  diff_stats ff32;  // the 32-bit output against ffmpeg, on the frames of ff
  std::string faad_note;
  std::vector<std::string> failures;
  std::string md5hex;
  std::string input_md5;  // of the stream file our decoder read
  bool ran = false;
  bool compared = false;  // RMS/peak against ffmpeg entered the worst-case figures
  // Streams with noise bands, decoded with the extensions: band energies of
  // ours and of faad against ffmpeg, and the md5 of our PCM.
  band_energy_stats be_ours, be_faad;
  long ext_frames = 0;
  std::string ext_md5;
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

result run_stream(const stream_spec &s, const std::string &cache) {
  result r;
  r.name = s.name;
  r.ran = true;
  const std::string base = cache + "/" + s.name;
  const size_t len = AACDEC_FRAME_LENGTH;
  const int ch = s.channels;
  static const int ident[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // With a program config element both references keep element order.
  const bool element_order = s.tools == "pce";
  const int *fm = element_order && ch <= 8 ? ident : ffmpeg_map(ch);
  const int *am = element_order && ch <= 8 ? ident : faad_map(ch);

  // The references first: ffmpeg, and faad where it decodes at the core
  // rate. faad's output starts one frame later than ffmpeg's.
  std::vector<float> ff, fa;
  if (!fm || !read_f32(base + ".ff.f32", ff)) {
    r.failures.push_back("missing ffmpeg reference " + base + ".ff.f32 (run prepare.sh)");
    return r;
  }
  r.ref_frames = static_cast<long>(ff.size() / (len * static_cast<size_t>(ch)));
  long faad_frames = -1;
  int faad_stride = ch;
  bool refs_agree = false;
  if (!file_exists(base + ".faad.f32")) {
    r.faad_note = s.form.rfind("latm", 0) == 0    ? "faad: no LATM"
                  : s.form.rfind("multi", 0) == 0 ? "faad: no multi-block frames"
                                                  : "faad: implicit SBR rate";
  } else if (!read_f32(base + ".faad.f32", fa)) {
    r.faad_note = "faad: unreadable";
  } else {
    // faad writes mono as two identical channels.
    if (ch == 1 && fa.size() == static_cast<size_t>(r.ref_frames - 1) * len * 2) faad_stride = 2;
    faad_frames = static_cast<long>(fa.size() / (len * static_cast<size_t>(faad_stride)));
    if (faad_frames != r.ref_frames - 1 || faad_frames <= 0) {
      r.faad_note = fmt("faad: %ld frames", faad_frames);
    } else {
      r.refs = compare(ff.data(), 1, layout_of{fm, ch}, fa.data(), 0, layout_of{am, faad_stride}, ch, static_cast<size_t>(faad_frames), true);
      refs_agree = r.refs.rms <= kMaxRms && r.refs.peak <= kMaxPeak;
      if (!refs_agree)
        r.faad_note = fmt("faad and ffmpeg disagree: %.2f RMS, %.0f peak", r.refs.rms, r.refs.peak);
    }
  }

  std::vector<uint8_t> in;
  if (!read_file(base + ".in", in)) {
    r.failures.push_back("missing " + base + ".in (run prepare.sh)");
    return r;
  }
  // Damaged copies, from a fixed pseudo-random sequence. corrupt: every 13th
  // frame gets 6 payload bytes overwritten, headers stay intact. garbage: 1
  // to 400 random bytes are put in front of every 11th frame, and every frame
  // must still come out exact.
  std::vector<size_t> frame_start;
  std::vector<char> damaged;
  const bool damage = s.form == "corrupt" || s.form == "garbage";
  size_t garbage_chunks = 0;
  if (s.form == "garbage") {
    std::vector<uint8_t> out;
    uint32_t x = 88675123u;
    size_t k = 0;
    for (size_t p = 0; p + 7 <= in.size(); ++k) {
      size_t flen = (size_t(in[p + 3] & 3) << 11) | (size_t(in[p + 4]) << 3) | (in[p + 5] >> 5);
      if (in[p] != 0xFF || (in[p + 1] & 0xF0) != 0xF0 || flen < 7 || p + flen > in.size()) break;
      if (k % 11 == 7) {
        ++garbage_chunks;
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        size_t n = 1 + x % 400;
        for (size_t i = 0; i < n; ++i) {
          x ^= x << 13; x ^= x >> 17; x ^= x << 5;
          out.push_back(static_cast<uint8_t>(x >> 24));
        }
      }
      frame_start.push_back(out.size());
      out.insert(out.end(), in.begin() + static_cast<long>(p), in.begin() + static_cast<long>(p + flen));
      p += flen;
    }
    in.swap(out);
  }
  if (damage) {
    // Frame starts (the garbage copy has recorded them while it was made).
    for (size_t p = 0; s.form == "corrupt" && p + 7 <= in.size();) {
      size_t flen = (size_t(in[p + 3] & 3) << 11) | (size_t(in[p + 4]) << 3) | (in[p + 5] >> 5);
      if (in[p] != 0xFF || (in[p + 1] & 0xF0) != 0xF0 || flen < 7) break;
      frame_start.push_back(p);
      p += flen;
    }
    damaged.assign(frame_start.size() + 1, 0);
    uint32_t x = 2463534242u;
    for (size_t k = 5; s.form == "corrupt" && k < frame_start.size(); k += 13) {
      size_t begin = frame_start[k] + 7;
      size_t end = k + 1 < frame_start.size() ? frame_start[k + 1] : in.size();
      if (end <= begin + 8) continue;
      for (int b = 0; b < 6; ++b) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        in[begin + x % (end - begin)] = static_cast<uint8_t>(x >> 24);
      }
      damaged[k] = 1;
    }
  }
  {
    md5 h;
    h.update(in.data(), in.size());
    r.input_md5 = h.hex();
  }
  our_decode ours = decode_file(in, s.form == "raw" ? s.rate : 0);
  if (damage) {
    // Each frame of ours belongs to the first ADTS frame at or after the
    // call's position. Damaged frames and the frame after each (it overlaps
    // with the damaged one) are left out; every other frame must be there,
    // decode with status 0 and match ffmpeg's decode of the intact stream.
    r.frames = ours.frames;
    r.channels = ours.channels;
    r.md5hex = ours.md5hex;
    std::vector<char> skip(frame_start.size() + 2, 0);
    size_t n_damaged = 0;
    for (size_t k = 0; k < frame_start.size(); ++k)
      if (damaged[k]) { skip[k] = skip[k + 1] = 1; ++n_damaged; }
    std::vector<long> ours_of(frame_start.size(), -1);
    size_t pcm_pos = 0;
    std::vector<size_t> pcm_at(static_cast<size_t>(ours.frames));
    for (long j = 0; j < ours.frames; ++j) {
      pcm_at[static_cast<size_t>(j)] = pcm_pos;
      pcm_pos += static_cast<size_t>(ours.channels) * len;
      size_t pos = ours.offsets[static_cast<size_t>(j)];
      size_t k = static_cast<size_t>(std::lower_bound(frame_start.begin(), frame_start.end(), pos) - frame_start.begin());
      if (k < frame_start.size()) ours_of[k] = j;  // the last call before frame k's end decodes it
    }
    double sum = 0;
    size_t count = 0, missing = 0, bad_status = 0;
    r.ff = diff_stats{};
    for (size_t k = 0; k < frame_start.size() && k < static_cast<size_t>(r.ref_frames); ++k) {
      if (skip[k]) continue;
      long j = ours_of[k];
      if (j < 0) { ++missing; continue; }
      if (ours.status[static_cast<size_t>(j)] != AACDEC_OK ||
          ours.frame_channels[static_cast<size_t>(j)] != ch) { ++bad_status; continue; }
      const int16_t *a = ours.pcm.data() + pcm_at[static_cast<size_t>(j)];
      const float *b = ff.data() + k * len * static_cast<size_t>(ch);
      for (size_t i = 0; i < len * static_cast<size_t>(ch); ++i) {
        size_t c = i % static_cast<size_t>(ch), t = i / static_cast<size_t>(ch);
        double e = a[i] - clip16(b[t * static_cast<size_t>(ch) + static_cast<size_t>(fm[c])]);
        sum += e * e;
        ++count;
        if (std::fabs(e) > r.ff.peak) { r.ff.peak = std::fabs(e); r.ff.peak_frame = j + 1; }
      }
    }
    r.ff.valid = count > 0;
    r.ff.rms = count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    r.compared = r.ff.valid;
    if (ours.format != AACDEC_FORMAT_ADTS) r.failures.push_back(fmt("format %d", ours.format));
    if (n_damaged == 0 && s.form == "corrupt") r.failures.push_back("no frame damaged");
    if (s.form == "garbage" && ours.frames != r.ref_frames)
      r.failures.push_back(fmt("frames %ld, ffmpeg %ld", ours.frames, r.ref_frames));
    if (missing) r.failures.push_back(fmt("%zu undamaged frames missing", missing));
    if (bad_status) r.failures.push_back(fmt("%zu undamaged frames failed or changed layout", bad_status));
    if (r.ff.rms > kMaxRms) r.failures.push_back(fmt("RMS %.3f LSB vs ffmpeg", r.ff.rms));
    if (r.ff.peak > kMaxPeak)
      r.failures.push_back(fmt("peak %.1f LSB vs ffmpeg at frame %ld", r.ff.peak, r.ff.peak_frame));
    long failed_frames = 0;
    for (int st : ours.status) failed_frames += st != AACDEC_OK;
    r.faad_note = s.form == "garbage"
                      ? fmt("garbage before %zu frames, %ld failed, %ld of %ld frames out",
                            garbage_chunks, failed_frames, ours.frames, r.ref_frames)
                      : fmt("%zu frames damaged, %ld failed, %ld of %ld frames out", n_damaged,
                            failed_frames, ours.frames, r.ref_frames);
    return r;
  }
  r.frames = ours.frames;
  r.channels = ours.channels;
  r.md5hex = ours.md5hex;

  static const std::map<std::string, int> expect_format = {
      {"adts", AACDEC_FORMAT_ADTS}, {"adif", AACDEC_FORMAT_ADIF}, {"adif-cbr", AACDEC_FORMAT_ADIF},
      {"latm", AACDEC_FORMAT_LOAS}, {"raw", AACDEC_FORMAT_RAW},
      {"corrupt", AACDEC_FORMAT_ADTS}, {"garbage", AACDEC_FORMAT_ADTS}, {"latm-smc1", AACDEC_FORMAT_LOAS},
      {"multi2", AACDEC_FORMAT_ADTS}, {"multi3", AACDEC_FORMAT_ADTS}, {"multi4", AACDEC_FORMAT_ADTS}};
  if (ours.format != expect_format.at(s.form))
    r.failures.push_back(fmt("format %d, expected %d", ours.format, expect_format.at(s.form)));
  if (ours.frames == 0) {
    r.failures.push_back("no frame decoded");
    return r;
  }
  // A frame that fails before the first good one reports eight channels;
  // every frame must be good except on the PNS streams.
  if (ours.good_channels && ours.good_channels != ch)
    r.failures.push_back(fmt("%d channels, expected %d", ours.good_channels, ch));
  if (!ours.frame_channels.empty() && ours.frame_channels[0] != ch && s.tools != "pns" &&
      s.tools != "default" &&
      s.tools != "pce")
    r.failures.push_back(fmt("first frame has %d channels, expected %d", ours.frame_channels[0], ch));
  if (ours.rate != s.rate) r.failures.push_back(fmt("rate %d, expected %d", ours.rate, s.rate));
  if (ours.channel_changes) r.failures.push_back("channel count changes");
  if (r.ref_frames != ours.frames)
    r.failures.push_back(fmt("frames %ld, ffmpeg %ld", ours.frames, r.ref_frames));

  if (s.tools == "pns" || s.tools == "default") {
    // The exact decoder: noise bands fail their frame with status 4 and
    // nothing else fails (no phantom frames, none lost). For the mono ADTS
    // streams the failing frames are exactly the ones with noise bands.
    std::vector<int> got;
    for (size_t i = 0; i < ours.status.size(); ++i)
      if (ours.status[i] != AACDEC_OK) {
        got.push_back(static_cast<int>(i + 1));
        if (ours.status[i] != AACDEC_ERR_CODEBOOK)
          r.failures.push_back(fmt("frame %zu status %d", i + 1, ours.status[i]));
      }
    if (s.tools == "pns") {
      std::vector<int> expected;
      std::string err;
      if (!noise_frames(in, expected, err)) {
        r.failures.push_back("noise band scan: " + err);
        return r;
      }
      if (got != expected)
        r.failures.push_back(fmt("%zu frames failed, %zu carry noise bands (the sets differ)",
                                 got.size(), expected.size()));
    }
    if (got.empty()) r.failures.push_back("no frame carries noise bands");

    // With the extensions every frame decodes, and its band energies follow
    // ffmpeg's as closely as faad's do.
    const our_decode ext = decode_file(in, s.form == "raw" ? s.rate : 0, kAllExtensions);
    r.ext_frames = ext.frames;
    r.ext_md5 = ext.md5hex;
    long ext_failed = 0;
    for (int st : ext.status) ext_failed += st != AACDEC_OK;
    if (ext_failed) r.failures.push_back(fmt("extensions: %ld frames failed", ext_failed));
    if (ext.frames != r.ref_frames)
      r.failures.push_back(fmt("extensions: frames %ld, ffmpeg %ld", ext.frames, r.ref_frames));
    if (ext.channels != ch) {
      r.failures.push_back(fmt("extensions: %d channels", ext.channels));
      return r;
    }
    // From frame 1, so that faad (one frame later) covers the same span.
    const size_t common = static_cast<size_t>(std::min(ext.frames, r.ref_frames));
    if (common > 1)
      r.be_ours = band_energy_compare(ext.pcm.data(), 1, layout_of{ident, ch}, 1.0 / 32768.0, ff.data(), 1,
                                      layout_of{fm, ch}, ch, common - 1, s.rate);
    if (faad_frames == r.ref_frames - 1 && faad_frames > 0)
      r.be_faad = band_energy_compare(fa.data(), 0, layout_of{am, faad_stride}, 1.0, ff.data(), 1,
                                      layout_of{fm, ch}, ch, static_cast<size_t>(faad_frames), s.rate);
    if (!r.be_ours.valid) {
      r.failures.push_back("extensions: no band energy to compare");
    } else {
      const double bound = std::max(kBandEnergyP95, r.be_faad.valid ? 1.5 * r.be_faad.p95 : 0.0);
      if (r.be_ours.p95 > bound)
        r.failures.push_back(fmt("band energy p95 %.2f dB vs ffmpeg (bound %.2f)", r.be_ours.p95, bound));
      if (std::fabs(r.be_ours.mean) > kBandEnergyMean)
        r.failures.push_back(fmt("band energy mean %+.2f dB vs ffmpeg", r.be_ours.mean));
    }
    // The MPEG-4 original decodes like its MPEG-2 copy.
    if (s.form == "adts") {
      std::vector<uint8_t> src;
      if (read_file(base + ".src.aac", src)) {
        const our_decode m4 = decode_file(src, 0, kAllExtensions);
        if (m4.format != AACDEC_FORMAT_ADTS_MPEG4) r.failures.push_back(fmt("ID 0 copy: format %d", m4.format));
        if (m4.md5hex != ext.md5hex) r.failures.push_back("ID 0 copy decodes differently from the ID 1 copy");
      }
    }
    r.faad_note = fmt("status 4 on %zu of %ld frames without extensions", got.size(), ours.frames);
    return r;  // the samples of noise bands are not comparable
  }

  // Without noise bands the extensions change nothing: the same PCM, also
  // from the MPEG-4 original of an ADTS stream. Streams with wide in-block
  // program config elements are the exception: there the extensions decode
  // the blocks the exact decoder refuses (checked below).
  our_decode ext;
  if (!damage) {
    ext = decode_file(in, s.form == "raw" ? s.rate : 0, kAllExtensions);
    if (s.tools != "pce" && (ext.md5hex != ours.md5hex || ext.frames != ours.frames))
      r.failures.push_back("the extensions change the PCM of a stream without noise bands");
    std::vector<uint8_t> src;
    if (s.form == "adts" && read_file(base + ".src.aac", src)) {
      const our_decode m4 = decode_file(src, 0, kAllExtensions);
      if (m4.md5hex != ext.md5hex || m4.format != AACDEC_FORMAT_ADTS_MPEG4)
        r.failures.push_back("the ID 0 original does not decode like its ID 1 copy");
    }
  }

  // Streams with in-block program config elements: the blocks whose element
  // declares more than two channels must fail, the others decode normally;
  // samples are compared from the second frame after the last refused one.
  std::vector<int> refused;
  size_t first_compared = 0;
  if (s.tools == "pce") {
    std::string err;
    if (!wide_pce_frames(in, refused, err)) {
      r.failures.push_back("program config element scan: " + err);
      return r;
    }
    for (int f : refused) {
      if (static_cast<size_t>(f) <= ours.status.size() && ours.status[f - 1] == AACDEC_OK)
        r.failures.push_back(fmt("frame %d with a %s-channel program config element decoded", f, ">2"));
      first_compared = static_cast<size_t>(f) + 1;
    }
    std::string note = fmt("%zu blocks refused for their program config element", refused.size());
    r.faad_note = r.faad_note.empty() ? note : r.faad_note + "; " + note;
    // With the extensions those blocks decode: no frame fails, the samples
    // match the exact decode wherever it was not disturbed by a refusal, and
    // against ffmpeg from the first frame on they are as close as elsewhere.
    if (!damage) {
      long ext_failed = 0;
      for (int st : ext.status) ext_failed += st != AACDEC_OK ? 1 : 0;
      if (ext_failed) r.failures.push_back(fmt("extensions: %ld frames failed", ext_failed));
      const size_t from = first_compared * static_cast<size_t>(ch) * AACDEC_FRAME_LENGTH;
      if (ext.frames != ours.frames || ext.pcm.size() != ours.pcm.size() ||
          !std::equal(ext.pcm.begin() + static_cast<long>(std::min(from, ext.pcm.size())), ext.pcm.end(),
                      ours.pcm.begin() + static_cast<long>(std::min(from, ours.pcm.size()))))
        r.failures.push_back("extensions: the frames after the program's differ from the exact decode");
      const size_t n = static_cast<size_t>(std::min(ext.frames, r.ref_frames));
      if (ext.channels == ch && n > 0) {
        const diff_stats d = compare(ext.pcm.data(), 0, layout_of{ident, ch}, ff.data(), 0, layout_of{fm, ch}, ch,
                                     n, false);
        if (!d.valid || d.rms > kMaxRms || d.peak > kMaxPeak)
          r.failures.push_back(fmt("extensions: RMS %.3f, peak %.1f LSB vs ffmpeg from frame 1", d.rms, d.peak));
      }
    }
  }

  int bad = 0;
  for (size_t i = 0; i < ours.status.size(); ++i)
    if (ours.status[i] != AACDEC_OK &&
        std::find(refused.begin(), refused.end(), static_cast<int>(i + 1)) == refused.end() &&
        bad++ < 3)
      r.failures.push_back(fmt("frame %zu status %d (%s)", i + 1, ours.status[i],
                               aachost::status_meaning(ours.status[i])));
  if (bad > 3) r.failures.push_back(fmt("%d frames failed in all", bad));

  if (s.form == "raw") {
    std::vector<uint8_t> adts;
    if (!read_file(base + ".adts", adts)) {
      r.failures.push_back("missing " + base + ".adts");
    } else {
      our_decode a = decode_file(adts, 0);
      if (a.pcm != ours.pcm || a.frames != ours.frames)
        r.failures.push_back("raw blocks do not decode bit-identically to their ADTS stream");
    }
  }

  if (ours.channels != ch) return r;
  size_t common = static_cast<size_t>(std::min(ours.frames, r.ref_frames));
  if (first_compared >= common) {
    r.failures.push_back("no frame left to compare");
    return r;
  }
  r.ff = compare(ours.pcm.data(), first_compared, layout_of{ident, ch}, ff.data(), first_compared,
                 layout_of{fm, ch}, ch, common - first_compared, false);
  r.compared = r.ff.valid;
  if (r.ff.rms > kMaxRms) r.failures.push_back(fmt("RMS %.3f LSB vs ffmpeg", r.ff.rms));
  if (r.ff.peak > kMaxPeak)
    r.failures.push_back(fmt("peak %.1f LSB vs ffmpeg at frame %ld", r.ff.peak, r.ff.peak_frame));
  // The same frames from the 32-bit output: no 16-bit rounding in the way.
  {
    const std::vector<double> wide = decode_file32(in, s.form == "raw" ? s.rate : 0, ours.channels);
    if (wide.size() != ours.pcm.size()) {
      r.failures.push_back("32-bit output: another length than the 16-bit one");
    } else {
      r.ff32 = compare(wide.data(), first_compared, layout_of{ident, ch}, ff.data(), first_compared,
                       layout_of{fm, ch}, ch, common - first_compared, false);
      if (r.ff32.rms > kMaxRms32)
        r.failures.push_back(fmt("32-bit output: RMS %.3f LSB vs ffmpeg", r.ff32.rms));
    }
  }

  if (refs_agree && faad_frames == ours.frames - 1) {
    size_t from = std::max<size_t>(first_compared, 1);  // faad's frame 0 is our frame 1
    r.faad = compare(ours.pcm.data(), from, layout_of{ident, ch}, fa.data(), from - 1,
                     layout_of{am, faad_stride}, ch, static_cast<size_t>(faad_frames) + 1 - from, false);
    if (r.faad.rms > kMaxRms) r.failures.push_back(fmt("RMS %.3f LSB vs faad", r.faad.rms));
    if (r.faad.peak > kMaxPeak)
      r.failures.push_back(fmt("peak %.1f LSB vs faad at frame %ld", r.faad.peak, r.faad.peak_frame));
  }
  return r;
}

std::vector<std::string> split_sets(const std::string &s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ';' || c == ',' || c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

int usage() {
  fprintf(stderr,
          "usage: conformance_compare --manifest FILE --cache DIR --report FILE --md5 FILE\n"
          "                           [--share small|full] [--sets LIST] [--md5-reference FILE]\n"
          "                           [--known-failures FILE]\n"
          "       conformance_compare --noise-frames STREAM\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string manifest, cache, report_path, md5_path, md5_ref, known_path;
  const char *env_share = getenv("AACDEC_CONFORMANCE_SHARE");
  const char *env_sets = getenv("AACDEC_CONFORMANCE_SETS");
  std::string share = "full";
  std::string sets;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--manifest") manifest = next();
    else if (a == "--cache") cache = next();
    else if (a == "--report") report_path = next();
    else if (a == "--md5") md5_path = next();
    else if (a == "--md5-reference") md5_ref = next();
    else if (a == "--known-failures") known_path = next();
    else if (a == "--share") share = next();
    else if (a == "--sets") sets = next();
    else if (a == "--noise-frames") {
      std::vector<uint8_t> d;
      std::vector<int> frames;
      std::string err;
      std::string f = next();
      if (!read_file(f, d) || !noise_frames(d, frames, err)) {
        fprintf(stderr, "conformance_compare: %s: %s\n", f.c_str(), err.empty() ? "unreadable" : err.c_str());
        return 1;
      }
      for (int fr : frames) printf("%d\n", fr);
      return 0;
    } else return usage();
  }
  if (manifest.empty() || cache.empty() || report_path.empty() || md5_path.empty()) return usage();
  // The environment overrides the command line, so that one build can run
  // other shares and sets.
  if (env_share && *env_share) share = env_share;
  if (env_sets && *env_sets) sets = env_sets;

  std::vector<stream_spec> all;
  if (!read_manifest(manifest, all)) {
    fprintf(stderr, "conformance_compare: cannot read %s\n", manifest.c_str());
    return 2;
  }
  // Known failures: "stream reason..." per line; such a stream is reported
  // but does not fail the run, and fails it once it passes.
  std::map<std::string, std::string> known;
  if (!known_path.empty()) {
    std::ifstream kin(known_path);
    if (!kin) {
      fprintf(stderr, "conformance_compare: cannot read %s\n", known_path.c_str());
      return 2;
    }
    std::string line;
    while (std::getline(kin, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string name, reason;
      ls >> name;
      std::getline(ls, reason);
      size_t b = reason.find_first_not_of(" \t");
      known[name] = b == std::string::npos ? "no reason given" : reason.substr(b);
    }
  }
  std::vector<std::string> set_list = split_sets(sets);
  std::set<std::string> on(set_list.begin(), set_list.end());
  std::vector<stream_spec> sel;
  size_t not_selected = 0;
  for (const stream_spec &s : all) {
    bool in_share = share != "small" || s.share == "small";
    bool in_sets = on.empty() || (on.count(s.tool_set()) && on.count(s.form_set()));
    if (in_share && in_sets) sel.push_back(s);
    else ++not_selected;
  }
  if (sel.empty()) {
    fprintf(stderr, "conformance_compare: no stream selected (share %s, sets %s)\n", share.c_str(),
            sets.c_str());
    return 1;
  }

  for (const std::string &path : {report_path, md5_path}) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  }

  std::vector<result> results(sel.size());
  std::atomic<size_t> next_index{0};
  unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  if (const char *j = getenv("AACDEC_CONFORMANCE_JOBS")) workers = std::max(1, atoi(j));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&]() {
      for (size_t i; (i = next_index.fetch_add(1)) < sel.size();) results[i] = run_stream(sel[i], cache);
    });
  for (std::thread &t : pool) t.join();

  // md5 file, and the check against another build's file.
  {
    std::ofstream m(md5_path);
    for (const result &r : results)
      if (!r.md5hex.empty() && r.frames) {
        m << r.name << " " << r.md5hex << " " << r.input_md5 << "\n";
        if (!r.ext_md5.empty()) m << r.name << "+ext " << r.ext_md5 << " " << r.input_md5 << "\n";
      }
  }
  size_t md5_shared = 0, md5_differ = 0;
  if (!md5_ref.empty()) {
    std::ifstream in(md5_ref);
    if (!in) {
      fprintf(stderr, "conformance_compare: cannot read md5 reference %s\n", md5_ref.c_str());
      return 1;
    }
    std::map<std::string, std::pair<std::string, std::string>> ref;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string n, h, ih;
      if (ls >> n >> h >> ih) ref[n] = {h, ih};
    }
    for (result &r : results) {
      auto it = ref.find(r.name);
      if (it == ref.end() || r.md5hex.empty()) continue;
      if (it->second.second != r.input_md5) {
        r.failures.push_back("input stream differs from the reference build's (share the cache)");
        continue;
      }
      ++md5_shared;
      if (it->second.first != r.md5hex) {
        ++md5_differ;
        r.failures.push_back("PCM differs from the reference build");
      }
      auto ext = ref.find(r.name + "+ext");
      if (!r.ext_md5.empty() && ext != ref.end()) {
        ++md5_shared;
        if (ext->second.first != r.ext_md5) {
          ++md5_differ;
          r.failures.push_back("PCM with the extensions differs from the reference build");
        }
      }
    }
    if (md5_shared == 0) {
      fprintf(stderr, "conformance_compare: no stream in common with %s\n", md5_ref.c_str());
      return 1;
    }
  }

  FILE *rep = fopen(report_path.c_str(), "w");
  if (!rep) {
    fprintf(stderr, "conformance_compare: cannot write %s\n", report_path.c_str());
    return 2;
  }
  const char *head = "%-48s %6s %2s %8s %8s %8s %8s %8s %8s %8s  %s\n";
  fprintf(rep, "# bounds: RMS <= %.3f LSB, peak <= %.0f LSB against ffmpeg's float decoder (clipped);\n"
          "# faad columns where faad and ffmpeg agree within the same bounds\n", kMaxRms, kMaxPeak);
  fprintf(rep, head, "stream", "frames", "ch", "rms_ff", "peak_ff", "rms_faad", "pk_faad", "ff~faad",
          "rms32_ff", "pk32_ff", "result");
  size_t failed = 0, known_failed = 0;
  double worst_rms = -1, worst_peak = -1, worst_rms32 = -1, worst_peak32 = -1;
  std::string worst_rms_name, worst_peak_name, worst_rms32_name;
  for (result &r : results) {
    auto kf = known.find(r.name);
    bool is_known = kf != known.end();
    bool ok = r.failures.empty();
    std::string verdict;
    if (ok && !is_known) {
      verdict = "pass";
    } else if (ok) {
      // A fixed fault must leave the list, or the list stops meaning anything.
      r.failures.push_back("passes now: remove it from known_failures.txt");
      verdict = "FAIL";
      ++failed;
    } else if (is_known) {
      verdict = "KNOWN FAILURE (" + kf->second + ")";
      ++known_failed;
    } else {
      verdict = "FAIL";
      ++failed;
    }
    if (r.compared && !(is_known && !ok)) {
      if (r.ff.rms > worst_rms) { worst_rms = r.ff.rms; worst_rms_name = r.name; }
      if (r.ff.peak > worst_peak) { worst_peak = r.ff.peak; worst_peak_name = r.name; }
      if (r.ff32.valid && r.ff32.rms > worst_rms32) { worst_rms32 = r.ff32.rms; worst_rms32_name = r.name; }
      if (r.ff32.valid && r.ff32.peak > worst_peak32) worst_peak32 = r.ff32.peak;
    }
    std::string rf = r.ff.valid ? fmt("%.3f", r.ff.rms) : "-";
    std::string pf = r.ff.valid ? fmt("%.1f", r.ff.peak) : "-";
    std::string ra = r.faad.valid ? fmt("%.3f", r.faad.rms) : "-";
    std::string pa = r.faad.valid ? fmt("%.1f", r.faad.peak) : "-";
    std::string rr = r.refs.valid ? fmt("%.3f", r.refs.rms) : "-";
    std::string r32 = r.ff32.valid ? fmt("%.4f", r.ff32.rms) : "-";
    std::string p32 = r.ff32.valid ? fmt("%.3f", r.ff32.peak) : "-";
    for (const std::string &f : r.failures) verdict += "; " + f;
    if (!r.faad_note.empty()) verdict += " (" + r.faad_note + ")";
    fprintf(rep, "%-48s %6ld %2d %8s %8s %8s %8s %8s %8s %8s  %s\n", r.name.c_str(), r.frames, r.channels,
            rf.c_str(), pf.c_str(), ra.c_str(), pa.c_str(), rr.c_str(), r32.c_str(), p32.c_str(), verdict.c_str());
  }
  std::string summary =
      fmt("%zu streams (share %s, sets %s; %zu not selected): %zu passed, %zu failed, %zu known "
          "failures\n",
          sel.size(), share.c_str(), sets.empty() ? "all" : sets.c_str(), not_selected,
          sel.size() - failed - known_failed, failed, known_failed);
  if (worst_rms >= 0)
    summary += fmt("worst RMS %.3f LSB (%s; goal %.2f: %s), worst peak %.1f LSB (%s), known failures "
                   "left out\n", worst_rms,
                   worst_rms_name.c_str(), kGoalRms, worst_rms <= kGoalRms ? "met" : "not met",
                   worst_peak, worst_peak_name.c_str());
  if (worst_rms32 >= 0)
    summary += fmt("32-bit output: worst RMS %.4f LSB (%s; bound %.2f: %s), worst peak %.3f LSB\n", worst_rms32,
                   worst_rms32_name.c_str(), kMaxRms32, worst_rms32 <= kMaxRms32 ? "met" : "not met",
                   worst_peak32);
  if (!md5_ref.empty())
    summary += fmt("PCM md5 against %s: %zu streams shared, %zu differ\n", md5_ref.c_str(), md5_shared,
                   md5_differ);
  bool any_band_energy = false;
  for (const result &r : results) any_band_energy |= r.be_ours.valid;
  if (any_band_energy) {
    fprintf(rep, "# band energy with the extensions, dB against ffmpeg (2048-point STFT, 1/6-octave "
                 "bands above 400 Hz, 8 hops per cell): 95th percentile of |difference| and mean\n");
    fprintf(rep, "# %-46s %6s %8s %8s %8s %8s\n", "stream", "cells", "p95", "mean", "faad_p95", "faad_mean");
    for (const result &r : results) {
      if (!r.be_ours.valid) continue;
      std::string fp = r.be_faad.valid ? fmt("%.3f", r.be_faad.p95) : "-";
      std::string fmn = r.be_faad.valid ? fmt("%+.3f", r.be_faad.mean) : "-";
      fprintf(rep, "# %-46s %6zu %8.3f %+8.3f %8s %8s\n", r.name.c_str(), r.be_ours.cells, r.be_ours.p95,
              r.be_ours.mean, fp.c_str(), fmn.c_str());
    }
  }
  fprintf(rep, "# %s", summary.c_str());
  fclose(rep);

  printf("%s", summary.c_str());
  printf("table: %s\nmd5: %s\n", report_path.c_str(), md5_path.c_str());
  for (const result &r : results)
    if (!r.failures.empty()) {
      bool is_known = known.count(r.name) && r.failures.back().rfind("passes now", 0) != 0;
      printf("%s %s:", is_known ? "KNOWN FAILURE" : "FAIL", r.name.c_str());
      for (const std::string &f : r.failures) printf(" %s;", f.c_str());
      printf("\n");
    }
  return failed ? 1 : 0;
}
