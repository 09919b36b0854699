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
#include "container_filter.h"
#include "downmix.h"
#include "frame_assembler.h"
#include "frame_sync.h"
#if AACDEC_STREAM_MP4
#include "mp4_path.h"
#endif
#include "output_stage.h"
#include "speaker_layout.h"
#include "stream_work.h"

namespace aacdec_host {


// Walks the frame headers of the file at path (ADTS, or LOAS of one block a
// frame) from byte `from`, which holds block `from_blocks`, to the frame
// holding block `block` or to byte `stop_offset`: its offset and the blocks
// before it. False when a header is not where the last one says (damage:
// the caller estimates instead).
bool walk_frames(const std::string &path, bool adts, uint64_t from, uint64_t from_blocks, uint64_t block,
                 uint64_t stop_offset, uint64_t *offset, uint64_t *blocks_before);

class stream_decoder {
 public:
  stream_decoder();
  ~stream_decoder();
  stream_decoder(const stream_decoder &) = delete;
  stream_decoder &operator=(const stream_decoder &) = delete;

  void configure(const aacdec_stream_config &config);
  // Reads the file itself from now on; false when it cannot be opened.
  bool attach_file(const char *path);

  // Moves an attached file to output sample `sample` (see aacdec_stream_seek).
  // MP4 (plain): exact, through the sample tables. ADTS and LOAS: returns
  // kSeekRestart with *restart_offset, the byte to resume from; the caller
  // then builds a fresh decoder there (resume_at) so that the frame search
  // starts clean. Other results are AACDEC_STREAM_SEEK_ codes; error() says
  // why for people.
  static constexpr int kSeekRestart = 1;
  // *exact_blocks: the blocks before that byte when a walk over the frame
  // headers counted them; -1 when the position is an estimate.
  int seek(uint64_t sample, uint64_t *reached, uint64_t *restart_offset, int64_t *exact_blocks);
  // What a fresh decoder takes over from this one to resume at a byte.
  struct resume_point {
    aacdec_stream_config config{};
    std::string path;
    aacdec_stream_stats stats{};
    bool announced = false;
    int channels = 0;
    double bytes_per_block = 0;
    uint64_t origin = 0;
    uint64_t offset = 0;  // where the frame search starts
    uint64_t sample = 0;  // the target
    int64_t exact_blocks = -1;  // blocks before `offset`, when counted
    bool adts = false;          // the form, for the header walk
    bool walkable = false;      // its frames can be counted by their headers
    // Where damage broke the header walk: its offset, the blocks before it
    // and the average bytes per block up to it, for the estimate beyond.
    uint64_t anchor = 0, anchor_blocks = 0;
    double anchor_bpb = 0;
    size_t frame_length = AACDEC_FRAME_LENGTH;  // output samples per frame
  };
  resume_point resume_from(uint64_t offset, uint64_t sample, int64_t exact_blocks) const;
  // Run on a fresh decoder: reads the file from p.offset; the first frame
  // found there is taken to start at the output position the byte estimate
  // gives, and output before p.sample is dropped. The position the stream is
  // at then goes to *reached.
  int resume_at(const resume_point &p, uint64_t *reached);
  const aacdec_stream_config &config() const { return config_; }
  bool at_end() const { return mode_ == mode::finished; }
  void set_error(const char *text) { error_ = text; }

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
  // The frame checks' work so far (for the bound per input byte).
  const sync_counters &sync_work() const { return assembler_.work(); }
  // Frames decoded on trial so far: at most kTrialBurst + one per
  // kTrialSpacing input bytes.
  uint64_t trials() const { return assembler_.trials(); }
  // A run of failed frames with no good one among them is handed out up to
  // this many frames; later failed frames of the run are passed over.
  static constexpr int kMaxFailedRun = 64;
  uint64_t failed_passed_over() const { return failed_passed_over_; }
  // Bytes of working memory a trial saves and restores.
  size_t trial_bytes() const { return trial_mem_.size() * sizeof(uint64_t); }
  // Output samples per channel of the stream's frames: 1024, 960, or 2048
  // with SBR (1024 before the first frame).
  size_t output_frame_length() const {
    return ctx_.frame_length > 0 ? static_cast<size_t>(ctx_.frame_length) : AACDEC_FRAME_LENGTH;
  }
  // The object type a container's track configuration signals (Matroska);
  // 0 when it states none.
  int container_object_type() const { return filter_ ? filter_->object_type() : 0; }

