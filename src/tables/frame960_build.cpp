// Expansion of the packed tables of 960-sample frames (at open).
#include "tables/frame960_tables.h"
#include "tables/windows.h"

namespace aacdec {

void build_frame960_tables(frame960_tables *t) {
  unpack_differences(sine_window_960_packed, t->sine_long, 960);
  unpack_differences(kbd_window_960_packed, t->kbd_long, 960);
  unpack_differences(sine_window_120_packed, t->sine_short, 120);
  unpack_differences(kbd_window_120_packed, t->kbd_short, 120);
  unpack_differences(quarter_cosine_3840_packed, t->quarter_cosine, 1921);
}

}  // namespace aacdec
