#include "speaker_layout.h"

#include "config/stream_facts.h"

namespace aacdec_host {

namespace {

// Element-order speakers of channel configurations 1..7. Configuration 7
// (front centre, two front pairs' worth of channels, a rear pair and LFE) is
// taken as 7.1 with side and back pairs, which is how files and players treat it.
const uint32_t kConfigSpeakers[8][8] = {
    {},
    {spk_fc},
    {spk_fl, spk_fr},
    {spk_fc, spk_fl, spk_fr},
    {spk_fc, spk_fl, spk_fr, spk_bc},
    {spk_fc, spk_fl, spk_fr, spk_bl, spk_br},
    {spk_fc, spk_fl, spk_fr, spk_bl, spk_br, spk_lfe},
    {spk_fc, spk_fl, spk_fr, spk_sl, spk_sr, spk_bl, spk_br, spk_lfe},
};

// Fills source[] and mask from speaker[]; false when a speaker repeats or is 0.
bool finish(speaker_map *m) {
  uint32_t mask = 0;
  for (int i = 0; i < m->channels; ++i) {
    uint32_t s = m->speaker[i];
    if (s == 0 || (mask & s)) return false;
    mask |= s;
  }
  int j = 0;
  for (uint32_t bit = 1; bit && j < m->channels; bit <<= 1)
    for (int i = 0; i < m->channels; ++i)
      if (m->speaker[i] == bit) m->source[j++] = static_cast<uint8_t>(i);
  m->mask = mask;
  return true;
}

}  // namespace

int config_channels(int config) { return config >= 1 && config <= 7 ? kConfigChannels[config] : 0; }

void speaker_map_unknown(int channels, speaker_map *out) {
  *out = speaker_map{};
  out->channels = channels < 0 ? 0 : channels > 8 ? 8 : channels;
  for (int i = 0; i < out->channels; ++i) out->source[i] = static_cast<uint8_t>(i);
}

bool speaker_map_from_config(int config, speaker_map *out) {
  int n = config_channels(config);
  speaker_map_unknown(n, out);
  if (!n) return false;
  for (int i = 0; i < n; ++i) out->speaker[i] = kConfigSpeakers[config][i];
  finish(out);
  out->layout = config;
  return true;
}

bool speaker_map_from_count(int channels, speaker_map *out) {
  for (int c = 1; c <= 7; ++c)
    if (kConfigChannels[c] == channels) return speaker_map_from_config(c, out);
  speaker_map_unknown(channels, out);
  return false;
}

bool speaker_map_from_elements(const element_lists &e, speaker_map *out) {
  uint32_t sp[8];
  char zone[8] = {};
  int8_t pan[8] = {};
  int n = 0;
  bool ok = true;
  auto put = [&](uint32_t s) {
    if (n < 8) {
      sp[n] = s;
      // The element's place, kept for a layout WAVE cannot name.
      const bool left = s == spk_fl || s == spk_flc || s == spk_sl || s == spk_bl;
      const bool right = s == spk_fr || s == spk_frc || s == spk_sr || s == spk_br;
      pan[n] = static_cast<int8_t>(left ? -1 : right ? 1 : 0);
      zone[n] = s == spk_lfe ? 'L' : (s == spk_sl || s == spk_sr) ? 'S' : (s == spk_bl || s == spk_br || s == spk_bc) ? 'B' : 'F';
    } else {
      ok = false;
    }
    ++n;
  };
  // Front: a single element first is the centre; pairs go outwards from it,
  // so with two pairs the first is the inner (FLC/FRC) one.
  int front_pairs = 0;
  for (int i = 0; i < e.num_front; ++i) front_pairs += e.front_cpe[i] ? 1 : 0;
  int pair_no = 0;
  for (int i = 0; i < e.num_front; ++i) {
    if (e.front_cpe[i]) {
      bool inner = front_pairs == 2 && pair_no == 0;
      if (front_pairs > 2) ok = false;
      put(inner ? spk_flc : spk_fl);
      put(inner ? spk_frc : spk_fr);
      ++pair_no;
    } else {
      if (i != 0) ok = false;
      put(spk_fc);
    }
  }
  for (int i = 0; i < e.num_side; ++i) {
    if (!e.side_cpe[i] || i) ok = false;
    put(spk_sl);
    if (e.side_cpe[i]) put(spk_sr);
  }
  // Back: pairs from the outside in, a single element last is the centre.
  // Without side elements, a second back pair is taken as the side pair.
  int back_pairs = 0;
  for (int i = 0; i < e.num_back; ++i) back_pairs += e.back_cpe[i] ? 1 : 0;
  pair_no = 0;
  for (int i = 0; i < e.num_back; ++i) {
    if (e.back_cpe[i]) {
      bool side = e.num_side == 0 && back_pairs == 2 && pair_no == 0;
      if (back_pairs > 2 || (back_pairs == 2 && e.num_side)) ok = false;
      put(side ? spk_sl : spk_bl);
      put(side ? spk_sr : spk_br);
      ++pair_no;
    } else {
      if (i != e.num_back - 1) ok = false;
      put(spk_bc);
    }
  }
  for (int i = 0; i < e.num_lfe; ++i) put(spk_lfe);
  auto unknown_with_places = [&]() {
    speaker_map_unknown(n, out);
    for (int i = 0; i < out->channels; ++i) {
      out->zone[i] = zone[i];
      out->pan[i] = pan[i];
    }
  };
  unknown_with_places();
  if (!ok || n == 0 || n > 8) return false;
  for (int i = 0; i < n; ++i) out->speaker[i] = sp[i];
  if (!finish(out)) {
    unknown_with_places();
    return false;
  }
  out->layout = 0;
  return true;
}

namespace {
template <class T>
void reorder(const speaker_map &m, const T *in, T *out, size_t samples) {
  const size_t n = static_cast<size_t>(m.channels);
  for (size_t t = 0; t < samples; ++t)
    for (size_t j = 0; j < n; ++j) out[t * n + j] = in[t * n + m.source[j]];
}
}  // namespace

void reorder_channels(const speaker_map &m, const int16_t *in, int16_t *out, size_t samples) {
  reorder(m, in, out, samples);
}

void reorder_channels(const speaker_map &m, const int32_t *in, int32_t *out, size_t samples) {
  reorder(m, in, out, samples);
}

}  // namespace aacdec_host
