// Frame synchronisation of ADTS and LOAS streams in the streaming library:
// which frame headers are real frames, before any frame reaches the core.
//
// A header is taken as a frame when its fixed fields (ADTS: ID, layer,
// profile, rate index, channel configuration; LOAS: the StreamMuxConfig it
// carries or refers to) agree with the stream so far and the next header
// follows exactly where its length says (or the input ends there, or a
// trailing tag starts). So the first frame needs a second header that agrees
// with it; a header with none behind it (the last frame before inserted
// bytes, a frame with bytes inserted inside it, a copied header in garbage)
// is left to the caller to prove by decoding it (verdict unconfirmed). A
// change of the fixed fields is a new section only when two consecutive
// frames carry it, each followed where its length says; a single odd header
// is damage (concealed when it sits between two frames of the stream, else
// passed over). Bytes that are not such a frame are passed over by the
// caller, never decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/audio_specific_config.h"

namespace aacdec_host {

enum class sync_form { adts, loas };

struct frame_header {
  size_t length = 0;         // bytes, header included
  int blocks = 1;            // raw data blocks in the frame (ADTS)
  bool crc = false;          // ADTS: the header carries crc_check
  uint64_t fixed = 0;        // the fields every frame of one section shares
  bool own_config = true;    // LOAS: false for an element that reuses the last StreamMuxConfig
  int sample_rate = 0;       // Hz; 0 when the header does not say (own_config false)
  int channel_config = -1;   // 0..7 as stated; -1 when the header does not say
  // ADTS: the ID bit (1: MPEG-2), the profile field and the rate index.
  int mpeg2 = 0, profile = 0, rate_index = 0;
  // LOAS, an element with its own StreamMuxConfig: where its first
  // PayloadLengthInfo starts (bits from the element's first byte; 0 when the
  // configuration does not fit the element), its subframes less one and the
  // other data bits each element carries after its payloads.
  size_t payload_bit = 0;
  int sub_frames = 0;
  uint32_t other_bits = 0;
  // frame_checker::check, a frame after lost sync with no header where its
  // length says (verdict unconfirmed): bytes from its stated end to the next
  // frame that stands, when that lies no further than kResumeReach; 0 when
  // none does.
  size_t resume = 0;
};

// The largest frame the core takes: it must fit in one input window.
constexpr size_t kMaxFrameBytes = 6176;
// Bytes from a frame's start that a decision may need: a frame, one that
// starts inside it and the three after that (a section's confirmation).
constexpr size_t kSyncLookahead = 5 * kMaxFrameBytes + 8;
// How far past a frame's stated end the stream may resume for the frame to
// be taken as one with bytes inserted inside it (frame_header::resume).
constexpr size_t kResumeReach = kMaxFrameBytes;

// A header of the form at data (size bytes readable there; end: the input
// ends after them). 1: a header the core takes (*out filled, and *asc for a
// LOAS element with its own configuration when asc is not null); 0: none
// starts here; -1: more bytes are needed to tell.
int parse_frame_header(sync_form form, const uint8_t *data, size_t size, bool end, frame_header *out,
                       audio_specific_config *asc = nullptr);

// Whether a syncword of the form (ADTS: 12 bits of ones and layer 0; LOAS:
// 0x2B7) starts at data (n bytes readable there; false with fewer than 2).
bool is_syncword(sync_form form, const uint8_t *data, size_t n);

// Writes length (header included) into the length field of the frame header
// at data (n bytes there). False, leaving the bytes as they are, when the
// field cannot hold it or the header has none the core would honour: an ADTS
// header with a CRC, which covers the field.
bool set_frame_length(sync_form form, uint8_t *data, size_t n, size_t length);

// LOAS: the element's length (header included) as the payload lengths it
// states inside (its PayloadLengthInfo, one per subframe) and the other
// data bits add up, read from the n bytes at data; 0 when they run past
// them. payload_bit: where its first PayloadLengthInfo starts (25 for an
// element that reuses the configuration); sub_frames and other_bits: the
// configuration's. A real element's agrees with its length field; a copy of
// an element's first bytes under another length, or a syncword in payload,
// rarely does.
size_t loas_stated_bytes(const uint8_t *data, size_t n, size_t payload_bit, int sub_frames, uint32_t other_bits);

enum class sync_verdict {
  frame,    // a frame of the established stream (or the first frame of the stream)
  section,  // the first frame of a new section: its fixed fields differ, confirmed
  unconfirmed,  // a header that agrees but has none behind it (the last frame
                // before inserted bytes, a frame with bytes inserted inside
                // it, a frame between two damaged places, a false syncword):
                // a frame only if its block proves it (the caller decides)
  damaged,  // right where the last frame ends, a header whose fixed fields
            // differ, unconfirmed, with a header of the established stream
            // where its length says: a frame whose header is damaged. Its
            // bytes are not decoded; the caller conceals it, so the timing
            // is kept.
  broken,   // right where the last frame ends, a header that agrees, with
            // none where its length says and a header of the stream inside
            // it: a frame with bytes inserted inside it. Its bytes are not
            // decoded; the caller conceals it, so the timing is kept.
  stretched,  // after lost sync, a header that agrees, with none where its
              // length says and a header of the stream inside it, and a
              // frame that stands a little past its stated end
              // (frame_header::resume): perhaps a frame with bytes inserted
              // inside it, perhaps a false header (the caller decides). Its
              // bytes are not to be decoded.
  none,     // no frame starts here
  more,     // more bytes are needed to tell
};

struct sync_state {
  bool established = false;  // a frame has been taken
  uint64_t fixed = 0;        // its fixed fields
  bool follows = false;      // data is where the last frame taken ends
};

// Work done by a frame_checker, for the bound on the cost per input byte.
struct sync_counters {
  uint64_t header_checks = 0;  // frame headers parsed
  uint64_t positions = 0;      // candidate positions whose verdict was worked out
  uint64_t builds = 0;         // times the table of verdicts was (re)built
};

// Decides whether a frame starts at a position, with the rules above
// (FRAME_ASSEMBLY.md beside this file has them all).
//
// Whether a frame that lost its place in the stream may stand depends on
// the headers that start inside it, and whether those stand on the headers
// inside them: a chain of headers inside headers, which an attacker can make
// as long as the input. The checker looks two levels in (a header inside the
// frame, judged by the headers inside it without looking further), and keeps
// the verdicts of every candidate position of its view of the input (the
// bytes from the position asked about to the end of what is buffered),
// worked out once, from the last position to the first, each from the
// verdicts after it: so the cost of a view is linear in its bytes (every
// byte read once for its own candidacy; a candidate's header, the one its
// length points at and a section's two more parsed once), whatever the
// input. Verdicts that need no bytes beyond the view stay right when more
// input arrives, so the table is built again only when a decision needs a
// position it does not cover or whose verdict was "more bytes", and then
// only once the view has at least doubled (or reached full size, or the
// input ended), keeping the verdicts that can no longer change.
class frame_checker {
 public:
  // Whether a frame starts at data, which is at input offset `at` (size
  // bytes readable; end: the input ends after them). A frame cut short by
  // the end of the input is taken only where the last frame ends and when
  // it agrees with the stream (verdict frame, out->length above size). With
  // end set the verdict is never `more`. full: the caller cannot give more
  // bytes before deciding (its buffer is full), so a table built on these
  // bytes is final.
  sync_verdict check(sync_form form, const uint8_t *data, uint64_t at, size_t size, bool end, bool full,
                     const sync_state &state, frame_header *out, audio_specific_config *asc = nullptr);
  // Forgets the table (a new stream, or input that is not the one before).
  void reset() { table_[0].valid = table_[1].valid = false; }
  const sync_counters &counters() const { return counters_; }

