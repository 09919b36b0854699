// libFuzzer target for the host layer's MP4 reader and AudioSpecificConfig
// parser: arbitrary bytes as a file fed the way hosts feed it. The first
// byte picks the feeding: chunk size, pipe or seekable file (a seekable
// source also tells its size), and tight or default limits, and whether a
// fragmented file is searched for the fragments of a few samples (as a seek
// does) and moved to one; or, with its top bit set, the rest is parsed as an
// AudioSpecificConfig alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/audio_specific_config.h"
#include "mp4/mp4_demux.h"
#include "mp4/mp4_fragments.h"

namespace {

struct view {
  const uint8_t *data;
  size_t size;
};

bool read_view(void *user, uint64_t offset, uint8_t *dst, size_t n) {
  const view &v = *static_cast<const view *>(user);
  if (offset > v.size || n > v.size - offset) return false;
  std::memcpy(dst, v.data + offset, n);
  return true;
}

// The fragment search on the file: its answers hold together and its work
// is bounded by the file's boxes. Returns the sample to move to (or -1).
int64_t search_fragments(const aacdec_host::mp4_demux &d, const uint8_t *data, size_t size, size_t max_box,
                         uint64_t *moof, uint64_t *first) {
  view v{data, size};
  const aacdec_host::mp4_fragment_track t = d.fragment_track();
  int64_t pick = -1;
  for (uint64_t index : {t.table_samples, t.table_samples + 3, t.table_samples + 1000, uint64_t{1} << 62}) {
    aacdec_host::mp4_fragment_search s;
    s.read = read_view;
    s.user = &v;
    s.file_size = size;
    s.max_box = max_box;
    aacdec_host::mp4_fragment_at at;
    uint64_t total = 0;
    std::string err;
    const int r = aacdec_host::mp4_find_fragment(t, &s, index, &at, &total, &err);
    // Each moof read is a box of at least 8 bytes; the index adds a few.
    if (s.moofs_read > size / 8 + 64) std::abort();
    if (r == 1) {
      if (at.first_sample > index || index - at.first_sample >= at.samples) std::abort();
      if (at.moof_offset + 8 > size || at.first_sample < t.table_samples) std::abort();
      if (pick < 0) {
        pick = static_cast<int64_t>(index);
        *moof = at.moof_offset;
        *first = at.first_sample;
      }
    } else if (r == 0) {
      if (total < t.table_samples || total > index) std::abort();
    } else if (r != -1 || err.empty()) {
      std::abort();
    }
  }
  return pick;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 0x80) {
    aacdec_host::audio_specific_config a;
    std::string err;
    if (aacdec_host::parse_audio_specific_config(data, size, &a, &err)) {
      if (a.bits_used > size * 8) std::abort();
      if (a.has_pce && a.pce.channels() <= 0) std::abort();
    } else if (err.empty()) {
      std::abort();
    }
    return 0;
  }
  static const size_t kChunks[4] = {1, 7, 512, 1 << 16};
  const size_t chunk = kChunks[mode & 3];
  const bool seekable = (mode & 4) != 0;
  aacdec_host::mp4_limits limits;
  if (mode & 8) {
    limits.max_box_buffer = 4096;
    limits.max_pipe_buffer = 2048;
    limits.max_sample_size = 700;
  }
  aacdec_host::mp4_demux d(limits);
  d.set_seekable(seekable);
  if (seekable) d.set_file_size(size);
  using R = aacdec_host::mp4_demux::result;
  size_t pos = 0;
  bool ended = false, track = false;
  // Every call makes progress: a sample, bytes consumed, a seek or the end.
  // Far more calls than that can take means the reader spins.
  const long bound = 1024L * static_cast<long>(size) + 100000;
  for (long calls = 0;; calls++) {
    if (calls > bound) std::abort();
    aacdec_host::mp4_sample s{};
    const R r = d.next(&s);
    if (r == R::track) {
      if (track) std::abort();  // reported once
      track = true;
      uint64_t moof = 0, first = 0;
      if ((mode & 0x10) && seekable && d.track().fragmented) {
        const int64_t to = search_fragments(d, data, size, limits.max_box_buffer, &moof, &first);
        if (to >= 0 && !d.seek_fragment(moof, first, static_cast<uint64_t>(to))) std::abort();
      }
    } else if (r == R::sample && s.damaged) {
      if (!track || s.size != 0 || s.data != nullptr) std::abort();  // a place kept, no bytes
    } else if (r == R::sample) {
      if (!track || s.size == 0 || s.size > limits.max_sample_size) std::abort();
      if (s.file_offset + s.size > size) std::abort();  // a sample comes from the file
      if (std::memcmp(s.data, data + s.file_offset, s.size) != 0) std::abort();
    } else if (r == R::need_more) {
      if (pos >= size) {
        if (ended) std::abort();
        d.end_of_input();
        ended = true;
        continue;
      }
      const size_t n = chunk < size - pos ? chunk : size - pos;
      d.feed(data + pos, n);
      pos += n;
    } else if (r == R::seek) {
      if (!seekable) std::abort();
      pos = d.seek_offset() < size ? static_cast<size_t>(d.seek_offset()) : size;
      ended = false;
      d.seeked();
    } else {
      if (r == R::error && d.error_message().empty()) std::abort();
      return 0;
    }
  }
}