  // Input bytes held (for the memory bound): room for the frames that decide
  // whether a header starts a frame.
  static constexpr size_t kBufferBytes = 32768;

 private:
  enum class mode { detect, elementary, mp4, finished, failed };

  int fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void event(int kind, int status, uint64_t offset, uint64_t count, uint64_t frame,
             const char *fmt, ...) __attribute__((format(printf, 7, 8)));
  // False when the core cannot be set up; setup_failed() then reports why.
  // frame960: raw blocks of 960-sample frames (an MP4 track's configuration
  // or the raw option); without a raw rate the core follows LOAS configurations.
  bool open_core(int raw_rate, bool frame960 = false);
  int setup_failed();
  int detect();
  int read_elementary(aacdec_stream_frame *frame);
  bool pump_file();  // feeds the next piece of the attached file; false at its end
  // MPEG-TS, Matroska: the container's payload into the input buffer; true
  // when bytes moved or the payload's end was reached.
  bool drain_filter();
  void note_skip(uint64_t offset, uint64_t bytes);
  size_t core_state_words() const;
  void save_trial();     // the core's state and the layout before a frame on trial
  void restore_trial();  // the core's state and record from before it
  void flush_skip();
  void pass_over(size_t bytes);  // skipped input before a frame
  // A metadata tag at the input position is passed over as a tag (tags.h):
  // 1 when bytes of one went, 0 none here, -1 more input is needed to tell.
  int skip_tag();
  // ADTS and LOAS: the first frame at or after the input position, opened
  // for the core; NEED_INPUT, END, or kGoOn with a frame open.
  int sync_detect();
  int next_frame();
  int read_synced(aacdec_stream_frame *frame);
  void open_frame(const frame_header &h, const audio_specific_config &asc);
  void close_frame();
  // Turns the core's frame into the host's; false when trimming left nothing.
  // Hands out the core's frame, or with concealed (a status) silence on the
  // stream's layout for a frame the core did not see.
  // bytes: the frame's input bytes when it was found in the input's own
  // bytes (not MP4), for the bound on runs of failed frames; 0 for MP4.
  bool deliver(uint64_t offset, aacdec_stream_frame *frame, int concealed = 0, uint64_t bytes = 0);
  // Hands out silence for the frame of `bytes` at the input position, with
  // the status, and moves past it.
  void conceal(size_t bytes, int blocks, int status);
#if AACDEC_STREAM_MP4
  int read_mp4(aacdec_stream_frame *frame);
  bool setup_track();
#endif

  // Bytes per raw data block and where the first one starts, from the
  // frames decoded before the first seek: the byte estimate of ADTS and
  // LOAS positions.
  bool estimate_bytes_per_block(double *bytes, uint64_t *first) const;
  // Seeks to output timeline position `target` by decoding on, when it lies
  // a bounded number of frames ahead; false otherwise.
  bool decode_through(uint64_t target);
  // options
  aacdec_stream_config config_{};
  std::string path_;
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
  // The core's output, in 16-bit samples or (a 32-bit sample format) 32-bit
  // ones; 32-bit words either way, so that both widths are aligned.
  std::vector<int32_t> pcm_;
  size_t sample_bytes_ = 2;     // of pcm_'s samples: 2, or 4 with AACDEC_EXT_PCM32
  int16_t *core_pcm() { return reinterpret_cast<int16_t *>(pcm_.data()); }

