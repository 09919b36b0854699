#include "mp4_fragments.h"

#include <algorithm>
#include <vector>

#include "mp4_boxes.h"

namespace aacdec_host {

using namespace mp4_boxes;

namespace {

// Index entries used at most (an mfra or sidx names a fragment each).
constexpr size_t kMaxCandidates = 1u << 20;
// Top-level boxes looked at for a sidx before the first moof.
constexpr int kSidxLookahead = 16;

// What a moof says about the track.
struct moof_summary {
  uint64_t samples = 0;
  bool has_tfdt = false;
  uint64_t tfdt = 0;
  // Every sample of the track in it lasts `duration` (0: they differ or no
  // duration is given).
  uint32_t duration = 0;
  bool any = false;  // a traf of the track with samples
};

class searcher {
 public:
  searcher(const mp4_fragment_track &t, mp4_fragment_search *s, std::string *err) : t_(t), s_(*s), err_(*err) {}

  // A top-level box header at `off`: its type and end (the file's end for
  // size 0). False at the file's end or on a malformed header.
  bool box_at(uint64_t off, uint32_t *type, uint64_t *end, uint64_t *header) {
    if (off + 8 > s_.file_size) return false;
    uint8_t h[16];
    if (!s_.read(s_.user, off, h, 8)) return fail("cannot read the box header at offset " + num(off));
    uint64_t size = be32(h);
    *type = be32(h + 4);
    *header = 8;
    if (size == 1) {
      if (off + 16 > s_.file_size || !s_.read(s_.user, off + 8, h + 8, 8))
        return fail("truncated 64-bit box header at offset " + num(off));
      size = be64(h + 8);
      *header = 16;
    } else if (size == 0) {
      size = s_.file_size - off;
    }
    if (size < *header) return fail("box " + type_name(*type) + " at offset " + num(off) + " declares size " + num(size));
    *end = size > s_.file_size - off ? s_.file_size : off + size;
    return true;
  }

  // Reads the box [off, end) whole, within the limit.
  bool load(uint64_t off, uint64_t end, uint32_t type) {
    if (end - off > s_.max_box)
      return fail(type_name(type) + " at offset " + num(off) + " is " + num(end - off) + " bytes, more than the limit");
    buf_.resize(static_cast<size_t>(end - off));
    if (!s_.read(s_.user, off, buf_.data(), buf_.size())) return fail("cannot read " + type_name(type) + " at offset " + num(off));
    return true;
  }

  // The moof at `off` (checked to be one), summarised for the track.
  bool moof(uint64_t off, uint64_t *end, moof_summary *m) {
    uint32_t type;
    uint64_t header;
    if (!box_at(off, &type, end, &header)) return err_.empty() ? fail("no box at offset " + num(off)) : false;
    if (type != fourcc("moof")) return fail("no moof at offset " + num(off) + " (" + type_name(type) + ")");
    if (!load(off, *end, type)) return false;
    s_.moofs_read++;
    return summarise(loaded(type, off, header), m);
  }

  // The box just loaded, as a view of its body.
  box_view loaded(uint32_t type, uint64_t off, uint64_t header) const {
    box_view v;
    v.type = type;
    v.body = buf_.data() + header;
    v.size = buf_.size() - header;
    v.offset = off;
    v.body_offset = off + header;
    return v;
  }

