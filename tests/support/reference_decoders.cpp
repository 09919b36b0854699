/*
 * Runs the command-line decoders through the shell, has each write raw PCM to a file beside its
 * input, and loads that file back; the library's own decode goes through a callback in memory
 * instead. The float outputs pass through clip16, so they share the scale of the library's int16
 * samples and compare can subtract them directly. A failed command or an unreadable output gives
 * an empty vector, not an error, so callers must check sizes before choosing how many samples to
 * compare.
 */
#include "support/reference_decoders.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../tools/common/host_decode.h"

namespace refdec {

namespace {

std::vector<float> read_f32(const std::string &path) {
  std::vector<float> out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  float buf[4096];
  size_t n;
  while ((n = std::fread(buf, sizeof(float), 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Scales without rounding, so the reference keeps its fraction: 0.5 gives 16384, while 1.0 gives
// 32768 and is clipped to 32767.
double clip16(float x) {
  double v = static_cast<double>(x) * 32768.0;
  if (v > 32767.0) v = 32767.0;
  if (v < -32768.0) v = -32768.0;
  return v;
}

}  // namespace

bool have_tool(const char *name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool tools_required() {
  const char *ci = std::getenv("CI");
  return ci != nullptr && ci[0] != '\0';
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first in the expression so that the file is closed even after a short write; its
  // result also catches errors from flushing buffered data.
  return std::fclose(f) == 0 && ok;
}

decoded decode_ours(const std::vector<uint8_t> &stream) {
  decoded d;
  const aachost::decode_totals t =
      aachost::decode_memory(stream, aachost::decode_options{}, [&](const aacdec_stream_frame &f) {
        // samples counts per channel, so 1024 samples in stereo append 2048 values. The channel
        // count and rate kept are those of the last frame delivered.
        d.pcm.insert(d.pcm.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
        d.channels = f.channels;
        d.sample_rate = f.sample_rate;
      });
  d.frames = t.frames;
  d.failed = t.failed;
  return d;
}

std::vector<int16_t> ffmpeg_s16(const std::string &path) {
  const std::string out = path + ".s16";
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + path + "' -f s16le '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<int16_t> pcm;
  std::FILE *f = std::fopen(out.c_str(), "rb");
  if (!f) return {};
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 2, 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
  std::fclose(f);
  return pcm;
}

std::vector<double> ffmpeg_float(const std::string &path) {
  const std::string out = path + ".ff.f32";
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f aac -i '" + path +
                          "' -c:a pcm_f32le -f f32le '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::vector<float> f = read_f32(out);
  std::vector<double> v(f.size());
  for (size_t i = 0; i < f.size(); i++) v[i] = clip16(f[i]);
  return v;
}

std::vector<double> faad_float(const std::string &path, int channels) {
  const std::string out = path + ".faad.f32";
  const std::string cmd = "faad -q -b 4 -f 2 -o '" + out + "' '" + path + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::vector<float> f = read_f32(out);
  // For mono, six floats read as L R L R L R become three values; a trailing incomplete group is
  // dropped by the loop bound.
  const size_t stride = channels == 1 ? 2 : static_cast<size_t>(channels);
  std::vector<double> v;
  v.reserve(f.size() / stride * static_cast<size_t>(channels));
  for (size_t i = 0; i + stride <= f.size(); i += stride)
    for (int c = 0; c < channels; c++) v.push_back(clip16(f[i + static_cast<size_t>(c)]));
  return v;
}

pcm_diff compare(const int16_t *ours, const double *ref, size_t n) {
  pcm_diff d;
  d.samples = n;
  double sum = 0;
  for (size_t i = 0; i < n; i++) {
    const double e = static_cast<double>(ours[i]) - ref[i];
    sum += e * e;
    // The strict comparison keeps the first position when several samples share the peak.
    if (std::fabs(e) > d.peak) d.peak = std::fabs(e), d.peak_at = i;
  }
  d.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
  return d;
}

}  // namespace refdec
