/*
 * Makes damaged copies of an ADTS or LOAS stream and measures how a decoder copes with them. Frame
 * spans from index_frames go to a generator, which draws edits from a seeded rng; apply merges
 * them into one byte vector and records where each clean frame went. compare_ours ties the output
 * of decode_ours to clean frames by byte offset and checks the events against the damaged ranges,
 * while compare_pcm has only samples to go by and aligns frames by content. The spans must come
 * from the same clean bytes that are passed with them, since apply uses them as direct indexes.
 */
#include "damage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "aacdec_stream.h"

namespace damage {

// An empty file and one that cannot be opened give the same empty vector, so callers cannot tell
// them apart.
std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write, and its result counts
  // because buffered bytes may fail only when they are flushed.
  return fclose(f) == 0 && ok;
}

// The output is a mix of the advanced state alone, so a result depends on how many draws came
// before it. Adding, dropping or reordering a draw in a generator changes all later damage for the
// same seed.
uint64_t rng::next() {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Takes exactly one draw; n is the divisor and must not be 0.
uint64_t rng::below(uint64_t n) { return next() % n; }

namespace {

// The mask 0xF6 checks the last four sync bits and the two layer bits, which must be 0, and leaves
// out the ID and protection bits: F0, F1, F8 and F9 pass as second byte.
bool adts_sync(const uint8_t *p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }
// Only the top three bits of the second byte belong to the syncword; the low five are the high
// bits of the length.
bool loas_sync(const uint8_t *p) { return p[0] == 0x56 && (p[1] & 0xE0) == 0xE0; }

// Syncword at `at` (two bytes needed).
bool sync_at(const std::vector<uint8_t> &s, size_t at, form f) {
  if (at + 2 > s.size()) return false;
  return f == form::adts ? adts_sync(&s[at]) : loas_sync(&s[at]);
}

// Bytes a header at `at` needs before its length can be read.
size_t header_bytes(form f) { return f == form::adts ? 6 : 3; }

// The ADTS length counts its own header and lies across three bytes: 371 is stored as 0 in p[3],
// 46 in p[4] and 3 in the top of p[5], and 46 * 8 + 3 gives 371 again. The LOAS field counts only
// what follows its 3-byte header, so 3 is added to make both forms mean the distance to the next
// frame.
size_t stated_length(const uint8_t *p, form f) {
  if (f == form::adts) return ((p[3] & 3u) << 11) | (static_cast<size_t>(p[4]) << 3) | (p[5] >> 5);
  return 3 + (((p[1] & 0x1Fu) << 8) | p[2]);
}

// Inverse of stated_length: the other bits in the shared bytes are kept. The length must lie
// between min_length and max_length, because higher bits are masked off and a LOAS length below 3
// would wrap.
void set_length(uint8_t *p, form f, size_t length) {
  if (f == form::adts) {
    p[3] = static_cast<uint8_t>((p[3] & ~3u) | ((length >> 11) & 3u));
    p[4] = static_cast<uint8_t>(length >> 3);
    p[5] = static_cast<uint8_t>((p[5] & 0x1Fu) | ((length & 7u) << 5));
  } else {
    const size_t n = length - 3;
    p[1] = static_cast<uint8_t>((p[1] & 0xE0u) | ((n >> 8) & 0x1Fu));
    p[2] = static_cast<uint8_t>(n);
  }
}

// An ADTS header without CRC takes 7 bytes; a LOAS element needs its 3-byte header and at least
// one byte more.
size_t min_length(form f) { return f == form::adts ? 7 : 4; }
size_t max_length(form f) { return f == form::adts ? 8191 : 3 + 8191; }

edit make_edit(edit::kind_t kind, size_t at) {
  edit e;
  e.kind = kind;
  e.at = at;
  return e;
}

}  // namespace

// On false *f is left as it was. The two syncwords differ in their first byte, so the order of the
// tests does not matter.
bool detect_form(const std::vector<uint8_t> &s, form *f) {
  if (s.size() < 7) return false;
  if (adts_sync(s.data())) {
    *f = form::adts;
    return true;
  }
  if (loas_sync(s.data())) {
    *f = form::loas;
    return true;
  }
  return false;
}

// Each stated length says where the next header must stand, so on success the spans cover the
// stream without gaps, from byte 0 to its end. On failure *frames still holds the frames walked so
// far.
bool index_frames(const std::vector<uint8_t> &s, form f, std::vector<span> *frames, std::string *why) {
  frames->clear();
  size_t p = 0;
  while (p < s.size()) {
    // Seven bytes are required in both forms; for ADTS the block count below is read from byte p +
    // 6.
    if (p + 7 > s.size() || !sync_at(s, p, f)) {
      *why = "no frame header at byte " + std::to_string(p);
      return false;
    }
    const size_t length = stated_length(&s[p], f);
    // The lower bound also keeps the walk moving: a stated ADTS length of 0 would otherwise leave
    // p where it is for ever.
    if (length < min_length(f) || p + length > s.size()) {
      *why = "the frame at byte " + std::to_string(p) + " runs past the end";
      return false;
    }
    // Several raw data blocks in one ADTS frame would give several output
    // frames at one offset, which the comparison cannot tell apart.
    if (f == form::adts && (s[p + 6] & 3) != 0) {
      *why = "ADTS frames of several raw data blocks are not supported";
      return false;
    }
    frames->push_back({p, p + length});
    p += length;
  }
  if (frames->empty()) *why = "no frame";
  return !frames->empty();
}

// Edits become per-byte masks and a sorted list of insertions, then one pass over the clean bytes
// writes the result. Example: with 3 bytes inserted at 4 and byte 5 removed, clean byte 4 lands at
// 7 and byte 6 at 8, so a frame [4, 8) gets lead 4, start 7 and region [7, 10).
damaged apply(const std::vector<uint8_t> &clean, const std::vector<span> &frames, std::vector<edit> edits) {
  const size_t n = clean.size();
  damaged d;
  std::vector<uint8_t> flip(n, 0), removed(n, 0);
  std::vector<const edit *> inserts;
  for (const edit &e : edits) {
    // Exclusive or lets several flips hit one byte, but the same bit flipped twice is back to its
    // clean value.
    if (e.kind == edit::flip && e.at < n) flip[e.at] ^= static_cast<uint8_t>(1u << (e.bit & 7));
    if (e.kind == edit::remove)
      for (size_t p = e.at; p < e.at + e.length && p < n; ++p) removed[p] = 1;
    // The pointers refer to this function's own copy of the edits, which must not grow or shrink
    // from here on. Position n is allowed and means after the last byte.
    if (e.kind == edit::insert && e.at <= n) inserts.push_back(&e);
  }
  // A stable sort keeps chunks inserted at the same position in the order the caller gave them.
  std::stable_sort(inserts.begin(), inserts.end(), [](const edit *a, const edit *b) { return a->at < b->at; });

  // before[p]: where bytes inserted before clean byte p start; after[p]:
  // where clean byte p lands (or would have landed, when removed).
  std::vector<size_t> before(n + 1), after(n + 1);
  std::vector<uint8_t> inserted_at(n + 1, 0);
  size_t next = 0;
  d.bytes.reserve(n + 4096);
  // The pass goes one step beyond the last byte so that insertions at n are written and before[n]
  // and after[n] are set for frames that end there.
  for (size_t p = 0; p <= n; ++p) {
    before[p] = d.bytes.size();
    for (; next < inserts.size() && inserts[next]->at == p; ++next) {
      const std::vector<uint8_t> &b = inserts[next]->bytes;
      if (b.empty()) continue;
      // Positions only grow here, so the garbage spans come out sorted and disjoint; the binary
      // search in unchain relies on that.
      d.garbage.push_back({d.bytes.size(), d.bytes.size() + b.size()});
      d.bytes.insert(d.bytes.end(), b.begin(), b.end());
      inserted_at[p] = 1;
    }
    after[p] = d.bytes.size();
    if (p < n && !removed[p]) d.bytes.push_back(static_cast<uint8_t>(clean[p] ^ flip[p]));
  }

  // Prefix counts of flipped and removed bytes, for the frames.
  std::vector<size_t> hit(n + 1, 0);
  // The difference hit[e] - hit[s] tells whether a frame has a changed byte without scanning it
  // again; a byte both flipped and removed counts once.
  for (size_t p = 0; p < n; ++p) hit[p + 1] = hit[p] + ((flip[p] || removed[p]) ? 1 : 0);
  // There are n + 1 insertion positions, 0 to n, hence one more prefix entry than for the bytes.
  std::vector<size_t> ins(n + 2, 0);
  for (size_t p = 0; p <= n; ++p) ins[p + 1] = ins[p] + inserted_at[p];

  const size_t count = frames.size();
  d.start.resize(count);
  d.region.resize(count);
  d.touched.resize(count);
  d.inserted_inside.resize(count);
  d.inserted_before.resize(count);
  d.lead.resize(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t s = frames[k].begin, e = frames[k].end;
    // Losing the first byte is enough for -1, even when the rest of the frame is still there,
    // since no output frame can then be tied to its start.
    d.start[k] = removed[s] ? -1 : static_cast<int64_t>(after[s]);
    // Runs from after[s] to before[e], so chunks at either boundary stay outside. A frame with all
    // its bytes removed and nothing inserted inside gets an empty region, which compare_ours takes
    // as nothing left to report.
    d.region[k] = {after[s], std::max(after[s], before[e])};
    // Insertions strictly inside: at s+1 .. e-1.
    d.inserted_inside[k] = ins[e] - ins[s + 1] > 0;
    d.inserted_before[k] = inserted_at[s];
    d.lead[k] = before[s];
    // Bytes inserted right before a frame do not count as touching it: its own bytes are whole and
    // it should still decode.
    d.touched[k] = hit[e] - hit[s] > 0 || d.inserted_inside[k];
  }
  d.inserted_at_end = inserted_at[n];
  d.end_lead = before[n];
  return d;
}

// The rate is turned into a count first: 10000 bytes are 80000 bits, and 1e-4 of them gives 8
// flips.
damaged flip_bits(const std::vector<uint8_t> &clean, const std::vector<span> &frames, double rate, uint64_t seed) {
  rng r(seed);
  const uint64_t bits = static_cast<uint64_t>(clean.size()) * 8;
  uint64_t want = static_cast<uint64_t>(rate * static_cast<double>(bits) + 0.5);
  if (want < 1) want = 1;
  // Without this cap the search for distinct positions below could never finish.
  if (want > bits) want = bits;
  std::vector<uint64_t> at;
  // Duplicates are dropped and the list topped up until it is full. They must go because two flips
  // of one bit would cancel in apply.
  while (at.size() < want) {
    while (at.size() < want) at.push_back(r.below(bits));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
  }
  std::vector<edit> edits;
  for (uint64_t b : at) {
    // Bit 83 of the stream is bit 3 of byte 10, counted from the least significant bit.
    edit e = make_edit(edit::flip, static_cast<size_t>(b / 8));
    e.bit = static_cast<uint8_t>(b % 8);
    edits.push_back(e);
  }
  damaged d = apply(clean, frames, std::move(edits));
  char kind[64];
  snprintf(kind, sizeof kind, "bit flips %.0e (%llu)", rate, static_cast<unsigned long long>(want));
  d.kind = kind;
  return d;
}

damaged remove_ranges(const std::vector<uint8_t> &clean, const std::vector<span> &frames, int count,
                      uint64_t seed) {
  rng r(seed);
  const size_t mean = clean.size() / (frames.empty() ? 1 : frames.size());
  std::vector<span> taken;
  // Ranges are drawn and thrown away when they clash. The cap on tries ends the loop on streams
  // too small for them all, so fewer than count may result; the label gives the number really
  // removed.
  for (int tries = 0; static_cast<int>(taken.size()) < count && tries < 100 * count; ++tries) {
    const size_t length = 1 + r.below(2 * mean);
    // Leaves at least two positions to draw from below, so the divisor is never 0.
    if (length + 1 >= clean.size()) continue;
    // The range ends at clean.size() - 1 at the latest, so the last byte of the stream is never
    // removed.
    const size_t at = r.below(clean.size() - length);
    bool apart = true;
    // The candidate is widened by a byte on each side, so at least one clean byte stays between
    // two ranges: next to [10, 20) a range may start at 21 but not at 20. Touching ranges would
    // act as one longer deletion.
    for (const span &t : taken)
      if (t.overlaps(at > 0 ? at - 1 : 0, at + length + 1)) apart = false;
    if (apart) taken.push_back({at, at + length});
  }
  std::vector<edit> edits;
  for (const span &t : taken) {
    edit e = make_edit(edit::remove, t.begin);
    e.length = t.end - t.begin;
    edits.push_back(e);
  }
  damaged d = apply(clean, frames, std::move(edits));
  d.kind = std::to_string(taken.size()) + " deletions";
  return d;
}

// Frames wholly in the tail get start -1 and an empty region, and a frame cut in two keeps its
// start but counts as touched. A keep at or past the end leaves the stream unchanged.
damaged truncate(const std::vector<uint8_t> &clean, const std::vector<span> &frames, size_t keep) {
  std::vector<edit> edits;
  if (keep < clean.size()) {
    edit e = make_edit(edit::remove, keep);
    e.length = clean.size() - keep;
    edits.push_back(e);
  }
  damaged d = apply(clean, frames, std::move(edits));
  d.kind = "truncation at byte " + std::to_string(keep);
  return d;
}

namespace {

// Breaks every chain a syncword in inserted bytes could start: a stated
// length that lands on a syncword or on the end of the stream. The length
// is moved by one byte where its bits are inserted ones; otherwise (the
// syncword ends a chunk and its length bits are the stream's own) the
// syncword's first byte is changed. A real frame with bytes inserted inside
// whose length lands on a syncword among those bytes loses that syncword.
void unchain(damaged *d, form f) {
  // Bytes are changed in place and never added or removed, so all the offsets recorded by apply
  // stay valid.
  std::vector<uint8_t> &b = d->bytes;
  // Finds the last garbage span that starts at or before p, the only one that can hold it as the
  // spans are sorted and disjoint.
  auto in_garbage = [&](size_t p) {
    auto it = std::upper_bound(d->garbage.begin(), d->garbage.end(), p,
                               [](size_t v, const span &g) { return v < g.begin; });
    return it != d->garbage.begin() && std::prev(it)->contains(p);
  };
  // *target is set only once a header could be read at q, so callers may use it only after a true
  // result.
  auto chains = [&](size_t q, size_t *target) {
    if (q + header_bytes(f) > b.size() || !sync_at(b, q, f)) return false;
    const size_t t = q + stated_length(&b[q], f);
    *target = t;
    return t == b.size() || sync_at(b, t, f);
  };
  // A change can itself make a new syncword or chain, so the passes repeat until one finds nothing
  // to change, 16 at most.
  for (int round = 0; round < 16; ++round) {
    bool changed = false;
    for (const span &g : d->garbage) {
      for (size_t q = g.begin; q < g.end; ++q) {
        size_t t;
        if (!chains(q, &t)) continue;
        const size_t field_end = q + header_bytes(f);
        // The length may be rewritten only when the whole header lies in inserted bytes; otherwise
        // bytes of the clean stream would change without being marked as touched.
        if (field_end <= g.end) {
          size_t length = stated_length(&b[q], f);
          // A false header at 1000 stating 500 with a syncword at 1500 now states 501 and points
          // to 1501. At the largest length the step goes down, since one more would not fit the
          // field.
          length = length < max_length(f) ? length + 1 : length - 1;
          set_length(&b[q], f, length);
        } else {
          // FF becomes FE and 56 becomes 57, neither of which can begin a syncword.
          b[q] ^= 0x01;
        }
        changed = true;
      }
    }
    for (size_t k = 0; k < d->start.size(); ++k) {
      if (!d->inserted_inside[k] || d->start[k] < 0) continue;
      size_t t;
      // The target may be the end of the stream, where there is no byte to change. A syncword
      // outside the garbage is a real frame's header and is left alone.
      if (chains(static_cast<size_t>(d->start[k]), &t) && t < b.size() && in_garbage(t)) {
        b[t] ^= 0x01;
        changed = true;
      }
    }
    if (!changed) break;
  }
}

}  // namespace

damaged insert_garbage(const std::vector<uint8_t> &clean, const std::vector<span> &frames, form f, int count,
                       uint64_t seed) {
  rng r(seed);
  std::vector<edit> edits;
  for (int i = 0; i < count; ++i) {
    edit e = make_edit(edit::insert, 0);
    if (i % 2 == 0 || frames.empty()) {
      // The extra value k == frames.size() stands for the place after the last frame; with no
      // frames it is the only choice.
      const size_t k = r.below(frames.size() + 1);
      e.at = k < frames.size() ? frames[k].begin : clean.size();
    } else {
      const span &fr = frames[r.below(frames.size())];
      // The offset runs from 1 to the frame length minus 1, for 371 bytes from 1 to 370. Offset 0
      // would be counted by apply as before the frame, not inside it.
      e.at = fr.begin + 1 + r.below(fr.end - fr.begin - 1);
    }
    const size_t length = 1 + r.below(600);
    e.bytes.resize(length);
    for (uint8_t &v : e.bytes) v = static_cast<uint8_t>(r.next() >> 56);
    if (r.below(2) == 0) {
      const int syncs = 1 + static_cast<int>(r.below(3));
      // A third of these chunks start with their false header: inserted
      // right where a frame ends, it stands where the next frame should.
      const bool lead = r.below(3) == 0;
      // Positions are drawn independently, so a later false header may overwrite part of an
      // earlier one.
      for (int s = 0; s < syncs; ++s) {
        const size_t q = s == 0 && lead ? 0 : r.below(length);
        uint8_t *p = e.bytes.data() + q;
        const size_t room = length - q;
        if (r.below(2) == 0 && !frames.empty()) {
          // A real frame's first bytes (the ADTS header; for LOAS the
          // element's start, with its StreamMuxConfig when it has one)
          // under a random length.
          const span &src = frames[r.below(frames.size())];
          // Bounded by the room left in the chunk and by the source frame, so the copy neither
          // overruns the chunk nor reads past the frame.
          const size_t copy = std::min({room, src.end - src.begin, static_cast<size_t>(f == form::adts ? 7 : 24)});
          memcpy(p, clean.data() + src.begin, copy);
          // The random length lies between the minimum and 2047 above it, 7 to 2054 for ADTS,
          // which fits the 13-bit field. Near the chunk's end there may be no room for the length
          // bits.
          if (room >= header_bytes(f))
            set_length(p, f, min_length(f) + r.below(2048));
        } else if (room >= 2) {
          // A bare syncword.
          const uint8_t v = static_cast<uint8_t>(r.next() >> 56);
          p[0] = f == form::adts ? 0xFF : 0x56;
          // Only bits the sync tests ignore are random: ID and protection for ADTS, the high
          // length bits for LOAS.
          p[1] = f == form::adts ? static_cast<uint8_t>(0xF0 | (v & 0x09)) : static_cast<uint8_t>(0xE0 | (v & 0x1F));
        }
      }
    }
    edits.push_back(std::move(e));
  }
  damaged d = apply(clean, frames, std::move(edits));
  // Must follow apply, because chains depend on final positions and can run from inserted bytes
  // into the stream's own.
  unchain(&d, f);
  d.kind = std::to_string(count) + " insertions";
  return d;
}

namespace {
void collect_event(void *user, const aacdec_stream_event *e) {
  auto *events = static_cast<std::vector<report_event> *>(user);
  report_event r;
  r.kind = e->kind;
  r.status = e->status;
  r.offset = e->offset;
  r.count = e->count;
  events->push_back(r);
}
}  // namespace

// Reads all frames available, then feeds another piece, until the decoder reports its end or an
// error.
decode_result decode_ours(const std::vector<uint8_t> &stream, size_t piece) {
  decode_result out;
  aacdec_stream_config cfg{};
  cfg.on_event = collect_event;
  // The callback writes through this pointer, so out must stay in place until the stream is
  // closed.
  cfg.user = &out.events;
  aacdec_stream *s = aacdec_stream_open(&cfg);
  if (!s) {
    out.stopped = true;
    out.message = "out of memory";
    return out;
  }
  size_t pos = 0;
  for (;;) {
    aacdec_stream_frame f;
    int r;
    while ((r = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
      out_frame o;
      o.offset = f.byte_offset;
      o.status = f.status;
      o.channels = f.channels;
      // f.samples counts per channel, so the product is the number of interleaved values.
      o.pcm.assign(f.pcm, f.pcm + static_cast<size_t>(f.samples) * static_cast<size_t>(f.channels));
      if (out.frames.empty()) out.sample_rate = f.sample_rate;
      out.frames.push_back(std::move(o));
    }
    if (r == AACDEC_STREAM_ERROR) {
      out.stopped = true;
      out.message = aacdec_stream_error(s);
      break;
    }
    if (r == AACDEC_STREAM_END) break;
    // After the end is signalled the loop reads again rather than leaving, so that frames still to
    // come are collected.
    if (pos == stream.size()) {
      aacdec_stream_end(s);
      continue;
    }
    const size_t took = aacdec_stream_feed(s, stream.data() + pos, std::min(piece, stream.size() - pos));
    // Without this exit a decoder that takes nothing would keep the loop running for ever.
    if (took == 0) {
      out.stopped = true;
      out.message = "the stream took no input although it asked for some";
      break;
    }
    // The decoder may take less than it was offered; the rest is offered again in the next round.
    pos += took;
  }
  aacdec_stream_close(s);
  return out;
}

decode_result frames_of_pcm(const std::vector<int16_t> &pcm, int channels) {
  decode_result out;
  // Zero channels would make the step 0 and the loop endless.
  if (channels < 1) return out;
  // 5000 stereo values are cut in steps of 2048 into frames of 2048, 2048 and 904 values.
  const size_t step = 1024 * static_cast<size_t>(channels);
  for (size_t at = 0; at < pcm.size(); at += step) {
    out_frame o;
    o.channels = channels;
    o.pcm.assign(pcm.begin() + static_cast<ptrdiff_t>(at),
                 pcm.begin() + static_cast<ptrdiff_t>(std::min(pcm.size(), at + step)));
    out.frames.push_back(std::move(o));
  }
  return out;
}

namespace {

bool same(const out_frame &a, const out_frame &b) { return a.channels == b.channels && a.pcm == b.pcm; }

// A different channel count or length is material at once. Otherwise one sample decides: a
// difference of 64 still passes, 65 does not.
bool material(const out_frame &a, const out_frame &b) {
  if (a.channels != b.channels || a.pcm.size() != b.pcm.size()) return true;
  for (size_t i = 0; i < a.pcm.size(); ++i)
    if (std::abs(a.pcm[i] - b.pcm[i]) > kMaterial) return true;
  return false;
}

size_t samples_of(const decode_result &r) {
  size_t n = 0;
  for (const out_frame &f : r.frames)
    if (f.channels > 0) n += f.pcm.size() / static_cast<size_t>(f.channels);
  return n;
}

// Whether [b, e) is wholly inside the union of the spans.
bool covered_by(std::vector<span> spans, size_t b, size_t e) {
  // Sorted spans allow a single sweep: [10, 20) and [18, 30) move the covered end from 12 to 20
  // and then 30, which covers [12, 28). A span starting beyond that end proves a gap, as later
  // ones start no earlier.
  std::sort(spans.begin(), spans.end(), [](const span &x, const span &y) { return x.begin < y.begin; });
  size_t at = b;
  for (const span &s : spans) {
    if (s.begin > at) break;
    if (s.end > at) at = s.end;
    if (at >= e) return true;
  }
  return at >= e;
}

struct place {
  size_t b, e;   // damaged bytes
  size_t first;  // first clean frame of it (== after: bytes inserted before frame `first`)
  size_t after;  // first clean frame after it
  size_t ext;    // end of the bytes an event may sit in: through the next intact frame
};

}  // namespace

// Output frames are first matched to clean frames by offset, then events become byte ranges and
// damage becomes places, and only then are the figures counted. clean must hold one frame for each
// frame of the stream, in order, since index k means the same frame in clean and d.
ours_figures compare_ours(const decode_result &clean, const damaged &d, const decode_result &out,
                          std::vector<std::string> *detail) {
  ours_figures g;
  auto note = [&](const char *fmt, auto... args) {
    if (!detail) return;
    char line[256];
    snprintf(line, sizeof line, fmt, args...);
    detail->push_back(line);
  };
  const size_t n = std::min(clean.frames.size(), d.start.size());
  g.clean_frames = n;
  g.out_frames = out.frames.size();
  g.stopped = out.stopped;
  const size_t clean_samples = samples_of(clean);
  g.duration_kept = clean_samples ? static_cast<double>(samples_of(out)) / static_cast<double>(clean_samples) : 0;

  std::unordered_map<uint64_t, size_t> by_offset;
  for (size_t k = 0; k < n; ++k)
    if (d.start[k] >= 0) by_offset.emplace(static_cast<uint64_t>(d.start[k]), k);

  // What the events report: skipped ranges, and the bytes a failed or
  // truncated frame took (from its header, as the decoder read it).
  std::vector<span> reports;
  for (const report_event &e : out.events) {
    if (e.kind == AACDEC_STREAM_EVENT_SKIPPED) reports.push_back({e.offset, e.offset + e.count});
    if (e.kind == AACDEC_STREAM_EVENT_FRAME_FAILED || e.kind == AACDEC_STREAM_EVENT_TRUNCATED) {
      size_t length = 1;
      const size_t at = static_cast<size_t>(e.offset);
      // The damaged stream does not carry its form, so both are tried; their first bytes differ,
      // so at most one matches. With no readable header the report covers a single byte.
      if (at + header_bytes(form::adts) <= d.bytes.size() && sync_at(d.bytes, at, form::adts))
        length = stated_length(&d.bytes[at], form::adts);
      else if (at + header_bytes(form::loas) <= d.bytes.size() && sync_at(d.bytes, at, form::loas))
        length = stated_length(&d.bytes[at], form::loas);
      // A damaged header may state 0 or reach past the end, so the span is kept at one byte or
      // more and cut at the end of the stream.
      reports.push_back({at, std::min(d.bytes.size(), at + std::max<size_t>(length, 1))});
    }
  }
  auto reported = [&](size_t b, size_t e) {
    for (const span &s : reports)
      if (s.overlaps(b, e)) return true;
    return false;
  };

  // Damage places, in stream order: runs of touched frames, bytes inserted
  // between frames.
  std::vector<place> places;
  std::vector<size_t> since(n, SIZE_MAX);
  for (size_t k = 0; k < n;) {
    if (!d.touched[k] && !d.inserted_before[k]) {
      ++k;
      continue;
    }
    // Starts as a place of inserted bytes alone, with after equal to first; the loop below extends
    // it over touched frames.
    place p{d.lead[k], d.region[k].begin, k, k, 0};
    size_t j = k;
    // Bytes inserted before a later frame of the run begin a place of their own. If frames 3 and 4
    // are touched and there are bytes before intact frame 5, the places are frames 3 to 5 and 5 to
    // 5.
    while (j < n && d.touched[j] && (j == k || !d.inserted_before[j])) {
      p.e = d.region[j].end;
      ++j;
    }
    p.after = j;
    places.push_back(p);
    // When no frame was touched, k must step past the intact frame, or the same insertion would be
    // found again.
    k = j > k ? j : k + 1;
  }
  if (d.inserted_at_end) places.push_back({d.end_lead, d.bytes.size(), n, n, 0});
  for (place &p : places) {
    note("damage place: bytes %zu to %zu, frames %zu to %zu", p.b, p.e, p.first, p.after);
    // Skips touched frames of following places too, so an event counts for this place up to the
    // end of the next intact frame.
    size_t m = p.after;
    while (m < n && d.touched[m]) ++m;
    p.ext = m < n ? d.region[m].end : d.bytes.size();
  }
  std::vector<long> match(n, -1);
  std::vector<uint8_t> is_false(out.frames.size(), 0);
  for (size_t j = 0; j < out.frames.size(); ++j) {
    auto it = by_offset.find(out.frames[j].offset);
    // Only the first output frame at an offset gets the clean frame; a second one there counts as
    // false.
    if (it != by_offset.end() && match[it->second] < 0) match[it->second] = static_cast<long>(j);
    else is_false[j] = 1;
  }

  // since[k]: clean frames since the last disturbance of the output (a
  // damaged, lost or failed frame: 0 for that frame itself, 1 for the next;
  // inserted bytes or a false frame right before frame k: 1 for frame k).
  {
    const long far = -(1L << 40);
    long last_bad = far, last_pre = far;
    for (size_t k = 0; k < n; ++k) {
      const long j = match[k];
      const long m = static_cast<long>(k);
      // A false output frame just before the match disturbs the decoder state as inserted bytes
      // do, even where apply recorded no insertion.
      if (d.inserted_before[k] || (j > 0 && is_false[static_cast<size_t>(j - 1)])) last_pre = m;
      const bool bad = d.touched[k] || j < 0 || out.frames[static_cast<size_t>(j)].status != 0;
      if (bad) {
        since[k] = 0;
        last_bad = m;
      } else {
        // After a damaged frame 10, frames 11 and 12 get 1 and 2 and are inside the recovery zone,
        // while 13 gets 3 and is judged. Bytes inserted before an intact frame 10 give that frame
        // 1 already, so judging resumes at 12.
        since[k] = static_cast<size_t>(std::min(m - last_bad, m - last_pre + 1));
      }
    }
  }

  // Grows in the loop over clean frames below, so the garbage check that uses it has to come last.
  std::vector<span> covering = reports;
  for (size_t j = 0; j < out.frames.size(); ++j) {
    const out_frame &o = out.frames[j];
    if (o.status != 0) ++g.failed;
    if (is_false[j]) {
      ++g.differing;
      note("output frame %zu at byte %llu: no clean frame starts there (status %d)", j,
           static_cast<unsigned long long>(o.offset), o.status);
      if (o.status == 0) {
        ++g.false_good;
        ++g.wrongly_good;
      } else {
        ++g.false_failed;
      }
    }
  }
  for (size_t k = 0; k < n; ++k) {
    if (match[k] < 0) {
      ++g.lost;
      if (d.region[k].begin == d.region[k].end) ++g.lost_removed;
      else if (!reported(d.region[k].begin, d.region[k].end)) {
        ++g.lost_unreported;
        note("clean frame %zu (bytes %zu to %zu%s) lost with no event there", k, d.region[k].begin,
             d.region[k].end, d.touched[k] ? ", damaged" : "");
      } else {
        note("clean frame %zu (bytes %zu to %zu%s%s) lost", k, d.region[k].begin, d.region[k].end,
             d.touched[k] ? ", damaged" : "", d.inserted_inside[k] ? ", bytes inserted inside" : "");
      }
      continue;
    }
    const out_frame &o = out.frames[static_cast<size_t>(match[k])];
    if (same(o, clean.frames[k])) {
      ++g.exact;
    } else {
      ++g.differing;
      const bool big = material(o, clean.frames[k]);
      // A touched frame is tested separately because its since value is 0, which would otherwise
      // excuse it as inside the recovery zone.
      if (o.status == 0 && big && (d.touched[k] || since[k] > static_cast<size_t>(kRecoveryZone))) {
        ++g.wrongly_good;
        note("clean frame %zu (byte %lld%s) decoded with status 0 but materially different", k,
             static_cast<long long>(d.start[k]), d.touched[k] ? ", damaged" : ", intact");
      }
      if (o.status == 0 && big && d.inserted_inside[k]) ++g.garbage_in_good;
    }
    // A failed frame reports the bytes inside it. So does a frame that came
    // out exactly as the clean one: bytes inserted inside it changed no
    // sample (they took the place of bits the decoder reads past, such as
    // the byte alignment at the frame's end).
    if (o.status != 0 || same(o, clean.frames[k])) covering.push_back(d.region[k]);
  }

  g.places = places.size();
  for (const place &p : places) {
    // A deletion can leave p.b equal to p.e; going on to p.ext gives the event a range it can fall
    // in.
    if (reported(p.b, std::max(p.e, p.ext))) ++g.places_reported;
    // Recovery: intact frames after the place until one comes out exact.
    for (size_t m = p.after; m < n; ++m) {
      // For a place of inserted bytes alone, the first frame looked at has that same insertion
      // before it, which must not end the search.
      if (d.touched[m] || (d.inserted_before[m] && m != p.first)) break;  // the next place came first
      if (match[m] >= 0 && same(out.frames[static_cast<size_t>(match[m])], clean.frames[m])) {
        // 0 means that the first intact frame after the place was already exact; a place that
        // never recovers adds no entry.
        g.recovery.push_back(static_cast<int>(m - p.after));
        break;
      }
    }
  }

  g.garbage_ranges = d.garbage.size();
  for (const span &gr : d.garbage) {
    bool from_garbage = false;
    for (size_t j = 0; j < out.frames.size(); ++j) {
      if (!gr.contains(out.frames[j].offset)) continue;
      ++g.garbage_decoded;
      if (out.frames[j].status != 0) from_garbage = true;
    }
    // A failed frame starting inside the chunk accounts for all of it; otherwise skips, failed
    // frames and exact frames must together cover each inserted byte.
    if (!from_garbage && !covered_by(covering, gr.begin, gr.end)) {
      ++g.garbage_unreported;
      note("inserted bytes %zu to %zu not wholly reported", gr.begin, gr.end);
    }
  }
  return g;
}

pcm_figures compare_pcm(const decode_result &clean, const damaged &d, const decode_result &out) {
  pcm_figures g;
  const size_t nc = clean.frames.size();
  g.clean_frames = nc;
  g.out_frames = out.frames.size();
  const size_t clean_samples = samples_of(clean);
  g.duration_kept = clean_samples ? static_cast<double>(samples_of(out)) / static_cast<double>(clean_samples) : 0;

  // The hash only narrows the search; same() decides, so a collision cannot make a false match.
  auto hash = [](const out_frame &f) {
    uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(f.channels);
    for (int16_t v : f.pcm) h = (h ^ static_cast<uint16_t>(v)) * 1099511628211ull;
    return h;
  };
  std::unordered_map<uint64_t, std::vector<size_t>> where;
  // Indexes are added in rising order, so the first one at or after the cursor is the nearest
  // equal frame. Repeated frames such as silence share a list.
  for (size_t k = 0; k < nc; ++k) where[hash(clean.frames[k])].push_back(k);

  // Monotonic: each output frame takes the first equal clean frame at or
  // after the cursor; output frames equal to none stand in for the clean
  // frames skipped over before the next match.
  size_t cursor = 0, pending = 0;
  long last = -1;
  for (const out_frame &o : out.frames) {
    long hitk = -1;
    auto it = where.find(hash(o));
    if (it != where.end())
      for (size_t k : it->second)
        if (k >= cursor && same(o, clean.frames[k])) {
          hitk = static_cast<long>(k);
          break;
        }
    if (hitk < 0) {
      ++g.differing;
      ++pending;
      continue;
    }
    const size_t gap = static_cast<size_t>(hitk) - cursor;
    // With the cursor at 5, a match at 9 skips 4 clean frames; 3 differing output frames before it
    // stand in for 3 of them and 1 is lost. Surplus differing frames are not carried over to a
    // later gap.
    g.lost += gap > pending ? gap - pending : 0;
    pending = 0;
    ++g.exact;
    cursor = static_cast<size_t>(hitk) + 1;
    last = hitk;
  }
  // Clean frames after the last match are settled the same way, against the differing frames at
  // the end of the output.
  const size_t rest = nc - cursor;
  g.lost += rest > pending ? rest - pending : 0;

  // The last frame left intact, in this decoder's clean numbering (faad's
  // clean output lacks the stream's first frame).
  const size_t n = d.start.size();
  // Missing clean frames are taken to be at the front: with 100 stream frames and 99 decoded,
  // stream frame 40 is clean frame 39.
  const size_t shift = n > nc ? n - nc : 0;
  long last_intact = -1;
  // The test comes before the decrement, so k runs from n - 1 down to shift without wrapping below
  // 0.
  for (size_t k = n; k-- > shift;)
    if (!d.touched[k] && d.start[k] >= 0) {
      last_intact = static_cast<long>(k - shift);
      break;
    }
  // If the last intact frame is 50, a last match at 48 is accepted and one at 47 counts as
  // stopped. With no match at all, last is -1.
  g.stopped = out.stopped || (last_intact >= 0 && last < last_intact - kRecoveryZone);
  return g;
}

}  // namespace damage
