#pragma once

#include "base/q31.h"
#include "syntax/decoder_core.h"

// Inverse transform, windowing and overlap-add of channel slot c into plane.
void filterbank_channel(decoder_core *core, int c, q31 *plane);
