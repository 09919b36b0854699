// The streaming decoder's MP4 path (mp4_path.h).
#include "mp4_path.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "aacdec.h"
#include "mp4/mp4_demux.h"
#include "mp4/mp4_fragments.h"

namespace aacdec_host {

namespace {
constexpr uint64_t kFrame = AACDEC_FRAME_LENGTH;

bool read_at(void *user, uint64_t offset, uint8_t *dst, size_t n) {
  FILE *f = static_cast<FILE *>(user);
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(dst, 1, n, f) == n;
}
}  // namespace

mp4_path::mp4_path() = default;
mp4_path::~mp4_path() = default;

void mp4_path::open(const std::string &path, bool seekable, uint64_t file_size, const uint8_t *data, size_t size,
                    bool eof) {
  demux_ = std::make_unique<mp4_demux>();
  path_ = path;
  demux_->set_seekable(seekable);
  // A regular file's size lets the reader check sizes and offsets early.
  if (file_size) demux_->set_file_size(file_size);
  demux_->feed(data, size);
  wants_ = false;
  end_sent_ = false;
  if (eof) {
    demux_->end_of_input();
    end_sent_ = true;
  }
}

size_t mp4_path::feed(const uint8_t *data, size_t size) {
  if (!demux_ || !wants_ || !size) return 0;
  const size_t n = size < kPiece ? size : kPiece;
  demux_->feed(data, n);
  wants_ = false;
  return n;
}

const mp4_audio_track &mp4_path::track() const { return demux_->track(); }
uint64_t mp4_path::seek_offset() const { return demux_->seek_offset(); }
void mp4_path::seeked() { demux_->seeked(); }

mp4_path::step mp4_path::next(bool eof, uint64_t bytes_in, bool layout_known, size_t pad, unit *out) {
  for (;;) {
    mp4_sample s{};
    switch (demux_->next(&s)) {
      case mp4_demux::result::track:
        return step::track;
      case mp4_demux::result::sample: {
        ++samples_seen_;
        out->index = s.index;
        if (s.damaged) {
          // Its table entry is out of bounds: a failed frame keeps its place.
          out->data = nullptr;
          out->size = 0;
          if (!layout_known) {
            out->offset = s.file_offset;
            return step::passed_over;
          }
          // Its stated place may lie outside the input: the frame is placed
          // no further than the bytes read.
          out->offset = s.file_offset < bytes_in ? s.file_offset : bytes_in;
          return step::damaged;
        }
        if (s.size > (1u << 16)) {
          char text[96];
          snprintf(text, sizeof text, "MP4 sample %llu is %zu bytes long", static_cast<unsigned long long>(s.index),
                   s.size);
          error_ = text;
          return step::error;
        }
        // One access unit is one raw data block, padded to the core's window.
        if (sample_.size() < s.size + pad) sample_.resize(s.size + pad);
        if (s.size) memcpy(sample_.data(), s.data, s.size);
        if (pad) memset(sample_.data() + s.size, 0, pad);
        out->data = sample_.data();
        out->size = s.size;
        out->offset = s.file_offset;
        return step::sample;
      }
      case mp4_demux::result::need_more:
        if (eof) {
          if (end_sent_) {
            error_ = "the MP4 reader asks for input after the end";
            return step::error;
          }
          demux_->end_of_input();
          end_sent_ = true;
          continue;
        }
        wants_ = true;
        return step::need_input;
      case mp4_demux::result::seek:
        return step::seek;
      case mp4_demux::result::end:
        return step::end;
      case mp4_demux::result::error:
        error_ = demux_->error_message();
        return step::error;
    }
  }
}

void mp4_path::describe(aacdec_stream_info *info, bool sbr, int core_channels, int output_rate, bool gapless) const {
  const mp4_audio_track &t = demux_->track();
  // The type the configuration signals: 5 or 29 for HE-AAC (explicitly or
  // by its extension), whose AAC LC core is what the core decodes.
  info->object_type = t.asc.signalled_object_type ? t.asc.signalled_object_type : t.asc.object_type;
  if (info->object_type == 2 && t.asc.ps) info->object_type = 29;
  else if (info->object_type == 2 && t.asc.sbr) info->object_type = 5;
  info->channel_config = t.asc.channel_config >= 1 ? t.asc.channel_config : t.asc.has_pce ? 0 : -1;
  // A fragmented file's moofs are read as the decode reaches them: all of
  // them are counted here.
  uint64_t samples = t.sample_count;
  if (t.fragmented) fragmented_sample_count(&samples);
  info->frames = samples;
  info->audio_bytes = info->file_bytes;
  // A track decoded with SBR (announced or found in its first frame) comes
  // out at twice the core rate: its sample counts double.
  const uint64_t r = sbr ? 2 : 1;
  if (r == 2 && info->object_type == 2) info->object_type = 5;
  // A mono core decoded as two channels carries parametric stereo.
  if (r == 2 && info->object_type == 5 && core_channels == 2 && t.asc.channel_config == 1) info->object_type = 29;
  const uint64_t total = samples * static_cast<uint64_t>(t.asc.frame_length == 960 ? 960 : kFrame) * r;
  info->priming = t.priming * r;
  uint64_t keep = total > info->priming ? total - info->priming : 0;
  if (t.valid_samples >= 0 && static_cast<uint64_t>(t.valid_samples) * r < keep) {
    info->padding = keep - static_cast<uint64_t>(t.valid_samples) * r;
    keep = static_cast<uint64_t>(t.valid_samples) * r;
  }
  if (r == 2) info->sample_rate = t.asc.sample_rate * 2;
  if (!gapless) keep = total;
  if (output_rate > 0) info->duration = static_cast<double>(keep) / output_rate;
  if (info->duration > 0)
    info->bitrate = static_cast<uint32_t>(static_cast<double>(info->file_bytes) * 8 / info->duration + 0.5);
}

int mp4_path::find_fragment(uint64_t index, fragment_place *place) {
  std::string err;
  const int r = search_fragments(index, place, &err);
  if (r < 0) {
    char text[64];
    snprintf(text, sizeof text, "cannot find the fragment of sample %llu: ", static_cast<unsigned long long>(index));
    error_ = text + err;
  }
  return r;
}

bool mp4_path::fragmented_sample_count(uint64_t *count) const {
  fragment_place p;
  std::string err;
  if (path_.empty() || !demux_ || search_fragments(uint64_t{1} << 62, &p, &err) != 0) return false;
  *count = p.total;
  return true;
}

int mp4_path::search_fragments(uint64_t index, fragment_place *place, std::string *err) const {
  const mp4_fragment_track ft = demux_->fragment_track();
  if (index < ft.table_samples) {
    place->in_tables = true;
    return 1;
  }
  // The file is read on a handle of its own: the decoder's stays where it is.
  FILE *f = fopen(path_.c_str(), "rb");
  if (!f) {
    *err = "cannot open " + path_ + " again";
    return -1;
  }
  struct stat sb;
  mp4_fragment_search search;
  search.read = read_at;
  search.user = f;
  search.file_size = fstat(fileno(f), &sb) == 0 ? static_cast<uint64_t>(sb.st_size) : 0;
  search.max_box = demux_->max_box();
  mp4_fragment_at at;
  const int r = mp4_find_fragment(ft, &search, index, &at, &place->total, err);
  fclose(f);
  if (r < 0) return -1;
  place->moof_offset = at.moof_offset;
  place->first_sample = at.first_sample;
  return r;
}

bool mp4_path::place(uint64_t sample, uint64_t flen, uint64_t priming, int64_t valid, placement *p) {
  const mp4_audio_track &t = demux_->track();
  const uint64_t ratio = flen > kFrame ? 2 : 1;  // SBR: 2048, or 1920 of 960-sample frames
  uint64_t count = t.sample_count;
  if (t.fragmented) {
    // The samples of a fragmented file are known as far as its moofs were
    // read: the fragment of the target tells whether it lies before the end.
    fragment_place target_at;
    count = ~0ull / (2 * flen);
    const int r = find_fragment((priming + sample) / flen, &target_at);
    if (r < 0) return false;
    if (r == 0) count = target_at.total;
  }
  const uint64_t total = count * flen;
  uint64_t out_total = total > priming ? total - priming : 0;
  if (valid >= 0 && static_cast<uint64_t>(valid) * ratio < out_total) out_total = static_cast<uint64_t>(valid) * ratio;
  if (sample > out_total) sample = out_total;
  const uint64_t target = priming + sample;
  const uint64_t frame = target / flen;
  *p = placement{};
  p->sample = sample;
  p->target = target;
  p->start = frame > kPreroll ? frame - kPreroll : 0;
  p->count = count;
  p->out_total = out_total;
  return true;
}

bool mp4_path::locate_start(placement *p) {
  const mp4_audio_track &t = demux_->track();
  fragment_place start_at;
  if (t.fragmented && p->start < p->count && p->sample < p->out_total) {
    const int r = find_fragment(p->start, &start_at);
    if (r < 0) return false;
    if (r == 0) p->count = start_at.total;
  }
  p->in_tables = !t.fragmented || start_at.in_tables;
  p->moof_offset = start_at.moof_offset;
  p->first_sample = start_at.first_sample;
  p->at_end = p->sample == p->out_total || p->start >= p->count;
  // The input is given again from wherever the reader goes.
  wants_ = false;
  end_sent_ = false;
  return true;
}

bool mp4_path::move_to(const placement &p) {
  return p.in_tables ? demux_->seek_sample(p.start) : demux_->seek_fragment(p.moof_offset, p.first_sample, p.start);
}

}  // namespace aacdec_host
