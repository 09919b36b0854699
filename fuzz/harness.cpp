// The host loop of the core fuzz targets and the buffers it hands the
// decoder. What makes it fast: aacdec_setup and aacdec_open are deterministic
// and everything they build lives in the working memory at one address, so
// the block they leave is copied once into a snapshot and copied back for
// every input instead of being rebuilt; every 1024th input still runs the
// real setup and open and checks that they give the snapshot byte for byte.
#include "harness.h"

#include "../host/config/stream_facts.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_ASAN 1
#endif
#ifdef FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzz {
namespace {

constexpr uint32_t kWindow = AACDEC_INPUT_WINDOW;
constexpr size_t kPcmSamples = (size_t)AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH_MAX;
constexpr uint8_t kCanary = 0x5A;  // every byte of the PCM buffer before a call
constexpr uint32_t kRecheckEvery = 1024;

[[noreturn]] void fail(const char *what, size_t pos, const aacdec_ctx &ctx) {
  fprintf(stderr,
          "invariant broken: %s at input byte %zu (returned %u, frame_ready %d, status %d, "
          "channels %d, sample_rate %d, format %d, frame_count %d)\n",
          what, pos, ctx.bytes_consumed, ctx.frame_ready, ctx.status, ctx.channels,
          ctx.sample_rate, ctx.format, ctx.frame_count);
  abort();
}

// The values aacdec_decode may leave in status (the sample-rate value only
// ever lives inside a call).
bool is_host_status(int32_t s) {
  switch (s) {
    case AACDEC_OK:
    case AACDEC_ERR_NO_CHANNELS:
    case AACDEC_ERR_RANGE:
    case AACDEC_ERR_CRC:
    case AACDEC_ERR_CODEBOOK:
    case AACDEC_ERR_PREDICTION:
    case AACDEC_ERR_COUPLING:
    case AACDEC_ERR_GAIN_CONTROL:
    case AACDEC_ERR_TNS_RANGE:
      return true;
    default:
      return false;
  }
}

struct snapshot {
  bool ready = false;
  uint8_t *bytes = nullptr;
  aacdec_ctx ctx{};
};

// The extensions an instance may run with: the MPEG-4 ADTS and noise
// substitution bits, or with SBR the whole set a host switches on (SBR,
// parametric stereo, in-frame programs, dynamic range control), whose
// state needs the larger working memory.
constexpr uint32_t kFullSet = AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS | AACDEC_EXT_SBR | AACDEC_EXT_PS |
                              AACDEC_EXT_PCE | AACDEC_EXT_DRC | AACDEC_EXT_DRC_SETTINGS(15, 15, 0);
uint32_t kept_extensions(uint32_t e) { return (e & AACDEC_EXT_SBR) ? e & kFullSet : e & 3u; }
uint32_t work_size(uint32_t e) { return (e & AACDEC_EXT_SBR) ? AACDEC_MIN_MEM_SIZE_PS : AACDEC_MIN_MEM_SIZE; }

struct harness {
  uint8_t *work;             // AACDEC_MIN_MEM_SIZE bytes, ends at a guard page
  uint8_t *work_full;        // AACDEC_MIN_MEM_SIZE_PS bytes, ends at a guard page
  uint8_t *window;           // 6176 bytes, ends at a guard page
  int16_t *pcm;              // 8 x 2048 samples, ends at a guard page
  uint8_t *canary;           // as many bytes of kCanary, to compare with
  snapshot snaps[10];        // detection or raw format, times the extension bits, and the full set
  uint32_t inputs = 0;
};

harness *the_harness() {
  static harness *h = [] {
    auto *n = new harness;
    n->work = static_cast<uint8_t *>(guarded_alloc(AACDEC_MIN_MEM_SIZE));
    n->work_full = static_cast<uint8_t *>(guarded_alloc(AACDEC_MIN_MEM_SIZE_PS));
    n->window = static_cast<uint8_t *>(guarded_alloc(kWindow));
    n->pcm = static_cast<int16_t *>(guarded_alloc(kPcmSamples * sizeof(int16_t)));
    n->canary = static_cast<uint8_t *>(malloc(kPcmSamples * sizeof(int16_t)));
    memset(n->canary, kCanary, kPcmSamples * sizeof(int16_t));
    return n;
  }();
  return h;
}

// A freshly set up and opened instance over the harness's working memory.
void open_fresh(harness *h, int32_t format, uint32_t extensions, aacdec_ctx *ctx) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->work_mem = (extensions & AACDEC_EXT_SBR) ? h->work_full : h->work;
  ctx->work_mem_size = work_size(extensions);
  ctx->format = format;
  ctx->extensions = extensions;
  ctx->extensions_check = ~extensions;
  aacdec_setup(ctx);
  if (ctx->status != AACDEC_OK) {
    fprintf(stderr, "aacdec_setup refused the working memory\n");
    abort();
  }
  aacdec_open(ctx);
}

