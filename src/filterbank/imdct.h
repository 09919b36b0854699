#pragma once

#include "filterbank/q31.h"

// In place: spectrum lines at exponent e become the folded transform output.
void imdct_long(q31 *spectrum, int e);
void imdct_short(q31 *block, int e);
