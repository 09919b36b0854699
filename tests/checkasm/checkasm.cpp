// checkasm: every vector kernel against its scalar reference, bit for bit, at
// every instruction-set level of the library that this machine can execute
// (as the library's own detection says). The kernels of each level are
// compiled as the library's stage copies of that level are: the same flags,
// the same level namespace (base/simd.h). Each
// kernel runs on random data of several value mixes, on full-range edge
// values and, where it shifts, on every count in and past the range. Whole
// buffers are compared with guard words around the outputs, so a lane that
// writes the wrong place fails as well as one that computes the wrong value.
//
// Usage: checkasm [--bench] [--seed N] [--filter TEXT]
//   --bench    after the checks, time every kernel of every set on one
//              frame's data and print the time per call and the speed-up over
//              the scalar kernel
//   --seed N   seed of the random inputs (default 1)
//   --filter   only the kernels whose name contains TEXT
// Exit status 0 when every check passed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "base/q31.h"
#include "checkasm/kernel_set.h"
#include "filterbank/fft.h"
#include "filterbank/fft_mixed.h"
#include "spectral/inverse_quant.h"
#include "support/built_tables.h"
#include "tables/band_tables.h"

using namespace aacdec;

namespace {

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
  // A window-like table: no negative entries (so never Q31_MIN, which the
  // kernels' products rely on), edge-heavy or uniform.
  void fill_window(q31 *p, int n, mix m) {
    for (int k = 0; k < n; ++k) {
      const q31 v = value(m);
      p[k] = v < 0 ? ~v : v;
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

// Failures of the kernel being checked; the first few are printed.
struct checker {
  source src;
  const char *set = "";
  const char *kernel = "";
  int failures = 0;

  explicit checker(uint32_t seed) : src(seed) {}

  void fail(const std::string &what) {
    if (failures < 5) printf("  %s %s: %s\n", set, kernel, what.c_str());
    ++failures;
  }
  void same(const guarded &ref, const guarded &vec, const std::string &what) {
    if (ref == vec) return;
    for (size_t k = 0; k < ref.mem.size(); ++k)
      if (ref.mem[k] != vec.mem[k]) {
        fail(what + " differs at word " + std::to_string((long)k - guarded::GUARD) + ": scalar " +
             std::to_string(ref.mem[k]) + ", vector " + std::to_string(vec.mem[k]));
        return;
      }
  }
  void same(uint32_t ref, uint32_t vec, const std::string &what) {
    if (ref != vec) fail(what + ": scalar " + std::to_string(ref) + ", vector " + std::to_string(vec));
  }
};

std::string str(int v) { return std::to_string(v); }

// ------------------------------------------------------------------ checks
// Each runs the reference r and the set k on the same inputs.

q31 ref_lane(int op, q31 a, q31 b, uint32_t n) {
  switch (op) {
    case LANE_MULHI:
    case LANE_MULHI_COEF:
    case LANE_MULHI_POS: return q31_mul_hi(a, b);
    case LANE_MUL:
    case LANE_MUL_COEF: return q31_mul(a, b);
    case LANE_QADD: return q31_add_sat(a, b);
    case LANE_QSUB: return q31_sub_sat(a, b);
    case LANE_DBL: return q31_dbl_sat(a);
    case LANE_NEG: return q31_neg(a);
    case LANE_QNEG: return q31_neg_sat(a);
    case LANE_SHR: return q31_shr(a, n);
    case LANE_SHL: return q31_shl_sat(a, n);
    default: {
      // Doubled, then the nearest 16-bit value, ties away from zero, clamped
      // to 32767.
      const q31 d = q31_dbl_sat(a);
      if (d >= 0) return d > 0x7FFF0000 ? d >> 16 : (d + 0x8000) >> 16;
      return (q31) - ((0x8000 - (int64_t)d) >> 16);
    }
  }
}

const char *const LANE_NAMES[] = {"mulhi", "mul", "mulhi_coef", "mul_coef", "mulhi_pos", "qadd",
                                  "qsub",  "dbl", "neg",        "qneg",     "shr",       "shl",  "pcm"};

// The lane primitives against the scalar primitives of q31.h: every ordered
// pair of edge values, then random pairs of every mix.
void check_lanes(const kernel_set &, const kernel_set &k, checker &c) {
  std::vector<q31> a, b;
  for (q31 x : EDGES)
    for (q31 y : EDGES) a.push_back(x), b.push_back(y);
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int i = 0; i < 4000; ++i) a.push_back(c.src.value((mix)m)), b.push_back(c.src.value((mix)m));
  while (a.size() % 8) a.push_back(0), b.push_back(0);
  const int count = (int)a.size();

  for (int op = 0; op < LANE_OP_COUNT; ++op) {
    std::vector<q31> bb = b;
    if (op == LANE_MULHI_COEF || op == LANE_MUL_COEF)  // the forms without the MIN x MIN case
      for (int i = 0; i < count; ++i)
        if (a[i] == Q31_MIN && bb[i] == Q31_MIN) bb[i] = Q31_MAX;
    if (op == LANE_MULHI_POS)  // a factor that is not negative
      for (int i = 0; i < count; ++i) bb[i] = bb[i] < 0 ? ~bb[i] : bb[i];
    const bool shifts = op == LANE_SHR || op == LANE_SHL;
    for (uint32_t n = 0; n <= (shifts ? 40u : 0u); ++n) {
      if (op == LANE_SHL && n == 0) continue;  // shl_sat is defined for n >= 1
      std::vector<q31> narrow(count), wide(count);
      k.lanes_narrow(op, a.data(), bb.data(), n, narrow.data(), count);
      k.lanes_wide(op, a.data(), bb.data(), n, wide.data(), count);
      for (int i = 0; i < count; ++i) {
        const q31 want = ref_lane(op, a[i], bb[i], n);
        const std::string of = std::string(LANE_NAMES[op]) + " of " + str(a[i]) + ", " + str(bb[i]) + ", n " +
                               str((int)n) + ": want " + str(want);
        if (narrow[i] != want) c.fail(of + ", 4 lanes " + str(narrow[i]));
        if (wide[i] != want) c.fail(of + ", wide " + str(wide[i]));
      }
    }
  }
}

void check_pcm_double(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int count : {1, 3, 4, 7, 8, 9, 1024, 2048, 4097, 8192}) {
      guarded ref(count), vec(count);
      c.src.fill(ref.data(), count, (mix)m);
      vec = ref;
      r.pcm_double(ref.data(), count);
      k.pcm_double(vec.data(), count);
      c.same(ref, vec, "count " + str(count) + ", mix " + str(m));
    }
  }
}

