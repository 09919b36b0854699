// AudioSpecificConfig fields the element needs to open the core on raw
// access units: the object type and the AAC core's sample rate.
// Temporary: replaced by the host layer's shared parser once it is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace aacdec_gst {

// Reads the leading fields of an AudioSpecificConfig and accepts only an AAC LC core with
// 1024-sample frames. parse_asc takes the fields in bitstream order through one bit_cursor, so
// each read depends on those before it. On refusal it returns false with an error text, and the
// rate and channel fields of the asc_info keep their earlier values.
struct asc_info {
  int object_type = 0;   // 2 = AAC LC; 5 or 29 = HE-AAC with an LC core
  int sample_rate = 0;   // the AAC core's rate
  int channel_config = 0;
};

// Takes bits most significant first; the buffer is borrowed and must outlive the cursor.
class bit_cursor {
 public:
  bit_cursor(const uint8_t *d, size_t n) : d_(d), n_(n) {}
  bool read(int bits, uint32_t *v) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) {
      // Running out leaves *v untouched, but the bits already taken stay consumed.
      if (pos_ >= n_ * 8) return false;
      r = (r << 1) | ((d_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
      ++pos_;
    }
    *v = r;
    return true;
  }

 private:
  const uint8_t *d_;
  size_t n_;
  size_t pos_ = 0;
};

inline bool parse_asc(const uint8_t *data, size_t size, asc_info *out, std::string *error) {
  static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
  bit_cursor b(data, size);
  auto object_type = [&](uint32_t *t) {
    if (!b.read(5, t)) return false;
    // 31 is an escape: six more bits follow, so 31 then 10 gives type 42.
    if (*t == 31) {
      uint32_t e;
      if (!b.read(6, &e)) return false;
      *t = 32 + e;
    }
    return true;
  };
  auto rate = [&](int *r) {
    uint32_t idx;
    if (!b.read(4, &idx)) return false;
    // 15 announces an explicit 24-bit rate; 13 and 14 yield 0, refused further down.
    if (idx == 15) {
      uint32_t v;
      if (!b.read(24, &v)) return false;
      *r = static_cast<int>(v);
    } else {
      *r = idx < 13 ? rates[idx] : 0;
    }
    return true;
  };
  uint32_t type, chan;
  int r;
  if (!object_type(&type) || !rate(&r) || !b.read(4, &chan)) {
    *error = "AudioSpecificConfig too short";
    return false;
  }
  if (type == 5 || type == 29) {
    int ext_rate;
    // ext_rate only moves the cursor on to the core's object type, which replaces type; r keeps
    // the core rate.
    if (!rate(&ext_rate) || !object_type(&type)) {
      *error = "AudioSpecificConfig too short";
      return false;
    }
    out->object_type = 5;
  } else {
    out->object_type = static_cast<int>(type);
  }
  if (type != 2) {
    const char *name = type == 1 ? "AAC Main" : type == 3 ? "AAC SSR" : type == 4 ? "AAC LTP"
                     : type == 6 ? "AAC Scalable" : type == 17 ? "ER AAC LC" : type == 23 ? "ER AAC LD"
                     : type == 39 ? "ER AAC ELD" : type == 42 ? "USAC" : "this object type";
    *error = std::string(name) + " (object type " + std::to_string(type) + ") is not supported";
    return false;
  }
  uint32_t frame_length_flag;
  if (!b.read(1, &frame_length_flag)) {
    *error = "AudioSpecificConfig too short";
    return false;
  }
  if (frame_length_flag) {
    *error = "960-sample frames are not supported";
    return false;
  }
  if (r <= 0) {
    *error = "AudioSpecificConfig has no usable sample rate";
    return false;
  }
  // Bytes 0x12 0x10, for example, split into type 2, rate index 4, channels 2 and flag 0: 44100
  // Hz.
  out->sample_rate = r;
  out->channel_config = static_cast<int>(chan);
  return true;
}

}  // namespace aacdec_gst
