// Damaged versions of a clean ADTS or LOAS stream, made deterministically
// from a seed, and the comparison of a decoder's output on them with its
// output on the clean stream.
//
// Every damage is a list of edits on the clean stream (bits flipped, byte
// ranges removed, bytes inserted; a truncation removes the tail), so that
// where each clean frame went is known exactly: its offset in the damaged
// stream, whether its bytes were touched, and where the inserted bytes are.
// Our decoder's frames carry their input offset, which ties each output
// frame to the clean frame it came from; the reference decoders give only
// PCM, which is aligned with their clean decode frame by frame instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace damage {

// A whole file (empty when it cannot be read), and writing one.
std::vector<uint8_t> read_file(const std::string &path);
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// splitmix64: the same sequence on every platform and compiler.
struct rng {
  uint64_t state;
  explicit rng(uint64_t seed) : state(seed) {}
  uint64_t next();
  uint64_t below(uint64_t n);  // uniform in [0, n); n > 0
};

enum class form { adts, loas };

struct span {
  size_t begin = 0, end = 0;  // [begin, end)
  bool contains(size_t p) const { return p >= begin && p < end; }
  bool overlaps(size_t b, size_t e) const { return begin < e && b < end; }
};

// The frames of a clean stream, by walking its headers from the first byte
// (ADTS: 12-bit syncword, 13-bit frame length; LOAS: 11-bit syncword,
// 13-bit element length). False with a reason when the stream does not walk
// cleanly to its end.
bool index_frames(const std::vector<uint8_t> &stream, form f, std::vector<span> *frames, std::string *why);
// ADTS or LOAS from the first bytes; false when it is neither.
bool detect_form(const std::vector<uint8_t> &stream, form *f);

struct edit {
  enum kind_t { flip, remove, insert } kind = flip;
  size_t at = 0;               // clean byte position (insert: before this byte)
  size_t length = 0;           // remove: bytes removed
  uint8_t bit = 0;             // flip: bit 0..7 of the byte
  std::vector<uint8_t> bytes;  // insert: the bytes
};

struct damaged {
  std::string kind;              // for the table, e.g. "bit flips 1e-4"
  std::vector<uint8_t> bytes;    // the damaged stream
  std::vector<span> garbage;     // inserted bytes, as positions in `bytes`
  // Per clean frame:
  std::vector<int64_t> start;    // offset of its first byte in `bytes`; -1 when removed
  std::vector<span> region;      // the bytes it occupies in `bytes`, inserted ones inside included
  std::vector<uint8_t> touched;  // 1: a bit flipped, a byte removed or bytes inserted inside it
  std::vector<uint8_t> inserted_inside;  // 1: bytes inserted inside it
  std::vector<uint8_t> inserted_before;  // 1: bytes inserted right before it
  std::vector<size_t> lead;      // where the bytes inserted right before it start (region.begin if none)
  bool inserted_at_end = false;  // bytes inserted after the last frame
  size_t end_lead = 0;           // where those start
};

// The damaged stream from edits on the clean one (edits in any order;
// removals must not overlap).
damaged apply(const std::vector<uint8_t> &clean, const std::vector<span> &frames, std::vector<edit> edits);

// `rate` of the stream's bits flipped (at least one), at distinct positions.
damaged flip_bits(const std::vector<uint8_t> &clean, const std::vector<span> &frames, double rate, uint64_t seed);
// `count` byte ranges removed (1 byte to two mean frame lengths each), apart from each other.
damaged remove_ranges(const std::vector<uint8_t> &clean, const std::vector<span> &frames, int count,
                      uint64_t seed);
// `count` chunks of random bytes (1 to 600) inserted, half of them between
// frames and half inside frames; half of the chunks hold false syncwords,
// some of them whole headers copied from the stream with a random length,
// some right at the chunk's start.
// A syncword in the inserted bytes whose stated length lands exactly on
// another syncword (or on the end of the stream) would make a chain of
// frames that no parser can tell from real ones by framing alone: such a
// length is moved by a byte, so the garbage never frames.
damaged insert_garbage(const std::vector<uint8_t> &clean, const std::vector<span> &frames, form f, int count,
                       uint64_t seed);