// Planes 2048 apart with junk between them, every channel count, the output
// checked with guard samples after the last one.
void check_pcm_convert(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int n = 1; n <= 8; ++n) {
      std::vector<q31> x(8 * 2048);
      c.src.fill(x.data(), 8 * 2048, (mix)m);
      std::vector<int16_t> ref(8192 + 16, 0x5A5A), vec(8192 + 16, 0x5A5A);
      r.pcm_convert(x.data(), n, ref.data());
      k.pcm_convert(x.data(), n, vec.data());
      for (size_t p = 0; p < ref.size(); ++p)
        if (ref[p] != vec[p]) {
          c.fail(str(n) + " channels, mix " + str(m) + ": differs at sample " + str((int)p) + ": scalar " +
                 str(ref[p]) + ", vector " + str(vec[p]));
          break;
        }
    }
  }
}

// Quantised values of a band: mostly small magnitudes and zeros, as the
// Huffman decoder leaves them; with large ones past the table's 63 (up to
// the largest a pulse can make) or, in the edge mix, any value at all.
int32_t quantised(source &src, mix m) {
  const uint32_t u = src.rng();
  const int32_t sign = (u & 1) ? -1 : 1;
  switch (m) {
    case UNIFORM: return (u >> 1) % 3 == 0 ? 0 : sign * (int32_t)(src.rng() % 64);
    case EDGE: {
      const int32_t e[] = {0, 1, -1, 2, 63, -63, 64, -64, 8191, -8191, 8251, -8251, Q31_MAX, Q31_MIN, Q31_MIN + 1};
      return e[src.rng() % (sizeof(e) / sizeof(e[0]))];
    }
    case MIXED: return (u >> 1) % 50 == 0 ? sign * (int32_t)(64 + src.rng() % 8188) : sign * (int32_t)(src.rng() % 64);
    case SMALL: return sign * (int32_t)(src.rng() % 4);
    default: return (u >> 1) % 8 == 0 ? sign * (int32_t)(src.rng() % 8252) : sign * (int32_t)(src.rng() % 16);
  }
}

const int BAND_WIDTHS[] = {1, 2, 3, 4, 5, 7, 8, 12, 16, 20, 24, 28, 32, 36, 44, 48, 96};

// Every band width, scale factors across the whole stored range and past it,
// the band exponent the parser gives (from the band's own largest magnitude)
// and exponents far from it, so that lines saturate or shift out entirely.
void check_dequantise_band(const kernel_set &r, const kernel_set &k, checker &c) {
  inverse_quant_table table;
  inverse_quant_build_table(&table);
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int n : BAND_WIDTHS)
      for (int trial = 0; trial < 60; ++trial) {
        guarded ref(n), vec(n);
        uint32_t max_mag = 0;
        for (int i = 0; i < n; ++i) {
          const int32_t q = quantised(c.src, (mix)m);
          ref.data()[i] = q;
          const uint32_t a = q < 0 ? 0u - (uint32_t)q : (uint32_t)q;
          max_mag = a > max_mag ? a : max_mag;
        }
        const int32_t s = (int32_t)(c.src.rng() % 281) - 120;
        const int32_t own = band_exponent(max_mag > 8191 ? 8191 : max_mag, s);
        const int32_t offsets[] = {0, 0, 1, -1, 2, -3, 8, -8, 20, -20, 40, -40, 70, -70};
        const int32_t e = own + offsets[trial % 14];
        vec = ref;
        r.dequantise_band(ref.data(), n, s, e, &table);
        k.dequantise_band(vec.data(), n, s, e, &table);
        c.same(ref, vec, str(n) + " lines, s " + str(s) + ", e " + str(e) + ", mix " + str(m));
        if (trial == 0) {  // without the table: every line computed
          guarded ref2(n), vec2(n);
          for (int i = 0; i < n; ++i) ref2.data()[i] = quantised(c.src, (mix)m);
          vec2 = ref2;
          r.dequantise_band(ref2.data(), n, s, e, nullptr);
          k.dequantise_band(vec2.data(), n, s, e, nullptr);
          c.same(ref2, vec2, str(n) + " lines without the table, s " + str(s) + ", mix " + str(m));
        }
      }
}

// Whole windows of a long and a short layout with random bands left out,
// each band with its own scale factor and the exponent of its largest line
// (or one off it), with and without the table.
void check_dequantise_bands(const kernel_set &r, const kernel_set &k, checker &c) {
  inverse_quant_table table;
  inverse_quant_build_table(&table);
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int rate = 0; rate < 12; rate += 3)
      for (bool is_short : {false, true})
        for (int trial = 0; trial < 8; ++trial) {
          const sampling_frequency_row &row = sampling_frequency_table[rate];
          const int bands = is_short ? row.num_swb_short : row.num_swb_long;
          const int16_t *off = is_short ? row.swb_offset_short : row.swb_offset_long;
          const int lines = off[bands];
          guarded ref(lines), vec(lines);
          int16_t s[64], e[64];
          uint64_t mask = 0;
          for (int b = 0; b < bands; ++b) {
            uint32_t max_mag = 0;
            for (int i = off[b]; i < off[b + 1]; ++i) {
              ref.data()[i] = quantised(c.src, (mix)m);
              const uint32_t a = ref.data()[i] < 0 ? 0u - (uint32_t)ref.data()[i] : (uint32_t)ref.data()[i];
              max_mag = a > max_mag ? a : max_mag;
            }
            s[b] = (int16_t)((int32_t)(c.src.rng() % 256) - 100);
            e[b] = (int16_t)(band_exponent(max_mag > 8191 ? 8191 : max_mag, s[b]) + (int32_t)(c.src.rng() % 3) - 1);
            if (c.src.rng() % 4 != 0) mask |= 1ull << b;
          }
          vec = ref;
          const inverse_quant_table *t = trial == 0 ? nullptr : &table;
          r.dequantise_bands(ref.data(), off, mask, s, e, t);
          k.dequantise_bands(vec.data(), off, mask, s, e, t);
          c.same(ref, vec, std::string(is_short ? "short" : "long") + " window of rate " + str(rate) + ", mix " +
                               str(m) + (t ? "" : " without the table"));
        }
}

