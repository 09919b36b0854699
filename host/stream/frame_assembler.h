// The frame assembler of ADTS and LOAS streams: given the bytes at the input
// position, what the streaming decoder does next (wait for input, pass a
// byte over, take a frame, take the first frame of a new section, decode a
// frame on trial, conceal a damaged frame in its place), from the frame
// checks (frame_sync.h), whether a frame keeps its place (the header bits
// and first element of the last good frame; a LOAS element's own lengths),
// and the bound on trial decodes. It keeps the state those decisions need;
// the decoder keeps the input, the core and the reporting, and tells the
// assembler what became of each step. FRAME_ASSEMBLY.md has the rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/audio_specific_config.h"
#include "frame_sync.h"
#include "stream_work.h"

namespace aacdec_host {

// The bound on trial decodes: kTrialBurst in reserve, one more earned per
// kTrialSpacing input bytes, the reserve never above kTrialBurst.
class trial_budget {
 public:
  // Trials left at input offset `at` (offsets only grow).
  uint64_t credit(uint64_t at);
  // Takes one; false when none is left.
  bool take(uint64_t at);
  uint64_t taken() const { return taken_; }

 private:
  uint64_t credit_ = kTrialBurst;
  uint64_t credit_offset_ = 0;
  uint64_t taken_ = 0;
};

// Whether a frame keeps its place in the stream (where the last one ended,
// or where the stream resumes a little past its stated end): ADTS, the
// header bits every frame of the stream repeats and the first element of
// the last good frame's block; LOAS, the element's own lengths.
class frame_place {
 public:
  explicit frame_place(sync_form form = sync_form::adts) : form_(form) {}
  // A frame taken with its own configuration (LOAS: the subframes and the
  // other data bits of elements that reuse it).
  void configured(const frame_header &h) {
    sub_frames_ = h.sub_frames;
    other_bits_ = h.other_bits;
  }
  // A frame that decoded cleanly: n bytes at d.
  void good_frame(const uint8_t *d, size_t n);
  // Whether the frame of header h at d (n bytes readable) keeps its place;
  // where_last_ended: it starts where the last frame ended.
  bool repeats(const uint8_t *d, size_t n, const frame_header &h, bool where_last_ended) const;

 private:
  sync_form form_;
  uint8_t last_header_[7] = {};  // ADTS: the header of the last good frame
  uint8_t last_block_start_ = 0; // and the first byte of its block
  bool have_last_header_ = false;
  int sub_frames_ = 0;           // LOAS: the stream's configuration
  uint32_t other_bits_ = 0;
};

// What the decoder does next.
struct assembly_step {
  enum kind {
    need_input,  // more bytes are needed to decide
    pass_over,   // no frame starts here: pass over up to the next syncword
    frame,       // a frame of the stream: decode it
    section,     // the first frame of a new section: restart the core on it
    trial,       // decode it on trial (in_place: when it fails it is a failed frame in its place)
    conceal,     // silence in its place for the frame of h.length bytes, with `status`
  } what = need_input;
  frame_header h;
  audio_specific_config asc;
  bool in_place = false;
  int status = 0;
};

class frame_assembler {
 public:
  // ADTS or LOAS from now on (after the stream was detected in that form).
  void start(sync_form form);
  // The checker's verdict at the input position for detection (nothing
  // established yet, any form).
  sync_verdict detect(sync_form form, const uint8_t *d, uint64_t at, size_t avail, bool end, bool full,
                      frame_header *h, audio_specific_config *asc) {
    return checker_.check(form, d, at, avail, end, full, sync_, h, asc);
  }
  // The next step for the bytes at input offset `at` (avail of them; end:
  // the input ends after them; full: no more can be buffered first). A
  // trial step has taken one from the budget; a conceal step leaves the
  // place as the damage says (the stream goes on where a frame whose header
  // was damaged says it ends).
  assembly_step next(const uint8_t *d, uint64_t at, size_t avail, bool end, bool full);
  // The frame of a frame or section step is taken.
  void taken(const frame_header &h);
  // A frame ended at the input position: the next one follows it. good:
  // it decoded cleanly (its header and first element are remembered), d and
  // n its bytes.
  void frame_ended(const uint8_t *d, size_t n, bool good);
  // The input position is not where a frame ended (bytes passed over, a
  // frame that failed in its place).
  void lost_place() { sync_.follows = false; }

  uint64_t trials() const { return budget_.taken(); }
  const sync_counters &work() const { return checker_.counters(); }

 private:
  sync_form form_ = sync_form::adts;
  sync_state sync_;
  frame_checker checker_;
  frame_place place_;
  trial_budget budget_;
};

}  // namespace aacdec_host
