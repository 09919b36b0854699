/*
 * aacdec: fixed-point AAC Low Complexity decoder.
 *
 * The host owns all memory. Calling order:
 *   1. n = aacdec_get_mem_size(); obtain a block of n bytes (at least
 *      AACDEC_MIN_MEM_SIZE), 8-byte aligned (malloc's alignment is enough).
 *   2. Write work_mem, work_mem_size and format (AACDEC_FORMAT_RAW selects
 *      bare raw data blocks; any other value asks for detection) into a
 *      zero-initialised aacdec_ctx.
 *   3. aacdec_setup(&ctx); if ctx.status is AACDEC_ERR_MEM_TOO_SMALL stop.
 *   4. aacdec_open(&ctx).
 *   5. For the raw format only: write the stream's sample rate into
 *      ctx.sample_rate before the first aacdec_decode call.
 *   6. Loop: point ctx.input at the next unread byte and ctx.pcm_out at room
 *      for AACDEC_MAX_CHANNELS x AACDEC_FRAME_LENGTH samples (x
 *      AACDEC_FRAME_LENGTH_MAX with AACDEC_EXT_SBR), call
 *      aacdec_decode(&ctx), advance the input by the returned byte count and,
 *      when ctx.frame_ready is 1, take ctx.channels x ctx.frame_length
 *      interleaved samples from pcm_out.
 *
 * Every aacdec_decode call reads up to AACDEC_INPUT_WINDOW (6176) bytes at
 * input: the host must keep that many bytes readable there, padding the end of
 * its stream with any bytes (zeros are fine).
 * Every call on an open instance makes progress: it returns at least 1, since
 * it decodes a block or passes over the bytes it cannot use (a header it
 * refuses, bytes that start no frame). So the loop above always reaches the
 * end of the stream.
 * There is no close function: stop calling and free the block. Calling
 * aacdec_setup and aacdec_open again restarts the instance on a new stream.
 * The working memory holds pointers into itself (aacdec_open wires them):
 * once set up, a block must stay where it is. Moving it or copying it to
 * another address and decoding there is undefined; a copy written back to
 * the same address (to undo a decode) is fine.
 * One instance is used by one thread at a time; instances are independent.
 */
#ifndef AACDEC_H
#define AACDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(AACDEC_BUILDING_LIBRARY) && defined(__GNUC__)
#define AACDEC_API __attribute__((visibility("default")))
#else
#define AACDEC_API
#endif

/* Library version. The build takes the project version from these three
 * lines, so this is the one place to change it. */
#define AACDEC_VERSION_MAJOR 1
#define AACDEC_VERSION_MINOR 0
#define AACDEC_VERSION_PATCH 0
/* One number for #if tests: 10000 x major + 100 x minor + patch. */
#define AACDEC_VERSION \
  (AACDEC_VERSION_MAJOR * 10000 + AACDEC_VERSION_MINOR * 100 + AACDEC_VERSION_PATCH)
#define AACDEC_VERSION_STR_(x) #x
#define AACDEC_VERSION_XSTR_(x) AACDEC_VERSION_STR_(x)
/* "1.0.0"; the library's build text starts with "aacdec " and this string. */
#define AACDEC_VERSION_STRING                \
  AACDEC_VERSION_XSTR_(AACDEC_VERSION_MAJOR) "." \
  AACDEC_VERSION_XSTR_(AACDEC_VERSION_MINOR) "." \
  AACDEC_VERSION_XSTR_(AACDEC_VERSION_PATCH)

#define AACDEC_MIN_MEM_SIZE 322192u
#define AACDEC_INPUT_WINDOW 6176u
#define AACDEC_FRAME_LENGTH 1024
/* Samples per channel of a frame decoded with spectral band replication
 * (AACDEC_EXT_SBR): the PCM buffer must then hold 8 x 2048 samples. */
#define AACDEC_FRAME_LENGTH_MAX 2048
/* The smallest working memory aacdec_setup accepts with AACDEC_EXT_SBR. */
#define AACDEC_MIN_MEM_SIZE_SBR 720896u
/* The smallest working memory aacdec_setup accepts with AACDEC_EXT_SBR and
 * AACDEC_EXT_PS together. */