// Every band width, shifts from 0 to past 31 on either side.
void check_ms_band(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int n : BAND_WIDTHS)
      for (uint32_t shl : {0u, 1u, 2u, 5u, 17u, 30u, 31u, 32u, 40u})
        for (uint32_t shr : {0u, 1u, 3u, 9u, 31u, 33u}) {
          guarded refl(n), refr(n), vecl(n), vecr(n);
          c.src.fill(refl.data(), n, (mix)m);
          c.src.fill(refr.data(), n, (mix)m);
          vecl = refl;
          vecr = refr;
          r.ms_band(refl.data(), refr.data(), n, shl, shr);
          k.ms_band(vecl.data(), vecr.data(), n, shl, shr);
          const std::string tag = str(n) + " lines, shifts " + str((int)shl) + ", " + str((int)shr) + ", mix " + str(m);
          c.same(refl, vecl, "first channel, " + tag);
          c.same(refr, vecr, "second channel, " + tag);
        }
}

// The intensity scales of both signs and any other coefficient but Q31_MIN.
void check_intensity_band(const kernel_set &r, const kernel_set &k, checker &c) {
  std::vector<q31> scales = {0x40000000,  0x4C1BF800,  0x5A827980, 0x6BA27E80, -0x40000000,
                             -0x4C1BF800, -0x5A827980, -0x6BA27E80, Q31_MAX,   -Q31_MAX, 0, 1, -1};
  for (int i = 0; i < 20; ++i) scales.push_back((q31)(c.src.rng() | 1));
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int n : BAND_WIDTHS)
      for (q31 scale : scales) {
        guarded l(n), ref(n), vec(n);
        c.src.fill(l.data(), n, (mix)m);
        c.src.fill(ref.data(), n, UNIFORM);
        vec = ref;
        r.intensity_band(l.data(), ref.data(), n, scale);
        k.intensity_band(l.data(), vec.data(), n, scale);
        c.same(ref, vec, str(n) + " lines, scale " + str(scale) + ", mix " + str(m));
      }
}

// Inputs of one windowing step: the folded transform output, the tail, the
// plane, and the three tables (real windows or arbitrary non-MIN tables).
struct window_case {
  guarded u{1024}, ov{512}, dst{1024};
  guarded wl{1024}, wsp{128}, wsc{128};
};

window_case make_window_case(source &src, mix m, int tables) {
  window_case w;
  src.fill(w.u.data(), 1024, m);
  src.fill(w.ov.data(), 512, m);
  src.fill(w.dst.data(), 1024, UNIFORM);
  if (tables < 4) {
    const int a = tables & 1, b = tables >> 1;
    memcpy(w.wl.data(), a ? built_windows().kbd_long : built_windows().sine_long, 1024 * sizeof(q31));
    memcpy(w.wsp.data(), a ? built_windows().kbd_short : built_windows().sine_short, 128 * sizeof(q31));
    memcpy(w.wsc.data(), b ? built_windows().kbd_short : built_windows().sine_short, 128 * sizeof(q31));
  } else {  // any tables the kernels take: no negative entries
    src.fill_window(w.wl.data(), 1024, tables == 4 ? EDGE : UNIFORM);
    src.fill_window(w.wsp.data(), 128, tables == 4 ? EDGE : UNIFORM);
    src.fill_window(w.wsc.data(), 128, tables == 4 ? EDGE : UNIFORM);
  }
  return w;
}

// One windowing kernel as a call on a window_case, for the set given.
typedef void (*window_call)(const kernel_set &k, window_case &w);

void check_window(const kernel_set &r, const kernel_set &k, checker &c, window_call call) {
  for (int trial = 0; trial < 40; ++trial) {
    for (int m = 0; m < NUM_MIXES; ++m) {
      window_case base = make_window_case(c.src, (mix)m, trial % 6);
      // Every third trial within a quarter of full scale, where no
      // difference overflows its doubling: the vector kernels that double
      // with the overflow tracked then keep their first run.
      if (trial % 3 == 2)
        for (guarded *g : {&base.u, &base.ov})
          for (int k = 0; k < (g == &base.u ? 1024 : 512); ++k) g->data()[k] >>= 2;
      window_case ref = base, vec = base;
      call(r, ref);
      call(k, vec);
      const std::string tag = " (trial " + str(trial) + ", mix " + str(m) + ")";
      c.same(ref.dst, vec.dst, "plane" + tag);
      c.same(ref.ov, vec.ov, "tail" + tag);
      c.same(ref.u, vec.u, "transform output" + tag);
    }
  }
}

#define WINDOW_KERNEL(name, ...)                                                   \
  void call_##name(const kernel_set &k, window_case &w) { k.name(__VA_ARGS__); }  \
  void check_##name(const kernel_set &r, const kernel_set &k, checker &c) { check_window(r, k, c, call_##name); }

WINDOW_KERNEL(long_after_long, w.dst.data(), w.u.data(), w.ov.data(), w.wl.data())
WINDOW_KERNEL(long_after_short, w.dst.data(), w.u.data(), w.ov.data(), w.wl.data(), w.wsp.data())
WINDOW_KERNEL(stop_after_long, w.dst.data(), w.u.data(), w.ov.data(), w.wl.data(), w.wsp.data())
WINDOW_KERNEL(stop_after_short, w.dst.data(), w.u.data(), w.ov.data(), w.wsp.data())
WINDOW_KERNEL(short_after_long, w.dst.data(), w.u.data(), w.ov.data(), w.wl.data(), w.wsp.data(), w.wsc.data())
WINDOW_KERNEL(short_after_short, w.dst.data(), w.u.data(), w.ov.data(), w.wsp.data(), w.wsc.data())
WINDOW_KERNEL(short_tail, w.ov.data(), w.u.data(), w.wsc.data())
WINDOW_KERNEL(start_tail, w.ov.data(), w.u.data())
WINDOW_KERNEL(short_overlap, w.dst.data(), w.dst.data() + 512, w.u.data(), w.u.data() + 256, w.wsc.data())
#undef WINDOW_KERNEL

