// The raw data block: the loop over syntactic elements, the channel slots,
// the tools of each accepted channel element, the ADTS error check and, after
// the loop, the filterbank once per slot.
//
// Channels are numbered by the order of the accepted channel elements; a
// single channel or LFE element takes one slot, a channel pair two
// consecutive slots.
#include "syntax/raw_data_block.h"
#include "sbr/ps_stage.h"

#include <cstring>

#include "aacdec.h"

#include "filterbank/filterbank.h"
#include "filterbank/filterbank960.h"
#include "tables/band_tables.h"
#include "spectral/ics.h"
#include "spectral/inverse_quant.h"
#include "spectral/noise_substitution.h"
#include "spectral/drc.h"
#include "spectral/tns.h"
#include "base/byte_align.h"
#include "syntax/block_pce.h"
#include "base/crc.h"
#include "spectral/joint_stereo.h"
#include "sbr/sbr_decoder.h"

namespace aacdec {

namespace {

enum : uint32_t {
  ID_SCE = 0,
  ID_CPE = 1,
  ID_CCE = 2,
  ID_LFE = 3,
  ID_DSE = 4,
  ID_PCE = 5,
  ID_FIL = 6,
  ID_END = 7,
};

constexpr int32_t SINGLE_REGION_BITS = 192;
constexpr int32_t PAIR_SECOND_REGION_BITS = 128;
constexpr int32_t NUM_SAMPLING_RATES = 12;

// Per-block values of the loop.
struct block_run {
  decoder_core *core;
  bit_reader *br;
  crc_state *crc;
  int32_t status;
  int slots;
  int64_t align_ref;
  uint16_t reg;
  int last_slot;  // first slot of the last accepted channel element, or -1
};

// A region is registered only while the error check is enabled; a failed
// registration stops the block (it cannot happen while every element begins
// at most two regions and each element ends with a fold).
int begin_region(block_run *run, int32_t limit) {
  if (!run->crc->enabled) return -1;
  const int index = crc_begin_region(run->crc, run->br, limit);
  if (index < 0) run->core->block_ok = 0;
  return index;
}

void end_region(block_run *run, int index) {
  if (index >= 0) crc_end_region(run->crc, index, run->br);
}

// Clears what the ics_info reader decides per element and copies the stream
// configuration into it.
void reset_ics(channel_stream *cs, const stream_info *info) {
  cs->ics->ics_valid = 0;
  cs->ics->num_swb = 0;
  // 960-sample frames look their bands up in the 960-line rows.
  cs->ics->sampling_frequency_index =
      (int8_t)(info->sampling_frequency_index + (info->frame_length == 960 ? FRAME960_SFI : 0));
  cs->ics->profile = (int8_t)info->profile;
}

// Channel elements look their band edges up in the sampling-frequency table
// by the stream's index; a stream whose rate has no row (a stated rate of 0)
// cannot be decoded.
bool rate_has_tables(const stream_info *info) {
  return info->sampling_frequency_index >= 0 &&
         info->sampling_frequency_index < NUM_SAMPLING_RATES;
}

void align_and_shape(const decoder_core *core, channel_stream *cs) {
  AACDEC_AT_LEVEL(core->simd_level, band_align(cs));
  tns_apply(cs, (core->extensions & AACDEC_EXT_TNS_GUARD) != 0);
}

bool noise_bands(const decoder_core *core) { return (core->extensions & AACDEC_EXT_PNS) != 0; }

void set_status(block_run *run, int32_t status) {
  run->status = status;
  if (status != AACDEC_OK) run->core->block_ok = 0;
}

// SBR: the slot an accepted channel element took, for the fill elements
// that follow it.
void note_sbr_element(block_run *run, uint8_t kind) {
  run->last_slot = run->slots;
  if (run->core->sbr) sbr_note_element(run->core->sbr, run->slots, kind);
}

// ID_SCE and ID_LFE.
void single_channel_element(block_run *run, uint32_t id) {
  decoder_core *core = run->core;
  if (run->slots >= core->max_channels) {
    set_status(run, AACDEC_ERR_NO_CHANNELS);
    return;
  }
  const int region = begin_region(run, SINGLE_REGION_BITS);
  if (core->block_ok && !rate_has_tables(core->info)) set_status(run, AACDEC_ERR_NO_CHANNELS);
  if (!core->block_ok) {
    end_region(run, region);
    return;
  }
  channel_stream *cs = core->streams[run->slots];
  reset_ics(cs, core->info);
  const uint8_t tag = (uint8_t)br_read(run->br, 4);
  cs->element->element_instance_tag = tag;
  set_status(run, read_individual_channel_stream(run->br, cs, core->tables, noise_bands(core)));
  end_region(run, region);
  if (!core->block_ok || !element_accepted(core, tag)) return;
  if (noise_bands(core)) noise_substitute(cs, &core->noise_state);
  align_and_shape(core, cs);
  note_sbr_element(run, id == ID_LFE ? SBR_SLOT_LFE : SBR_SLOT_SINGLE);
  run->slots += 1;
}

// ID_CPE.
void channel_pair_element(block_run *run) {
  decoder_core *core = run->core;
  if (run->slots >= core->max_channels - 1) {
    set_status(run, AACDEC_ERR_NO_CHANNELS);
    return;
  }
  const int first_region = begin_region(run, SINGLE_REGION_BITS);
  if (core->block_ok && !rate_has_tables(core->info)) set_status(run, AACDEC_ERR_NO_CHANNELS);
  if (!core->block_ok) {
    end_region(run, first_region);
    return;
  }
  bit_reader *br = run->br;
  channel_stream *first = core->streams[run->slots];
  channel_stream *second = core->streams[run->slots + 1];
  const uint8_t tag = (uint8_t)br_read(br, 4);
  first->element->element_instance_tag = tag;
  second->element->element_instance_tag = tag;
  reset_ics(first, core->info);
  reset_ics(second, core->info);
  const uint8_t common_window = (uint8_t)br_read(br, 1);
  first->element->common_window = common_window;
  second->element->common_window = common_window;
  if (common_window) {
    set_status(run, read_ics_info(br, first->ics));
    if (core->block_ok) {
      memcpy(second->ics, first->ics, sizeof(ics_info));
      read_ms_mask(br, first);
    }
  }
  if (core->block_ok) set_status(run, read_individual_channel_stream(br, first, core->tables, noise_bands(core)));
  if (core->block_ok) {
    const int second_region = begin_region(run, PAIR_SECOND_REGION_BITS);
    if (core->block_ok) {
      set_status(run, read_individual_channel_stream(br, second, core->tables, noise_bands(core)));
      if (core->block_ok) end_region(run, second_region);
    }
  }
  end_region(run, first_region);
  if (!core->block_ok || !element_accepted(core, tag)) return;
  if (noise_bands(core)) noise_substitute_pair(first, second, &core->noise_state);
  AACDEC_AT_LEVEL(core->simd_level, apply_joint_stereo(first, second));
  align_and_shape(core, first);
  align_and_shape(core, second);
  note_sbr_element(run, SBR_SLOT_PAIR);
  run->slots += 2;
}

// ID_DSE: the data bytes are passed over.
void data_stream_element(block_run *run) {
  bit_reader *br = run->br;
  dse_info *dse = run->core->dse;
  const int region = begin_region(run, 0);
  dse->element_instance_tag = (uint8_t)br_read(br, 4);
  dse->data_byte_align_flag = (int32_t)br_read(br, 1);
  int32_t cnt = (int32_t)br_read(br, 8);
  if (cnt == 255) cnt += (int32_t)br_read(br, 8);
  dse->cnt = cnt;
  if (dse->data_byte_align_flag) byte_align(br, &run->align_ref);
  br_skip(br, (int64_t)cnt * 8);
  end_region(run, region);
}

constexpr uint32_t EXT_SBR_DATA = 13;
constexpr uint32_t EXT_SBR_DATA_CRC = 14;

// ID_FIL: with AACDEC_EXT_DRC its dynamic range data are read first (from a
// copy of the reader); SBR payloads go to the SBR stage when it is on; any
// other fill data is passed over.
void fill_element(block_run *run) {
  bit_reader *br = run->br;
  uint32_t count = br_read(br, 4);
  if (count == 15) count += br_read(br, 8) - 1;
  if (run->core->extensions & AACDEC_EXT_DRC) read_fill_drc(*br, count, &run->core->drc);
  const int64_t end = br->bits_used + (int64_t)count * 8;
  if (count > 0 && run->core->sbr && run->last_slot >= 0 && run->core->block_ok) {
    const uint32_t type = br_read(br, 4);
    if (type == EXT_SBR_DATA || type == EXT_SBR_DATA_CRC)
      sbr_read_fill(run->core->sbr, br, (int64_t)count * 8 - 4, type == EXT_SBR_DATA_CRC, run->last_slot,
                    run->core->info->sample_rate, run->core->ps);
  }
  br_skip(br, end - br->bits_used);
}

// ID_PCE inside the block.
void program_config_element(block_run *run) {
  const int region = begin_region(run, 0);
  read_block_pce(run->core, &run->align_ref);
  end_region(run, region);
}

}  // namespace

int32_t decode_raw_data_block(decoder_core *core, q31 *planes, const block_check *check,
                              uint32_t *channel_count) {
  const int8_t crc_present = check->crc_present;
  const uint16_t crc_expected = check->crc_expected;
  const uint16_t crc_header = check->crc_header;
  block_run run;
  run.core = core;
  run.br = core->reader;
  run.crc = core->crc;
  run.status = AACDEC_ERR_NO_CHANNELS;  // until an element decodes
  run.slots = 0;
  run.align_ref = run.br->bits_used;
  run.last_slot = -1;
  if (core->sbr) sbr_block_begin(core->sbr);

  core->block_ok = 1;
  core->pce.pce_seen = 0;
  core->drc.present = 0;
  run.crc->enabled = crc_present;
  run.crc->pending = 0;
  run.reg = crc_present ? crc_header : 0;

  for (;;) {
    const uint32_t id = br_read(run.br, 3);
    // Past the end of the input: the element is still dispatched, but no
    // channel element is parsed and the loop ends after it.
    if (run.br->bits_left < 0) core->block_ok = 0;
    switch (id) {
      case ID_SCE:
      case ID_LFE:
        single_channel_element(&run, id);
        break;
      case ID_CPE:
        channel_pair_element(&run);
        break;
      case ID_CCE:
        core->block_ok = 0;
        run.status = AACDEC_ERR_COUPLING;
        break;
      case ID_DSE:
        data_stream_element(&run);
        break;
      case ID_PCE:
        program_config_element(&run);
        break;
      case ID_FIL:
        fill_element(&run);
        break;
      default:  // ID_END
        break;
    }
    if (run.crc->enabled) run.reg = crc_fold_regions(run.crc, run.reg);
    if (id == ID_END || !core->block_ok) break;
  }

  if (run.crc->enabled && run.reg != crc_expected) {
    core->block_ok = 0;
    run.status = AACDEC_ERR_CRC;
  }
  stream_info *info = core->info;
  if (core->block_ok && run.slots >= 1) {
    info->channel_count = run.slots;
  } else {
    core->block_ok = 0;
    if (info->channel_count <= 0 || info->channel_count > core->max_channels)
      info->channel_count = core->max_channels;
  }
  if (core->block_ok && (core->extensions & AACDEC_EXT_DRC)) {
    const drc_settings settings = drc_settings_of(core->extensions);
    for (int c = 0; c < info->channel_count; ++c) drc_apply(core->streams[c], &core->drc, &settings, c);
  }
  // A failed block plays each channel's tail into silence with the sine
  // shape, and its record keeps the shape the filterbank used.
  for (int c = 0; c < info->channel_count; ++c) {
    const channel_stream *cs = core->streams[c];
    if (!core->block_ok) cs->ics->window_shape = 0;
    const filterbank_frame frame = {cs->spectrum, cs->window_exponent, cs->ics->window_sequence,
                                    cs->ics->window_shape, core->fft};
    if (info->frame_length == 960)
      AACDEC_AT_LEVEL(core->simd_level,
                      filterbank960_channel(&frame, core->block_ok != 0, core->histories[c],
                                            core->frame960_tail + FRAME960_TAIL_EXTRA * c, core->frame960,
                                            planes + 2048 * c));
    else
      AACDEC_AT_LEVEL(core->simd_level,
                      filterbank_channel(&frame, core->block_ok != 0, core->histories[c], planes + 2048 * c));
  }

  core->sbr_output = 0;
  // Parametric stereo runs on 1024-sample frames only (32 QMF slots).
  int32_t(*ps_slots)[64][2] =
      core->ps && info->frame_length != 960 ? ps_block_begin(core->ps, core->sbr, info->channel_count) : nullptr;
  if (core->sbr && sbr_block_end(core->sbr, planes, info->channel_count, info->sample_rate, ps_slots))
    core->sbr_output = 1;
  int out_channels = info->channel_count;
  if (core->ps) out_channels = ps_block_end(core->ps, core->sbr, planes, out_channels, core->sbr_output != 0);

  byte_align(run.br, &run.align_ref);
  *channel_count = (uint32_t)out_channels;
  return run.status;
}

}  // namespace aacdec