#define AACDEC_MIN_MEM_SIZE_PS 766776u
#define AACDEC_MAX_CHANNELS 8
/* Bytes of pcm_out a frame may fill with AACDEC_EXT_PCM32 (65536: 8 x 2048
 * samples of 4 bytes, room for a frame decoded with SBR). */
#define AACDEC_PCM32_BUFFER_BYTES (AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH_MAX * 4)

/* Values of aacdec_ctx.status. */
#define AACDEC_OK 0
/* The first frame's sample rate is not one of the twelve AAC rates. The block
 * decoded in the same call then replaces it with its own result, so a host
 * does not see this value after aacdec_decode returns; such a stream is
 * decoded with the band tables of sampling-frequency index 0.
 * A frame never reports a negative rate: ADIF headers and LATM configurations
 * with a reserved sampling-frequency index are refused and passed over, and a
 * negative rate stated for the raw format is taken as 0. */
#define AACDEC_ERR_SAMPLE_RATE (-1)
/* ADTS with ID 0 (refused without AACDEC_EXT_MPEG4_ADTS), no channel element, more than 8 channels, or a
 * stream sample rate of 0 Hz (no band tables). */
#define AACDEC_ERR_NO_CHANNELS 1
/* A channel stream is out of range: its max_sfb, a section, pulse data or
 * an escaped spectral value. */
#define AACDEC_ERR_RANGE 2
/* The ADTS CRC does not match. */
#define AACDEC_ERR_CRC 3
/* Reserved codebook 12, or perceptual noise substitution (codebook 13)
 * without AACDEC_EXT_PNS. */
#define AACDEC_ERR_CODEBOOK 4
/* Prediction (Main profile) is not supported. */
#define AACDEC_ERR_PREDICTION 6
/* Coupling channel elements are not supported. */
#define AACDEC_ERR_COUPLING 7
/* Gain control (SSR profile) is not supported. */
#define AACDEC_ERR_GAIN_CONTROL 8
/* A TNS filter reaches below band 0. */
#define AACDEC_ERR_TNS_RANGE 14
/* aacdec_setup: the working memory is smaller than AACDEC_MIN_MEM_SIZE. */
#define AACDEC_ERR_MEM_TOO_SMALL 256

/* Values of aacdec_ctx.format. */
#define AACDEC_FORMAT_DETECT 0
#define AACDEC_FORMAT_ADIF 1
#define AACDEC_FORMAT_ADTS_MPEG4 2 /* refused with status 1 unless AACDEC_EXT_MPEG4_ADTS */
#define AACDEC_FORMAT_ADTS 3
#define AACDEC_FORMAT_LOAS 4
#define AACDEC_FORMAT_RAW 5