void check_imdct_pre_rotation(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int trial = 0; trial < 20; ++trial) {
      for (int len : {1024, 128}) {
        guarded w(len);
        if (trial % 2 == 0) {
          memcpy(w.data(), len == 1024 ? built_windows().sine_long : built_windows().sine_short, len * sizeof(q31));
        } else {  // any table the kernel takes: no negative entries
          c.src.fill_window(w.data(), len, trial % 4 == 1 ? EDGE : UNIFORM);
        }
        guarded ref(len), vec(len);
        c.src.fill(ref.data(), len, (mix)m);
        vec = ref;
        r.imdct_pre_rotation(ref.data(), w.data(), len);
        k.imdct_pre_rotation(vec.data(), w.data(), len);
        c.same(ref, vec, str(len) + " lines, mix " + str(m));
      }
    }
  }
}

void check_imdct_post_rotation(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int trial = 0; trial < 20; ++trial) {
      for (int len : {1024, 128}) {
        for (bool near_full : {false, true}) {
          guarded ref(len), vec(len);
          c.src.fill(ref.data(), len, (mix)m);
          if (!near_full)  // a doubling post-rotation takes input below 2^30
            for (int i = 0; i < len; ++i) ref.data()[i] >>= 1;
          vec = ref;
          const imdct_bits want = r.imdct_post_rotation(ref.data(), len, len == 1024 ? 1 : 8, near_full);
          const imdct_bits got = k.imdct_post_rotation(vec.data(), len, len == 1024 ? 1 : 8, near_full);
          const std::string tag = str(len) + " lines, mix " + str(m) + (near_full ? ", near full" : "");
          c.same(ref, vec, tag);
          c.same(want.mag, got.mag, "magnitude bits of " + tag);
          c.same(want.any, got.any, "value bits of " + tag);
        }
      }
    }
  }
}

// Every shift in both directions, block sizes with and without a rest.
void check_imdct_final_scale(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int len : {1024, 128, 1023, 5}) {
      for (int sh = -40; sh <= 40; ++sh) {
        guarded ref(len), vec(len);
        c.src.fill(ref.data(), len, (mix)m);
        vec = ref;
        r.imdct_final_scale(ref.data(), len, sh);
        k.imdct_final_scale(vec.data(), len, sh);
        c.same(ref, vec, "shift " + str(sh) + " of " + str(len));
      }
    }
  }
}

// Blocks that fit every shift: the plain shift against the reference's own
// saturating one as well.
void check_imdct_final_shift(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m) {
    for (int len : {1024, 128, 1023, 5}) {
      for (int sh = -40; sh <= 40; ++sh) {
        guarded ref(len), vec(len), sat(len);
        c.src.fill(ref.data(), len, (mix)m);
        // Take the values to the widest that fit: the top sh + 1 bits alike.
        for (int i = 0; i < len; ++i)
          ref.data()[i] = sh <= 0 ? ref.data()[i] : sh > 31 ? 0 : ref.data()[i] >> sh;
        vec = ref;
        sat = ref;
        r.imdct_final_scale(sat.data(), len, sh);
        r.imdct_final_shift(ref.data(), len, sh);
        k.imdct_final_shift(vec.data(), len, sh);
        c.same(sat, ref, "reference shift " + str(sh) + " of " + str(len));
        c.same(ref, vec, "shift " + str(sh) + " of " + str(len));
      }
    }
  }
}

// The head on sizes from the smallest it takes up: random data of every mix,
// whose span-2 output does or does not use the headroom, so that both shifts
// occur; the vector head told whether its input is near full (so that it
// skips the headroom check where the input is not) or told nothing (true).
void check_fft_head(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int log_n = 4; log_n <= 10; ++log_n)
      for (int trial = 0; trial < 8; ++trial) {
        const int n = 1 << log_n;
        guarded ref(2 * n), vec(2 * n);
        c.src.fill(ref.data(), 2 * n, (mix)m);
        if (trial % 2)  // keep the input, and so the span-2 output, below 2^30: no shift
          for (int i = 0; i < 2 * n; ++i) ref.data()[i] >>= 1;
        uint32_t in_mask = 0;
        for (int i = 0; i < 2 * n; ++i) in_mask |= q31_mag(ref.data()[i]);
        const bool input_near_full = trial >= 6 || q31_near_full(in_mask);
        vec = ref;
        const std::string tag = str(n) + " points, trial " + str(trial) + ", mix " + str(m);
        uint32_t shift_ref = 7, shift_vec = 9;
        const bool want = r.fft_head(ref.data(), log_n, true, &shift_ref);
        c.same(want, k.fft_head(vec.data(), log_n, input_near_full, &shift_vec), "near full of " + tag);
        c.same(shift_ref, shift_vec, "shift of " + tag);
        c.same(ref, vec, tag);
      }
}

// Every pass of both transforms, and of the smaller sizes each gain constant
// allows.
void check_fft_twiddle_pass(const kernel_set &r, const kernel_set &k, checker &c) {
  fft_tables tables;
  fft_build_tables(&tables);
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int size = 0; size < 9; ++size) {
      const int log_n = size < 6 ? 9 - size : 6 - (size - 6);  // 9..4 with the 512-point constant, 6..4
      const int n = 1 << log_n;
      const q31 gain = size < 6 ? FFT_SCALE_512 : FFT_SCALE_64;
      for (int s = 3; s <= log_n; ++s)
        for (bool halve : {false, true}) {
          guarded ref(2 * n), vec(2 * n);
          c.src.fill(ref.data(), 2 * n, (mix)m);
          if (!halve)  // a pass that keeps the level takes input below 2^30
            for (int i = 0; i < 2 * n; ++i) ref.data()[i] >>= 1;
          vec = ref;
          const std::string tag =
              "span " + str(1 << s) + " of " + str(n) + (halve ? " halving" : "") + ", mix " + str(m);
          const bool want = r.fft_twiddle_pass(ref.data(), n, s, gain, halve, &tables);
          c.same(want, k.fft_twiddle_pass(vec.data(), n, s, gain, halve, &tables), "near full of " + tag);
          c.same(ref, vec, tag);
        }
    }
}

void check_shift_lines_right(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int n : {0, 1, 4, 7, 8, 12, 16, 28, 44, 96, 1024})
      for (int shift = -3; shift <= 40; ++shift) {
        guarded ref(n), vec(n);
        c.src.fill(ref.data(), n, (mix)m);
        vec = ref;
        r.shift_lines_right(ref.data(), n, shift);
        k.shift_lines_right(vec.data(), n, shift);
        c.same(ref, vec, "shift " + str(shift) + " of " + str(n) + " lines");
      }
}

