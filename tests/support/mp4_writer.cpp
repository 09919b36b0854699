/*
 * Assembles MP4 files in memory from nested byte vectors and runs the demuxer over such files.
 * Boxes are built from the inside out, because a box's size precedes its body and is known only
 * once the body is complete. The plain builder lays out ftyp, moov and mdat; the fragmented
 * builder takes its ftyp and moov from the plain one and adds moof and mdat pairs. Where a box
 * holds offsets that depend on its own size, it is built twice. The demux loop plays the host,
 * answering the reader's requests for bytes and seeks while recording what it delivers.
 */
#include "support/mp4_writer.h"

#include <algorithm>
#include <cstring>

namespace mp4w {

// Keeps only the low eight bits. The wider writers split their value and pass the high part first,
// which gives big-endian order and drops bits beyond the field's width.
void put8(bytes &b, uint64_t v) { b.push_back(static_cast<uint8_t>(v)); }
void put16(bytes &b, uint64_t v) { put8(b, v >> 8), put8(b, v); }
void put24(bytes &b, uint64_t v) { put8(b, v >> 16), put16(b, v); }
void put32(bytes &b, uint64_t v) { put16(b, v >> 16), put16(b, v); }
void put64(bytes &b, uint64_t v) { put32(b, v >> 32), put32(b, v); }
void append(bytes &b, const bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
void append(bytes &b, const std::string &text) { b.insert(b.end(), text.begin(), text.end()); }
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) append(out, p);
  return out;
}

static void put_type(bytes &b, const char *type) {
  for (int i = 0; i < 4; i++) put8(b, static_cast<uint8_t>(type[i]));
}

// The size field counts its own eight header bytes, so a 4-byte body gives 12.
bytes box(const char *type, const bytes &body) {
  bytes b;
  put32(b, body.size() + 8);
  put_type(b, type);
  append(b, body);
  return b;
}

// Writes the size as given, without checking it against the body. With size 1 the header grows to
// 16 bytes, so a 100-byte body yields a 64-bit size of 116 unless `large` overrides it.
bytes box_sized(const char *type, const bytes &body, uint32_t size, uint64_t large) {
  bytes b;
  put32(b, size);
  put_type(b, type);
  if (size == 1) put64(b, large ? large : body.size() + 16);
  append(b, body);
  return b;
}

bytes full_box(const char *type, uint8_t version, uint32_t flags, const bytes &body) {
  bytes b;
  put8(b, version);
  put24(b, flags);
  append(b, body);
  return box(type, b);
}

bytes descriptor(uint8_t tag, const bytes &body, bool long_length) {
  bytes b;
  put8(b, tag);
  const size_t n = body.size();
  // Seven bits of length go in each byte, and the top bit says another follows. A length of 300
  // becomes 0x80 0x80 0x82 0x2C, since 2 * 128 + 44 = 300. The one-byte form has no continuation
  // bit and so suits bodies of up to 127 bytes.
  if (long_length) {
    put8(b, 0x80 | ((n >> 21) & 0x7f));
    put8(b, 0x80 | ((n >> 14) & 0x7f));
    put8(b, 0x80 | ((n >> 7) & 0x7f));
    put8(b, n & 0x7f);
  } else {
    put8(b, n);
  }
  append(b, body);
  return b;
}

// Nests the decoder-specific info (0x05) in the decoder config (0x04), and that, followed by the
// SL config (0x06), in the ES descriptor (0x03). Each inner descriptor must be finished before its
// parent's length can be written.
bytes esds(const bytes &asc, uint8_t oti) {
  bytes dc;
  put8(dc, oti);
  put8(dc, 0x15);  // audio stream
  put24(dc, 0);
  put32(dc, 128000);
  put32(dc, 128000);
  append(dc, descriptor(0x05, asc));
  bytes es;
  put16(es, 1);  // ES_ID
  put8(es, 0);   // no dependence, URL or OCR
  append(es, descriptor(0x04, dc));
  append(es, descriptor(0x06, bytes{0x02}));
  return full_box("esds", 0, 0, descriptor(0x03, es));
}