/* Extensions: opt-in behaviour beyond the exact decoder, off by default.
 * aacdec_setup reads ctx.extensions only when ctx.extensions_check holds its
 * bitwise complement; any other content (zeros included) leaves every
 * extension off. The choice is kept in the working memory and holds until
 * the next aacdec_setup. Unknown bits are ignored.
 *   AACDEC_EXT_MPEG4_ADTS: ADTS frames with ID 0 (MPEG-4) are decoded like
 *     ID 1 frames; ctx.format still reports AACDEC_FORMAT_ADTS_MPEG4.
 *   AACDEC_EXT_PNS: perceptual noise substitution (codebook 13) is decoded
 *     in every stream form instead of refused with status 4. The noise comes
 *     from an integer generator reset by aacdec_setup, so a decode is
 *     reproducible and the same on every platform.
 *   AACDEC_EXT_PCE: a program config element inside a raw data block may
 *     declare up to 8 channels (LFE channels included) instead of at most
 *     two; the block decodes the elements it lists, numbered in the order
 *     they occur, as for an ADIF or AudioSpecificConfig program. Mapping the
 *     program to speakers is the host's (its element lists tell the
 *     positions). A program of more than 8 channels still fails the block.
 *   AACDEC_EXT_PCM32: pcm_out receives 32-bit signed samples (int32_t, full
 *     scale 2^31) instead of 16-bit ones, in the same interleaved layout:
 *     every bit the decoder has before its rounding to 16 bits (a 16-bit
 *     sample is this value rounded at bit 16, ties away from zero, with
 *     saturation). pcm_out then points at room for AACDEC_PCM32_BUFFER_BYTES,
 *     4-byte aligned, and is still passed as an int16_t pointer (cast it).
 *     Without the bit the 16-bit output is unchanged.
 *   AACDEC_EXT_DRC: dynamic range control. The dynamic_range_info of fill
 *     elements (band gains in quarter-dB steps of 2^(1/24), the program
 *     reference level, excluded channels) is applied to the block's spectra
 *     in fixed point, with the host's settings in bits 16..31 of the same
 *     word (AACDEC_EXT_DRC_SETTINGS):
 *       bits 16..19  cut: fifteenths of the stream's cuts applied (0 none,
 *                    15 all of them)
 *       bits 20..23  boost: the same for its boosts
 *       bits 24..31  target level: 0 leaves the program's level alone;
 *                    1 + L (L = 0..127) brings a program that states its
 *                    reference level P to L quarter dB below full scale
 *     A band's gain is 2^((f x ctl + 15 (P - L)) / 360) with f the cut or
 *     boost setting, ctl the band's signed steps, the level term only with a
 *     target and a stated level (which holds until the stream states another
 *     one); the lines above the last band take the level term alone, and
 *     excluded channels are left as they are. Band data apply to the block
 *     that carries them.
 *     Without the bit, fill elements are passed over and nothing changes;
 *     with it and settings of zero, nothing changes either.
 *   AACDEC_EXT_FRAME960: 960-sample frames (frame_length reports 960): for
 *     the raw format the bit states that the stream's blocks have 960
 *     samples; for LOAS the AudioSpecificConfig's frame length flag decides
 *     (without the bit such a stream is decoded as 1024-sample frames). ADTS
 *     and ADIF carry 1024-sample frames only. pcm_out then receives
 *     channels x 960 samples (x 1920 at twice the rate with AACDEC_EXT_SBR:
 *     the high band over 30 QMF slots a frame; parametric stereo is not
 *     applied to such frames).
 *   AACDEC_EXT_TNS_GUARD: temporal noise shaping whose filter output grows
 *     past the spectrum's headroom (more than four times the window's
 *     largest line; strong filters do this at any signal level) keeps its
 *     value: the window's scale is raised instead of the lines wrapping
 *     around. Every filter whose output fits decodes exactly as without
 *     the bit.
 *   AACDEC_EXT_SIMD_ (a field of three bits, AACDEC_EXT_SIMD_MASK): a
 *     testing and diagnosis knob, the highest instruction-set level that
 *     aacdec_open may choose; without it open takes the highest one the CPU
 *     has. BASE is SSE2 on x86-64; aarch64 has one level, NEON, whatever the
 *     field holds. The output is bit-identical at every level: only the speed
 *     differs. */
#define AACDEC_EXT_MPEG4_ADTS 1u
#define AACDEC_EXT_PNS 2u
#define AACDEC_EXT_PCE 0x10u
#define AACDEC_EXT_PCM32 0x20u
#define AACDEC_EXT_DRC 0x40u
#define AACDEC_EXT_FRAME960 0x80u
#define AACDEC_EXT_TNS_GUARD 0x800u
#define AACDEC_DRC_CUT_SHIFT 16
#define AACDEC_DRC_BOOST_SHIFT 20
#define AACDEC_DRC_LEVEL_SHIFT 24
/* The DRC settings' bits: cut and boost 0..15, level 0 (leave it) or 1..128. */
#define AACDEC_EXT_DRC_SETTINGS(cut, boost, level)                                   \
  ((((uint32_t)(cut)&15u) << AACDEC_DRC_CUT_SHIFT) | (((uint32_t)(boost)&15u) << AACDEC_DRC_BOOST_SHIFT) | \
   (((uint32_t)(level)&255u) << AACDEC_DRC_LEVEL_SHIFT))