// Every pass of the 480 and 60-point mixed-radix transforms, from the
// rotation table the decoder builds and from tables of random and edge
// values (the kernel must be exact for any entries), on data of every mix
// shifted right by the headroom the transform gives each pass (3 bits, 2
// for radix 2), which keeps every 64-bit sum exact.
struct mixed_pass {
  int n, r, ns;
};
const mixed_pass MIXED_PASSES[] = {{480, 5, 1}, {480, 3, 5},  {480, 2, 15}, {480, 4, 30},
                                   {480, 4, 120}, {60, 5, 1}, {60, 3, 5},   {60, 4, 15}};

void check_fft_mixed_pass(const kernel_set &r, const kernel_set &k, checker &c) {
  static frame960_tables tables;
  build_frame960_tables(&tables);
  std::vector<q31> rot(960);
  for (int table = 0; table < 3; ++table) {
    if (table == 0)
      rot.assign(tables.fft_rotation, tables.fft_rotation + 960);
    else
      c.src.fill(rot.data(), 960, table == 1 ? UNIFORM : EDGE);
    for (int m = 0; m < NUM_MIXES; ++m)
      for (const mixed_pass &p : MIXED_PASSES) {
        const int stride = p.n == 480 ? 1 : 8;
        guarded in(2 * p.n), ref(2 * p.n), vec(2 * p.n);
        c.src.fill(in.data(), 2 * p.n, (mix)m);
        for (int i = 0; i < 2 * p.n; ++i) in.data()[i] >>= p.r == 2 ? 2 : 3;
        r.fft_mixed_pass(in.data(), ref.data(), p.n, p.r, p.ns, rot.data(), stride);
        k.fft_mixed_pass(in.data(), vec.data(), p.n, p.r, p.ns, rot.data(), stride);
        c.same(ref, vec,
               "radix " + str(p.r) + " after " + str(p.ns) + " of " + str(p.n) + ", table " + str(table) + ", mix " + str(m));
      }
  }
}

// The QMF windows on histories of every mix (full range, Q31_MIN included:
// the window taps are never Q31_MIN), and the DCT-IV on input of every mix
// brought to the magnitude it takes (at most 2^30), the extremes included.
void check_sbr_qmf_analysis_window(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int trial = 0; trial < 20; ++trial) {
      guarded x(320), ref(64), vec(64);
      c.src.fill(x.data(), 320, (mix)m);
      r.sbr_qmf_analysis_window(x.data(), ref.data());
      k.sbr_qmf_analysis_window(x.data(), vec.data());
      c.same(ref, vec, "trial " + str(trial) + ", mix " + str(m));
    }
}

void check_sbr_qmf_synthesis_window(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int trial = 0; trial < 20; ++trial) {
      guarded v(1280), ref(64), vec(64);
      c.src.fill(v.data(), 1280, (mix)m);
      if (trial % 4 == 1)  // small histories: no saturation
        for (int i = 0; i < 1280; ++i) v.data()[i] >>= 6;
      r.sbr_qmf_synthesis_window(v.data(), ref.data());
      k.sbr_qmf_synthesis_window(v.data(), vec.data());
      c.same(ref, vec, "trial " + str(trial) + ", mix " + str(m));
    }
}

void check_sbr_qmf_dct4(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int trial = 0; trial < 20; ++trial) {
      guarded ref(64), vec(64);
      c.src.fill(ref.data(), 64, (mix)m);
      for (int i = 0; i < 64; ++i) {
        q31 &v = ref.data()[i];
        v >>= 1;  // within [-2^30, 2^30)
        if (trial == 1) v = i & 1 ? -0x40000000 : 0x40000000;  // the extremes
        if (trial == 2) v = (i * 7) % 3 ? -0x40000000 : 0x3FFFFFFF;
      }
      vec = ref;
      r.sbr_qmf_dct4(ref.data());
      k.sbr_qmf_dct4(vec.data());
      c.same(ref, vec, "trial " + str(trial) + ", mix " + str(m));
    }
}

// The steps around the transforms: values of every mix at the magnitudes
// they take there (u below 2^30, transform outputs below 2^30), brought down
// to every headroom shift, and every scale and band count the banks use.
void fill_below(checker &c, q31 *p, int n, mix m, int down) {
  c.src.fill(p, n, m);
  for (int i = 0; i < n; ++i) p[i] >>= down;
}

void check_sbr_qmf_analysis_fold(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int down = 2; down <= 32; ++down) {
      guarded u(64), ref(64), vec(64);
      fill_below(c, u.data(), 64, (mix)m, down > 31 ? 31 : down);
      if (down == 32) memset(u.data(), 0, 64 * sizeof(q31));
      const int want = r.sbr_qmf_analysis_fold(u.data(), ref.data());
      c.same((uint32_t)want, (uint32_t)k.sbr_qmf_analysis_fold(u.data(), vec.data()), "shift, down " + str(down));
      c.same(ref, vec, "down " + str(down) + ", mix " + str(m));
    }
}

void check_sbr_qmf_analysis_out(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int e = -29; e <= 1; ++e) {
      guarded s(64), ref(64), vec(64);
      fill_below(c, s.data(), 64, (mix)m, 2);
      r.sbr_qmf_analysis_out(s.data(), e, (int32_t(*)[2])ref.data());
      k.sbr_qmf_analysis_out(s.data(), e, (int32_t(*)[2])vec.data());
      c.same(ref, vec, "e " + str(e) + ", mix " + str(m));
    }
}

void check_sbr_qmf_synthesis_in(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int bands = 0; bands <= 64; ++bands)
      for (int down = 0; down <= 31; down += 3 + bands % 3) {
        guarded in(128), ra(64), rb(64), va(64), vb(64);
        fill_below(c, in.data(), 128, (mix)m, down);
        const int want = r.sbr_qmf_synthesis_in((const int32_t(*)[2])in.data(), bands, ra.data(), rb.data());
        const int got = k.sbr_qmf_synthesis_in((const int32_t(*)[2])in.data(), bands, va.data(), vb.data());
        const std::string tag = str(bands) + " bands, down " + str(down) + ", mix " + str(m);
        c.same((uint32_t)want, (uint32_t)got, "shift, " + tag);
        c.same(ra, va, "real parts, " + tag);
        c.same(rb, vb, "imaginary parts, " + tag);
      }
}

