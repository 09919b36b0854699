// INTERIM: placeholder window tables until the generated tables land.
#include "tables/windows.h"
const q31 sine_window_long[1024] = {};
const q31 sine_window_short[128] = {};
const q31 kbd_window_long[1024] = {};
const q31 kbd_window_short[128] = {};
