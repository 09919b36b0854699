/*
 * Turns the packed bits of an MPEG-4 audio configuration into plain structs, or into an error
 * message. One bit reader passes through the helpers in bitstream order: object type, rate,
 * channel configuration, optional SBR prefix, GASpecificConfig with its optional channel layout,
 * then a trailing SBR/PS extension. Each step starts where the last one stopped, so fields that
 * are not kept must still be read. Overruns surface only when the code asks the reader, which it
 * does before rejecting a zero that might merely be missing data. Output is filled as parsing
 * goes, so after a false return it may be partly set.
 */
#include "audio_specific_config.h"

#include "bits.h"
#include "stream_facts.h"

namespace aacdec_host {

namespace {

const int *const kRates = kSampleRates;

// Always returns false, so a parser can set the message and leave in one statement; a null `error`
// just drops the message.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

bool truncated(std::string* error, const bits& br, const char* where) {
  return fail(error, std::string("AudioSpecificConfig is truncated: it ends (after ") +
                         std::to_string(br.total()) + " bits) inside " + where);
}

// The value 31 is an escape: six more bits follow and count from 32, so 11111 000111 gives 32 + 7
// = 39.
int object_type(bits& br) {
  int aot = static_cast<int>(br.get(5));
  if (aot == 31) aot = 32 + static_cast<int>(br.get(6));
  return aot;
}

// samplingFrequencyIndex with its explicit 24-bit form. Returns false on a
// reserved index or a zero rate.
bool sampling_frequency(bits& br, int* rate, int* index, const char* field, std::string* error) {
  const int idx = static_cast<int>(br.get(4));
  if (idx == 15) {
    *rate = static_cast<int>(br.get(24));
    *index = -1;
    // An explicit rate that equals a table entry gets that entry's index, so both spellings of a
    // rate look alike to users of the index; other rates keep -1.
    for (int i = 0; i < kDecodedRateIndices; i++)
      if (kRates[i] == *rate) *index = i;
    // A cut-off 24-bit read also yields 0, so the zero-rate error is held back then and the
    // caller's own overrun check reports truncation instead.
    if (!br.over() && *rate == 0) return fail(error, std::string("AudioSpecificConfig: the explicit ") + field + " is 0 Hz");
    return true;
  }
  if (idx >= 12) {
    if (br.over()) return true;  // reported as truncation by the caller
    return fail(error, std::string("AudioSpecificConfig: reserved ") + field + " index " + std::to_string(idx));
  }
  *rate = kRates[idx];
  *index = idx;
  return true;
}

bool read_pce(bits& br, program_layout* p, std::string* error) {
  p->element_instance_tag = static_cast<uint8_t>(br.get(4));
  p->object_type = static_cast<uint8_t>(br.get(2));
  p->sampling_index = static_cast<uint8_t>(br.get(4));
  // Four-bit counts reach at most 15 and the two-bit LFE count at most 3, exactly the sizes of the
  // tag arrays, so the loops below need no bounds checks. Widening a field means widening its
  // array.
  p->num_front = static_cast<uint8_t>(br.get(4));
  p->num_side = static_cast<uint8_t>(br.get(4));
  p->num_back = static_cast<uint8_t>(br.get(4));
  p->num_lfe = static_cast<uint8_t>(br.get(2));
  p->num_assoc_data = static_cast<uint8_t>(br.get(3));
  p->num_cc = static_cast<uint8_t>(br.get(4));
  // The element number is present only when its flag is set; otherwise it takes no bits and the
  // field keeps its earlier value.
  if ((p->mono_mixdown = br.flag())) p->mono_mixdown_element = static_cast<uint8_t>(br.get(4));
  if ((p->stereo_mixdown = br.flag())) p->stereo_mixdown_element = static_cast<uint8_t>(br.get(4));
  if ((p->matrix_mixdown = br.flag())) {
    p->matrix_mixdown_idx = static_cast<uint8_t>(br.get(2));
    p->pseudo_surround = br.flag();
  }
  for (int i = 0; i < p->num_front; i++) {
    p->front_cpe[i] = static_cast<uint8_t>(br.get(1));
    p->front_tag[i] = static_cast<uint8_t>(br.get(4));
  }
  for (int i = 0; i < p->num_side; i++) {
    p->side_cpe[i] = static_cast<uint8_t>(br.get(1));
    p->side_tag[i] = static_cast<uint8_t>(br.get(4));
  }
  for (int i = 0; i < p->num_back; i++) {
    p->back_cpe[i] = static_cast<uint8_t>(br.get(1));
    p->back_tag[i] = static_cast<uint8_t>(br.get(4));
  }
  for (int i = 0; i < p->num_lfe; i++) p->lfe_tag[i] = static_cast<uint8_t>(br.get(4));
  // Data and coupling element entries are stepped over, not stored; without these reads the
  // comment length would be taken from the wrong bits.
  for (int i = 0; i < p->num_assoc_data; i++) br.get(4);
  for (int i = 0; i < p->num_cc; i++) br.get(5);
  br.align();  // relative to the configuration's first bit
  const uint32_t comment_bytes = br.get(8);
  if (br.over()) return truncated(error, br, "the program config element");
  // Checked before the loop so that a cut-off comment is refused rather than filled with zero
  // bytes. The length is at most 255, so the product cannot overflow.
  if (comment_bytes * 8 > br.left()) return truncated(error, br, "the program config element's comment");
  p->comment.clear();
  for (uint32_t i = 0; i < comment_bytes; i++) p->comment.push_back(static_cast<char>(br.get(8)));
  if (p->channels() == 0) return fail(error, "AudioSpecificConfig: the program config element declares no channels");
  return true;
}

bool is_general_audio(int aot) {
  switch (aot) {
    case 1: case 2: case 3: case 4: case 6: case 7:
    case 17: case 19: case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

bool is_error_resilient(int aot) {
  return aot == 17 || (aot >= 19 && aot <= 27) || aot == 39;
}

}  // namespace

// A single element counts one channel, a pair two and an LFE one: front single + front pair, back
// pair and one LFE give 1 + 2 + 2 + 1 = 6. The counts are public bytes that could hold more than
// 15, hence the extra bound on each loop.
int program_layout::channels() const {
  int n = num_lfe;
  for (int i = 0; i < num_front && i < 15; i++) n += 1 + (front_cpe[i] ? 1 : 0);
  for (int i = 0; i < num_side && i < 15; i++) n += 1 + (side_cpe[i] ? 1 : 0);
  for (int i = 0; i < num_back && i < 15; i++) n += 1 + (back_cpe[i] ? 1 : 0);
  return n;
}

bool parse_program_config_element(const uint8_t* data, size_t size, size_t bit, program_layout* out,
                                   std::string* error) {
  // The reader gets the whole buffer plus a start bit, not an advanced pointer, because alignment
  // inside the element is measured from data[0].
  bits br(data, size, bit);
  *out = program_layout{};
  return read_pce(br, out, error);
}

int aac_sample_rate_of_index(int index) { return sample_rate_of_index(index); }

const char* object_type_name(int object_type) {
  switch (object_type) {
    case 1: return "AAC Main";
    case 3: return "AAC SSR";
    case 4: return "AAC LTP";
    case 6: return "AAC Scalable";
    case 17: return "ER AAC LC";
    case 19: return "ER AAC LTP";
    case 20: return "ER AAC Scalable";
    case 22: return "ER BSAC";
    case 23: return "ER AAC LD";
    case 39: return "ER AAC ELD";
    case 42: return "USAC";
    default: return "a non-AAC-LC codec";
  }
}

bool parse_audio_specific_config(const uint8_t* data, size_t size, audio_specific_config* out,
                                 std::string* error) {
  *out = audio_specific_config{};
  if (data == nullptr || size == 0) return fail(error, "AudioSpecificConfig is empty");
  // The reader stores the size in bits, so this keeps size * 8 from wrapping around.
  if (size > (SIZE_MAX >> 4)) return fail(error, "AudioSpecificConfig is too large");
  bits br(data, size);
  audio_specific_config& a = *out;

  a.object_type = a.signalled_object_type = object_type(br);
  if (br.over()) return truncated(error, br, "the object type");
  // Tested after the overrun check, since a truncated read also returns 0.
  if (a.object_type == 0) return fail(error, "AudioSpecificConfig: object type 0 is not a valid object type");
  if (!sampling_frequency(br, &a.sample_rate, &a.sampling_index, "sampling frequency", error)) return false;
  a.channel_config = static_cast<int>(br.get(4));
  if (br.over()) return truncated(error, br, "the sampling frequency or channel configuration");
  bool explicit_sbr = false;
  // Here the first type names the extension, and the rate already read is the core's. The output
  // rate and the real core type follow: type 5, 24000 Hz, then 48000 Hz and type 2 leave
  // object_type 2, signalled_object_type 5 and extension_sample_rate 48000.
  if (a.object_type == 5 || a.object_type == 29) {
    explicit_sbr = true;
    a.sbr = true;
    a.ps = a.object_type == 29;
    int ext_index = -1;
    if (!sampling_frequency(br, &a.extension_sample_rate, &ext_index, "extension sampling frequency", error))
      return false;
    a.object_type = object_type(br);
    if (a.object_type == 22) br.get(4);  // extensionChannelConfiguration
    if (br.over()) return truncated(error, br, "the SBR extension");
    if (a.object_type == 5 || a.object_type == 29)
      return fail(error, "AudioSpecificConfig: SBR signalled with SBR (object type " +
                             std::to_string(a.object_type) + ") as its core");
  }
  if (a.channel_config >= 8 && a.channel_config <= 10)
    return fail(error, "AudioSpecificConfig: reserved channel configuration " + std::to_string(a.channel_config));
  if (a.channel_config == 15)
    return fail(error, "AudioSpecificConfig: reserved channel configuration 15");

  // Judged on the core type, after any SBR prefix has been replaced, so HE-AAC with an LC core
  // passes as type 2.
  a.general_audio = is_general_audio(a.object_type);
  if (!a.general_audio) {
    // Not AAC: the caller refuses it by object type; nothing further is read.
    a.bits_used = br.position();
    return true;
  }

  // GASpecificConfig.
  const bool frame_length_flag = br.flag();
  if (a.object_type == 23) a.frame_length = frame_length_flag ? 480 : 512;
  else a.frame_length = frame_length_flag ? 960 : 1024;
  if ((a.depends_on_core_coder = br.flag())) a.core_coder_delay = static_cast<int>(br.get(14));
  a.extension_flag = br.flag();
  if (br.over()) return truncated(error, br, "GASpecificConfig");
  // Channel configuration 0 means the layout is spelled out at this exact point, ahead of the
  // layer number and extension fields.
  if (a.channel_config == 0) {
    a.has_pce = true;
    if (!read_pce(br, &a.pce, error)) return false;
  }
  if (a.object_type == 6 || a.object_type == 20) br.get(3);  // layerNr
  if (a.extension_flag) {
    if (a.object_type == 22) br.get(16);                        // numOfSubFrame, layer_length
    if (a.object_type == 17 || a.object_type == 19 || a.object_type == 20 || a.object_type == 23)
      br.get(3);                                                // the three resilience flags
    br.get(1);                                                  // extensionFlag3
  }
  if (br.over()) return truncated(error, br, "GASpecificConfig");
  if (is_error_resilient(a.object_type)) {
    const uint32_t ep_config = br.get(2);
    if (br.over()) return truncated(error, br, "epConfig");
    if (ep_config >= 2) {
      // An ErrorProtectionSpecificConfig follows; the caller refuses the
      // object type anyway, so it is not read.
      a.bits_used = br.position();
      return true;
    }
  }

  // Backward-compatible extension: SBR (and PS) signalled after the
  // configuration a plain AAC decoder reads.
  if (!explicit_sbr && br.left() >= 16 && br.peek(11) == 0x2b7) {
    br.get(11);
    const int ext_type = object_type(br);
    if (ext_type == 5) {
      if (br.flag()) {
        a.sbr = true;
        int ext_index = -1;
        if (!sampling_frequency(br, &a.extension_sample_rate, &ext_index, "extension sampling frequency", error))
          return false;
        // PS needs 12 more bits, a second sync word and its flag. In a 5-byte LC configuration
        // with 16 core bits, the SBR part takes 11 + 5 + 1 + 4 = 21, leaving 3, so ps stays false.
        if (br.left() >= 12 && br.peek(11) == 0x548) {
          br.get(11);
          a.ps = br.flag();
        }
      }
    } else if (ext_type == 22) {
      if (br.flag()) {
        a.sbr = true;
        int ext_index = -1;
        if (!sampling_frequency(br, &a.extension_sample_rate, &ext_index, "extension sampling frequency", error))
          return false;
      }
      // Read whether or not the SBR flag was set, unlike the extension rate.
      br.get(4);  // extensionChannelConfiguration
    }
    if (br.over()) return truncated(error, br, "the SBR sync extension");
  }
  if (!a.sbr) a.extension_sample_rate = 0;
  a.bits_used = br.position();
  return true;
}

}  // namespace aacdec_host
