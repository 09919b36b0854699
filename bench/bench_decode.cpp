// Decode throughput: a whole stream held in memory, decoded through the
// public API (setup, open, one aacdec_decode call per step), no output
// written. Reports frames per second and times real time.
//
//   bench_decode [benchmark options] [FILE ...] [--raw=RATE]
//
// Without FILE it decodes the bundled example stream (no noise bands) and
// bench/streams/pns-noise-44100-stereo-64k.aac (ffmpeg's default output:
// MPEG-4 ADTS, noise bands in nearly every frame). --raw=RATE treats the
// files that follow as concatenated raw data blocks at RATE Hz. Every stream
// is timed twice: decode/ with the exact decoder, decode_ext/ with the
// MPEG-4 ADTS and noise substitution extensions, so that the cost of noise
// bands shows, and that a plain stream costs the same either way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tools/common/host_decode.h"

namespace {

struct bench_stream {
  std::string name;
  std::vector<uint8_t> data;
  int raw_rate = 0;
  uint32_t extensions = 0;
  long frames = 0;
  long failed = 0;
  double seconds = 0;  // audio duration
};

constexpr uint32_t kExtensions = AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS;

bool load(const std::string &path, int raw_rate, uint32_t extensions, bench_stream &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "bench_decode: cannot open %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  out.name = path.substr(path.find_last_of('/') + 1);
  out.data = std::move(bytes);
  out.raw_rate = raw_rate;
  out.extensions = extensions;
  // One untimed pass for the frame count and the duration.
  const aachost::decode_options opt = aachost::core_output(raw_rate, extensions != 0);
  int rate = 0;
  aachost::decode_totals t = aachost::decode_memory(
      out.data, opt, [&](const aacdec_stream_frame &f) { rate = f.sample_rate; });
  out.frames = t.frames;
  out.failed = t.failed;
  out.seconds = rate > 0 ? static_cast<double>(t.frames) * AACDEC_FRAME_LENGTH / rate : 0.0;
  if (t.frames == 0) fprintf(stderr, "bench_decode: %s: no frame decoded\n", path.c_str());
  return true;
}

void run(benchmark::State &state, const bench_stream *s) {
  const aachost::decode_options opt = aachost::core_output(s->raw_rate, s->extensions != 0);
  long frames = 0;
  for (auto _ : state) {
    aachost::decode_totals t = aachost::decode_memory(
        s->data, opt, [](const aacdec_stream_frame &f) { benchmark::DoNotOptimize(f.pcm[0]); });
    frames += t.frames;
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  double per_pass = s->frames ? s->seconds / static_cast<double>(s->frames) : 0.0;
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) * per_pass, benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(s->frames);
  state.counters["failed"] = static_cast<double>(s->failed);
}

std::string source_dir() {
  std::string here = __FILE__;
  size_t slash = here.find_last_of('/');
  return slash == std::string::npos ? "." : here.substr(0, slash);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  static std::vector<bench_stream> streams;  // registered benchmarks point into it
  std::vector<std::pair<std::string, int>> files;
  int raw_rate = 0;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--raw=", 6) == 0) {
      raw_rate = atoi(argv[i] + 6);
    } else if (argv[i][0] == '-') {
      fprintf(stderr, "bench_decode: unknown option %s\n", argv[i]);
      return 2;
    } else {
      files.emplace_back(argv[i], raw_rate);
    }
  }
  if (files.empty()) {
    files.emplace_back(source_dir() + "/../examples/example.aac", 0);
    files.emplace_back(source_dir() + "/streams/pns-noise-44100-stereo-64k.aac", 0);
  }
  streams.resize(files.size() * 2);
  for (size_t i = 0; i < files.size(); ++i) {
    for (int ext = 0; ext < 2; ++ext) {
      bench_stream &s = streams[2 * i + static_cast<size_t>(ext)];
      if (!load(files[i].first, files[i].second, ext ? kExtensions : 0u, s)) return 1;
      benchmark::RegisterBenchmark(((ext ? "decode_ext/" : "decode/") + s.name).c_str(), run, &s)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