void check_sbr_qmf_synthesis_out(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int e = -23; e <= 8; ++e) {
      guarded a(64), b(64), ref(128), vec(128);
      fill_below(c, a.data(), 64, (mix)m, 2);
      fill_below(c, b.data(), 64, (mix)m, 2);
      r.sbr_qmf_synthesis_out(a.data(), b.data(), e, ref.data());
      k.sbr_qmf_synthesis_out(a.data(), b.data(), e, vec.data());
      c.same(ref, vec, "e " + str(e) + ", mix " + str(m));
    }
}

// The adjuster's gains: samples of every mix, mantissas over their range
// (0 included) and every shift, so that products saturate, round toward
// minus infinity and vanish; with and without adding to what is there.
void check_sbr_gain_apply(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int n : {0, 1, 3, 4, 5, 8, 13, 31, 48, 49, 64})
      for (bool add : {false, true})
        for (int trial = 0; trial < 8; ++trial) {
          guarded x(128), ref(128), vec(128);
          std::vector<uint32_t> mant(64);
          std::vector<uint8_t> shift(64);
          c.src.fill(x.data(), 128, (mix)m);
          c.src.fill(ref.data(), 128, (mix)m);
          vec = ref;
          for (int i = 0; i < 64; ++i) {
            const uint32_t v = c.src.rng();
            mant[i] = trial == 0 ? 0x7FFFFFFFu : (i % 7 == 0 ? 0u : v >> (1 + v % 31));
            shift[i] = (uint8_t)(trial == 1 ? 63 : c.src.rng() % 64);
          }
          r.sbr_gain_apply(x.data(), mant.data(), shift.data(), n, ref.data(), add);
          k.sbr_gain_apply(x.data(), mant.data(), shift.data(), n, vec.data(), add);
          c.same(ref, vec, str(n) + " bands" + (add ? " added" : "") + ", trial " + str(trial) + ", mix " + str(m));
        }
}

// The patch filter on rows of every mix with coefficients of every size up
// to the bound (complex magnitude below 2^30), every band count.
void check_sbr_patch_filter(const kernel_set &r, const kernel_set &k, checker &c) {
  for (int m = 0; m < NUM_MIXES; ++m)
    for (int n = 0; n <= 64; n += 1 + n / 8)
      for (int trial = 0; trial < 4; ++trial) {
        guarded x0(128), x1(128), x2(128), coef(256), ref(128), vec(128);
        c.src.fill(x0.data(), 128, (mix)m);
        c.src.fill(x1.data(), 128, (mix)m);
        c.src.fill(x2.data(), 128, (mix)m);
        for (int i = 0; i < 256; ++i) {
          const q31 v = (q31)c.src.rng();
          coef.data()[i] = trial == 0 ? (v < 0 ? -0x20000000 : 0x1FFFFFFF) : v >> (3 + (i + trial) % 20);
        }
        r.sbr_patch_filter(x0.data(), x1.data(), x2.data(), coef.data(), n, ref.data());
        k.sbr_patch_filter(x0.data(), x1.data(), x2.data(), coef.data(), n, vec.data());
        c.same(ref, vec, str(n) + " bands, trial " + str(trial) + ", mix " + str(m));
      }
}

// ---------------------------------------------------------------- timings
// One call of a kernel on one frame's worth of data, as the decoder makes it.

struct bench_data {
  std::vector<q31> u, ov, dst, x, work;
  std::vector<int16_t> pcm;
  fft_tables fft;
  bench_data() : u(1024), ov(512), dst(1024), x(8192), work(8192), pcm(8192) {
    fft_build_tables(&fft);
    std::mt19937 rng(1);
    for (q31 &v : u) v = (q31)rng() >> 2;
    for (q31 &v : ov) v = (q31)rng() >> 2;
    for (q31 &v : x) v = (q31)rng() >> 2;
  }
  // A fresh copy of x to work on in place.
  q31 *fresh(int n) {
    memcpy(work.data(), x.data(), n * sizeof(q31));
    return work.data();
  }
};

typedef void (*bench_call)(const kernel_set &k, bench_data &d);

void bench_pcm_double(const kernel_set &k, bench_data &d) { k.pcm_double(d.fresh(2048), 2048); }
void bench_pcm_convert(const kernel_set &k, bench_data &d) { k.pcm_convert(d.x.data(), 2, d.pcm.data()); }
void bench_long_after_long(const kernel_set &k, bench_data &d) {
  k.long_after_long(d.dst.data(), d.u.data(), d.ov.data(), built_windows().sine_long);
}
void bench_long_after_short(const kernel_set &k, bench_data &d) {
  k.long_after_short(d.dst.data(), d.u.data(), d.ov.data(), built_windows().sine_long, built_windows().sine_short);
}
void bench_stop_after_long(const kernel_set &k, bench_data &d) {
  k.stop_after_long(d.dst.data(), d.u.data(), d.ov.data(), built_windows().sine_long, built_windows().sine_short);
}
void bench_stop_after_short(const kernel_set &k, bench_data &d) {
  k.stop_after_short(d.dst.data(), d.u.data(), d.ov.data(), built_windows().sine_short);
}
void bench_short_after_long(const kernel_set &k, bench_data &d) {
  memcpy(d.work.data(), d.ov.data(), 512 * sizeof(q31));
  k.short_after_long(d.dst.data(), d.u.data(), d.work.data(), built_windows().sine_long, built_windows().sine_short,
                     built_windows().kbd_short);
}
void bench_short_after_short(const kernel_set &k, bench_data &d) {
  memcpy(d.work.data(), d.ov.data(), 512 * sizeof(q31));
  k.short_after_short(d.dst.data(), d.u.data(), d.work.data(), built_windows().sine_short, built_windows().kbd_short);
}
void bench_short_tail(const kernel_set &k, bench_data &d) { k.short_tail(d.work.data(), d.u.data(), built_windows().sine_short); }
void bench_start_tail(const kernel_set &k, bench_data &d) { k.start_tail(d.work.data(), d.u.data()); }
void bench_short_overlap(const kernel_set &k, bench_data &d) {
  k.short_overlap(d.dst.data(), d.dst.data() + 512, d.u.data(), d.u.data() + 256, built_windows().sine_short);
}
void bench_imdct_pre_rotation(const kernel_set &k, bench_data &d) {
  k.imdct_pre_rotation(d.fresh(1024), built_windows().sine_long, 1024);
}
void bench_imdct_post_rotation(const kernel_set &k, bench_data &d) {
  k.imdct_post_rotation(d.fresh(1024), 1024, 1, false);
}
void bench_imdct_final_scale(const kernel_set &k, bench_data &d) { k.imdct_final_scale(d.fresh(1024), 1024, 1); }
void bench_imdct_final_shift(const kernel_set &k, bench_data &d) { k.imdct_final_shift(d.fresh(1024), 1024, 1); }
void bench_fft_head(const kernel_set &k, bench_data &d) {
  uint32_t shift;
  (void)k.fft_head(d.fresh(1024), 9, true, &shift);
}
void bench_fft_twiddle_pass(const kernel_set &k, bench_data &d) {
  q31 *y = d.fresh(1024);
  for (int s = 3; s <= 9; ++s) (void)k.fft_twiddle_pass(y, 512, s, FFT_SCALE_512, s & 1, &d.fft);
}
// The 49 bands of a 44.1 kHz long window, each by its own shift.
// The five passes of one 480-point transform.
void bench_fft_mixed_pass(const kernel_set &k, bench_data &d) {
  static frame960_tables tables;
  static bool built = false;
  if (!built) build_frame960_tables(&tables), built = true;
  q31 *a = d.fresh(960), *b = d.dst.data();
  for (int p = 0; p < 5; ++p) {
    k.fft_mixed_pass(a, b, 480, MIXED_PASSES[p].r, MIXED_PASSES[p].ns, tables.fft_rotation, 1);
    std::swap(a, b);
  }
}

