// Vector kernels against the scalar kernels, bit for bit: every kernel on
// random data, on full-range edge values and, where a kernel shifts, on every
// count 0..40. Whole buffers are compared (with guard words around the
// outputs), so a lane that writes the wrong place fails as well as one that
// computes the wrong value. Each check runs for every kernel set this machine
// can execute: the library's own build, and on x86-64 also the SSE4.1 and
// AVX2 builds of the same kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filterbank/fft.h"
#include "filterbank/imdct.h"
#include "filterbank/overlap.h"
#include "filterbank/pcm.h"
#include "spectral/band_align.h"
#include "filterbank/fft.h"
#include "base/q31.h"
#include "checkasm/kernel_set.h"
#include "tables/windows.h"

using namespace aacdec;

namespace {

std::vector<const simd_kernel_set *> available_sets() {
  std::vector<const simd_kernel_set *> sets;
  if (simd_kernels_native()) sets.push_back(simd_kernels_native());
#if defined(__x86_64__)
  if (simd_kernels_sse41() && __builtin_cpu_supports("sse4.1")) sets.push_back(simd_kernels_sse41());
  if (simd_kernels_avx2() && __builtin_cpu_supports("avx2")) sets.push_back(simd_kernels_avx2());
#endif
  return sets;
}

const q31 EDGES[] = {Q31_MIN,     Q31_MIN + 1, Q31_MAX,     Q31_MAX - 1, -1,          0,
                     1,           2,           -2,          0x40000000,  -0x40000000, 0x3FFFFFFF,
                     -0x40000001, 0x7FFF0000,  0x7FFF8000,  -0x7FFF8000, 0x8000,      -0x8000,
                     0x4000,      -0x4000,     0x3FFF,      -0x3FFF};
constexpr int NUM_EDGES = sizeof(EDGES) / sizeof(EDGES[0]);

// Value mixes: uniform over the full range, edge values only, a mix of both,
// small magnitudes (most low bits matter), and values around 2^30.
enum mix { UNIFORM, EDGE, MIXED, SMALL, NEAR_HALF, NUM_MIXES };

struct source {
  std::mt19937 rng;
  explicit source(uint32_t seed) : rng(seed) {}

  q31 value(mix m) {
    switch (m) {
      case UNIFORM: return (q31)rng();
      case EDGE: return EDGES[rng() % NUM_EDGES];
      case MIXED: return rng() % 3 == 0 ? EDGES[rng() % NUM_EDGES] : (q31)rng();
      case SMALL: return (q31)rng() >> (rng() % 31);
      default: return (q31)(0x40000000 + (int32_t)(rng() % 64) - 32) * (rng() & 1 ? 1 : -1);
    }
  }
  void fill(q31 *p, int n, mix m) {
    for (int k = 0; k < n; ++k) p[k] = value(m);
  }
  // A window-like table: any value but Q31_MIN (the kernels' products rely
  // on that), edge-heavy or uniform.
  void fill_table(q31 *p, int n, mix m) {
    for (int k = 0; k < n; ++k) {
      q31 v = value(m);
      p[k] = v == Q31_MIN ? Q31_MAX : v;
    }
  }
};

// A buffer with guard words on both sides, so out-of-range writes show up.
struct guarded {
  static constexpr int GUARD = 16;
  std::vector<q31> mem;
  explicit guarded(int n) : mem(n + 2 * GUARD, (q31)0x5A5A5A5A) {}
  q31 *data() { return mem.data() + GUARD; }
  bool operator==(const guarded &o) const { return mem == o.mem; }
};

// Index and values of the first difference, for the failure message.
std::string first_difference(const std::vector<q31> &a, const std::vector<q31> &b) {
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k])
      return "word " + std::to_string((long)k - guarded::GUARD) + ": scalar " + std::to_string(a[k]) +
             ", vector " + std::to_string(b[k]);
  return "none";
}

#define EXPECT_SAME(ref, vec, what) \
  EXPECT_TRUE((ref) == (vec)) << (what) << " differs at " << first_difference((ref).mem, (vec).mem)

class SimdKernels : public ::testing::TestWithParam<const simd_kernel_set *> {
 protected:
  const simd_kernel_set &k = *GetParam();
};

// --------------------------------------------------------------- primitives