  // The output stage: layout (the container's, set on it), downmix, sample
  // format, gapless trimming (MP4) and, after a seek, the output timeline
  // position below which output is dropped (the frames decoded before the
  // target so that the first sample out is exact).
  output_stage output_;
  speaker_map stream_map_;     // from the stream's headers (ADTS configuration, PCE)
  bool have_stream_map_ = false;
  // ADTS and LOAS: the frames seen before the first seek (first and last
  // offset, blocks between), for the byte estimate; frozen by a seek.
  bool est_frozen_ = false;
  uint64_t est_first_ = 0, est_last_ = 0, est_blocks_ = 0, est_frames_ = 0;
  double est_bpb_ = 0;
  uint64_t est_anchor_ = 0, est_anchor_blocks_ = 0;  // see resume_point
  double est_anchor_bpb_ = 0;
  uint64_t est_origin_ = 0;

  // statistics
  aacdec_stream_stats st_{};
  int last_channels_ = 0;
  bool announced_ = false;
  bool truncation_noted_ = false;

  // ADTS and LOAS: frames are checked here before the core sees them, and
  // handed to it one at a time in a window of their own (zeros behind them).
  bool synced_ = false;
  sync_form form_ = sync_form::adts;
  frame_assembler assembler_;  // what to do with the bytes at the input position
  bool frame_open_ = false;
  size_t frame_have_ = 0;    // bytes of the open frame in the input (fewer when cut short)
  int frame_blocks_ = 0;     // raw data blocks it holds
  int blocks_done_ = 0;
  size_t frame_pos_ = 0;     // where its next block starts
  bool frame_crc_ = false;
  std::vector<uint8_t> win_;
  size_t win_used_ = 0;      // bytes of win_ that may be non-zero
  // A frame after lost sync with no header behind it is decoded on trial:
  // it stands when its block decodes cleanly on the configured channels and
  // ends exactly at the frame's end; otherwise the decoder and the layout
  // are put back as they were.
  bool frame_on_trial_ = false;
  std::vector<int32_t> trial_pcm_;  // a frame on trial, decoded with 0xFF behind it
  int concealed_status_ = 0;        // and their status
  bool trial_in_place_ = false;     // the frame on trial starts where the last frame ends
  int failed_run_ = 0;              // failed frames since the last good one
  uint64_t failed_passed_over_ = 0; // failed frames passed over for the bound
  int concealed_left_ = 0;          // blocks of a damaged frame still to hand out as silence
  uint64_t concealed_offset_ = 0;   // where that frame starts
  size_t concealed_length_ = 0;     // and its bytes
  std::vector<uint64_t> trial_mem_;
  aacdec_ctx trial_ctx_{};
  speaker_map trial_map_;
  bool trial_have_map_ = false;
  int trial_channels_ = 0;
  // The channel count every block must have, from the configuration (ADTS
  // or LATM channel configuration 1..7, the MP4 track's); 0 when not stated.
  int configured_channels_ = 0;
  bool layout_matches(int channels) const;
  bool section_pending_ = false;  // the next frame delivered starts a new section
  int section_rate_ = 0, section_channels_ = 0;
  uint64_t sections_ = 1;
  uint64_t skip_run_ = 0, skip_run_offset_ = 0;
  uint64_t tag_left_ = 0;  // bytes of a tag still to pass over

  // a container whose payload the frame assembly reads (MPEG-TS, Matroska)
  int program_ = 0;
  std::unique_ptr<container_filter> filter_;
  bool filter_ended_ = false;  // the container's input ended; eof_ follows when its payload is taken
  bool filter_announced_ = false;
  bool filter_note_ = false;  // the event being reported is the container's own note
  void to_file_offsets(aacdec_stream_event *e) const;

  // event queue (when the host gave no callback): a bounded ring
  static constexpr size_t kQueue = 64;
  std::vector<aacdec_stream_event> queue_;
  size_t q_head_ = 0, q_count_ = 0;

#if AACDEC_STREAM_MP4
  // the MP4 path: the reader, its samples, the seek placement
  mp4_path mp4_;
#endif
};

}  // namespace aacdec_host