/* AACDEC_EXT_SBR: spectral band replication (HE-AAC). Needs a working memory
 *   of AACDEC_MIN_MEM_SIZE_SBR bytes (setup gives status 256 otherwise) and
 *   room for 8 x AACDEC_FRAME_LENGTH_MAX samples at pcm_out. The output rate
 *   is fixed by the first decoded frame: when the stream's configuration
 *   announces SBR (object type 5 or the sync extension in an LATM
 *   AudioSpecificConfig) or that frame carries SBR payloads in its fill
 *   elements, every frame of the stream comes out at twice the core rate,
 *   2048 samples per channel, and sample_rate and frame_length say so;
 *   otherwise the stream stays at its core rate, bit-identical to a decode
 *   without the bit, and SBR payloads that start later are not used (the
 *   rate never changes mid-stream). LFE channels are upsampled without a
 *   high band. A frame whose payload for a channel element is missing,
 *   damaged or out of range still decodes with status 0: that element's
 *   last envelope is held and faded by 3 dB a frame (or its high band is
 *   silent when it has none), and aacdec_get_mode returns 2 for the frame. */
#define AACDEC_EXT_SBR 4u
/* AACDEC_EXT_PS: parametric stereo (HE-AAC v2), honoured only beside
 *   AACDEC_EXT_SBR, with a working memory of AACDEC_MIN_MEM_SIZE_PS bytes
 *   (setup gives status 256 otherwise). The stereo data in the SBR extended
 *   data of a single-channel element is read (level differences in both
 *   quantisations, coherence, phases, 10/20/34 bands, fixed and variable
 *   borders, differences in time and frequency) and rendered in 20 bands
 *   (34-band data is mapped onto them): hybrid filters on the three lowest
 *   QMF bands, a decorrelator, and the mixing matrices of both procedures
 *   interpolated across the envelopes. The phase parameters are read but
 *   not rendered. Output layout: a stream whose first decoded frame runs
 *   with SBR and is one single-channel element comes out as two channels
 *   for the whole stream (channels is 2, aacdec_get_mode 3), whether or not
 *   its first frames carry stereo data (until they do, both channels carry
 *   the mono signal), so the count never changes frame to frame; every
 *   other stream decodes exactly as without the bit. A frame whose stereo
 *   data is missing keeps the previous parameters; one whose data is
 *   damaged (a value out of range, a reserved mode, a short payload) also
 *   keeps them, still decodes with status 0, and makes aacdec_get_mode
 *   return 2. */
#define AACDEC_EXT_PS 8u
#define AACDEC_EXT_SIMD_MASK 0x700u
#define AACDEC_EXT_SIMD_BASE 0x100u
#define AACDEC_EXT_SIMD_SSE41 0x200u
#define AACDEC_EXT_SIMD_AVX2 0x300u

/* Library information: 136 bytes. */
typedef struct aacdec_lib_info {
  uint32_t revision;       /* "2951" as ASCII, little-endian 0x31353932 */
  uint32_t zero0;          /* 0 */
  char build_text[124];    /* NUL-terminated build provenance, zero-filled */
  uint32_t zero1;          /* 0 */
} aacdec_lib_info;

/* The host's parameter and result record (208 bytes on LP64). */
typedef struct aacdec_ctx {
  int32_t sample_rate;     /* out; in for the raw format before frame 1 */
  int32_t frame_length;    /* out: 1024 after a decoded frame (960 with AACDEC_EXT_FRAME960, 2048 with SBR, 1920 with both) */
  int32_t channels;        /* out: channels of the frame just decoded */
  int32_t status;          /* out: AACDEC_OK or an AACDEC_ERR_ value */
  int32_t frame_count;     /* out: frames decoded since aacdec_setup */
  uint32_t bytes_consumed; /* out: input bytes used by the last call */
  int32_t frame_ready;     /* out: 1 when the last call produced a frame */
  aacdec_lib_info lib_info;/* out: filled by aacdec_setup */
  int32_t format;          /* in/out: AACDEC_FORMAT_ values */
  uint32_t extensions;      /* in, read by aacdec_setup: AACDEC_EXT_ bits */
  uint32_t extensions_check;/* in: ~extensions, or the extensions are off */
  int16_t *pcm_out;        /* in: room for 8 x 1024 interleaved samples (SBR:
                              8 x 2048; 32-bit ones with AACDEC_EXT_PCM32) */
  const uint8_t *input;    /* in: next unread byte; 6176 bytes readable */
  void *work_mem;          /* in: the working memory block */
  uint32_t work_mem_size;  /* in: its size in bytes */
} aacdec_ctx;

