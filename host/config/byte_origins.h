// Where the bytes of a stream a container reader hands out came from in the
// container's file: pieces of payload, each contiguous in the file (a
// transport packet's payload, a block's frame), some led by bytes the reader
// made itself (an ADTS header for a Matroska frame), which are placed at
// their piece's first file byte. Only pieces near the bytes still being
// read are kept, so memory stays bounded.
#pragma once

#include <cstdint>
#include <deque>

namespace aacdec_host {

class byte_origins {
 public:
  // The next `length` bytes of the stream: the first `made` of them the
  // reader's own, the rest from the file at `file_offset` on.
  void add(uint64_t length, uint64_t file_offset, uint64_t made = 0) {
    if (!length) return;
    pieces_.push_back({total_, file_offset, made});
    total_ += length;
  }
  // Offsets before `stream_offset` will not be asked for again.
  void release(uint64_t stream_offset) {
    while (pieces_.size() > 1 && pieces_[1].stream <= stream_offset) pieces_.pop_front();
  }
  // The file offset of stream byte `stream_offset`; a byte outside the
  // pieces kept gets the nearest piece's place.
  uint64_t file_offset(uint64_t stream_offset) const {
    if (pieces_.empty()) return stream_offset;
    size_t lo = 0, hi = pieces_.size();
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      if (pieces_[mid].stream <= stream_offset) lo = mid;
      else hi = mid;
    }
    const piece &p = pieces_[lo];
    if (stream_offset < p.stream + p.made) return p.file;  // made bytes, or released ones
    return p.file + (stream_offset - p.stream - p.made);
  }
  uint64_t size() const { return total_; }

 private:
  struct piece {
    uint64_t stream, file, made;
  };
  std::deque<piece> pieces_;
  uint64_t total_ = 0;
};

}  // namespace aacdec_host