void bench_shift_lines_right(const kernel_set &k, bench_data &d) {
  q31 *y = d.fresh(1024);
  int off = 0;
  for (int b = 0; off < 1024; ++b) {
    const int w = b < 16 ? 4 : b < 32 ? 16 : 32;
    const int n = off + w > 1024 ? 1024 - off : w;
    k.shift_lines_right(y + off, n, 1 + (b & 1));
    off += n;
  }
}

// The 49 bands of a 44.1 kHz long window, with their widths.
template <class F>
void for_each_band(F f) {
  int off = 0;
  for (int b = 0; off < 1024; ++b) {
    const int w = b < 16 ? 4 : b < 32 ? 16 : 32;
    const int n = off + w > 1024 ? 1024 - off : w;
    f(b, off, n);
    off += n;
  }
}
// One 44.1 kHz long window of small quantised values (a third of them zero)
// in its 49 bands, each band at the exponent of its largest line, as the
// parser gives them.
struct iq_bench {
  inverse_quant_table table;
  const int16_t *off = sampling_frequency_table[4].swb_offset_long;
  std::vector<int32_t> q = std::vector<int32_t>(1024), work = std::vector<int32_t>(1024);
  int16_t s[64], e[64];
  iq_bench() {
    inverse_quant_build_table(&table);
    std::mt19937 rng(2);
    for (int32_t &v : q) v = rng() % 3 == 0 ? 0 : (int32_t)(rng() % 16) * (rng() & 1 ? 1 : -1);
    for (int b = 0; b < 49; ++b) {
      uint32_t m = 0;
      for (int i = off[b]; i < off[b + 1]; ++i) m = std::max(m, (uint32_t)std::abs(q[i]));
      s[b] = (int16_t)(60 - b);
      e[b] = band_exponent(m, s[b], &table);
    }
  }
};
iq_bench &the_iq_bench() {
  static iq_bench ib;
  return ib;
}
void bench_dequantise_band(const kernel_set &k, bench_data &) {
  iq_bench &ib = the_iq_bench();
  ib.work = ib.q;
  for (int b = 0; b < 49; ++b)
    k.dequantise_band(ib.work.data() + ib.off[b], ib.off[b + 1] - ib.off[b], ib.s[b], ib.e[b], &ib.table);
}
// The same window in one call.
void bench_dequantise_bands(const kernel_set &k, bench_data &) {
  iq_bench &ib = the_iq_bench();
  ib.work = ib.q;
  k.dequantise_bands(ib.work.data(), ib.off, (1ull << 49) - 1, ib.s, ib.e, &ib.table);
}
void bench_ms_band(const kernel_set &k, bench_data &d) {
  q31 *y = d.fresh(2048);
  for_each_band([&](int b, int off, int n) { k.ms_band(y + off, y + 1024 + off, n, 1 + (b & 1), 1); });
}
void bench_sbr_qmf_analysis_window(const kernel_set &k, bench_data &d) {
  k.sbr_qmf_analysis_window(d.x.data(), d.dst.data());
}
void bench_sbr_qmf_synthesis_window(const kernel_set &k, bench_data &d) {
  k.sbr_qmf_synthesis_window(d.x.data(), d.dst.data());
}
void bench_sbr_qmf_dct4(const kernel_set &k, bench_data &d) { k.sbr_qmf_dct4(d.fresh(64)); }
void bench_sbr_qmf_analysis_fold(const kernel_set &k, bench_data &d) {
  k.sbr_qmf_analysis_fold(d.u.data(), d.dst.data());
}
void bench_sbr_qmf_analysis_out(const kernel_set &k, bench_data &d) {
  k.sbr_qmf_analysis_out(d.u.data(), -3, (int32_t(*)[2])d.dst.data());
}
void bench_sbr_qmf_synthesis_in(const kernel_set &k, bench_data &d) {
  k.sbr_qmf_synthesis_in((const int32_t(*)[2])d.x.data(), 48, d.dst.data(), d.dst.data() + 64);
}
void bench_sbr_qmf_synthesis_out(const kernel_set &k, bench_data &d) {
  k.sbr_qmf_synthesis_out(d.u.data(), d.u.data() + 64, 3, d.dst.data());
}
void bench_sbr_gain_apply(const kernel_set &k, bench_data &d) {
  static const std::vector<uint32_t> mant(64, 0x5A827999u);
  static const std::vector<uint8_t> shift(64, 33);
  k.sbr_gain_apply(d.x.data(), mant.data(), shift.data(), 40, d.dst.data(), true);
}
void bench_sbr_patch_filter(const kernel_set &k, bench_data &d) {
  k.sbr_patch_filter(d.x.data(), d.x.data() + 128, d.x.data() + 256, d.u.data(), 20, d.dst.data());
}
void bench_intensity_band(const kernel_set &k, bench_data &d) {
  q31 *y = d.fresh(2048);
  for_each_band([&](int, int off, int n) { k.intensity_band(y + off, y + 1024 + off, n, 0x5A827980); });
}