// The stream cut after `keep` bytes.
damaged truncate(const std::vector<uint8_t> &clean, const std::vector<span> &frames, size_t keep);

// One frame as a decoder gave it.
struct out_frame {
  uint64_t offset = 0;  // input offset (our decoder only)
  int status = 0;       // our decoder only
  int channels = 0;
  std::vector<int16_t> pcm;  // interleaved
};

struct report_event {
  int kind = 0;  // AACDEC_STREAM_EVENT_
  int status = 0;
  uint64_t offset = 0, count = 0;
};

struct decode_result {
  std::vector<out_frame> frames;
  std::vector<report_event> events;
  int sample_rate = 0;   // of the first frame (our decoder only)
  bool stopped = false;  // the decoder gave up with an error (its message in `message`)
  std::string message;
};

// Our decoder through the streaming library (its defaults: speaker order,
// ADTS with ID 0 decoded), fed in pieces of `piece` bytes.
decode_result decode_ours(const std::vector<uint8_t> &stream, size_t piece = 4096);

// A reference decoder's 16-bit output cut into frames of 1024 samples per
// channel (the last one may be shorter).
decode_result frames_of_pcm(const std::vector<int16_t> &pcm, int channels);

// Samples differing by more than this (of 16-bit full scale) make a frame
// differ materially; smaller differences are rounding-sized.
constexpr int kMaterial = 64;
// Frames after a disturbance of the output (a damaged, lost or failed frame,
// inserted bytes or a false frame before it) whose output may differ from
// the clean decode without being counted wrong: the overlap with the frame
// before and the window shape carry the disturbance into them.
constexpr int kRecoveryZone = 2;

// What every decoder's output on a damaged stream gives, against its clean decode.
struct frame_counts {
  size_t clean_frames = 0;
  size_t out_frames = 0;
  size_t exact = 0;      // output frames equal to their clean frame
  size_t differing = 0;  // output frames that are not
  size_t lost = 0;       // clean frames that have no output frame
  double duration_kept = 0;  // output samples / clean output samples
  bool stopped = false;
};

// What our decoder did on a damaged stream, frame by frame against its
// clean decode (clean.frames[k] is clean frame k); `stopped`: it gave up.
struct ours_figures : frame_counts {
  size_t lost_removed = 0; // of which every byte was removed (nothing left to report)
  size_t lost_unreported = 0;  // lost with bytes left, none of them reported
  size_t failed = 0;       // output frames with a non-zero status
  size_t false_good = 0;   // output frames from no clean frame, status 0
  size_t false_failed = 0; // output frames from no clean frame, non-zero status
  size_t wrongly_good = 0; // status 0 but materially different, damaged or outside the recovery zone
  size_t places = 0;       // damage places
  size_t places_reported = 0;  // places reported by an event, up to the end of the next intact frame
  std::vector<int> recovery;   // per place followed by intact frames: frames until exact again
  // Inserted garbage (insert_garbage):
  size_t garbage_ranges = 0;
  size_t garbage_decoded = 0;     // output frames starting inside inserted bytes
  size_t garbage_in_good = 0;     // status-0 output frames of a clean frame with bytes inserted inside
  size_t garbage_unreported = 0;  // inserted ranges not wholly reported (skip events, failed frames)
};
// With `detail`, one line for people per frame or range counted as a fault
// (false frame, wrongly good, lost unreported, garbage not reported).
ours_figures compare_ours(const decode_result &clean, const damaged &d, const decode_result &out,
                          std::vector<std::string> *detail = nullptr);

// A reference decoder's output, aligned with its clean decode by exact
// frame matches (monotonic, nearest first): `exact` output frames equal to
// a clean frame in order, `differing` equal to none, `lost` clean frames
// neither matched nor stood in for by a differing frame; `stopped`: the
// decoder exited with an error, or its output ends more than a recovery
// zone before the last intact frame.
using pcm_figures = frame_counts;
pcm_figures compare_pcm(const decode_result &clean, const damaged &d, const decode_result &out);

}  // namespace damage