void open_instance(harness *h, int32_t format, uint32_t extensions, aacdec_ctx *ctx) {
  extensions = kept_extensions(extensions);
  const bool full = (extensions & AACDEC_EXT_SBR) != 0;
  snapshot &s = h->snaps[full ? 8 + (format == AACDEC_FORMAT_RAW ? 1 : 0)
                              : (format == AACDEC_FORMAT_RAW ? 4 : 0) + (extensions & 3u)];
  uint8_t *work = full ? h->work_full : h->work;
  const uint32_t size = work_size(extensions);
  const bool recheck = h->inputs++ % kRecheckEvery == 0;
  if (!s.ready || recheck) {
    open_fresh(h, format, extensions, ctx);
    if (!s.ready) {
      s.bytes = static_cast<uint8_t *>(malloc(size));
      memcpy(s.bytes, work, size);
      s.ctx = *ctx;
      s.ready = true;
    } else if (memcmp(s.bytes, work, size) != 0 ||
               memcmp(&s.ctx, ctx, sizeof(*ctx)) != 0) {
      fprintf(stderr, "setup and open no longer give the snapshot\n");
      abort();
    }
    return;
  }
  memcpy(work, s.bytes, size);
  *ctx = s.ctx;
}

// Calls per input: bounded, so that an input of many tiny frames (each
// decoded as a failed block with eight channels of filterbank) costs no more
// than a short stream. AACDEC_FUZZ_CALLS overrides it (0: no bound).
uint32_t call_limit() {
  static const uint32_t limit = [] {
    const char *v = getenv("AACDEC_FUZZ_CALLS");
    if (!v) return 8u;
    const unsigned long n = strtoul(v, nullptr, 10);
    return n == 0 ? UINT32_MAX : (uint32_t)n;
  }();
  return limit;
}

}  // namespace

void *guarded_alloc(size_t size) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const size_t body = (size + page - 1) / page * page;
  // One spare page in front, the body, one guard page behind.
  const size_t total = page + body + page;
  void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    perror("mmap");
    abort();
  }
  uint8_t *base = static_cast<uint8_t *>(map);
  uint8_t *guard = base + page + body;
  if (mprotect(guard, page, PROT_NONE) != 0) {
    perror("mprotect");
    abort();
  }
  uint8_t *buf = guard - size;
#ifdef FUZZ_ASAN
  // Accesses just before the buffer are caught by the sanitizer instead.
  __asan_poison_memory_region(base, (size_t)(buf - base));
#endif
  return buf;
}

