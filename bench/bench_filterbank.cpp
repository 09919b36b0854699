// One channel through the filterbank (inverse MDCT, windowing, overlap-add),
// long and eight-short window sequences, plus the two transforms alone and
// the PCM stage.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "aacdec.h"
#include "filterbank/pcm.h"
#include "api/workmem.h"
#include "filterbank/fft.h"
#include "filterbank/filterbank.h"
#include "filterbank/imdct.h"
#include "support/built_tables.h"
#include "support/opened_instance.h"
#include "support/fft_tables.h"

using namespace aacdec;

namespace {

struct bench_instance : opened_instance {
  std::vector<q31> spectrum = std::vector<q31>(1024);
  q31 plane[2048];

  bench_instance() {
    core->block_ok = 1;
    std::mt19937 rng(1);
    // The shift leaves 0 to 0x3FFFFFFF and the subtraction centres it, so the lines lie in -2^29
    // to 2^29 - 1, two bits below full scale. The fixed seed gives every benchmark here the same
    // spectrum.
    for (q31 &v : spectrum) v = (q31)(rng() >> 2) - 0x20000000;
  }

  // Sets all eight window exponents to e, so that one load serves both a long window and eight
  // short ones.
  void load(int e) {
    channel_stream *cs = core->streams[0];
    memcpy(cs->spectrum, spectrum.data(), 1024 * sizeof(q31));
    for (int w = 0; w < 8; ++w) cs->window_exponent[w] = (int16_t)e;
  }

  // Loads the test spectrum and runs channel 0's filterbank over it.
  void run(int seq, int e) {
    load(e);
    channel_stream *cs = core->streams[0];
    const filterbank_frame frame = {cs->spectrum, cs->window_exponent, seq, 1, core->fft};
    // The history of channel 0 is not reset between calls, so after the first pass each one starts
    // from whatever history the pass before left.
    filterbank_channel(&frame, true, core->histories[0], plane);
  }
};

void BM_FilterbankLong(benchmark::State &state) {
  bench_instance b;
  for (auto _ : state) {
    b.run(ONLY_LONG_SEQUENCE, 20);
    benchmark::DoNotOptimize(b.plane[100]);
  }
}
BENCHMARK(BM_FilterbankLong);

void BM_FilterbankEightShort(benchmark::State &state) {
  bench_instance b;
  for (auto _ : state) {
    b.run(EIGHT_SHORT_SEQUENCE, 18);
    benchmark::DoNotOptimize(b.plane[100]);
  }
}
BENCHMARK(BM_FilterbankEightShort);

// The reload of the spectrum alone, to subtract from the two above.
void BM_SpectrumReload(benchmark::State &state) {
  bench_instance b;
  for (auto _ : state) {
    b.load(20);
    benchmark::DoNotOptimize(b.core->streams[0]->spectrum[100]);
  }
}
BENCHMARK(BM_SpectrumReload);

void BM_ImdctLong(benchmark::State &state) {
  bench_instance b;
  std::vector<q31> x(1024);
  for (auto _ : state) {
    // 4096 bytes are the 1024 four-byte lines. The transform works on x itself, so each iteration
    // needs a fresh copy, and the copy is part of the measured time.
    memcpy(x.data(), b.spectrum.data(), 4096);
    imdct_long(x.data(), 20, built_windows().sine_long, test_fft_tables());
    benchmark::DoNotOptimize(x[7]);
  }
}
BENCHMARK(BM_ImdctLong);

void BM_Fft512(benchmark::State &state) {
  bench_instance b;
  std::vector<q31> x(1024);
  for (auto _ : state) {
    memcpy(x.data(), b.spectrum.data(), 4096);
    // 512 complex points fill the 1024 values as pairs, and 9 is log2 of 512.
    fft_result r = fft_complex(x.data(), 9, FFT_SCALE_512, test_fft_tables());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Fft512);

void BM_PcmStereo(benchmark::State &state) {
  // Room for eight channels of 2048 values, though the call below converts two; nothing refills it
  // between iterations.
  std::vector<q31> area(8 * 2048, 0x01234567);
  std::vector<int16_t> out(8 * 1024);
  for (auto _ : state) {
    pcm_output(area.data(), 2, out.data());
    benchmark::DoNotOptimize(out[5]);
  }
}
BENCHMARK(BM_PcmStereo);

}  // namespace

BENCHMARK_MAIN();