// Appends to `out` without clearing it. On failure the payloads of the frames before the bad one
// stay there. The header fields are overwritten by each frame, so they end up describing the last
// one, while `crc` stays set once a frame has had a CRC. Empty input succeeds with no payloads.
bool split_adts(const bytes &s, adts_stream *out, std::string *err) {
  size_t p = 0;
  while (p < s.size()) {
    if (s.size() - p < 7 || s[p] != 0xFF || (s[p + 1] & 0xF0) != 0xF0) {
      *err = "no ADTS sync at byte " + std::to_string(p);
      return false;
    }
    const bool protection_absent = s[p + 1] & 1;
    const size_t len = ((s[p + 3] & 3u) << 11) | (size_t(s[p + 4]) << 3) | (s[p + 5] >> 5);
    // The two CRC bytes belong to the header here, so they are left out of the payload.
    const size_t header = protection_absent ? 7 : 9;
    if (len < header || p + len > s.size()) {
      *err = "bad ADTS frame length at byte " + std::to_string(p);
      return false;
    }
    if ((s[p + 6] & 3) != 0) {
      *err = "ADTS frame with several raw data blocks at byte " + std::to_string(p);
      return false;
    }
    out->crc = out->crc || !protection_absent;
    out->profile = s[p + 2] >> 6;
    out->sampling_index = (s[p + 2] >> 2) & 15;
    out->channel_config = ((s[p + 2] & 1) << 2) | (s[p + 3] >> 6);
    out->payloads.emplace_back(s.begin() + static_cast<long>(p + header), s.begin() + static_cast<long>(p + len));
    p += len;
  }
  return true;
}

