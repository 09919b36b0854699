// Expansion of the packed tables of 960-sample frames (at open).
#include "tables/frame960_tables.h"
#include "tables/windows.h"

namespace aacdec {

namespace {
// Unpacks the window halves and a quarter cosine wave, then derives from that wave the rotation
// pairs that the transforms of 960-sample frames read.
constexpr uint32_t FULL_TURN = 2 * FRAME960_ANGLE_STEPS;  // 7680 steps
constexpr int QUARTER = FRAME960_ANGLE_STEPS / 2;          // 1920 steps
}  // namespace

void frame960_rotation(const frame960_tables *t, uint32_t m, q31 *cos_out, q31 *sin_out) {
  m %= FULL_TURN;
  const int q = (int)(m / QUARTER), r = (int)(m % QUARTER);
  // b is the sine of the remainder, as sin(x) = cos(pi/2 - x). With r = 0 it reads entry 1920, so
  // the wave needs 1921 entries.
  const q31 a = t->quarter_cosine[r], b = t->quarter_cosine[QUARTER - r];
  switch (q) {
    case 0:
      *cos_out = a;
      *sin_out = b;
      break;
    case 1:
      *cos_out = -b;
      *sin_out = a;
      break;
    case 2:
      *cos_out = -a;
      *sin_out = -b;
      break;
    default:
      *cos_out = b;
      *sin_out = -a;
      break;
  }
}


void build_frame960_tables(frame960_tables *t) {
  unpack_differences(sine_window_960_packed, t->sine_long, 960);
  unpack_differences(kbd_window_960_packed, t->kbd_long, 960);
  unpack_differences(sine_window_120_packed, t->sine_short, 120);
  unpack_differences(kbd_window_120_packed, t->kbd_short, 120);
  // Must precede the loop, because frame960_rotation reads this wave.
  unpack_differences(quarter_cosine_3840_packed, t->quarter_cosine, 1921);
  for (uint32_t i = 0; i < 480; ++i) {
    // The angle reaches 16 * 479 = 7664, in the last quadrant with r = 1904: cos is entry 16 and
    // sin is minus entry 1904.
    frame960_rotation(t, 16 * i, &t->fft_rotation[2 * i], &t->fft_rotation[2 * i + 1]);
    frame960_rotation(t, 4 * i, &t->pre_rotation[2 * i], &t->pre_rotation[2 * i + 1]);
    frame960_rotation(t, 4 * i + 1, &t->post_rotation[2 * i], &t->post_rotation[2 * i + 1]);
  }
}

}  // namespace aacdec
