/*
 * Turns decoded samples into a WAV or raw file through one write buffer. After open() picks the
 * descriptor and begin() queues a provisional header, the write calls convert samples to
 * little-endian bytes and pass them to put(), which hands full buffers to flush(). data_bytes_
 * counts the payload without the header, and commit() uses it to rebuild the header with real
 * sizes. That rewrite needs an output whose start can be revisited, so pipes and devices keep the
 * provisional one. The temporary path is shared with the signal handler, which must be told
 * whenever it appears or goes away.
 */
#include "pcm_output.h"
#include "signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace aacdec_cli {

namespace {

constexpr size_t kBuffer = 1u << 16;

void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
void put64(std::vector<uint8_t> &v, uint64_t x) {
  put32(v, static_cast<uint32_t>(x));
  put32(v, static_cast<uint32_t>(x >> 32));
}
// Copies exactly four characters and no terminator, so t must hold at least four.
void tag(std::vector<uint8_t> &v, const char *t) { v.insert(v.end(), t, t + 4); }

}  // namespace

bool file_identity(int fd, dev_t *dev, ino_t *ino) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

bool file_identity(const char *path, dev_t *dev, ino_t *ino) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

pcm_output::~pcm_output() { abandon(); }

// Reads errno, so it has to run before any cleanup call that could change it. The constant false
// lets callers write "return fail(...)".
bool pcm_output::fail(const char *what) {
  error_ = std::string(what) + " " + (target_ == "-" ? std::string("standard output") : target_) +
           ": " + strerror(errno);
  return false;
}

bool pcm_output::open(const std::string &target, bool raw, sample_kind kind) {
  target_ = target;
  raw_ = raw;
  kind_ = kind;
  buf_.reserve(kBuffer);
  struct stat st {};
  if (target == "-") {
    fd_ = STDOUT_FILENO;
    direct_ = true;
    // commit() rewrites the header at offset 0, so redirected standard output qualifies only as a
    // regular file positioned at its very start; otherwise the rewrite would land on bytes that
    // were there before.
    seekable_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd_, 0, SEEK_CUR) == 0;
    return true;
  }
  // A target that does not exist yet fails stat() and takes the temporary-file path below, like an
  // existing regular file.
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return fail("cannot write");
    }
    // A device or a pipe by name (/dev/null, a FIFO): written as it is.
    fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return fail("cannot open");
    direct_ = true;
    return true;
  }
  // Beside the target, so that the rename stays on one file system.
  const size_t slash = target.find_last_of('/');
  // The slash stays in dir: "out/a.wav" gives "out/.a.wav.aacdec-XXXXXX", while a bare "a.wav"
  // gives an empty dir and so the current directory.
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string name = dir + "." + base + ".aacdec-XXXXXX";
  // mkostemp() replaces the X characters in place, so it needs a writable, terminated copy.
  std::vector<char> templ(name.begin(), name.end());
  templ.push_back('\0');
  fd_ = mkostemp(templ.data(), O_CLOEXEC);
  if (fd_ < 0) return fail("cannot create a file beside");
  temp_ = templ.data();
  signal_cleanup_path(temp_.c_str());
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old value goes straight back. With 022 the
  // file gets 0644.
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  seekable_ = true;
  return true;
}

std::vector<uint8_t> pcm_output::header(bool final) const {
  std::vector<uint8_t> h;
  if (raw_) return h;
  h.reserve(104);  // the largest header
  // WAVE_FORMAT_EXTENSIBLE above two channels and for integers of more
  // than 16 bits (where players expect it); float of one or two channels
  // has its own format tag (3), with a fact chunk as non-PCM formats do.
  const bool is_float = kind_ == sample_kind::f32;
  const bool ext = channels_ > 2 || kind_ == sample_kind::s24 || kind_ == sample_kind::s32;
  const uint32_t bits = kind_ == sample_kind::s16 ? 16 : kind_ == sample_kind::s24 ? 24 : 32;
  const uint32_t block = static_cast<uint32_t>(channels_) * (bits / 8);
  const size_t fmt_bytes = ext ? 40 : is_float ? 18 : 16;
  const bool fact = is_float;
  // RIFF, WAVE, [JUNK or ds64 of 28 bytes], fmt, [fact], data
  const size_t size = 12 + (seekable_ ? 36 : 0) + 8 + fmt_bytes + (fact ? 12 : 0) + 8;
  const uint64_t riff = size - 8 + data_bytes_;
  // Chosen only once the total is known. The header keeps its length either way, because JUNK and
  // ds64 both take 28 bytes.
  const bool rf64 = final && riff > riff_limit_;
  const bool open_ended = !final;
  tag(h, rf64 ? "RF64" : "RIFF");
  put32(h, open_ended || rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riff));
  tag(h, "WAVE");
  if (seekable_) {
    // Room for the 64-bit sizes, used when the file outgrows 32-bit ones.
    tag(h, rf64 ? "ds64" : "JUNK");
    put32(h, 28);
    put64(h, rf64 ? riff : 0);
    put64(h, rf64 ? data_bytes_ : 0);
    put64(h, rf64 ? data_bytes_ / block : 0);
    put32(h, 0);
  }
  tag(h, "fmt ");
  put32(h, static_cast<uint32_t>(fmt_bytes));
  put16(h, ext ? 0xFFFE : is_float ? 3 : 1);
  put16(h, static_cast<uint32_t>(channels_));
  put32(h, static_cast<uint32_t>(rate_));
  put32(h, static_cast<uint32_t>(rate_) * block);
  put16(h, block);
  put16(h, bits);
  if (ext) {
    // The sub-format GUID: PCM (1) or IEEE float (3), then the fixed tail.
    static const uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Valid bits (2), channel mask (4), format code (2) and GUID tail (14) make 22; with the 16
    // basic bytes and this length field that is the 40 of fmt_bytes.
    put16(h, 22);  // extension bytes
    put16(h, bits);  // valid bits
    put32(h, mask_);
    put16(h, is_float ? 3 : 1);
    h.insert(h.end(), guid_tail, guid_tail + 14);
  } else if (is_float) {
    put16(h, 0);  // no extension bytes
  }
  if (fact) {
    // Sample frames; unknown (all ones) while open-ended or past 32 bits.
    const uint64_t frames = block ? data_bytes_ / block : 0;
    tag(h, "fact");
    put32(h, 4);
    put32(h, open_ended || frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(frames));
  }
  tag(h, "data");
  put32(h, open_ended || rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data_bytes_));
  return h;
}

