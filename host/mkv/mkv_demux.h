// Matroska / WebM reader for the host layer: a push parser fed the file's
// bytes in order, which finds an AAC audio track (codec A_AAC with its
// AudioSpecificConfig in CodecPrivate, or the older A_AAC/MPEG2/..,
// A_AAC/MPEG4/.. names) and hands out its access units, each behind an ADTS
// header of its own: an elementary stream for the ADTS frame assembly.
//
// EBML elements are read by their ID and size; every size is checked
// against the element that holds it and against the stated limits before a
// byte of it is kept. Only the EBML header, the Tracks element and one block
// at a time are held; everything else (cues, tags, attachments, other
// tracks' blocks) is passed over as it arrives. Clusters of unknown size end
// where an element that cannot be inside a cluster starts. A damaged element
// header inside the segment makes the reader search for the next cluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/audio_specific_config.h"
#include "config/byte_origins.h"

namespace aacdec_host {

// 1: an EBML file (its magic at offset 0), 0: not, -1: more bytes needed.
int mkv_probe(const uint8_t *data, size_t size);

struct mkv_limits {
  size_t max_header = 4096;       // the EBML header
  size_t max_tracks = 1u << 20;   // the Tracks element
  size_t max_block = 1u << 20;    // one SimpleBlock or Block
  size_t max_held = 1u << 20;     // ADTS output not taken yet
};

class mkv_demux {
 public:
  // track: the track number to decode; 0 for the first AAC track.
  explicit mkv_demux(int track = 0, const mkv_limits &limits = {});

  void feed(const uint8_t *data, size_t size);  // takes everything
  void end_of_input();

  size_t pending() const { return out_.size() - out_pos_; }
  size_t take(uint8_t *dst, size_t room);
  // The file offset of byte `stream_offset` of the stream handed out: a
  // frame's ADTS header is placed at the frame's first byte in the file (for
  // the bytes taken in the last kOriginsKept and those not taken yet; older
  // ones get the oldest place kept).
  uint64_t file_offset(uint64_t stream_offset) const { return origins_.file_offset(stream_offset); }
  static constexpr uint64_t kOriginsKept = 1u << 20;

  bool failed() const { return failed_; }
  const std::string &error() const { return error_; }
  bool poll_note(std::string *text, uint64_t *offset);

  // The chosen track: its number (0 until chosen), configuration, codec ID.
  int track() const { return track_number_; }
  const audio_specific_config &config() const { return asc_; }
  const std::string &codec() const { return codec_; }
  bool webm() const { return webm_; }

  struct counters {
    uint64_t blocks = 0;         // blocks of the chosen track
    uint64_t frames = 0;         // access units handed out
    uint64_t frames_dropped = 0; // access units that could not be handed out (too long, empty, bad lacing)
    uint64_t damaged = 0;        // elements refused (sizes, headers)
    uint64_t resyncs = 0;        // searches for the next cluster
  };
  const counters &stats() const { return c_; }

 private:
  struct open_master {
    uint32_t id;
    uint64_t end;   // offset just past it (unknown size: its parent's end, or UINT64_MAX)
    bool unknown;   // of unknown size: it also ends where an element of its parent's level starts
  };

  void run(bool end);
  bool element(uint32_t id, uint64_t at, size_t header, uint64_t size, bool unknown, bool end);
  void ebml_header(const uint8_t *d, size_t n, uint64_t at);
  void tracks(const uint8_t *d, size_t n, uint64_t at);
  void block(const uint8_t *d, size_t n, uint64_t at);
  void frame(const uint8_t *d, size_t n, uint64_t at);
  void damage(uint64_t at, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  void note(uint64_t offset, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  void set_failed(const std::string &why);
  void consume(size_t n);

  int want_track_;
  mkv_limits limits_;
  std::vector<uint8_t> in_;   // bytes from offset base_ not yet read
  size_t rd_ = 0;
  uint64_t base_ = 0;         // offset of in_[0]
  uint64_t skip_ = 0;         // bytes still to pass over
  bool resync_ = false;       // searching for the next cluster
  bool ended_ = false;
  bool seen_header_ = false;
  bool webm_ = false;
  std::vector<open_master> stack_;

  bool have_tracks_ = false;
  int track_number_ = 0;
  std::string codec_;
  audio_specific_config asc_;
  uint8_t adts_fixed_[4] = {};  // bytes 1..3 of the ADTS header but the length bits

  std::vector<uint8_t> out_;
  size_t out_pos_ = 0;
  uint64_t taken_ = 0;
  byte_origins origins_;
  bool failed_ = false;
  std::string error_;
  struct pending_note {
    std::string text;
    uint64_t offset;
  };
  std::vector<pending_note> notes_;
  counters c_;
};

}  // namespace aacdec_host
