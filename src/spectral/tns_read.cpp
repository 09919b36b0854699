// tns_data: filters per window, their band ranges, orders and coefficients.
#include "spectral/tns.h"

#include "aacdec.h"

namespace aacdec {

namespace {

// Flipping the sign bit and then subtracting its weight maps the upper half of the range to
// negatives: with 3 bits, 5 becomes 5 ^ 4 = 1, then 1 - 4 = -3.
inline int8_t sign_extend(uint32_t v, uint32_t bits) {
  const uint32_t m = 1u << (bits - 1);
  return (int8_t)((int32_t)(v ^ m) - (int32_t)m);
}

}  // namespace

int32_t read_tns_data(bit_reader *br, channel_stream *cs) {
  tns_record *tns = cs->tns;
  if (!tns->tns_data_present) return AACDEC_OK;
  const bool is_short = cs->ics->window_sequence == EIGHT_SHORT_SEQUENCE;
  const int windows = is_short ? 8 : 1;
  const uint32_t n_filt_bits = is_short ? 1 : 2;
  const uint32_t length_bits = is_short ? 4 : 6;
  const uint32_t order_bits = is_short ? 3 : 5;

  for (int w = 0; w < windows; w++) {
    const int n_filt = (int)br_read(br, n_filt_bits);
    tns->n_filt[w] = (int8_t)n_filt;
    if (n_filt == 0) continue;
    // Sent once per window and shared by its filters; a window without filters does not carry this
    // bit.
    const uint32_t coef_res = br_read(br, 1);
    int top = cs->ics->num_swb;
    for (int f = 0; f < n_filt; f++) {
      struct tns_filter_record *flt = &tns->filter[w][f];
      const int length = (int)br_read(br, length_bits);
      const int bottom = top - length;
      flt->bottom = (int8_t)bottom;
      flt->top = (int8_t)top;
      if (bottom < 0) return AACDEC_ERR_TNS_RANGE;
      const int order = (int)br_read(br, order_bits);
      flt->order = (int8_t)(order > 12 ? 12 : order);
      if (order > 0) {
        flt->direction = br_read(br, 1) ? -1 : 1;
        const uint32_t compress = br_read(br, 1);
        flt->resolution = (int8_t)(coef_res + 3);
        // Compression narrows the field by one bit but leaves resolution alone, so the filter
        // still picks its table by the uncompressed width: coef_res 1 with compress 1 reads 3 bits
        // for the 4-bit table.
        const uint32_t bits = coef_res + 3 - compress;
        for (int k = 0; k < order; k++) flt->coef[k] = sign_extend(br_read(br, bits), bits);
      }
      // Filters stack downwards from num_swb, even past one of order 0: with 40 bands, lengths 10
      // and 5 cover bands 30 to 39, then 25 to 29.
      top = bottom;
    }
  }
  return AACDEC_OK;
}

}  // namespace aacdec