/* Recommended working-memory size (800000 bytes). */
AACDEC_API int32_t aacdec_get_mem_size(void);
/* Lays out and clears the working memory; status 256 when it is too small. */
AACDEC_API void aacdec_setup(aacdec_ctx *ctx);
/* Builds the run-time tables and wires the decoder; no-op unless status 0. */
AACDEC_API void aacdec_open(aacdec_ctx *ctx);
/* Decodes at most one raw data block; returns the bytes the host may drop.
 * Without a successful aacdec_setup and aacdec_open it does nothing and
 * returns 0. */
AACDEC_API uint32_t aacdec_decode(aacdec_ctx *ctx);
/* Mode query; only valid after aacdec_open: 0 for a frame at the core rate,
 * 1 at twice the rate, 2 at twice the rate with a concealed high band, 3 for
 * a single channel output as two. */
AACDEC_API int32_t aacdec_get_mode(aacdec_ctx *ctx);
/* Fills the information record; needs no instance. */
AACDEC_API void report_lib_info_aac_dec(aacdec_lib_info *info);

/* Writes both extension words: the bits, and their complement that makes
 * aacdec_setup honour them. Call before aacdec_setup. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define AACDEC_INLINE static inline
#elif defined(__GNUC__)
#define AACDEC_INLINE static __inline__
#else
#define AACDEC_INLINE static
#endif
AACDEC_INLINE void aacdec_set_extensions(aacdec_ctx *ctx, uint32_t bits) {
  ctx->extensions = bits;
  ctx->extensions_check = ~bits;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout pins: the record is part of the binary interface. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define AACDEC_STATIC_ASSERT(c, m) static_assert(c, m)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define AACDEC_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
/* Older C and C++: an array whose size is negative when the check fails. */
#define AACDEC_STATIC_ASSERT_CAT2(a, b) a##b
#define AACDEC_STATIC_ASSERT_CAT(a, b) AACDEC_STATIC_ASSERT_CAT2(a, b)
#define AACDEC_STATIC_ASSERT(c, m) \
  typedef char AACDEC_STATIC_ASSERT_CAT(aacdec_layout_check_, __LINE__)[(c) ? 1 : -1]
#endif
#if defined(__LP64__) || defined(_LP64)
#include <stddef.h>
AACDEC_STATIC_ASSERT(sizeof(aacdec_lib_info) == 136, "lib_info size");
AACDEC_STATIC_ASSERT(offsetof(aacdec_lib_info, build_text) == 8, "build_text");
AACDEC_STATIC_ASSERT(offsetof(aacdec_lib_info, zero1) == 132, "lib_info tail");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, sample_rate) == 0, "sample_rate");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, frame_length) == 4, "frame_length");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, channels) == 8, "channels");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, status) == 12, "status");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, frame_count) == 16, "frame_count");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, bytes_consumed) == 20, "bytes_consumed");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, frame_ready) == 24, "frame_ready");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, lib_info) == 28, "lib_info");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, format) == 164, "format");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, extensions) == 168, "extensions");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, extensions_check) == 172, "extensions_check");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, pcm_out) == 176, "pcm_out");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, input) == 184, "input");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, work_mem) == 192, "work_mem");
AACDEC_STATIC_ASSERT(offsetof(aacdec_ctx, work_mem_size) == 200, "work_mem_size");
AACDEC_STATIC_ASSERT(sizeof(aacdec_ctx) == 208, "ctx size");
#endif

#endif /* AACDEC_H */
