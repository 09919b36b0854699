// Read-only tables of the spectral band replication decoder.
#pragma once

#include <cstdint>

#include "base/q31.h"

namespace aacdec {

// One Huffman codeword: its bits (right-aligned) and its length.
struct sbr_codeword {
  uint32_t code;
  uint8_t length;
};

// Envelope codebooks: time (t) and frequency (f) differences, level and
// balance, at 1.5 dB and 3.0 dB steps; the noise-floor codebooks.
extern const sbr_codeword sbr_t_env_1_5db[121];
extern const sbr_codeword sbr_f_env_1_5db[121];
extern const sbr_codeword sbr_t_bal_1_5db[49];
extern const sbr_codeword sbr_f_bal_1_5db[49];
extern const sbr_codeword sbr_t_env_3_0db[63];
extern const sbr_codeword sbr_f_env_3_0db[63];
extern const sbr_codeword sbr_t_bal_3_0db[25];
extern const sbr_codeword sbr_f_bal_3_0db[25];
extern const sbr_codeword sbr_t_noise_3_0db[63];
extern const sbr_codeword sbr_t_noise_bal_3_0db[25];

// The 640-tap QMF prototype (Q31), polyphase signs included.
extern const q31 sbr_qmf_window[640];
// cos(pi j / 256) in Q31 for j = 0..511.
extern const q31 sbr_cos_512[512];
// 512 complex noise values, real and imaginary interleaved, 2^30 is 1.0.
extern const q31 sbr_noise_values[1024];

}  // namespace aacdec
