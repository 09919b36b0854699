#include "pce_layout.h"

namespace aacdec_host {

namespace {

// MSB-first reader that reports running past the end instead of reading there.
struct bits {
  const uint8_t *data;
  size_t size;
  size_t pos;  // bit position
  bool over = false;
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos >= size * 8) {
        over = true;
        return 0;
      }
      v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1u);
      ++pos;
    }
    return v;
  }
};

}  // namespace

element_lists pce_elements::lists() const {
  element_lists e;
  e.num_front = num_front;
  e.num_side = num_side;
  e.num_back = num_back;
  e.num_lfe = num_lfe;
  e.front_cpe = front_cpe;
  e.side_cpe = side_cpe;
  e.back_cpe = back_cpe;
  return e;
}

bool read_pce(const uint8_t *data, size_t size, size_t bit, pce_elements *out) {
  bits b{data, size, bit};
  *out = pce_elements{};
  b.get(4);  // element_instance_tag
  b.get(2);  // object_type
  b.get(4);  // sampling_frequency_index
  out->num_front = static_cast<int>(b.get(4));
  out->num_side = static_cast<int>(b.get(4));
  out->num_back = static_cast<int>(b.get(4));
  out->num_lfe = static_cast<int>(b.get(2));
  b.get(3);  // num_assoc_data_elements
  b.get(4);  // num_valid_cc_elements
  if (b.get(1)) b.get(4);  // mono mixdown
  if (b.get(1)) b.get(4);  // stereo mixdown
  if (b.get(1)) b.get(3);  // matrix mixdown
  for (int i = 0; i < out->num_front; ++i) {
    out->front_cpe[i] = static_cast<uint8_t>(b.get(1));
    b.get(4);
  }
  for (int i = 0; i < out->num_side; ++i) {
    out->side_cpe[i] = static_cast<uint8_t>(b.get(1));
    b.get(4);
  }
  for (int i = 0; i < out->num_back; ++i) {
    out->back_cpe[i] = static_cast<uint8_t>(b.get(1));
    b.get(4);
  }
  return !b.over;
}

int adts_channel_config(const uint8_t *data, size_t size, pce_elements *pce, bool *have_pce) {
  *have_pce = false;
  if (size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return -1;
  if (((data[2] >> 2) & 0xF) > 12) return -1;
  int config = ((data[2] & 1) << 2) | (data[3] >> 6);
  if (config == 0) {
    size_t header = (data[1] & 1) ? 7 : 9;
    if (size > header && (data[header] >> 5) == 5)  // ID_PCE
      *have_pce = read_pce(data, size, header * 8 + 3, pce);
  }
  return config;
}

bool adif_pce(const uint8_t *data, size_t size, pce_elements *out) {
  if (size < 4 || data[0] != 'A' || data[1] != 'D' || data[2] != 'I' || data[3] != 'F') return false;
  bits b{data, size, 32};
  if (b.get(1)) {  // copyright_id_present
    b.get(32);
    b.get(32);
    b.get(8);
  }
  b.get(1);  // original_copy
  b.get(1);  // home
  uint32_t bitstream_type = b.get(1);
  b.get(23);  // bitrate
  b.get(4);   // num_program_config_elements - 1
  if (bitstream_type == 0) b.get(20);  // adif_buffer_fullness
  if (b.over) return false;
  return read_pce(data, size, b.pos, out);
}

}  // namespace aacdec_host
