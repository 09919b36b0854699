// Scalar and vector kernels side by side: each benchmark runs one kernel of
// filterbank/dsp on one frame's worth of data, as scalar (scalar) and as
// simd (the build's vector set). Without vector kernels (AACDEC_SIMD=OFF)
// only the scalar ones are registered.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filterbank/fft_simd.h"
#include "filterbank/imdct_simd.h"
#include "filterbank/overlap_simd.h"
#include "filterbank/pcm_simd.h"
#include "spectral/band_align_simd.h"
#include "filterbank/overlap.h"
#include "filterbank/fft.h"
#include "tables/windows.h"

using namespace aacdec;

namespace {

// Returns n pseudo-random values that depend on the arguments alone. The scalar and the simd copy
// of a benchmark pass the same seed, so both start from identical data and their times can be
// compared. shift sets the headroom: the default 2 gives -2^29 to 2^29 - 1, two bits below full
// scale, while BM_pcm_interleave passes 0 and gets the full 32-bit range, so that large samples
// occur too.
std::vector<q31> random_block(int n, uint32_t seed, int shift = 2) {
  // The C++ standard fixes the sequence of mt19937, so a seed gives the same numbers with every
  // standard library, and runs on different machines rest on the same input.
  std::mt19937 rng(seed);
  std::vector<q31> v(n);
  // The cast comes before the shift so that the generator's top bit becomes the sign, which the
  // shift then copies down. With the default shift 0x80000000 turns into -2^31 and then into
  // -2^29. Shifting the unsigned number first would give 0x20000000, and no value would ever be
  // negative.
  for (q31 &x : v) x = (q31)rng() >> shift;
  return v;
}

// Operands of the window kernels, built each time a benchmark function is entered and before its
// timed loop, so the random fill costs no measured time. Nothing restores them between iterations:
// a kernel that writes to one of them meets its own output in the next pass. Note that short_tail
// takes ov as its first argument, where the other window kernels take dst.
struct frame {
  // The two sources use different seeds, since equal ones would make ov a copy of the first half
  // of u. dst starts as zeros and is as long as u, and ov is half that length.
  std::vector<q31> u = random_block(1024, 1), ov = random_block(512, 2), dst = std::vector<q31>(1024);
};

// Defines and registers one benchmark that calls ns::name, where ns is scalar or simd. The
// argument list is variadic because the kernels take from three to six arguments. It is pasted
// into the loop as text, so the f in it means the local frame and callers must use that name.
// ClobberMemory makes the compiler treat the stored results as read, or it could drop the work.
// Every line but the last ends in a backslash, so notes in the body need the block form: a line
// comment would swallow the rest of the macro.
#define WINDOW_BENCH(ns, name, ...)                              \
  void BM_##name##_##ns(benchmark::State &state) {               \
    frame f;                                                     \
    for (auto _ : state) {                                       \
      ns::name(__VA_ARGS__);                                     \
      benchmark::DoNotOptimize(f.dst.data());                    \
      benchmark::ClobberMemory();                                \
    }                                                            \
  }                                                              \
  BENCHMARK(BM_##name##_##ns)

// The FFT passes copy x into y first, so that each iteration starts from the same values, and that
// copy counts in their time. The final scale flips sh between 1 and -1, so that shifts in one
// direction do not pile up over the run. The other kernels here go on with the buffers as they
// are. The twiddle passes run s from 3 to m: seven passes for 512 points, four for 64. The align
// loop fills the 1024 lines exactly, with 16 bands of 4, 16 of 16 and 22 of 32, shifted by 1 and 2
// in turn.
#define ALL_KERNELS(ns)                                                                                  \
  void BM_pcm_double_##ns(benchmark::State &state) {                                                     \
    std::vector<q31> x = random_block(2048, 3);                                                          \
    for (auto _ : state) {                                                                               \
      ns::pcm_double(x.data(), 2048);                                                                    \
      benchmark::ClobberMemory();                                                                        \
    }                                                                                                    \
  }                                                                                                      \
  BENCHMARK(BM_pcm_double_##ns);                                                                         \
  void BM_pcm_interleave_##ns(benchmark::State &state) {                                                 \
    const int n = (int)state.range(0);                                                                   \
    std::vector<q31> x = random_block(1024 * n, 4, 0);                                                   \
    std::vector<int16_t> out(1024 * n);                                                                  \
    for (auto _ : state) {                                                                               \
      ns::pcm_interleave(x.data(), n, out.data());                                                       \
      benchmark::DoNotOptimize(out.data());                                                              \
      benchmark::ClobberMemory();                                                                        \
    }                                                                                                    \
  }                                                                                                      \
  BENCHMARK(BM_pcm_interleave_##ns)->Arg(1)->Arg(2)->Arg(6);                                             \
  WINDOW_BENCH(ns, long_after_long, f.dst.data(), f.u.data(), f.ov.data(), sine_window_long);            \
  WINDOW_BENCH(ns, long_after_short, f.dst.data(), f.u.data(), f.ov.data(), sine_window_long,            \
               sine_window_short);                                                                       \
  WINDOW_BENCH(ns, stop_after_long, f.dst.data(), f.u.data(), f.ov.data(), sine_window_long,             \
               sine_window_short);                                                                       \
  WINDOW_BENCH(ns, short_after_short, f.dst.data(), f.u.data(), f.ov.data(), sine_window_short,          \
               kbd_window_short);                                                                        \
  WINDOW_BENCH(ns, short_after_long, f.dst.data(), f.u.data(), f.ov.data(), sine_window_long,            \
               sine_window_short, kbd_window_short);                                                     \
  WINDOW_BENCH(ns, short_tail, f.ov.data(), f.u.data(), sine_window_short);                              \
  void BM_imdct_rotations_long_##ns(benchmark::State &state) {                                           \
    std::vector<q31> x = random_block(1024, 5);                                                          \
    for (auto _ : state) {                                                                               \
      ns::imdct_pre_rotation(x.data(), sine_window_long, 1024);                                          \
      ns::imdct_post_rotation(x.data(), 1024, 1, true);                                                  \
      benchmark::ClobberMemory();                                                                        \
    }                                                                                                    \
  }                                                                                                      \
  BENCHMARK(BM_imdct_rotations_long_##ns);                                                               \
  void BM_imdct_rotations_short_x8_##ns(benchmark::State &state) {                                       \
    std::vector<q31> x = random_block(1024, 6);                                                          \
    for (auto _ : state) {                                                                               \
      for (int w = 0; w < 8; ++w) {                                                                      \
        ns::imdct_pre_rotation(x.data() + 128 * w, sine_window_short, 128);                              \
        ns::imdct_post_rotation(x.data() + 128 * w, 128, 8, true);                                       \
      }                                                                                                  \
      benchmark::ClobberMemory();                                                                        \
    }                                                                                                    \
  }                                                                                                      \
  BENCHMARK(BM_imdct_rotations_short_x8_##ns);                                                           \
  void BM_imdct_final_scale_##ns(benchmark::State &state) {                                              \
    std::vector<q31> x = random_block(1024, 7);                                                          \
    int sh = 1;                                                                                          \
    for (auto _ : state) {                                                                               \
      ns::imdct_final_scale(x.data(), 1024, sh);                                                         \
      sh = -sh;                                                                                          \
      benchmark::ClobberMemory();                                                                        \
    }                                                                                                    \
  }                                                                                                      \
  BENCHMARK(BM_imdct_final_scale_##ns);                                                                  \
  void BM_fft_bit_reverse_512_##ns(benchmark::State &state) {                                           \
    std::vector<q31> x = random_block(1024, 11);                                                         \
    for (auto _ : state) {                                                                               \
      ns::fft_bit_reverse(x.data(), 9);                                                                  \
      benchmark::ClobberMemory();                                                                        \
    }                                                                                                    \
  }                                                                                                      \
  BENCHMARK(BM_fft_bit_reverse_512_##ns);                                                                \
  void BM_fft_stages12_512_##ns(benchmark::State &state) {                                               \
    std::vector<q31> x = random_block(1024, 8), y(1024);                                                 \
    for (auto _ : state) {                                                                               \
      memcpy(y.data(), x.data(), 1024 * sizeof(q31));                                                    \
      benchmark::DoNotOptimize(ns::fft_span2_pass(y.data(), 512));                                           \
      benchmark::DoNotOptimize(ns::fft_span4_pass(y.data(), 512, 1));                                        \
      benchmark::ClobberMemory();                                                                        \
    }                                                                                                    \
  }                                                                                                      \
  BENCHMARK(BM_fft_stages12_512_##ns);                                                                   \
  void BM_fft_table_stages_##ns(benchmark::State &state) {                                               \
    const int m = (int)state.range(0), n = 1 << m;                                                       \
    const q31 c = m == 9 ? FFT_SCALE_512 : FFT_SCALE_64;                                                 \
    std::vector<q31> x = random_block(2 * n, 10), y(2 * n);                                              \
    for (auto _ : state) {                                                                               \
      memcpy(y.data(), x.data(), 2 * n * sizeof(q31));                                                   \
      for (int s = 3; s <= m; ++s) benchmark::DoNotOptimize(ns::fft_twiddle_pass(y.data(), n, s, c, s & 1));    \
      benchmark::ClobberMemory();                                                                        \
    }                                                                                                    \
  }                                                                                                      \
  BENCHMARK(BM_fft_table_stages_##ns)->Arg(9)->Arg(6);                                                   \
  void BM_align_long_##ns(benchmark::State &state) {                                                     \
    /* 49 bands of a 44.1 kHz long window, widths 4 .. 32, each by its own shift. */                     \
    std::vector<q31> x = random_block(1024, 9);                                                          \
    for (auto _ : state) {                                                                               \
      int off = 0;                                                                                       \
      for (int b = 0; off < 1024; ++b) {                                                                 \
        const int w = b < 16 ? 4 : b < 32 ? 16 : 32;                                                     \
        const int n = off + w > 1024 ? 1024 - off : w;                                                   \
        ns::shift_lines_right(x.data() + off, n, 1 + (b & 1));                                           \
        off += n;                                                                                        \
      }                                                                                                  \
      benchmark::ClobberMemory();                                                                        \
    }                                                                                                    \
  }                                                                                                      \
  BENCHMARK(BM_align_long_##ns)

// Creates the whole set with _scalar at the end of each name. Both macros end in a BENCHMARK
// without its semicolon, so the one written here completes it. Registration happens while the
// static objects of the file are initialised, in order of definition, so the scalar group is
// registered ahead of the simd one.
ALL_KERNELS(scalar);
#if AACDEC_SIMD
// The same bodies, seeds and sizes with the simd namespace put in, so each _simd result has a
// _scalar partner that differs in the kernel alone. A kernel added to ALL_KERNELS must therefore
// exist in both namespaces and accept the same arguments, or builds with AACDEC_SIMD set stop
// compiling. Where the macro is 0 or undefined the preprocessor drops this line.
ALL_KERNELS(simd);
#endif

}  // namespace

// Supplies main, which reads the library's own options. A filter on the kernel name picks out a
// pair to compare: --benchmark_filter=pcm_double runs the scalar version and, where it is built,
// the simd one.
BENCHMARK_MAIN();
