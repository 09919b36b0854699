// AudioSpecificConfig and program config element parser for the host layer:
// the MP4 reader, the streaming library and the GStreamer element read a
// stream's configuration with it before anything reaches the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace aacdec_host {

// Channel elements of a program config element, in the order they appear in a raw data block.
struct program_layout {
  uint8_t num_front = 0, num_side = 0, num_back = 0, num_lfe = 0;
  uint8_t front_cpe[15] = {}, side_cpe[15] = {}, back_cpe[15] = {};  // 1 when that element is a channel pair
  int channels() const;  // total channels it describes

  // The rest of the element, as read.
  uint8_t front_tag[15] = {}, side_tag[15] = {}, back_tag[15] = {}, lfe_tag[3] = {};
  uint8_t element_instance_tag = 0;
  uint8_t object_type = 0;      // 2-bit profile field
  uint8_t sampling_index = 0;   // 4-bit field (not checked against the configuration's rate)
  uint8_t num_assoc_data = 0, num_cc = 0;
  bool mono_mixdown = false, stereo_mixdown = false, matrix_mixdown = false;
  uint8_t mono_mixdown_element = 0, stereo_mixdown_element = 0;
  uint8_t matrix_mixdown_idx = 0;
  bool pseudo_surround = false;
  std::string comment;          // comment_field_data bytes
};

struct audio_specific_config {
  int object_type = 0;        // 2 = AAC LC; 5 or 29 = HE-AAC (SBR/PS) with an LC core
  int sample_rate = 0;        // the AAC core's rate (for 5/29: the LC core rate, i.e. the samplingFrequency before extension)
  int sampling_index = -1;    // 0..11 when the rate is one of the twelve AAC rates, else -1
  int channel_config = 0;     // 0 = layout from `pce`
  bool has_pce = false;
  program_layout pce;
  bool sbr = false, ps = false;  // explicit or hierarchical signalling seen
  int frame_length = 1024;    // 960 when frameLengthFlag is set (refused by the core: report it)

  // The signalled object type before the core's: 5 or 29 for explicit SBR/PS,
  // else equal to object_type.
  int signalled_object_type = 0;
  // SBR output rate when sbr is set (explicit, or from the sync extension), else 0.
  int extension_sample_rate = 0;
  bool depends_on_core_coder = false;
  int core_coder_delay = 0;
  bool extension_flag = false;
  // false when the object type has no GASpecificConfig this parser reads:
  // only the fields before it (object type, rate, channel configuration) are set.
  bool general_audio = true;
  size_t bits_used = 0;       // bits of the configuration read, the extension included
};

// Parses an MPEG-4 AudioSpecificConfig. Returns false with a message in *error on malformed or unsupported data.
bool parse_audio_specific_config(const uint8_t* data, size_t size, audio_specific_config* out, std::string* error);

// Parses a program config element that starts at bit `bit` of
// data[0..size) (just after its element id in a raw data block, or in an
// ADIF header); its byte alignment counts from data[0]. Returns false with a
// message in *error when it is cut short or declares no channels.
bool parse_program_config_element(const uint8_t* data, size_t size, size_t bit, program_layout* out,
                                  std::string* error);

// The rate of a sampling frequency index 0..11, else 0.
int aac_sample_rate_of_index(int index);

// The name of an audio object type other than AAC LC, for messages that
// refuse it ("AAC Main", "ER AAC LD", ...; "a non-AAC-LC codec" for the rest).
const char* object_type_name(int object_type);

}  // namespace aacdec_host
