#include "pce_layout.h"

#include <string>

#include "frame_sync.h"

namespace aacdec_host {

element_lists elements_of(const program_layout &pce) {
  element_lists e;
  e.num_front = pce.num_front;
  e.num_side = pce.num_side;
  e.num_back = pce.num_back;
  e.num_lfe = pce.num_lfe;
  e.front_cpe = pce.front_cpe;
  e.side_cpe = pce.side_cpe;
  e.back_cpe = pce.back_cpe;
  return e;
}

int adts_channel_config(const uint8_t *data, size_t size, program_layout *pce, bool *have_pce) {
  *have_pce = false;
  frame_header h;
  if (parse_frame_header(sync_form::adts, data, size, true, &h) != 1) return -1;
  const int config = h.channel_config;
  if (config == 0) {
    // The raw data block starts on a byte after the 7- or 9-byte header, so
    // the element's alignment may count from the frame's first byte.
    const size_t header = h.crc ? 9 : 7;
    std::string error;
    if (size > header && (data[header] >> 5) == 5)  // ID_PCE
      *have_pce = parse_program_config_element(data, size, header * 8 + 3, pce, &error);
  }
  return config;
}

bool adif_pce(const uint8_t *data, size_t size, program_layout *out) {
  if (size < 4 || data[0] != 'A' || data[1] != 'D' || data[2] != 'I' || data[3] != 'F') return false;
  // The fixed fields before the first element: copyright_id_present (and a
  // 72-bit copyright id), original_copy, home, bitstream_type, a 23-bit
  // bitrate, num_program_config_elements, and for a constant-rate stream a
  // 20-bit buffer fullness.
  auto bit_at = [&](size_t pos) { return (data[pos >> 3] >> (7 - (pos & 7))) & 1; };
  size_t pos = 32;
  if (size * 8 < pos + 1) return false;
  if (bit_at(pos)) pos += 72;
  pos += 3;  // the flag, original_copy, home
  if (size * 8 < pos + 1) return false;
  const bool constant_rate = bit_at(pos) == 0;
  pos += 1 + 23 + 4;
  if (constant_rate) pos += 20;
  std::string error;
  return parse_program_config_element(data, size, pos, out, &error);
}

}  // namespace aacdec_host