q31 ref_lane(int op, q31 a, q31 b, uint32_t n) {
  switch (op) {
    case LANE_MULHI:
    case LANE_MULHI_NM: return q31_mul_hi(a, b);
    case LANE_MUL:
    case LANE_MUL_NM: return q31_mul(a, b);
    case LANE_QADD: return q31_add_sat(a, b);
    case LANE_QSUB: return q31_sub_sat(a, b);
    case LANE_DBL: return q31_dbl_sat(a);
    case LANE_NEG: return q31_neg(a);
    case LANE_QNEG: return q31_neg_sat(a);
    case LANE_SHR: return q31_shr(a, n);
    case LANE_SHL: return q31_shl_sat(a, n);
    default: {
      // Nearest 16-bit value, ties away from zero, clamped to 32767.
      if (a >= 0) return a > 0x7FFF0000 ? a >> 16 : (a + 0x8000) >> 16;
      return (q31) - ((0x8000 - (int64_t)a) >> 16);
    }
  }
}

const char *const LANE_NAMES[] = {"mulhi", "mul", "mulhi_coef", "mul_coef", "qadd",   "qsub",
                                  "dbl",   "neg", "qneg", "shr",      "shl",    "round16"};

TEST_P(SimdKernels, LanePrimitivesOnEdgePairsAndRandomValues) {
  // Every ordered pair of edge values, then random pairs of every mix.
  std::vector<q31> a, b;
  for (q31 x : EDGES)
    for (q31 y : EDGES) a.push_back(x), b.push_back(y);
  source src(1);
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int i = 0; i < 4000; ++i) a.push_back(src.value((mix)m)), b.push_back(src.value((mix)m));
  while (a.size() % 8) a.push_back(0), b.push_back(0);
  const int count = (int)a.size();

  for (int op = 0; op < LANE_OP_COUNT; ++op) {
    std::vector<q31> bb = b;
    if (op == LANE_MULHI_NM || op == LANE_MUL_NM)  // the forms without the MIN x MIN case
      for (int i = 0; i < count; ++i)
        if (a[i] == Q31_MIN && bb[i] == Q31_MIN) bb[i] = Q31_MAX;
    const bool shifts = op == LANE_SHR || op == LANE_SHL;
    for (uint32_t n = 0; n <= (shifts ? 40u : 0u); ++n) {
      if (op == LANE_SHL && n == 0) continue;  // shl_sat is defined for n >= 1
      std::vector<q31> want(count), narrow(count), wide(count);
      for (int i = 0; i < count; ++i) want[i] = ref_lane(op, a[i], bb[i], n);
      k.lanes_narrow(op, a.data(), bb.data(), n, narrow.data(), count);
      k.lanes_wide(op, a.data(), bb.data(), n, wide.data(), count);
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(want[i], narrow[i]) << LANE_NAMES[op] << " (4 lanes) of " << a[i] << ", " << bb[i] << ", n " << n;
        ASSERT_EQ(want[i], wide[i]) << LANE_NAMES[op] << " (wide) of " << a[i] << ", " << bb[i] << ", n " << n;
      }
    }
  }
}

// ---------------------------------------------------------------- PCM stage

TEST_P(SimdKernels, PcmDoubleAndInterleave) {
  source src(2);
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int count : {1, 3, 4, 7, 8, 9, 1024, 2048, 4097, 8192}) {
      guarded ref(count), vec(count);
      src.fill(ref.data(), count, (mix)m);
      vec = ref;
      scalar::pcm_double(ref.data(), count);
      k.pcm_double(vec.data(), count);
      EXPECT_SAME(ref, vec, "pcm_double of " + std::to_string(count));
    }
    for (int n = 1; n <= 8; ++n) {
      std::vector<q31> x(8192);
      src.fill(x.data(), 8192, (mix)m);
      std::vector<int16_t> ref(8192 + 16, 0x5A5A), vec(8192 + 16, 0x5A5A);
      scalar::pcm_interleave(x.data(), n, ref.data());
      k.pcm_interleave(x.data(), n, vec.data());
      EXPECT_EQ(ref, vec) << "pcm_interleave of " << n << " channels, mix " << m;
    }
  }
}

// ------------------------------------------------- windowing and overlap-add

// Inputs of one windowing step: the folded transform output, the tail, the
// plane, and the three tables (real windows or arbitrary non-MIN tables).
struct window_case {
  guarded u{1024}, ov{512}, dst{1024};
  guarded wl{1024}, wsp{128}, wsc{128};
};

