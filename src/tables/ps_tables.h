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

}  // namespace aacdec
