// The streaming decoder behind include/aacdec_stream.h: input buffering for
// the core's window, container detection, the MP4 path, speaker order,
// downmix, gapless trimming, events and statistics.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "aacdec.h"
#include "aacdec_stream.h"
#include "downmix.h"
#include "speaker_layout.h"

namespace aacdec_host {

#if AACDEC_STREAM_MP4
class mp4_demux;
#endif

class stream_decoder {
 public:
  stream_decoder();
  ~stream_decoder();
  stream_decoder(const stream_decoder &) = delete;
  stream_decoder &operator=(const stream_decoder &) = delete;

  void configure(const aacdec_stream_config &config);
  // Reads the file itself from now on; false when it cannot be opened.
  bool attach_file(const char *path);

  size_t feed(const uint8_t *data, size_t size);
  bool file_backed() const { return file_backed_; }
  void end_input();
  int read(aacdec_stream_frame *frame);
  bool poll_event(aacdec_stream_event *event);
  void stats(aacdec_stream_stats *out) const;
  const char *error() const { return error_.c_str(); }
  // An MP4 track's figures from its sample tables (after its first frame);
  // false for other containers.
  bool describe_track(aacdec_stream_info *info) const;

  // Input bytes held for the core (for the memory bound).
  static constexpr size_t kBufferBytes = 16384;

 private:
  enum class mode { detect, elementary, mp4, finished, failed };

  int fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void event(int kind, int status, uint64_t offset, uint64_t count, uint64_t frame,
             const char *fmt, ...) __attribute__((format(printf, 7, 8)));
  // False when the core cannot be set up; setup_failed() then reports why.
  bool open_core(int raw_rate);
  int setup_failed();
  int detect();
  int read_elementary(aacdec_stream_frame *frame);
  bool pump_file();  // feeds the next piece of the attached file; false at its end
  void note_skip(uint64_t offset, uint64_t bytes);
  void flush_skip();
  // Where the frame of a frame-producing call starts (bytes from `at`), and
  // the layout its header states.
  size_t find_frame(const uint8_t *at, size_t used, size_t avail);
  const speaker_map &layout_for(int channels);
  // Reports a frame at the end of the input that is cut short.
  void note_truncation(const uint8_t *at, size_t avail, uint64_t offset);
  // Turns the core's frame into the host's; false when trimming left nothing.
  bool deliver(uint64_t offset, aacdec_stream_frame *frame);
#if AACDEC_STREAM_MP4
  int read_mp4(aacdec_stream_frame *frame);
  bool setup_track();
#endif

  // options
  uint32_t flags_ = 0;
  int raw_rate_ = 0;
  int raw_config_ = 0;
  aacdec_stream_event_fn on_event_ = nullptr;
  void *user_ = nullptr;

  mode mode_ = mode::detect;
  std::string error_;

  // input held for the core: bytes [rd_, wr_) of buf_, at stream offset base_
  std::vector<uint8_t> buf_;
  size_t rd_ = 0, wr_ = 0;
  uint64_t base_ = 0;
  bool eof_ = false;
  bool padded_ = false;

  // the attached file, if any, and the piece of it not taken yet
  FILE *file_ = nullptr;
  bool file_backed_ = false;
  std::vector<uint8_t> file_piece_;
  size_t piece_pos_ = 0, piece_len_ = 0;

  // the core
  std::vector<uint64_t> mem_;
  aacdec_ctx ctx_{};
  bool core_open_ = false;
  std::vector<int16_t> pcm_;  // the core's output
  std::vector<int16_t> out_;  // reordered or mixed

  // layout
  speaker_map container_map_;  // stated by the container (MP4 configuration, raw option)
  bool have_container_map_ = false;
  speaker_map stream_map_;     // from the stream's headers (ADTS configuration, PCE)
  bool have_stream_map_ = false;
  speaker_map current_;
  downmix_gains gains_;

  // gapless (MP4): output timeline positions before trimming
  uint64_t priming_ = 0;
  int64_t valid_ = -1;
  uint64_t timeline_ = 0;

  // statistics
  aacdec_stream_stats st_{};
  int last_channels_ = 0;
  bool announced_ = false;
  bool truncation_noted_ = false;
  uint64_t skip_run_ = 0, skip_run_offset_ = 0;

  // event queue (when the host gave no callback): a bounded ring
  static constexpr size_t kQueue = 64;
  std::vector<aacdec_stream_event> queue_;
  size_t q_head_ = 0, q_count_ = 0;

#if AACDEC_STREAM_MP4
  std::unique_ptr<mp4_demux> demux_;
  bool mp4_wants_ = false;
  bool mp4_end_sent_ = false;
  std::vector<uint8_t> sample_;
  uint64_t samples_seen_ = 0;
#endif
};

}  // namespace aacdec_host