  bool summarise(const box_view &moof, moof_summary *m) {
    *m = moof_summary{};
    bool first_duration = true, constant = true;
    children ch(moof);
    box_view c;
    int r;
    while ((r = ch.next(&c, &err_)) > 0) {
      if (c.type != fourcc("traf")) continue;
      children tr(c);
      box_view b;
      int q;
      bool ours = false;
      uint32_t def_duration = t_.default_duration;
      while ((q = tr.next(&b, &err_)) > 0) {
        if (b.type == fourcc("tfhd")) {
          if (b.size < 8) return fail("tfhd at offset " + num(b.offset) + " is truncated");
          const uint32_t flags = be32(b.body) & 0xffffff;
          ours = be32(b.body + 4) == t_.track_id;
          uint64_t p = 8 + ((flags & 1) ? 8 : 0) + ((flags & 2) ? 4 : 0);
          if (flags & 8) {
            if (b.size < p + 4) return fail("tfhd at offset " + num(b.offset) + " is truncated for its flags");
            def_duration = be32(b.body + p);
          }
        } else if (ours && b.type == fourcc("tfdt")) {
          const bool v1 = b.size >= 1 && b.body[0] == 1;
          if (b.size < (v1 ? 12u : 8u)) return fail("tfdt at offset " + num(b.offset) + " is truncated");
          if (!m->has_tfdt) {
            m->has_tfdt = true;
            m->tfdt = v1 ? be64(b.body + 4) : be32(b.body + 4);
          }
        } else if (ours && b.type == fourcc("trun")) {
          if (b.size < 8) return fail("trun at offset " + num(b.offset) + " is truncated");
          const uint32_t flags = be32(b.body) & 0xffffff;
          const uint32_t count = be32(b.body + 4);
          uint64_t p = 8 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0);
          const uint32_t stride = 4u * (((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0) +
                                        ((flags & 0x400) ? 1 : 0) + ((flags & 0x800) ? 1 : 0));
          if (p > b.size || (stride && count > (b.size - p) / stride))
            return fail("trun at offset " + num(b.offset) + " declares " + num(count) + " samples it has no room for");
          if (count == 0) continue;
          m->samples += count;
          m->any = true;
          // The durations, for the index's times: each sample's when the
          // trun gives them, else the defaults.
          for (uint32_t i = 0; constant && i < count; i++) {
            const uint32_t d = (flags & 0x100) ? be32(b.body + p + uint64_t(i) * stride) : def_duration;
            if (first_duration) m->duration = d;
            first_duration = false;
            if (d != m->duration || d == 0) constant = false;
            if (!(flags & 0x100)) break;
          }
        }
      }
      if (q < 0) return false;
    }
    if (r < 0) return false;
    if (!constant) m->duration = 0;
    return true;
  }

  // The first moof at or after the top-level box at `off`: *at, or false
  // with *at_end when the file ends first.
  bool next_moof(uint64_t off, uint64_t *at, uint64_t *end, moof_summary *m, bool *at_end) {
    *at_end = false;
    for (;;) {
      uint32_t type;
      uint64_t box_end, header;
      if (!box_at(off, &type, &box_end, &header)) {
        if (!err_.empty()) return false;
        *at_end = true;
        return false;
      }
      if (type == fourcc("moof")) {
        *at = off;
        return moof(off, end, m);
      }
      off = box_end;
    }
  }

  // Candidate moof offsets from the file's index, sorted; empty when it has none.
  std::vector<uint64_t> index_offsets() {
    std::vector<uint64_t> out;
    tfra_offsets(&out);
    if (out.empty()) sidx_offsets(&out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](uint64_t o) { return o < t_.first_box || o >= s_.file_size; }),
              out.end());
    return out;
  }

  void tfra_offsets(std::vector<uint64_t> *out) {
    if (s_.file_size < t_.first_box + 16) return;
    uint8_t m[16];
    if (!s_.read(s_.user, s_.file_size - 16, m, 16)) return;
    if (be32(m) != 16 || be32(m + 4) != fourcc("mfro")) return;
    const uint64_t size = be32(m + 12);
    if (size < 16 || size > s_.file_size - t_.first_box || size > s_.max_box) return;
    const uint64_t off = s_.file_size - size;
    uint32_t type;
    uint64_t end, header;
    std::string keep;
    keep.swap(err_);
    const bool ok = box_at(off, &type, &end, &header) && type == fourcc("mfra") && load(off, end, type);
    // A broken index is no error: the walk does without it.
    err_.swap(keep);
    if (!ok) return;
    children ch(loaded(type, off, header));
    box_view c;
    std::string ignore;
    while (ch.next(&c, &ignore) > 0) {
      if (c.type != fourcc("tfra") || c.size < 16) continue;
      const bool v1 = c.body[0] == 1;
      if (be32(c.body + 4) != t_.track_id) continue;
      const uint32_t lens = be32(c.body + 8);
      const uint64_t entry = (v1 ? 16 : 8) + ((lens >> 4) & 3) + 1 + ((lens >> 2) & 3) + 1 + (lens & 3) + 1;
      const uint64_t n = be32(c.body + 12);
      if (n > (c.size - 16) / entry) continue;
      for (uint64_t i = 0; i < n && out->size() < kMaxCandidates; i++) {
        const uint8_t *e = c.body + 16 + i * entry;
        out->push_back(v1 ? be64(e + 8) : be32(e + 4));
      }
    }
  }

