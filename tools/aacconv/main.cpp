// aacconv: rewrites the transport of an ADTS stream without touching its raw
// data blocks.
//
//   aacconv mpeg2 IN OUT      set the ID bit of every ADTS header (MPEG-4 ADTS,
//                             as ffmpeg writes it, becomes MPEG-2 ADTS)
//   aacconv mpeg4 IN OUT      clear it again (MPEG-2 ADTS becomes MPEG-4 ADTS)
//   aacconv raw IN OUT        concatenated raw data blocks, headers dropped
//   aacconv adif IN OUT       ADIF header (variable rate) + program config
//                             element, then the raw data blocks
//   aacconv adif-cbr IN OUT   the same with bitstream_type 0 (constant rate)
//   aacconv multiN IN OUT     ADTS frames of N raw data blocks each (N = 2..4, no
//                             CRC), from the single-block frames of IN
//   aacconv info IN           frames, sampling-frequency index, channel config
//
// The stream must consist of ADTS frames from its first byte on, each holding
// one raw data block; raw and ADIF output also need frames without CRC.
// Channel configurations 1 to 7 are mapped to the program config element of
// their standard layout, elements tagged 0, 1, 2 in order of appearance.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../host/config/stream_facts.h"
#include "frame_sync.h"

namespace {

struct adts_frame {
  size_t offset;   // of the header
  size_t length;   // whole frame
  size_t payload;  // offset of the raw data block
  int id, protection_absent, profile, sf_index, channel_config, blocks;
};

bool read_file(const char *name, std::vector<unsigned char> &out) {
  FILE *f = strcmp(name, "-") == 0 ? stdin : fopen(name, "rb");
  if (!f) {
    fprintf(stderr, "aacconv: cannot open %s\n", name);
    return false;
  }
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  if (f != stdin) fclose(f);
  return true;
}

bool write_file(const char *name, const std::vector<unsigned char> &data) {
  FILE *f = strcmp(name, "-") == 0 ? stdout : fopen(name, "wb");
  if (!f) {
    fprintf(stderr, "aacconv: cannot create %s\n", name);
    return false;
  }
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (f == stdout ? fflush(f) : fclose(f)) == 0 && ok;
  if (!ok) fprintf(stderr, "aacconv: write error on %s\n", name);
  return ok;
}

// The frames are read with the streaming library's header reader, so that
// a frame taken here is one the decoder takes.
bool parse_frames(const std::vector<unsigned char> &d, std::vector<adts_frame> &frames) {
  size_t p = 0;
  while (p < d.size()) {
    aacdec_host::frame_header h;
    if (aacdec_host::parse_frame_header(aacdec_host::sync_form::adts, &d[p], d.size() - p, true, &h) != 1) {
      fprintf(stderr, "aacconv: no ADTS header at byte %zu\n", p);
      return false;
    }
    adts_frame f{};
    f.offset = p;
    f.id = h.mpeg2;
    f.protection_absent = !h.crc;
    f.profile = h.profile;
    f.sf_index = h.rate_index;
    f.channel_config = h.channel_config;
    f.length = h.length;
    f.blocks = h.blocks;
    f.payload = p + (f.protection_absent ? 7 : 9);
    if (p + f.length > d.size()) {
      fprintf(stderr, "aacconv: ADTS frame at byte %zu has a bad length %zu\n", p, f.length);
      return false;
    }
    frames.push_back(f);
    p += f.length;
  }
  if (frames.empty()) {
    fprintf(stderr, "aacconv: no ADTS frames\n");
    return false;
  }
  return true;
}

struct bit_writer {
  std::vector<unsigned char> out;
  int fill = 0;  // bits used in the last byte
  void put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (fill == 0) out.push_back(0);
      if ((value >> i) & 1) out.back() |= static_cast<unsigned char>(0x80 >> fill);
      fill = (fill + 1) & 7;
    }
  }
  void align() { fill = 0; }
};

