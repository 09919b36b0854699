// The scalar kernels, the reference every other set is checked against.
#include "filterbank/fft.h"
#include "filterbank/fft_mixed.h"
#include "filterbank/imdct.h"
#include "filterbank/overlap.h"
#include "filterbank/pcm.h"
#include "kernel_set.h"
#include "sbr/sbr_kernels.h"
#include "sbr/sbr_qmf.h"
#include "spectral/band_align.h"
#include "spectral/inverse_quant.h"
#include "spectral/joint_stereo.h"

namespace {

// Gathers the scalar kernels in a constant table of the same type as the vector sets, so that one
// caller can run either through the same entries. The two null entries stand where the vector sets
// put lanes_narrow and lanes_wide, and must be tested before a call. Entries are matched by
// position alone: swapping two of equal signature, such as imdct_final_scale and
// imdct_final_shift, would still compile but pair the wrong kernels.
constexpr kernel_set the_set = {
    "scalar",
    nullptr,
    nullptr,
    scalar::pcm_double,
    scalar::pcm_convert,
    scalar::short_overlap,
    scalar::long_after_long,
    scalar::long_after_short,
    scalar::stop_after_long,
    scalar::stop_after_short,
    scalar::short_after_long,
    scalar::short_after_short,
    scalar::short_tail,
    scalar::start_tail,
    scalar::imdct_pre_rotation,
    scalar::imdct_post_rotation,
    scalar::imdct_final_scale,
    scalar::imdct_final_shift,
    scalar::fft_head,
    scalar::fft_twiddle_pass,
    scalar::shift_lines_right,
    scalar::dequantise_band,
    scalar::dequantise_bands,
    scalar::ms_band,
    scalar::intensity_band,
    scalar::fft_mixed_pass,
    scalar::sbr_qmf_analysis_window,
    scalar::sbr_qmf_synthesis_window,
    scalar::sbr_qmf_dct4,
    scalar::sbr_qmf_analysis_fold,
    scalar::sbr_qmf_analysis_out,
    scalar::sbr_qmf_synthesis_in,
    scalar::sbr_qmf_synthesis_out,
    scalar::sbr_gain_apply,
    scalar::sbr_patch_filter,
};

}  // namespace

const kernel_set *kernels_scalar() { return &the_set; }
