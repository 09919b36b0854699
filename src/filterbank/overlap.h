// The scalar kernels of the filterbank, the PCM stage and the band alignment,
// the reference every vector kernel in this folder must reproduce bit for bit.
// They live beside their callers (filterbank.cpp, imdct.cpp, pcm.cpp,
// inverse_quant.cpp); the vector kernels have the same names and signatures
// in namespace dsp_vec.
#pragma once

#include <cstdint>

#include "base/q31.h"

namespace aacdec {

namespace dsp_ref {

// PCM stage (api/pcm.cpp).
void pcm_double(q31 *x, int count);
void pcm_interleave(const q31 *x, int n, int16_t *out);

// Windowing and overlap-add (filterbank/filterbank.cpp).
void short_overlap(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t);
void long_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl);
void long_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp);
void stop_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp);
void stop_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wsp);
void short_after_long(q31 *dst, const q31 *u, q31 *ov, const q31 *wl, const q31 *wsp, const q31 *wsc);
void short_after_short(q31 *dst, const q31 *u, q31 *ov, const q31 *wsp, const q31 *wsc);
void short_tail(q31 *ov, const q31 *u, const q31 *wsc);
void start_tail(q31 *ov, const q31 *u);

// Inverse MDCT steps (filterbank/imdct.cpp).
void imdct_pre_rotation(q31 *x, const q31 *w, int len);
void imdct_post_rotation(q31 *x, int len, int step, bool near_full);
void imdct_final_scale(q31 *x, int len, int sh);

// FFT steps (filterbank/fft.cpp).
void fft_bit_reverse(q31 *data, int m);
uint32_t fft_stage1(q31 *data, int n);
uint32_t fft_stage2(q31 *data, int n, uint32_t shift);
uint32_t fft_stage(q31 *data, int n, int s, q31 c, bool halve);

// Band alignment (spectral/inverse_quant.cpp).
void shift_lines_right(int32_t *lines, int n, int32_t shift);

}  // namespace dsp_ref

}  // namespace aacdec