// Median of several runs of the time per call, in nanoseconds.
double time_call(const kernel_set &k, bench_call call, bench_data &d) {
  using clock = std::chrono::steady_clock;
  int reps = 16;
  for (;;) {  // grow the batch until it takes about a millisecond
    const auto t0 = clock::now();
    for (int i = 0; i < reps; ++i) call(k, d);
    if (clock::now() - t0 > std::chrono::microseconds(1000) || reps >= (1 << 22)) break;
    reps *= 2;
  }
  std::vector<double> runs;
  for (int run = 0; run < 9; ++run) {
    const auto t0 = clock::now();
    for (int i = 0; i < reps; ++i) call(k, d);
    runs.push_back(std::chrono::duration<double, std::nano>(clock::now() - t0).count() / reps);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// ------------------------------------------------------------------- table

typedef void (*check_call)(const kernel_set &r, const kernel_set &k, checker &c);

struct kernel_entry {
  const char *family;
  const char *name;
  check_call check;
  bench_call bench;  // null: not timed
};

#define K(family, name) {family, #name, check_##name, bench_##name}
const kernel_entry KERNELS[] = {
    {"lanes", "lane primitives", check_lanes, nullptr},
    K("fft", fft_head),
    K("fft", fft_twiddle_pass),
    K("imdct", imdct_pre_rotation),
    K("imdct", imdct_post_rotation),
    K("imdct", imdct_final_scale),
    K("imdct", imdct_final_shift),
    K("overlap", short_overlap),
    K("overlap", long_after_long),
    K("overlap", long_after_short),
    K("overlap", stop_after_long),
    K("overlap", stop_after_short),
    K("overlap", short_after_long),
    K("overlap", short_after_short),
    K("overlap", short_tail),
    K("overlap", start_tail),
    K("pcm", pcm_double),
    K("pcm", pcm_convert),
    K("band_align", shift_lines_right),
    K("inverse_quant", dequantise_band),
    K("inverse_quant", dequantise_bands),
    K("joint_stereo", ms_band),
    K("joint_stereo", intensity_band),
    K("fft_mixed", fft_mixed_pass),
    K("sbr_qmf", sbr_qmf_analysis_window),
    K("sbr_qmf", sbr_qmf_synthesis_window),
    K("sbr_qmf", sbr_qmf_dct4),
    K("sbr_qmf", sbr_qmf_analysis_fold),
    K("sbr_qmf", sbr_qmf_analysis_out),
    K("sbr_qmf", sbr_qmf_synthesis_in),
    K("sbr_qmf", sbr_qmf_synthesis_out),
    K("sbr_adjust", sbr_gain_apply),
    K("sbr_hfgen", sbr_patch_filter),
};
#undef K

// The sets of the levels up to the one the library would run here.
std::vector<const kernel_set *> available_sets() {
  std::vector<const kernel_set *> sets;
  const simd_level top = simd_detect();
  if (kernels_native()) sets.push_back(kernels_native());
  if (kernels_sse41() && top >= SIMD_LEVEL_SSE41) sets.push_back(kernels_sse41());
  if (kernels_avx2() && top >= SIMD_LEVEL_AVX2) sets.push_back(kernels_avx2());
  return sets;
}

// The vector sets this build must have here: one per level up to the one the
// library picks (the scalar build has none).
int expected_sets() { return AACDEC_SIMD ? 1 + (int)simd_detect() : 0; }

}  // namespace

int main(int argc, char **argv) {
  bool bench = false;
  uint32_t seed = 1;
  const char *filter = "";
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--bench")) {
      bench = true;
    } else if (!strcmp(argv[i], "--seed") && i + 1 < argc) {
      seed = (uint32_t)strtoul(argv[++i], nullptr, 0);
    } else if (!strcmp(argv[i], "--filter") && i + 1 < argc) {
      filter = argv[++i];
    } else {
      fprintf(stderr, "usage: checkasm [--bench] [--seed N] [--filter TEXT]\n");
      return 2;
    }
  }

  const kernel_set &ref = *kernels_scalar();
  const std::vector<const kernel_set *> sets = available_sets();
  int failed = 0, passed = 0;
  printf("checkasm: the library runs %s here\n", simd_level_name(simd_detect()));
  if ((int)sets.size() != expected_sets()) {
    fprintf(stderr, "checkasm: %d vector kernel sets built and runnable, %d expected\n", (int)sets.size(),
            expected_sets());
    ++failed;
  }
  if (sets.empty()) printf("checkasm: no vector kernels in this build; nothing to check\n");

  for (const kernel_set *k : sets) {
    for (const kernel_entry &e : KERNELS) {
      if (!strstr(e.name, filter)) continue;
      checker c(seed);
      c.set = k->name;
      c.kernel = e.name;
      e.check(ref, *k, c);
      printf("  %-7s %-12s %-20s %s\n", k->name, e.family, e.name, c.failures ? "FAILED" : "ok");
      if (c.failures)
        ++failed;
      else
        ++passed;
    }
  }
  printf("checkasm: %d passed, %d failed (seed %u)\n", passed, failed, seed);

  if (bench) {
    bench_data d;
    printf("\n%-20s %10s", "kernel (ns/call)", "scalar");
    for (const kernel_set *k : sets) printf(" %16s", k->name);
    printf("\n");
    for (const kernel_entry &e : KERNELS) {
      if (!e.bench || !strstr(e.name, filter)) continue;
      const double t_ref = time_call(ref, e.bench, d);
      printf("%-20s %10.1f", e.name, t_ref);
      for (const kernel_set *k : sets) {
        const double t = time_call(*k, e.bench, d);
        printf(" %9.1f (%4.1fx)", t, t_ref / t);
      }
      printf("\n");
    }
  }
  return failed ? 1 : 0;
}