// Element lists of the standard channel configurations:
// {front SCE?, front CPEs, side CPEs, back SCE?, back CPEs, LFE?}.
struct layout {
  int front_sce, front_cpe, side_cpe, back_sce, back_cpe, lfe;
};
const layout kLayouts[8] = {
    {0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0},
    {1, 1, 0, 1, 0, 0}, {1, 1, 0, 0, 1, 0}, {1, 1, 0, 0, 1, 1}, {1, 1, 1, 0, 1, 1},
};

void put_pce(bit_writer &w, int sf_index, int config) {
  const layout &l = kLayouts[config];
  w.put(0, 4);          // element_instance_tag
  w.put(1, 2);          // object_type: LC
  w.put(static_cast<unsigned>(sf_index), 4);
  int front = l.front_sce + l.front_cpe;
  int back = l.back_sce + l.back_cpe;
  w.put(static_cast<unsigned>(front), 4);
  w.put(static_cast<unsigned>(l.side_cpe), 4);
  w.put(static_cast<unsigned>(back), 4);
  w.put(static_cast<unsigned>(l.lfe), 2);
  w.put(0, 3);  // assoc data elements
  w.put(0, 4);  // valid cc elements
  w.put(0, 1);  // mono_mixdown_present
  w.put(0, 1);  // stereo_mixdown_present
  w.put(0, 1);  // matrix_mixdown_idx_present
  int sce_tag = 0, cpe_tag = 0;
  for (int i = 0; i < l.front_sce; ++i) { w.put(0, 1); w.put(static_cast<unsigned>(sce_tag++), 4); }
  for (int i = 0; i < l.front_cpe; ++i) { w.put(1, 1); w.put(static_cast<unsigned>(cpe_tag++), 4); }
  for (int i = 0; i < l.side_cpe; ++i) { w.put(1, 1); w.put(static_cast<unsigned>(cpe_tag++), 4); }
  for (int i = 0; i < l.back_sce; ++i) { w.put(0, 1); w.put(static_cast<unsigned>(sce_tag++), 4); }
  for (int i = 0; i < l.back_cpe; ++i) { w.put(1, 1); w.put(static_cast<unsigned>(cpe_tag++), 4); }
  for (int i = 0; i < l.lfe; ++i) w.put(0, 4);  // lfe_element_tag_select
  w.align();    // relative to the ADIF header start, which is byte 0
  w.put(0, 8);  // comment_field_bytes
}