window_case make_window_case(source &src, mix m, int tables) {
  window_case c;
  src.fill(c.u.data(), 1024, m);
  src.fill(c.ov.data(), 512, m);
  src.fill(c.dst.data(), 1024, UNIFORM);
  if (tables < 4) {
    const int a = tables & 1, b = tables >> 1;
    memcpy(c.wl.data(), a ? kbd_window_long : sine_window_long, 1024 * sizeof(q31));
    memcpy(c.wsp.data(), a ? kbd_window_short : sine_window_short, 128 * sizeof(q31));
    memcpy(c.wsc.data(), b ? kbd_window_short : sine_window_short, 128 * sizeof(q31));
  } else {
    src.fill_table(c.wl.data(), 1024, tables == 4 ? EDGE : UNIFORM);
    src.fill_table(c.wsp.data(), 128, tables == 4 ? EDGE : UNIFORM);
    src.fill_table(c.wsc.data(), 128, tables == 4 ? EDGE : UNIFORM);
  }
  return c;
}

void expect_same_case(const window_case &r, const window_case &v, const std::string &what) {
  EXPECT_SAME(r.dst, v.dst, what + ": plane");
  EXPECT_SAME(r.ov, v.ov, what + ": tail");
  EXPECT_SAME(r.u, v.u, what + ": transform output");
}

TEST_P(SimdKernels, WindowingCases) {
  source src(3);
  for (int trial = 0; trial < 40; ++trial) {
    for (int m = 0; m < NUM_MIXES; ++m) {
      const int tables = trial % 6;
      const window_case base = make_window_case(src, (mix)m, tables);
      const std::string tag = " (trial " + std::to_string(trial) + ", mix " + std::to_string(m) + ")";
      window_case r = base, v = base;

#define RUN_CASE(name, ...)                      \
  r = base;                                      \
  v = base;                                      \
  {                                              \
    window_case &c = r;                          \
    scalar::name(__VA_ARGS__);                  \
  }                                              \
  {                                              \
    window_case &c = v;                          \
    k.name(__VA_ARGS__);                         \
  }                                              \
  expect_same_case(r, v, #name + tag)

      RUN_CASE(long_after_long, c.dst.data(), c.u.data(), c.ov.data(), c.wl.data());
      RUN_CASE(long_after_short, c.dst.data(), c.u.data(), c.ov.data(), c.wl.data(), c.wsp.data());
      RUN_CASE(stop_after_long, c.dst.data(), c.u.data(), c.ov.data(), c.wl.data(), c.wsp.data());
      RUN_CASE(stop_after_short, c.dst.data(), c.u.data(), c.ov.data(), c.wsp.data());
      RUN_CASE(short_after_long, c.dst.data(), c.u.data(), c.ov.data(), c.wl.data(), c.wsp.data(), c.wsc.data());
      RUN_CASE(short_after_short, c.dst.data(), c.u.data(), c.ov.data(), c.wsp.data(), c.wsc.data());
      RUN_CASE(short_tail, c.ov.data(), c.u.data(), c.wsc.data());
      RUN_CASE(start_tail, c.ov.data(), c.u.data());
      RUN_CASE(short_overlap, c.dst.data(), c.dst.data() + 512, c.u.data(), c.u.data() + 256, c.wsc.data());
#undef RUN_CASE
    }
  }
}

// ------------------------------------------------------------ inverse MDCT

TEST_P(SimdKernels, ImdctRotationsAndFinalScale) {
  source src(4);
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int trial = 0; trial < 20; ++trial) {
      for (int len : {1024, 128}) {
        const std::string tag = " of " + std::to_string(len) + " (mix " + std::to_string(m) + ")";
        guarded w(len);
        if (trial % 2 == 0)
          memcpy(w.data(), len == 1024 ? sine_window_long : sine_window_short, len * sizeof(q31));
        else
          src.fill_table(w.data(), len, trial % 4 == 1 ? EDGE : UNIFORM);
        guarded ref(len), vec(len);
        src.fill(ref.data(), len, (mix)m);
        vec = ref;
        scalar::imdct_pre_rotation(ref.data(), w.data(), len);
        k.imdct_pre_rotation(vec.data(), w.data(), len);
        EXPECT_SAME(ref, vec, "pre-rotation" + tag);

        for (bool near_full : {false, true}) {
          src.fill(ref.data(), len, (mix)m);
          vec = ref;
          scalar::imdct_post_rotation(ref.data(), len, len == 1024 ? 1 : 8, near_full);
          k.imdct_post_rotation(vec.data(), len, len == 1024 ? 1 : 8, near_full);
          EXPECT_SAME(ref, vec, "post-rotation" + tag + (near_full ? " near full" : ""));
        }
      }
    }
    // Every shift in both directions, block sizes with and without a rest.
    for (int len : {1024, 128, 1023, 5}) {
      for (int sh = -40; sh <= 40; ++sh) {
        guarded ref(len), vec(len);
        src.fill(ref.data(), len, (mix)m);
        vec = ref;
        scalar::imdct_final_scale(ref.data(), len, sh);
        k.imdct_final_scale(vec.data(), len, sh);
        EXPECT_SAME(ref, vec, "final scale by " + std::to_string(sh) + " of " + std::to_string(len));
      }
    }
  }
}