void run_stream(const uint8_t *data, size_t size, int32_t format, uint32_t extensions,
                int32_t raw_rate) {
  harness *h = the_harness();
  aacdec_ctx ctx;
  open_instance(h, format, extensions, &ctx);
  const bool raw = format == AACDEC_FORMAT_RAW;
  if (raw) ctx.sample_rate = raw_rate;

  size_t pos = 0;
  int32_t first_rate = 0, first_length = 0;
  bool any_frame = false;
  const uint32_t max_calls = call_limit();
  for (uint32_t calls = 0; pos < size && calls < max_calls; ++calls) {
    const size_t n = size - pos < kWindow ? size - pos : kWindow;
    memcpy(h->window, data + pos, n);
    memset(h->window + n, 0, kWindow - n);
    memset(h->pcm, kCanary, kPcmSamples * sizeof(int16_t));

    const aacdec_ctx before = ctx;
    ctx.input = h->window;
    ctx.pcm_out = h->pcm;
    const uint32_t used = aacdec_decode(&ctx);

    if (used != ctx.bytes_consumed) fail("result differs from bytes_consumed", pos, ctx);
    if (used > kWindow) fail("consumed more than the window", pos, ctx);
    if (!is_host_status(ctx.status)) fail("status outside the documented set", pos, ctx);
    if (ctx.channels < 0 || ctx.channels > AACDEC_MAX_CHANNELS) fail("channel count", pos, ctx);
    if (ctx.work_mem != before.work_mem || ctx.work_mem_size != before.work_mem_size ||
        ctx.extensions != before.extensions || ctx.extensions_check != before.extensions_check)
      fail("input fields changed", pos, ctx);
    if (raw ? ctx.format != AACDEC_FORMAT_RAW
            : (before.format != AACDEC_FORMAT_DETECT && ctx.format != before.format))
      fail("stream form changed", pos, ctx);
    if (ctx.format < AACDEC_FORMAT_DETECT || ctx.format > AACDEC_FORMAT_RAW)
      fail("format outside the documented set", pos, ctx);

    size_t untouched_from = 0;  // PCM samples past this must keep the canary
    if (ctx.frame_ready == 1) {
      if (ctx.frame_count != (int32_t)((uint32_t)before.frame_count + 1u))
        fail("frame_count did not step by one", pos, ctx);
      // 1024 samples, or 2048 once a stream decodes with SBR (for the
      // whole stream: the length never changes within it).
      if (ctx.frame_length != AACDEC_FRAME_LENGTH &&
          !((ctx.extensions & AACDEC_EXT_SBR) && ctx.frame_length == AACDEC_FRAME_LENGTH_MAX))
        fail("frame_length", pos, ctx);
      if (any_frame && ctx.frame_length != first_length) fail("frame length changed within a stream", pos, ctx);
      first_length = ctx.frame_length;
      if (ctx.channels < 1) fail("a frame without channels", pos, ctx);
      if (ctx.format == AACDEC_FORMAT_DETECT) fail("a frame before the form is known", pos, ctx);
      // A real rate: a table rate for the headers that carry an index, any
      // positive rate where the stream or host states it; 0 only on a
      // refused block (no band tables: never status 0).
      const int32_t rate = ctx.sample_rate;
      if (rate < 0) fail("negative sample rate", pos, ctx);
      if (rate == 0 && ctx.status == AACDEC_OK) fail("a 0 Hz frame reported good", pos, ctx);
      if ((ctx.format == AACDEC_FORMAT_ADIF || ctx.format == AACDEC_FORMAT_ADTS ||
           ctx.format == AACDEC_FORMAT_ADTS_MPEG4) &&
          !aacdec_host::is_decoded_rate(ctx.frame_length == AACDEC_FRAME_LENGTH_MAX ? rate / 2 : rate))
        fail("a header's rate outside the table (twice a table rate with SBR)", pos, ctx);
      if (raw && rate != (raw_rate > 0 ? raw_rate : 0)) fail("raw rate not the stated one", pos, ctx);
      if (any_frame && rate != first_rate) fail("sample rate changed within a stream", pos, ctx);
      first_rate = rate;
      any_frame = true;
      untouched_from = (size_t)ctx.channels * (size_t)ctx.frame_length;
    } else {
      if (ctx.frame_ready != 0) fail("frame_ready neither 0 nor 1", pos, ctx);
      if (ctx.frame_count != before.frame_count) fail("frame_count moved without a frame", pos, ctx);
      if (ctx.sample_rate != before.sample_rate || ctx.channels != before.channels)
        fail("results changed without a frame", pos, ctx);
    }
    if (memcmp(h->pcm + untouched_from, h->canary, (kPcmSamples - untouched_from) * sizeof(int16_t)) != 0)
      fail("PCM written past the frame", pos, ctx);

    // Every call makes progress (the public header's rule), so a host
    // following the calling loop always ends. This is stronger than "never
    // twice 0 at one place": a call that consumes nothing is a fault.
    if (used == 0) fail("no progress", pos, ctx);
    pos += used;
  }
}

}  // namespace fuzz