bytes asc_of(const adts_stream &s) {
  // Packs a 5-bit object type (profile + 1), 4-bit rate index and 4-bit channel configuration
  // above three zero bits. Profile 1, index 4 and 2 channels give 0x1000 + 0x200 + 0x10 = 0x1210,
  // the recipes' default config.
  const unsigned v = ((s.profile + 1u) << 11) | (unsigned(s.sampling_index) << 7) | (unsigned(s.channel_config) << 3);
  return bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

namespace {

bytes hdlr(const char *handler) {
  bytes b;
  put32(b, 0);
  put_type(b, handler);
  put32(b, 0), put32(b, 0), put32(b, 0);
  append(b, std::string("handler"));
  put8(b, 0);
  return full_box("hdlr", 0, 0, b);
}

bytes mdhd(int version, uint32_t timescale, uint64_t duration) {
  bytes b;
  // Version 1 widens the two times and the duration to 64 bits; the time scale stays at 32.
  if (version == 1) {
    put64(b, 0), put64(b, 0), put32(b, timescale), put64(b, duration);
  } else {
    put32(b, 0), put32(b, 0), put32(b, timescale), put32(b, duration);
  }
  put16(b, 0x55c4), put16(b, 0);
  return full_box("mdhd", static_cast<uint8_t>(version), 0, b);
}

bytes tkhd(uint32_t id) {
  bytes b;
  put32(b, 0), put32(b, 0), put32(b, id), put32(b, 0), put32(b, 0);
  b.resize(b.size() + 60, 0);
  return full_box("tkhd", 0, 3, b);
}

bytes mvhd(uint32_t timescale) {
  bytes b;
  put32(b, 0), put32(b, 0), put32(b, timescale), put32(b, 0);
  b.resize(b.size() + 80, 0);
  return full_box("mvhd", 0, 0, b);
}

bytes mp4a_entry(const char *entry, const bytes &esds_box) {
  bytes b(6, 0);
  put16(b, 1);  // data reference index
  put16(b, 0), put16(b, 0), put32(b, 0);
  put16(b, 2), put16(b, 16), put16(b, 0), put16(b, 0);
  // The rate is 16.16 fixed point, and the unsigned literal keeps the shift from overflowing an
  // int. It stays 44100 whatever time scale the recipe asks for.
  put32(b, 44100u << 16);
  append(b, esds_box);
  return box(entry, b);
}

// Wraps a name and a value in a "----" item, nested as udta, meta, ilst. The mean, name and data
// bodies are built by hand with their leading version and flags word; in data that word is 1,
// marking text.
bytes itunes_tag(const std::string &name, const std::string &value) {
  bytes mean;
  put32(mean, 0);
  append(mean, std::string("com.apple.iTunes"));
  bytes nm;
  put32(nm, 0);
  append(nm, name);
  bytes data;
  put32(data, 1), put32(data, 0);
  append(data, value);
  const bytes item = box("----", cat({box("mean", mean), box("name", nm), box("data", data)}));
  bytes meta;
  put32(meta, 0);
  append(meta, hdlr("mdir"));
  append(meta, box("ilst", item));
  return box("udta", box("meta", meta));
}

}  // namespace

// `frames_per_fragment` must not be zero, or the fragment loop would never advance.
bytes make_fragmented(const frag_recipe &sp) {
  m4a_recipe plain;
  plain.asc = sp.asc;
  bytes file = make_m4a(plain);  // ftyp + moov with empty tables + empty mdat
  // Cut the empty mdat (8 bytes) and put the mvex into the moov.
  file.erase(file.end() - 8, file.end());
  const size_t ftyp_size = (size_t(file[0]) << 24) | (size_t(file[1]) << 16) | (size_t(file[2]) << 8) | file[3];
  // Takes the moov's body without its header, so that mvex can be appended and box() can work out
  // the new size.
  bytes moov(file.begin() + static_cast<long>(ftyp_size) + 8, file.end());
  bytes trex;
  // Track 2 is the id that make_m4a gives the audio track; the tfhd below has to name the same
  // one.
  put32(trex, 2), put32(trex, 1), put32(trex, 1024), put32(trex, sp.trex_size), put32(trex, 0);
  if (sp.mvex) append(moov, box("mvex", full_box("trex", 0, 0, trex)));
  const bytes ftyp(file.begin(), file.begin() + static_cast<long>(ftyp_size));
  std::vector<bytes> fragments;
  // `at` is the file offset of the next moof. The moov counts only when it comes before the
  // fragments, with 8 bytes for the header it gets back.
  uint64_t at = ftyp_size + (sp.moof_first ? 0 : moov.size() + 8);
  for (size_t first = 0, seq = 1; first < sp.frames.size(); first += sp.frames_per_fragment, seq++) {
    // The last fragment takes what is left: 20 frames at 8 per fragment give 8, 8 and 4.
    const size_t n = std::min<size_t>(sp.frames_per_fragment, sp.frames.size() - first);
    bytes media;
    for (size_t i = 0; i < n; i++) append(media, sp.frames[first + i]);
    auto build = [&](uint32_t data_offset) {
      bytes mfhd;
      put32(mfhd, seq);
      bytes tfhd;
      put32(tfhd, 2);
      if (!sp.base_is_moof) put64(tfhd, at);
      put32(tfhd, 1024);
      // The flags must match the fields written: 0x1 announces the explicit base offset, 0x20000
      // makes the moof the base instead, and 0x8 announces the default duration.
      const uint32_t tf_flags = (sp.base_is_moof ? 0x20000 : 0x1) | 0x8;
      bytes tfdt;
      put64(tfdt, uint64_t(first) * 1024);
      bytes trun;
      // The override changes only the count stated in the first fragment; the size entries and the
      // media still cover the real n frames.
      put32(trun, sp.trun_count >= 0 && first == 0 ? uint64_t(sp.trun_count) : n);
      put32(trun, data_offset);
      if (sp.sizes_in_trun)
        for (size_t i = 0; i < n; i++) put32(trun, sp.frames[first + i].size());
      const bytes trun_box = full_box("trun", 0, sp.sizes_in_trun ? 0x201 : 0x001, trun);
      const bytes tfhd_box = full_box("tfhd", 0, tf_flags, tfhd);
      // The variant with trun first also leaves out the tfdt.
      const bytes traf = sp.trun_before_tfhd ? box("traf", cat({trun_box, tfhd_box}))
                                             : box("traf", cat({tfhd_box, full_box("tfdt", 1, 0, tfdt), trun_box}));
      return box("moof", cat({full_box("mfhd", 0, 0, mfhd), traf}));
    };
    // The data offset has a fixed width, so a probe built with 0 has the final size. The media
    // starts that many bytes plus the 8-byte mdat header after the moof's start, which is the base
    // in both tfhd forms.
    const bytes probe = build(0);
    const bytes moof = build(static_cast<uint32_t>(probe.size() + 8));
    fragments.push_back(cat({moof, box("mdat", media)}));
    at += moof.size() + 8 + media.size();
  }
  bytes out = ftyp;
  if (!sp.moof_first) append(out, box("moov", moov));
  for (const bytes &f : fragments) append(out, f);
  if (sp.moof_first) append(out, box("moov", moov));
  return out;
}

// `frames_per_chunk` must not be zero, even with no frames, because the stsc step divides by it.
bytes make_m4a(const m4a_recipe &sp) {
  const size_t n = sp.frames.size();
  // Layout: ftyp, then moov and mdat in the asked order. Chunk offsets depend
  // on the moov's size, which does not depend on their values: build twice.
  const bytes ftyp = box("ftyp", cat({bytes{'M', '4', 'A', ' '}, bytes{0, 0, 2, 0}, bytes{'M', '4', 'A', ' ', 'i', 's', 'o', 'm'}}));
  bytes media;
  std::vector<uint64_t> rel;  // chunk start within the media
  for (size_t i = 0; i < n; i++) {
    if (i % sp.frames_per_chunk == 0) rel.push_back(media.size());
    append(media, sp.frames[i]);
  }
  const size_t mdat_header = sp.mdat_large ? 16 : 8;
  auto mdat = [&]() {
    if (sp.mdat_large) return box_sized("mdat", media, 1);
    if (sp.mdat_size0) return box_sized("mdat", media, 0);
    return box("mdat", media);
  };
  auto build_moov = [&](uint64_t media_start) {
    auto pick = [&](const char *type, const bytes &made) -> bytes {
      // Dropping wins over replacing, and a replacement is used as it stands, header included.
      // Names are those passed at the call: "stsz" also governs an stz2 table, and "stco" a co64
      // one.
      if (sp.drop == type) return {};
      for (const auto &r : sp.replace)
        if (r.first == type) return r.second;
      return made;
    };
    bytes stsz;
    if (sp.stz2_bits) {
      bytes b;
      put24(b, 0), put8(b, sp.stz2_bits), put32(b, n);
      for (const bytes &f : sp.frames) sp.stz2_bits == 8 ? put8(b, f.size()) : put16(b, f.size());
      stsz = full_box("stz2", 0, 0, b);
    } else {
      bytes b;
      put32(b, 0), put32(b, n);
      for (const bytes &f : sp.frames) put32(b, f.size());
      stsz = full_box("stsz", 0, 0, b);
    }
    bytes stco;
    {
      bytes b;
      put32(b, rel.size());
      // Offsets count from the start of the file, so the media's position is added to each chunk's
      // place within it.
      for (uint64_t r : rel) sp.co64 ? put64(b, media_start + r) : put32(b, media_start + r);
      stco = full_box(sp.co64 ? "co64" : "stco", 0, 0, b);
    }
    bytes stsc;
    {
      bytes b;
      // A short last chunk needs a second run. Ten frames at 4 per chunk make three chunks: one
      // run from chunk 1 with 4 samples, then one from chunk 3 with 2.
      const bool tail = n % sp.frames_per_chunk != 0 && rel.size() > 1;
      put32(b, n == 0 ? 0 : tail ? 2 : 1);
      if (n) put32(b, 1), put32(b, sp.frames_per_chunk), put32(b, 1);
      if (tail) put32(b, rel.size()), put32(b, n % sp.frames_per_chunk), put32(b, 1);
      stsc = full_box("stsc", 0, 0, b);
    }
    bytes stts;
    {
      bytes b;
      put32(b, 1), put32(b, n), put32(b, 1024);
      stts = full_box("stts", 0, 0, b);
    }
    bytes stsd_body;
    put32(stsd_body, 1);
    append(stsd_body, mp4a_entry(sp.entry, pick("esds", esds(sp.asc, sp.oti))));
    const bytes stbl = box("stbl", cat({pick("stsd", full_box("stsd", 0, 0, stsd_body)), pick("stts", stts),
                                        pick("stsc", stsc), pick("stsz", stsz), pick("stco", stco)}));
    const bytes minf = box("minf", cat({full_box("smhd", 0, 0, bytes(4, 0)), pick("stbl", stbl)}));
    const bytes mdia = box("mdia", cat({pick("mdhd", mdhd(sp.mdhd_version, sp.timescale, uint64_t(n) * 1024)),
                                        pick("hdlr", hdlr(sp.handler)), minf}));
    bytes edts;
    if (sp.edit_media_time != -2) {
      bytes b;
      put32(b, 1);
      // Version 1 stores both values in 64 bits. In version 0 a media time of -1, which marks an
      // empty edit, becomes 0xFFFFFFFF.
      if (sp.elst_version == 1) put64(b, sp.edit_duration), put64(b, static_cast<uint64_t>(sp.edit_media_time));
      else put32(b, sp.edit_duration), put32(b, static_cast<uint32_t>(sp.edit_media_time));
      // The playback rate of 1.0 in 16.16 fixed point.
      put32(b, 0x10000);
      edts = box("edts", full_box("elst", static_cast<uint8_t>(sp.elst_version), 0, b));
    }
    const bytes trak = box("trak", cat({tkhd(2), edts, mdia}));
    bytes video;
    // The extra track takes id 1 and has a sample description table with no entries. It comes
    // before the audio track, so a reader must select by handler rather than take the first track.
    if (sp.video_track_first) {
      bytes vs;
      put32(vs, 0);
      video = box("trak", cat({tkhd(1), box("mdia", cat({mdhd(0, 90000, 0), hdlr("vide"),
                                                          box("minf", box("stbl", full_box("stsd", 0, 0, vs)))}))}));
    }
    const bytes udta = sp.itunsmpb.empty() ? bytes{} : itunes_tag("iTunSMPB", sp.itunsmpb);
    return box("moov", cat({mvhd(sp.movie_timescale), video, pick("trak", trak), udta}));
  };
  const bytes moov0 = build_moov(0);
  if (sp.moov_first) {
    // With moov first, the media starts after ftyp, the moov and the mdat header, so the moov's
    // own size has to be known.
    const bytes moov = build_moov(ftyp.size() + moov0.size() + mdat_header);
    return cat({ftyp, moov, mdat()});
  }
  // With mdat first, the moov's size plays no part: the 24-byte ftyp plus an 8-byte header puts
  // the media at 32, or at 40 with the 64-bit size.
  const bytes moov = build_moov(ftyp.size() + mdat_header);
  return cat({ftyp, mdat(), moov});
}

}  // namespace mp4w