bool check_plain(const std::vector<adts_frame> &frames) {
  for (const adts_frame &f : frames) {
    if (!f.protection_absent || f.blocks != 1) {
      fprintf(stderr, "aacconv: frame at byte %zu has a CRC or several raw data blocks\n", f.offset);
      return false;
    }
    if (f.sf_index != frames[0].sf_index || f.channel_config != frames[0].channel_config) {
      fprintf(stderr, "aacconv: frame at byte %zu changes rate or channels\n", f.offset);
      return false;
    }
  }
  if (frames[0].channel_config < 1 || frames[0].channel_config > 7) {
    fprintf(stderr, "aacconv: channel configuration %d has no standard layout\n",
            frames[0].channel_config);
    return false;
  }
  return true;
}


}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || (strcmp(argv[1], "info") != 0 && argc != 4)) {
    fprintf(stderr, "usage: aacconv mpeg2|mpeg4|raw|adif|adif-cbr|multi2..4 IN OUT\n       aacconv info IN\n");
    return 2;
  }
  const char *mode = argv[1];
  std::vector<unsigned char> in;
  std::vector<adts_frame> frames;
  if (!read_file(argv[2], in) || !parse_frames(in, frames)) return 1;

  if (strcmp(mode, "info") == 0) {
    const adts_frame &f = frames[0];
    printf("frames %zu sf_index %d rate %d channel_config %d id %d crc %d\n", frames.size(),
           f.sf_index, aacdec_host::sample_rate_of_index(f.sf_index), f.channel_config, f.id,
           !f.protection_absent);
    return 0;
  }
  if (strcmp(mode, "mpeg2") == 0) {
    for (const adts_frame &f : frames) in[f.offset + 1] |= 0x08;
    return write_file(argv[3], in) ? 0 : 1;
  }
  if (strcmp(mode, "mpeg4") == 0) {
    for (const adts_frame &f : frames) in[f.offset + 1] &= static_cast<unsigned char>(~0x08);
    return write_file(argv[3], in) ? 0 : 1;
  }
  if (strncmp(mode, "multi", 5) == 0) {
    int n = atoi(mode + 5);
    if (n < 2 || n > 4) {
      fprintf(stderr, "aacconv: multiN needs N from 2 to 4\n");
      return 2;
    }
    if (!check_plain(frames)) return 1;
    std::vector<unsigned char> out;
    for (size_t i = 0; i < frames.size(); i += static_cast<size_t>(n)) {
      size_t count = std::min(frames.size() - i, static_cast<size_t>(n));
      size_t payload = 0;
      for (size_t k = 0; k < count; ++k) payload += frames[i + k].length - 7;
      if (payload + 7 >= (1u << 13)) {
        fprintf(stderr, "aacconv: frame of %zu blocks too long\n", count);
        return 1;
      }
      unsigned char h[7];
      memcpy(h, &in[frames[i].offset], 7);
      size_t len = payload + 7;
      h[3] = static_cast<unsigned char>((h[3] & 0xFC) | ((len >> 11) & 3));
      h[4] = static_cast<unsigned char>(len >> 3);
      h[5] = static_cast<unsigned char>(((len & 7) << 5) | (h[5] & 0x1F));
      h[6] = static_cast<unsigned char>((h[6] & 0xFC) | (count - 1));
      out.insert(out.end(), h, h + 7);
      for (size_t k = 0; k < count; ++k)
        out.insert(out.end(), in.begin() + static_cast<long>(frames[i + k].payload),
                   in.begin() + static_cast<long>(frames[i + k].offset + frames[i + k].length));
    }
    return write_file(argv[3], out) ? 0 : 1;
  }
  if (strcmp(mode, "raw") != 0 && strcmp(mode, "adif") != 0 && strcmp(mode, "adif-cbr") != 0) {
    fprintf(stderr, "aacconv: unknown mode %s\n", mode);
    return 2;
  }
  if (!check_plain(frames)) return 1;
  std::vector<unsigned char> blocks;
  for (const adts_frame &f : frames)
    blocks.insert(blocks.end(), in.begin() + static_cast<long>(f.payload),
                  in.begin() + static_cast<long>(f.offset + f.length));
  if (strcmp(mode, "raw") == 0) return write_file(argv[3], blocks) ? 0 : 1;

  const adts_frame &f0 = frames[0];
  bool cbr = strcmp(mode, "adif-cbr") == 0;
  double seconds = static_cast<double>(frames.size()) * 1024.0 / aacdec_host::sample_rate_of_index(f0.sf_index);
  unsigned bitrate = static_cast<unsigned>(static_cast<double>(blocks.size()) * 8.0 / seconds);
  if (bitrate >= (1u << 23)) bitrate = (1u << 23) - 1;
  bit_writer w;
  w.put('A', 8);
  w.put('D', 8);
  w.put('I', 8);
  w.put('F', 8);
  w.put(0, 1);  // copyright_id_present
  w.put(0, 1);  // original_copy
  w.put(0, 1);  // home
  w.put(cbr ? 0 : 1, 1);
  w.put(bitrate, 23);
  w.put(0, 4);  // one program config element
  if (cbr) w.put(0, 20);  // adif_buffer_fullness
  put_pce(w, f0.sf_index, f0.channel_config);
  w.align();
  w.out.insert(w.out.end(), blocks.begin(), blocks.end());
  return write_file(argv[3], w.out) ? 0 : 1;
}
