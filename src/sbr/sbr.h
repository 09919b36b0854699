// Spectral band replication: the records of one channel's decoder and the
// entry points the raw data block decoder calls.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"
#include "base/q31.h"
#include "sbr/sbr_pf.h"

namespace aacdec {

struct ps_state;

constexpr int SBR_SLOTS = 32;        // QMF slots per frame (30 of 960-sample frames)
constexpr int SBR_HIST = 8;          // slots of history the HF generator reads
constexpr int SBR_ADJ = 2;           // slots between the grid and the buffers
constexpr int SBR_BUF_SLOTS = 40;    // SBR_SLOTS + SBR_HIST
// Analysed low-band slots past the last one the synthesis reads.
constexpr int SBR_LOOKAHEAD = SBR_BUF_SLOTS - SBR_SLOTS - SBR_ADJ;
constexpr int SBR_MAX_ENV = 5;
constexpr int SBR_MAX_BANDS = 49;    // QMF bands above the crossover
constexpr int SBR_MAX_PATCHES = 6;

// The header fields that shape the band tables and the adjuster.
struct sbr_header {
  uint8_t amp_res;
  uint8_t start_freq;
  uint8_t stop_freq;
  uint8_t xover_band;
  uint8_t freq_scale;
  uint8_t alter_scale;
  uint8_t noise_bands;
  uint8_t limiter_bands;
  uint8_t limiter_gains;
  uint8_t interpol_freq;
  uint8_t smoothing_mode;
  uint8_t spare;
};

// Band tables derived from a header and the output rate.
struct sbr_bands {
  uint8_t valid;
  uint8_t k0, k2, kx, m;
  uint8_t n_master, n_high, n_low, n_noise, n_lim, num_patches;
  uint8_t f_master[65];
  uint8_t f_high[65];
  uint8_t f_low[34];
  uint8_t f_noise[6];
  uint8_t f_lim[40];
  uint8_t patch_subbands[SBR_MAX_PATCHES];
  uint8_t patch_start[SBR_MAX_PATCHES];
};

// One frame's grid and data of one channel, as read.
struct sbr_frame {
  uint8_t frame_class;
  uint8_t num_env;
  uint8_t num_noise;
  uint8_t amp_res;
  int8_t transient;  // envelope that starts at the transient, or -1
  uint8_t t_env[SBR_MAX_ENV + 1];
  uint8_t t_noise[3];
  uint8_t freq_res[SBR_MAX_ENV];
  uint8_t df_env[SBR_MAX_ENV];
  uint8_t df_noise[2];
  uint8_t invf[5];
  uint8_t add_harmonic_flag;
  uint8_t add_harmonic[64];
  int16_t env[SBR_MAX_ENV][SBR_MAX_BANDS];   // delta-decoded values
  int16_t noise[2][5];
};

// What a channel keeps from frame to frame.
struct sbr_channel {
  sbr_frame cur;
  // The last envelope and noise floor of the previous frame, for time deltas.
  int16_t env_prev[SBR_MAX_BANDS];
  uint8_t freq_res_prev;
  int16_t noise_prev[5];
  uint8_t invf_prev[5];
  int32_t bw_prev[5];          // chirp factors, Q31
  uint8_t num_env_prev;
  int8_t transient_prev;
  uint8_t t_end_prev;          // last border of the previous frame (slots of 2)
  uint8_t kx_prev;
  uint8_t amp_res_prev;
  uint8_t m_prev;
  uint8_t have_prev;           // a frame of this channel has been adjusted
  uint8_t sine_prev[SBR_MAX_BANDS];  // sinusoid map of the last envelope
  uint8_t harmonic_prev[64];         // sinusoid flags of the last frame
  uint16_t noise_index;
  uint8_t sine_index;
  uint8_t reset_smoothing;
  // Gains and noise levels of the last four slots, for the smoothing filter.
  sbr_pf g_hist[4][SBR_MAX_BANDS];
  sbr_pf q_hist[4][SBR_MAX_BANDS];
  // Signal buffers.
  int32_t analysis[320];
  int32_t synthesis[1280];
  int32_t x_low[SBR_BUF_SLOTS][32][2];
  int32_t y[SBR_BUF_SLOTS + 2][64][2];
};

// Per element (a single channel or a pair): header and band tables.
struct sbr_element {
  uint8_t time_slots;  // SBR time slots per frame: 16, or 15 with 960-sample frames
  uint8_t header_seen;
  uint8_t tables_ok;
  uint8_t frame_ok;   // the last payload was read completely and in range
  uint8_t coupled;    // the pair's last payload was coupled (level and balance)
  sbr_header header;
  sbr_bands bands;
};

// Results of reading an extension payload.
enum : int32_t {
  SBR_READ_OK = 0,
  SBR_READ_DAMAGED = 1,   // bad CRC, a value out of range, a short payload
  SBR_READ_NO_HEADER = 2, // data before any header: nothing to decode
};

// Reads one SBR payload (the fill element's bits after its type) of the
// element of `channels` channels into the element and channel records.
// `bits` is the number of payload bits.
int32_t sbr_read_payload(bit_reader *br, int64_t bits, bool crc, int channels, uint32_t out_rate,
                         sbr_element *el, sbr_channel *ch0, sbr_channel *ch1, ps_state *ps = nullptr);

// Builds the band tables; false when the header's combination is out of range.
bool sbr_build_bands(const sbr_header *h, uint32_t out_rate, sbr_bands *b);

// Runs one channel: analysis of the 1024 core samples in `plane`, high band
// from the frame (or none when `frame_ok` is false or `bands` is null), and
// synthesis of 2048 samples back into `plane`.
void sbr_process_channel(sbr_channel *ch, const sbr_bands *bands, const sbr_header *h, bool frame_ok,
                         q31 *plane);

}  // namespace aacdec
