/*
 * Puts the MPEG-TS and Matroska demuxers behind the one container_filter interface and picks
 * between them from the first bytes of the input. open_container_filter probes those bytes and, on
 * a match, hands the caller a filter that owns its demuxer; from then on bytes go in through feed
 * and payload comes out through take, each call forwarded to the demuxer. AACDEC_STREAM_TS and
 * AACDEC_STREAM_MKV decide which of the two are built; with neither, the result is 0 for any
 * input.
 */
#include "container_filter.h"

#include <cstdio>

#include "aacdec_stream.h"
#if AACDEC_STREAM_TS
#include "ts/ts_demux.h"
#endif
#if AACDEC_STREAM_MKV
#include "mkv/mkv_demux.h"
#endif

namespace aacdec_host {

namespace {

#if AACDEC_STREAM_TS
class ts_filter final : public container_filter {
 public:
  explicit ts_filter(int program) : d_(program) {}
  void feed(const uint8_t *data, size_t size) override { d_.feed(data, size); }
  void end_of_input() override { d_.end_of_input(); }
  size_t pending() const override { return d_.pending(); }
  size_t take(uint8_t *dst, size_t room) override { return d_.take(dst, room); }
  bool failed() const override { return d_.failed(); }
  const std::string &error() const override { return d_.error(); }
  bool poll_note(std::string *text, uint64_t *offset) override { return d_.poll_note(text, offset); }
  std::string chosen() const override {
    // A negative PID means no stream is chosen yet.
    if (d_.pid() < 0) return "";
    char t[96];
    snprintf(t, sizeof t, "MPEG-TS program %d, PID %d (stream type 0x%02X, %s)", d_.program(), d_.pid(),
             d_.stream_type(), d_.form() == ts_demux::payload_form::loas ? "LOAS/LATM" : "ADTS");
    return t;
  }
  int container() const override { return AACDEC_STREAM_CONTAINER_MPEG_TS; }
  uint64_t file_offset(uint64_t stream_offset) const override { return d_.file_offset(stream_offset); }

 private:
  ts_demux d_;
};
#endif

#if AACDEC_STREAM_MKV
class mkv_filter final : public container_filter {
 public:
  explicit mkv_filter(int track) : d_(track) {}
  void feed(const uint8_t *data, size_t size) override { d_.feed(data, size); }
  void end_of_input() override { d_.end_of_input(); }
  size_t pending() const override { return d_.pending(); }
  size_t take(uint8_t *dst, size_t room) override { return d_.take(dst, room); }
  bool failed() const override { return d_.failed(); }
  const std::string &error() const override { return d_.error(); }
  bool poll_note(std::string *text, uint64_t *offset) override { return d_.poll_note(text, offset); }
  std::string chosen() const override {
    // Track 0 means none is chosen yet, so the codec name is not asked for before then.
    if (!d_.track()) return "";
    char t[96];
    snprintf(t, sizeof t, "%s track %d (%s)", d_.webm() ? "WebM" : "Matroska", d_.track(), d_.codec().c_str());
    return t;
  }
  int container() const override { return AACDEC_STREAM_CONTAINER_MATROSKA; }
  uint64_t file_offset(uint64_t stream_offset) const override { return d_.file_offset(stream_offset); }
  // The configuration is read only once a track is chosen; ts_filter keeps the base class's 0.
  int object_type() const override { return d_.track() ? d_.config().signalled_object_type : 0; }

 private:
  mkv_demux d_;
};
#endif

}  // namespace

int open_container_filter(const uint8_t *data, size_t size, bool end, int program,
                          std::unique_ptr<container_filter> *out) {
  // A probe that needs more bytes only records -1, so the other container can still match: TS -1
  // with Matroska 1 returns 1, TS -1 with Matroska 0 returns -1.
  int verdict = 0;
#if AACDEC_STREAM_TS
  const int ts = ts_probe(data, size, end);
  // The filter is given the program number but not the probed bytes: the caller still has to feed
  // them.
  if (ts == 1) {
    *out = std::make_unique<ts_filter>(program);
    return 1;
  }
  if (ts < 0) verdict = -1;
#endif
#if AACDEC_STREAM_MKV
  const int mkv = mkv_probe(data, size);
  if (mkv == 1) {
    *out = std::make_unique<mkv_filter>(program);
    return 1;
  }
  if (mkv < 0) verdict = -1;
#endif
#if !AACDEC_STREAM_TS && !AACDEC_STREAM_MKV
  (void)data, (void)size, (void)end, (void)program, (void)out;
#endif
  return verdict;
}

}  // namespace aacdec_host