namespace mp4w {

demux_run demux_all(const bytes &file, size_t chunk, bool seekable, bool tell_size,
                    const aacdec_host::mp4_limits &limits) {
  using R = aacdec_host::mp4_demux::result;
  demux_run run;
  aacdec_host::mp4_demux d(limits);
  d.set_seekable(seekable);
  if (tell_size) d.set_file_size(file.size());
  size_t pos = 0;
  bool ended = false;
  // Every call either delivers, asks for bytes the host still has, or ends:
  // a bound far above any honest run catches a reader that spins.
  for (long guard = 0; guard < 50'000'000; guard++) {
    aacdec_host::mp4_sample s{};
    const R r = d.next(&s);
    run.last = r;
    // Sampled after each call to the reader, before its answer is acted on.
    run.peak_buffered = std::max(run.peak_buffered, d.buffered_bytes());
    if (r == R::track) {
      run.got_track = true;
      run.track = d.track();
    } else if (r == R::sample) {
      if (s.damaged) run.damaged.push_back(s.index);
      // A damaged sample gets an entry here too, so `samples` and `offsets` stay parallel.
      run.samples.emplace_back(s.data, s.data + s.size);
      run.offsets.push_back(s.file_offset);
    } else if (r == R::need_more) {
      // Once the file is used up, the first request for more is answered with the end of input. A
      // second one without a seek in between is reported as an error.
      if (pos >= file.size()) {
        if (ended) {
          run.error = "reader asked for more after the end of input";
          return run;
        }
        d.end_of_input();
        ended = true;
        continue;
      }
      const size_t n = std::min(chunk, file.size() - pos);
      d.feed(file.data() + pos, n);
      pos += n;
    } else if (r == R::seek) {
      run.seeks++;
      // A target past the end is clamped to the file size, so the next request for bytes leads to
      // the end of input. `ended` is cleared because the end may have to be announced again after
      // a seek.
      pos = d.seek_offset() < file.size() ? static_cast<size_t>(d.seek_offset()) : file.size();
      ended = false;
      d.seeked();
    } else {
      if (r == R::error) run.error = d.error_message();
      // Reads the track once more, so the run keeps the reader's final description rather than the
      // one from when the track was first reported.
      if (run.got_track) run.track = d.track();
      return run;
    }
  }
  run.error = "reader did not finish";
  return run;
}

}  // namespace mp4w
