// Parametric stereo: the parameters of a single-channel element's stereo
// image as read from the SBR extended data, and what the reader keeps from
// frame to frame.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"

namespace aacdec {

constexpr int PS_MAX_ENV = 5;      // four envelopes and one added to reach the frame's end
constexpr int PS_MAX_PAR = 34;     // level-difference and coherence parameters
constexpr int PS_MAX_PHASE = 17;   // phase parameters
constexpr int PS_LOOKAHEAD = 6;    // slots the hybrid filters look back and ahead
// The image is rendered in one of two layouts: 20 parameter bands over 71
// hybrid bands (10 from QMF bands 0..2, then QMF bands 3..63), or 34 over 91
// (32 from QMF bands 0..4, then QMF bands 5..63). The state holds the larger.
constexpr int PS_BANDS = 91;         // hybrid bands
constexpr int PS_MIX_BANDS = 34;     // parameter bands the image is rendered in
constexpr int PS_ALLPASS_BANDS = 50; // bands through the all-pass chain
constexpr int PS_LOW_BANDS = 5;      // QMF bands split by the hybrid filters
constexpr int PS_DELAY_MAX = 14;

// One frame of parameters as read (indices, not values).
struct ps_frame {
  uint8_t num_env;
  uint8_t phases;  // the phase parameters are rendered
  int8_t border[PS_MAX_ENV + 1];  // border[0] = -1, last slot of envelope e at border[e + 1]
  int8_t iid[PS_MAX_ENV][PS_MAX_PAR];
  int8_t icc[PS_MAX_ENV][PS_MAX_PAR];
  int8_t ipd[PS_MAX_ENV][PS_MAX_PHASE];
  int8_t opd[PS_MAX_ENV][PS_MAX_PHASE];
};

struct ps_state {
  // Header, held until the next one.
  uint8_t header_seen;
  uint8_t enable_iid;
  uint8_t iid_mode;   // 0..2 coarse 10/20/34 bands, 3..5 fine
  uint8_t enable_icc;
  uint8_t icc_mode;   // 0..2 first mixing procedure, 3..5 second; 10/20/34 bands
  uint8_t enable_ext;
  uint8_t enable_ipdopd;  // of the last frame
  // Per block: a payload was met (good or bad) and it decoded.
  uint8_t seen;
  uint8_t good;
  // The first block fixed the layout; the stream has two channels from one.
  uint8_t decided;
  uint8_t active;
  uint8_t iid_bands_prev, icc_bands_prev, phase_bands_prev;
  ps_frame cur;
  // Last envelope of the previous frame, at the resolution it was sent with.
  int8_t iid_prev[PS_MAX_PAR];
  int8_t icc_prev[PS_MAX_PAR];
  int8_t ipd_prev[PS_MAX_PHASE];
  int8_t opd_prev[PS_MAX_PHASE];

  // Signal state of the stereo processing.
  uint32_t slot_count;                    // slots since the start, modulo 60
  // The mono QMF slots of this frame and the lookahead of its five lowest
  // bands.
  int32_t qmf[32 + PS_LOOKAHEAD][64][2];
  // The five lowest bands from 6 slots before the frame to its lookahead.
  int32_t low[PS_LOOKAHEAD + 32 + PS_LOOKAHEAD][PS_LOW_BANDS][2];
  uint8_t layout34;  // the last frame was rendered in the 34-band layout
  // Hybrid-domain mono signal of the last PS_DELAY_MAX + 1 slots (a ring).
  int32_t s[PS_DELAY_MAX + 1][PS_BANDS][2];
  int32_t allpass[PS_ALLPASS_BANDS][3][5][2];  // the links' delay lines
  uint64_t peak[PS_MIX_BANDS];            // transient detection per parameter band
  uint64_t power_smooth[PS_MIX_BANDS];
  uint64_t diff_smooth[PS_MIX_BANDS];
  // Mixing matrix at the end of the last frame: h11, h12, h21, h22 and
  // their imaginary parts.
  int32_t h_prev[PS_MIX_BANDS][8];
  // The last two phase indices of each band (oldest in bits 3..5), for the
  // smoothing of the phases across envelopes.
  uint8_t ipd_hist[PS_MIX_BANDS];
  uint8_t opd_hist[PS_MIX_BANDS];
  int32_t synthesis_r[1280];              // synthesis history of the second channel
};

// Parameters per mode: level differences and coherence have 10, 20 or 34
// bands; the phases 5, 11 or 17.
int ps_par_bands(int mode);
int ps_phase_bands(int mode);

void ps_reset(ps_state *ps);
// Reads one ps_data() of at most `bits` bits at the reader's position. The
// frame's parameters replace the previous ones only when all of it reads
// and every value is in range; returns that.
bool ps_read(bit_reader *br, int64_t bits, ps_state *ps);

}  // namespace aacdec