 private:
  int parse(sync_form form, const uint8_t *d, size_t n, bool end, frame_header *h,
            audio_specific_config *asc = nullptr);
  int anything_follows(sync_form form, const uint8_t *p, size_t n, bool end);
  sync_verdict confirm(sync_form form, const uint8_t *d, size_t size, bool end, const frame_header &h1);
  int follows(sync_form form, const uint8_t *p, size_t n, bool end, uint64_t fixed);
  // The verdict at position i of the table's view, for a frame searched
  // after lost sync (state: established on `fixed`, not following a frame).
  uint8_t inner_verdict(const uint8_t *d, size_t i, size_t n, size_t next_shallow, size_t next_header,
                        uint8_t *shallow);
  void build(sync_form form, const uint8_t *data, uint64_t at, size_t size, bool end, uint64_t fixed);

  struct table {
    bool valid = false;
    sync_form form = sync_form::adts;
    uint64_t fixed = 0;
    bool end = false;
    uint64_t lo = 0, hi = 0;          // input offsets of the view
    std::vector<uint8_t> verdict;  // sync_verdict of each position (and a flag: a header of the fixed fields)
    std::vector<uint8_t> shallow;  // the same without looking inside the frame
    // Distance to the first later position whose verdict is frame, section
    // or more, and to the first with a header of the fixed fields (0xFFFF:
    // none as near, beyond any frame's length).
    std::vector<uint16_t> event_after;
    std::vector<uint16_t> header_after;
  };
  table table_[2];  // one per form
  sync_form form_ = sync_form::adts;  // of the table being built
  sync_counters counters_;
};

}  // namespace aacdec_host