bool pcm_output::begin(int rate, int channels, uint32_t mask) {
  rate_ = rate;
  channels_ = channels;
  // 24-bit and 32-bit integers use the extensible format even for one or two channels, so they get
  // front centre (0x4) or front left and right (0x3). The plain formats have no mask field.
  mask_ = channels > 2 ? mask : kind_ != sample_kind::s16 && kind_ != sample_kind::f32 ? (channels == 1 ? 0x4 : 0x3) : 0;
  std::vector<uint8_t> h = header(false);
  header_bytes_ = h.size();
  return put(h.data(), h.size());
}

// The buffer is flushed as soon as it is full, so each pass starts with room for at least one byte
// and the loop always advances.
bool pcm_output::put(const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (size) {
    size_t n = kBuffer - buf_.size();
    if (n > size) n = size;
    buf_.insert(buf_.end(), p, p + n);
    p += n;
    size -= n;
    if (buf_.size() == kBuffer && !flush()) return false;
  }
  return true;
}

bool pcm_output::flush() {
  size_t done = 0;
  // write() may accept only part of the buffer, so the rest is offered again from done.
  while (done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return sets no errno, and fail() needs one for its message.
      if (n == 0) errno = EIO;
      buf_.clear();
      return fail("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  buf_.clear();
  return true;
}

bool pcm_output::write(const int16_t *pcm, size_t count) {
  // Little-endian whatever the host.
  uint8_t le[512];
  while (count) {
    size_t n = count < sizeof le / 2 ? count : sizeof le / 2;
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = static_cast<uint16_t>(pcm[i]);
      le[2 * i] = static_cast<uint8_t>(v);
      le[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (!put(le, 2 * n)) return false;
    data_bytes_ += 2 * n;
    pcm += n;
    count -= n;
  }
  return true;
}

bool pcm_output::write(const int32_t *pcm, size_t count) {
  uint8_t le[768];
  const size_t width = kind_ == sample_kind::s24 ? 3 : 4;
  while (count) {
    size_t n = count < sizeof le / 4 ? count : sizeof le / 4;
    for (size_t i = 0; i < n; ++i) {
      uint32_t v;
      if (kind_ == sample_kind::f32) {
        // A double holds every 32-bit integer exactly, so rounding happens once, in the cast to
        // float: 0x40000000 becomes 0.5, and the largest input rounds to 1.0.
        const float f = static_cast<float>(static_cast<double>(pcm[i]) * (1.0 / 2147483648.0));
        memcpy(&v, &f, sizeof v);
      } else if (kind_ == sample_kind::s24) {
        // Only the low three bytes are stored, so without the clamp 0x800000 would wrap round to
        // the most negative value.
        const int32_t x = pcm[i] > 0x7FFFFF ? 0x7FFFFF : pcm[i] < -0x800000 ? -0x800000 : pcm[i];
        v = static_cast<uint32_t>(x);
      } else {
        v = static_cast<uint32_t>(pcm[i]);
      }
      for (size_t b = 0; b < width; ++b) le[width * i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    if (!put(le, width * n)) return false;
    data_bytes_ += width * n;
    pcm += n;
    count -= n;
  }
  return true;
}

bool pcm_output::write_bytes(const void *data, size_t size) {
  if (!put(data, size)) return false;
  data_bytes_ += size;
  return true;
}

// The early failures leave fd_ and temp_ set, so abandon() or the destructor still closes and
// removes the file.
bool pcm_output::commit() {
  if (fd_ < 0) return false;
  if (!flush()) return false;
  if (seekable_ && !raw_ && channels_) {
    std::vector<uint8_t> h = header(true);
    // A different length would overwrite the first samples or leave part of the old header behind.
    if (h.size() != header_bytes_) {
      errno = EINVAL;
      return fail("header size changed for");
    }
    if (pwrite(fd_, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size()))
      return fail("cannot write the header of");
  }
  // The data reaches storage before the rename gives it the target's name.
  if (!direct_ && fsync(fd_) != 0) return fail("cannot write");
  const int fd = fd_;
  // Cleared before close() so that a later abandon() cannot close the same descriptor number
  // twice.
  fd_ = -1;
  if (fd != STDOUT_FILENO && close(fd) != 0) {
    fail("cannot write");
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    signal_cleanup_path(nullptr);
    return false;
  }
  if (!temp_.empty()) {
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      fail("cannot rename the output to");
      unlink(temp_.c_str());
      temp_.clear();
      signal_cleanup_path(nullptr);
      return false;
    }
    temp_.clear();
    // Disarmed only after the rename, so an interrupt before it still removes the temporary file.
    signal_cleanup_path(nullptr);
  }
  return true;
}

// Does nothing to the file after a successful commit(), which leaves fd_ at -1 and temp_ empty;
// the destructor relies on that.
void pcm_output::abandon() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  signal_cleanup_path(nullptr);
}

}  // namespace aacdec_cli
