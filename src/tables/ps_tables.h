// Read-only tables of the parametric stereo decoder.
#pragma once

#include "tables/sbr_tables.h"

namespace aacdec {

// Huffman codebooks of the stereo parameters, differences in frequency (f)
// and in time (t). Entry i codes the value i - (count - 1) / 2 for the
// level-difference and coherence books, and the value i (modulo 8) for the
// phase books.
extern const sbr_codeword ps_f_iid_coarse[29];
extern const sbr_codeword ps_t_iid_coarse[29];
extern const sbr_codeword ps_f_iid_fine[61];
extern const sbr_codeword ps_t_iid_fine[61];
extern const sbr_codeword ps_f_icc[15];
extern const sbr_codeword ps_t_icc[15];
extern const sbr_codeword ps_f_ipd[8];
extern const sbr_codeword ps_t_ipd[8];
extern const sbr_codeword ps_f_opd[8];
extern const sbr_codeword ps_t_opd[8];

// Hybrid filters of the low QMF bands (Q31): the eight-band complex filter
// of band 0 (13 taps, real and imaginary parts) and the two-band real
// low-pass prototype of bands 1 and 2 (its high-pass is the same with the
// odd taps negated).
extern const int32_t ps_hybrid8[8][13][2];
extern const int32_t ps_hybrid2[13];
// Decorrelator of the 30 lowest bands (Q31): the chain's fractional delay,
// each of the three all-pass links' fractional delay and gain.
extern const int32_t ps_phi_fract[30][2];
extern const int32_t ps_q_fract[30][3][2];
extern const int32_t ps_allpass_gain[30][3];
// The 34-band layout: complex filters of QMF band 0 (12 bands), band 1 (8)
// and bands 2..4 (4 each), and the decorrelator of its 50 lowest bands.
extern const int32_t ps_hybrid12_34[12][13][2];
extern const int32_t ps_hybrid8_34[8][13][2];
extern const int32_t ps_hybrid4_34[4][13][2];
extern const int32_t ps_phi_fract34[50][2];
extern const int32_t ps_q_fract34[50][3][2];
extern const int32_t ps_allpass_gain34[50][3];
// Mixing matrices (h11, h12, h21, h22) in Q30 of the two mixing procedures:
// rows 0..14 the coarse level differences -7..7, rows 15..45 the fine ones
// -15..15; columns the coherence index 0..7.
extern const int32_t ps_mix_a[46][8][4];
extern const int32_t ps_mix_b[46][8][4];
// Phase of three successive phase indices a, b, c (oldest first) smoothed
// as the angle of 0.25 e^(ja) + 0.5 e^(jb) + e^(jc), in steps of pi / 4:
// entry a * 64 + b * 8 + c holds its cosine and sine in Q31.
extern const int32_t ps_phase_smooth[512][2];

}  // namespace aacdec