// --------------------------------------------------------------------- FFT

TEST_P(SimdKernels, FftFirstStages) {
  source src(5);
  for (int log_n = 1; log_n <= 10; ++log_n) {
    guarded ref(2 << log_n), vec(2 << log_n);
    src.fill(ref.data(), 2 << log_n, UNIFORM);
    vec = ref;
    scalar::fft_bit_reverse(ref.data(), log_n);
    k.fft_bit_reverse(vec.data(), log_n);
    EXPECT_SAME(ref, vec, "bit reversal of " + std::to_string(1 << log_n));
  }
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int n : {512, 64}) {
      for (int trial = 0; trial < 10; ++trial) {
        guarded ref(2 * n), vec(2 * n);
        src.fill(ref.data(), 2 * n, (mix)m);
        vec = ref;
        EXPECT_EQ(scalar::fft_span2_pass(ref.data(), n), k.fft_span2_pass(vec.data(), n)) << "stage 1 mask";
        EXPECT_SAME(ref, vec, "stage 1 of " + std::to_string(n));
        for (uint32_t shift : {0u, 1u}) {
          src.fill(ref.data(), 2 * n, (mix)m);
          // Without the shift the stage expects inputs below 2^30 in magnitude,
          // as stage 1 leaves them when it reports no headroom problem.
          if (shift == 0)
            for (int i = 0; i < 2 * n; ++i) ref.data()[i] >>= 1;
          vec = ref;
          EXPECT_EQ(scalar::fft_span4_pass(ref.data(), n, shift), k.fft_span4_pass(vec.data(), n, shift))
              << "stage 2 mask";
          EXPECT_SAME(ref, vec, "stage 2 of " + std::to_string(n) + " shift " + std::to_string(shift));
        }
      }
    }
  }
}

TEST_P(SimdKernels, FftTableStages) {
  source src(7);
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int log_n : {9, 6}) {
      const int n = 1 << log_n;
      const q31 c = log_n == 9 ? FFT_SCALE_512 : FFT_SCALE_64;
      for (int s = 3; s <= log_n; ++s) {
        for (bool halve : {false, true}) {
          guarded ref(2 * n), vec(2 * n);
          src.fill(ref.data(), 2 * n, (mix)m);
          vec = ref;
          const uint32_t want = scalar::fft_twiddle_pass(ref.data(), n, s, c, halve);
          EXPECT_EQ(want, k.fft_twiddle_pass(vec.data(), n, s, c, halve)) << "mask of stage " << s;
          EXPECT_SAME(ref, vec,
                      "stage " + std::to_string(s) + " of " + std::to_string(n) + (halve ? " halving" : "") +
                          " (mix " + std::to_string(m) + ")");
        }
      }
    }
  }
}

// ------------------------------------------------------------- band alignment

TEST_P(SimdKernels, AlignmentShifts) {
  source src(6);
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int n : {0, 1, 4, 7, 8, 12, 16, 28, 44, 96, 1024}) {
      for (int shift = -3; shift <= 40; ++shift) {
        guarded ref(n), vec(n);
        src.fill(ref.data(), n, (mix)m);
        vec = ref;
        scalar::shift_lines_right(ref.data(), n, shift);
        k.shift_lines_right(vec.data(), n, shift);
        EXPECT_SAME(ref, vec, "shift by " + std::to_string(shift) + " of " + std::to_string(n) + " lines");
      }
    }
  }
}

std::string set_name(const ::testing::TestParamInfo<const simd_kernel_set *> &info) {
  std::string s = info.param->name;
  for (char &ch : s)
    if (!isalnum((unsigned char)ch)) ch = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Sets, SimdKernels, ::testing::ValuesIn(available_sets()), set_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimdKernels);

TEST(SimdKernelSets, BuiltWhereExpected) {
#if defined(AACDEC_NO_SIMD)
  EXPECT_EQ(simd_kernels_native(), nullptr);
#elif defined(__x86_64__) || defined(__aarch64__)
  // Vector kernels are part of every default build on both architectures.
  EXPECT_NE(simd_kernels_native(), nullptr);
#endif
#if defined(__x86_64__) && !defined(AACDEC_NO_SIMD)
  EXPECT_NE(simd_kernels_sse41(), nullptr);
  EXPECT_NE(simd_kernels_avx2(), nullptr);
#endif
}

}  // namespace
