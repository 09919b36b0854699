// Memory and latency of the streaming library on long streams through a
// pipe: a writer thread repeats the example's ADTS frames into a pipe, the
// benchmark reads it in 64 KiB pieces and decodes through aacdec_stream.
// Reported per stream length (10, 100, 500 MB): the peak of heap bytes in use
// (a counting allocator), the process's peak resident size, and the time
// from the start to the first decoded frame. Neither may grow with the length.
// Also the decode speed (MB/s of input) on hostile inputs beside a clean
// stream: a chain of headers inside headers, copies of one header, headers
// of random lengths inside each other, random bytes with the stream's header
// start every few bytes, chained fake frames; with the frame checks' work per
// input byte.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <random>

#include "aacdec_stream.h"
#include "stream_work.h"

namespace {
std::atomic<size_t> g_in_use{0}, g_peak{0};

void count_alloc(size_t n) {
  size_t now = g_in_use.fetch_add(n) + n;
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

// Every allocation carries its size in front, so that delete can count it.
void *operator new(size_t n) {
  void *p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t *>(p) = n;
  count_alloc(n);
  return static_cast<char *>(p) + 16;
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  void *p = std::malloc(n + 16);
  if (!p) return nullptr;
  *static_cast<size_t *>(p) = n;
  count_alloc(n);
  return static_cast<char *>(p) + 16;
}
void operator delete(void *p) noexcept {
  if (!p) return;
  char *b = static_cast<char *>(p) - 16;
  g_in_use.fetch_sub(*reinterpret_cast<size_t *>(b));
  std::free(b);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, size_t) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete(p); }

namespace {

std::vector<uint8_t> example() {
  std::string here = __FILE__;
  std::string path = here.substr(0, here.find_last_of('/')) + "/../examples/example.aac";
  std::vector<uint8_t> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  for (int c; (c = fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}

void stream_pipe(benchmark::State &state) {
  static const std::vector<uint8_t> src = example();
  if (src.empty()) {
    state.SkipWithError("examples/example.aac not found");
    return;
  }
  const uint64_t total = static_cast<uint64_t>(state.range(0)) << 20;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    std::vector<uint8_t> piece(65536);
    g_peak.store(g_in_use.load());
    const size_t heap_before = g_in_use.load();
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
      uint64_t sent = 0;
      while (sent < total) {
        size_t n = src.size();
        if (n > total - sent) n = static_cast<size_t>(total - sent);
        const uint8_t *p = src.data();
        size_t left = n;
        while (left) {
          ssize_t w = write(fds[1], p, left);
          if (w <= 0) break;
          p += w;
          left -= static_cast<size_t>(w);
        }
        sent += n;
      }
      close(fds[1]);
    });
    aacdec_stream *s = aacdec_stream_open(nullptr);
    size_t have = 0, at = 0;
    double first_ms = -1;
    uint64_t frames = 0;
    aacdec_stream_frame f;
    for (;;) {
      int r;
      while ((r = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
        if (first_ms < 0)
          first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(f.pcm[0]);
        ++frames;
      }
      if (r != AACDEC_STREAM_NEED_INPUT) break;
      if (at == have) {
        ssize_t n = read(fds[0], piece.data(), piece.size());
        if (n <= 0) {
          aacdec_stream_end(s);
          continue;
        }
        have = static_cast<size_t>(n);
        at = 0;
      }
      at += aacdec_stream_feed(s, piece.data() + at, have - at);
    }
    aacdec_stream_close(s);
    writer.join();
    close(fds[0]);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_heap_kB"] = static_cast<double>(g_peak.load() - heap_before) / 1024.0;
    state.counters["maxrss_kB"] = static_cast<double>(ru.ru_maxrss);
    state.counters["first_frame_ms"] = first_ms;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["MB"] = static_cast<double>(state.range(0));
  }
}

size_t adts_length(const uint8_t *h) {
  return (static_cast<size_t>(h[3] & 3) << 11) | (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
}

// The stream's first header stating `length`.
std::vector<uint8_t> header_of(const std::vector<uint8_t> &clean, size_t length) {
  std::vector<uint8_t> h(clean.begin(), clean.begin() + 7);
  h[3] = static_cast<uint8_t>((h[3] & 0xFC) | ((length >> 11) & 3));
  h[4] = static_cast<uint8_t>(length >> 3);
  h[5] = static_cast<uint8_t>(((length & 7) << 5) | (h[5] & 0x1F));
  return h;
}

// About `bytes` of input of the kind: 0 clean, 1 header chain, 2 copies of
// one header, 3 headers inside headers, 4 header starts every 7 bytes, 5
// chained fake frames.
std::vector<uint8_t> hostile(int kind, size_t bytes) {
  const std::vector<uint8_t> clean = example();
  std::mt19937 rng(static_cast<uint32_t>(kind));
  const size_t first = adts_length(clean.data());
  std::vector<uint8_t> s(clean.begin(), clean.begin() + static_cast<long>(first + adts_length(&clean[first])));
  auto put = [&](const std::vector<uint8_t> &b) { s.insert(s.end(), b.begin(), b.end()); };
  while (s.size() < bytes) {
    switch (kind) {
      case 0: put(clean); break;
      case 1: put(header_of(clean, 1000)); break;
      case 2: put(std::vector<uint8_t>(clean.begin(), clean.begin() + 7)); break;
      case 3: {
        put(header_of(clean, 8 + rng() % 6000));
        for (size_t i = rng() % 36; i > 0; --i) s.push_back(static_cast<uint8_t>(rng()));
        break;
      }
      case 4: {
        std::vector<uint8_t> b(7);
        for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
        b[0] = 0xFF;
        b[1] = clean[1];
        b[2] = clean[2];
        b[3] = static_cast<uint8_t>((clean[3] & 0xFC) | (b[3] & 3));
        put(b);
        break;
      }
      default: {
        const size_t length = 9 + rng() % 56;
        put(header_of(clean, length));
        s.push_back(static_cast<uint8_t>(0xE0 | (rng() & 0x1F)));
        for (size_t i = 8; i < length; ++i) s.push_back(static_cast<uint8_t>(rng()));
        break;
      }
    }
  }
  return s;
}

void stream_hostile(benchmark::State &state) {
  const std::vector<uint8_t> in = hostile(static_cast<int>(state.range(0)), 8u << 20);
  static const char *const kNames[] = {"clean stream", "header chain", "copies of one header",
                                       "headers inside headers", "header starts every 7 bytes",
                                       "chained fake frames"};
  state.SetLabel(kNames[state.range(0)]);
  aacdec_host::assembler_work w;
  for (auto _ : state) {
    aacdec_stream *s = aacdec_stream_open(nullptr);
    size_t at = 0;
    aacdec_stream_frame f;
    for (;;) {
      int r;
      while ((r = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) benchmark::DoNotOptimize(f.pcm[0]);
      if (r != AACDEC_STREAM_NEED_INPUT) break;
      if (at == in.size()) {
        aacdec_stream_end(s);
        continue;
      }
      at += aacdec_stream_feed(s, in.data() + at, std::min<size_t>(65536, in.size() - at));
    }
    w = aacdec_host::work_of(s);
    aacdec_stream_close(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  const double n = static_cast<double>(in.size());
  state.counters["checks_per_byte"] = static_cast<double>(w.header_checks) / n;
  state.counters["trials_per_kB"] = static_cast<double>(w.trials) * 1024.0 / n;
}

}  // namespace

BENCHMARK(stream_hostile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stream_pipe)->Arg(10)->Arg(100)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