  void sidx_offsets(std::vector<uint64_t> *out) {
    uint64_t off = t_.first_box;
    std::string keep;
    keep.swap(err_);
    for (int i = 0; i < kSidxLookahead; i++) {
      uint32_t type;
      uint64_t end, header;
      if (!box_at(off, &type, &end, &header) || type == fourcc("moof")) break;
      if (type == fourcc("sidx") && load(off, end, type)) {
        const uint8_t *b = buf_.data() + header;
        const uint64_t n = buf_.size() - header;
        const bool v1 = n >= 1 && b[0] == 1;
        const uint64_t fixed = v1 ? 32 : 24;
        if (n < fixed) break;
        uint64_t anchor = end + (v1 ? be64(b + 20) : be32(b + 16));
        const uint64_t refs = be16(b + fixed - 2);
        if (refs > (n - fixed) / 12) break;
        for (uint64_t k = 0; k < refs && out->size() < kMaxCandidates; k++) {
          const uint32_t word = be32(b + fixed + k * 12);
          // References to further sidx boxes are not fragments.
          if (!(word >> 31)) out->push_back(anchor);
          anchor += word & 0x7fffffff;
        }
        break;
      }
      off = end;
    }
    err_.swap(keep);
  }

  int find(uint64_t index, mp4_fragment_at *at, uint64_t *total) {
    uint64_t off, end;
    moof_summary m;
    bool at_end;
    // The first fragment: where the count of fragment samples starts, and
    // the time and duration the index's fragments are placed by.
    if (!next_moof(t_.first_box, &off, &end, &m, &at_end)) {
      if (!at_end) return -1;
      *total = t_.table_samples;
      return 0;
    }
    uint64_t first = t_.table_samples;
    const moof_summary base = m;
    const uint64_t base_end = end;
    std::vector<uint64_t> cands = index_offsets();
    if (base.has_tfdt && base.duration > 0 && cands.size() > 1) {
      // A fragment's first sample follows from its decode time when every
      // sample lasts the same (an AAC track's frames do; the first
      // fragment's show the duration): the largest candidate at or before
      // `index`, by halving. A candidate that does not fit (no moof, no
      // decode time, a time that is no whole number of samples) ends the use
      // of the index.
      size_t lo = 0, hi = cands.size();
      uint64_t best_off = off, best_first = first;
      moof_summary best = base;
      bool usable = true;
      while (lo < hi && usable) {
        const size_t mid = lo + (hi - lo) / 2;
        uint64_t c_end;
        moof_summary c;
        std::string keep;
        keep.swap(err_);
        const bool ok = moof(cands[mid], &c_end, &c);
        err_.swap(keep);
        if (!ok || !c.has_tfdt || c.tfdt < base.tfdt ||
            (c.tfdt - base.tfdt) % base.duration != 0) {
          usable = false;
          break;
        }
        const uint64_t c_first = t_.table_samples + (c.tfdt - base.tfdt) / base.duration;
        if (c_first <= index) {
          if (c_first >= best_first) {
            best_off = cands[mid];
            best_first = c_first;
            best = c;
            end = c_end;
          }
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      if (usable) {
        s_.used_index = best_off != off;
        off = best_off;
        first = best_first;
        m = best;
      } else {
        // Back to the first fragment.
        end = base_end;
      }
    }
    // The walk: one moof after the other, counting the track's samples.
    for (;;) {
      if (index < first + m.samples) {
        at->moof_offset = off;
        at->first_sample = first;
        at->samples = m.samples;
        return 1;
      }
      first += m.samples;
      if (!next_moof(end, &off, &end, &m, &at_end)) {
        if (!at_end) return -1;
        *total = first;
        return 0;
      }
    }
  }

 private:
  bool fail(const std::string &text) {
    if (err_.empty()) err_ = text;
    return false;
  }

  const mp4_fragment_track &t_;
  mp4_fragment_search &s_;
  std::string &err_;
  std::vector<uint8_t> buf_;
};

}  // namespace

int mp4_find_fragment(const mp4_fragment_track &track, mp4_fragment_search *search, uint64_t index,
                      mp4_fragment_at *at, uint64_t *total, std::string *err) {
  err->clear();
  search->moofs_read = 0;
  search->used_index = false;
  if (!search->read || index < track.table_samples) {
    *err = "no fragment holds sample " + num(index);
    return -1;
  }
  searcher s(track, search, err);
  return s.find(index, at, total);
}

}  // namespace aacdec_host
