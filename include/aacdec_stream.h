/*
 * aacdec_stream: streaming decode on top of the aacdec core.
 *
 * The core decodes one raw data block per call and asks its host to keep
 * 6176 readable bytes ahead of every call. This library is that host: it
 * takes input in pieces of any size (one byte is fine), keeps the window,
 * pads the end, recognises the container (MP4/ISO BMFF, MPEG-TS, Matroska/
 * WebM, else ADTS, ADIF or LOAS, or raw data blocks at a stated rate; tags
 * around the frames are passed over as tags) and hands out decoded frames as
 * interleaved 16-bit PCM in WAV speaker order, with events and statistics.
 *
 * Push use:
 *   s = aacdec_stream_open(&config);            (NULL config: defaults)
 *   loop:
 *     n = aacdec_stream_feed(s, data, size);    takes up to `size` bytes,
 *                                               0 when its buffer is full
 *     while ((r = aacdec_stream_read(s, &frame)) == AACDEC_STREAM_FRAME)
 *       use frame.pcm (valid until the next call on s)
 *     feed the bytes not taken yet (n < size) after reading
 *   aacdec_stream_end(s); read until AACDEC_STREAM_END or _ERROR.
 *   aacdec_stream_close(s);
 * Pull use: aacdec_stream_open_file(path, &config) reads (and for MP4 with
 * its index at the end, seeks) the file itself; aacdec_stream_read never
 * returns AACDEC_STREAM_NEED_INPUT then.
 *
 * ADTS and LOAS frames are checked before they are decoded, so that bytes
 * that are not a frame of the stream (damage, inserted data, a false
 * syncword, a copied header) are never decoded: they are passed over and
 * reported (AACDEC_STREAM_EVENT_SKIPPED, with offset and count). A frame of
 * the stream whose block fails is handed out in its place as a failed frame
 * (a non-zero status and AACDEC_STREAM_EVENT_FRAME_FAILED; silence where the
 * core could not decode it), so damage inside a frame keeps the timing. A
 * change of rate or layout carried by two frames is a new section: the
 * decoder restarts on it and says so (AACDEC_STREAM_EVENT_SECTION). A block
 * whose channel count differs from the stream's stated channel configuration
 * (ADTS, LATM, MP4) is a failed frame (AACDEC_STREAM_ERR_LAYOUT when the core
 * found no other fault), silence on the configured channels. After more than
 * 64 failed frames in a row with no good one, failed ADTS and LOAS frames are
 * passed over and reported as skipped bytes (and one warning) until a frame
 * decodes, so input that frames itself cannot inflate the output. The rules
 * behind these checks are described in host/stream/FRAME_ASSEMBLY.md.
 *
 * Time and memory stay bounded whatever the input: the work per input byte
 * has a fixed bound (no input makes the checks rescan or recurse), and for
 * ADTS, ADIF, LOAS and raw blocks the library holds a 32 KiB input buffer
 * (plus one window of end padding), a window for the core, two frame
 * buffers, a small event queue and, once needed, a table of the checks'
 * verdicts (6 bytes per buffered byte) and a copy of the core's state (its
 * minimum working-memory size) for trial decodes, beyond the core's working
 * memory; for MP4 the reader's stated limits.
 * One stream is used by one thread at a time; streams are independent.
 *
 * For testing and benchmarks, the environment variable AACDEC_SIMD (sse2,
 * sse4.1 or avx2 on x86-64; neon on aarch64) caps the instruction-set level
 * the core runs at (AACDEC_EXT_SIMD_ in aacdec.h); the output is the same at
 * every level. A value that names no level makes the stream fail with an
 * error that says so.
 */
#ifndef AACDEC_STREAM_H
#define AACDEC_STREAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(AACDEC_STREAM_BUILDING) && defined(__GNUC__)
#define AACDEC_STREAM_API __attribute__((visibility("default")))
#else
#define AACDEC_STREAM_API
#endif

typedef struct aacdec_stream aacdec_stream;

/* Option flags (aacdec_stream_config.flags). */
#define AACDEC_STREAM_STRICT 0x01u        /* the core's exact behaviour: every extension off
                                             (the sample format still applies) */
#define AACDEC_STREAM_ELEMENT_ORDER 0x02u /* channels in element order, no speaker reordering */
#define AACDEC_STREAM_NO_GAPLESS 0x04u    /* keep the encoder delay and padding of MP4 tracks */
#define AACDEC_STREAM_DOWNMIX 0x08u       /* 3 to 8 channels mixed down to stereo */
/* Sample format of aacdec_stream_frame.pcm, a field of the flags (0: S16).
 * With any other format pcm points at 4-byte samples, aligned for them: read
 * it through (const int32_t *) or, for F32, (const float *). The 32-bit
 * formats carry the decoder's full precision (AACDEC_EXT_PCM32 in aacdec.h):
 * S32 full scale 2^31; S24_32 that rounded to 24 bits (ties away from zero),
 * -2^23 .. 2^23 - 1 in each 32-bit word; F32 that divided by 2^31, in
 * [-1, 1] (the largest sample, 2^31 - 1, rounds to 1.0 in a float). S16 is
 * that rounded to 16 bits, the core's own 16-bit output. */
#define AACDEC_STREAM_SAMPLE_MASK 0x300u
#define AACDEC_STREAM_S16 0x000u
#define AACDEC_STREAM_S24_32 0x100u
#define AACDEC_STREAM_S32 0x200u
#define AACDEC_STREAM_F32 0x300u
/* Dynamic range control (AACDEC_EXT_DRC in aacdec.h): applied by default
 * with all of the stream's cuts and boosts and the level left alone
 * (settings 15, 15, 0). With this flag, bits 16..31 of the flags are the
 * settings instead, coded as in the core's extension word
 * (AACDEC_EXT_DRC_SETTINGS(cut, boost, level)); zeros there leave the
 * stream's gains unapplied. AACDEC_STREAM_STRICT switches it off. */
#define AACDEC_STREAM_DRC_SETTINGS 0x400u
/* Raw data blocks (raw_sample_rate) of 960-sample frames (AACDEC_EXT_FRAME960
 * in aacdec.h). MP4 tracks and LOAS streams say it in their configuration
 * and are decoded so without this flag (not with AACDEC_STREAM_STRICT);
 * frames then have 960 samples per channel. */
#define AACDEC_STREAM_RAW_960 0x800u

/* Events: what a front end reports. */
#define AACDEC_STREAM_EVENT_FORMAT 1       /* container / stream form recognised (text says which) */
#define AACDEC_STREAM_EVENT_FRAME_FAILED 2 /* a frame decoded with a non-zero status */
#define AACDEC_STREAM_EVENT_SKIPPED 3      /* bytes passed over without a frame (count at offset) */
#define AACDEC_STREAM_EVENT_CHANNELS 4     /* the channel count changed */
#define AACDEC_STREAM_EVENT_WARNING 5      /* decoding goes on, with a caveat (text) */
#define AACDEC_STREAM_EVENT_ERROR 6        /* decoding stopped (text) */
#define AACDEC_STREAM_EVENT_TRUNCATED 7    /* the input ends inside this frame: count bytes of
                                              it are there, status the length it states */
#define AACDEC_STREAM_EVENT_SECTION 8      /* a new section starts at offset (its first frame,
                                              `frame`): the rate or layout changed, confirmed
                                              by two frames; status the new sample rate, count
                                              the new channel count; the decoder was restarted */
#define AACDEC_STREAM_EVENT_TAG 9          /* a metadata tag (ID3v2, ID3v1, APE) passed over: count
                                              bytes at offset; not damage */

/* Statuses of frames the library fails itself (the core's own status values
 * are below 16): a block that disagrees with the configured channel count; a
 * frame whose header disagrees with the stream although the stream goes on
 * right after it (a damaged header), whose bytes are not decoded. All of them
 * are handed out as silence on the configured channels, so the timing is
 * kept. */
#define AACDEC_STREAM_ERR_LAYOUT 16
#define AACDEC_STREAM_ERR_HEADER 17
/* A frame in its place in the stream (its header agrees and it starts where
 * the last frame ends) whose block does not fit it: the next frame is not
 * where its length says and its block does not decode to exactly that
 * length (bytes inserted or lost inside it). Silence on the configured
 * channels in its place, so the timing is kept. */
#define AACDEC_STREAM_ERR_FRAMING 18
/* An MP4 sample whose size (0, above the reader's limit) or place (outside
 * the file) its tables give wrong: silence in its place, like the two above. */
#define AACDEC_STREAM_ERR_SAMPLE 19

typedef struct aacdec_stream_event {
  int32_t kind;      /* AACDEC_STREAM_EVENT_ */
  int32_t status;    /* FRAME_FAILED: the frame's status; CHANNELS: the new count;
                        SECTION: the new sample rate */
  uint64_t offset;   /* input byte offset the event refers to */
  uint64_t count;    /* SKIPPED: bytes passed over; SECTION: the new channel count */
  uint64_t frame;    /* index of the frame concerned (0-based, decoding order) */
  char text[160];    /* for people, NUL-terminated */
} aacdec_stream_event;

/* Called from within aacdec_stream_read as things happen; it must not call
 * the stream's functions itself. */
typedef void (*aacdec_stream_event_fn)(void *user, const aacdec_stream_event *event);

typedef struct aacdec_stream_config {
  uint32_t flags;               /* AACDEC_STREAM_ flags */
  int32_t raw_sample_rate;      /* > 0: the input is bare raw data blocks at this rate */
  int32_t raw_channel_config;   /* raw blocks: channel configuration 1..7 for the speaker
                                   order; 0 guesses it from the channel count */
  aacdec_stream_event_fn on_event; /* NULL: events are queued for aacdec_stream_poll_event */
  void *user;                   /* passed to on_event */
  int32_t program;              /* MPEG-TS: the program_number to decode; Matroska: the
                                   track number; 0: the first that carries AAC */
} aacdec_stream_config;

/* Containers (aacdec_stream_stats.container). */
#define AACDEC_STREAM_CONTAINER_NONE 0 /* not known yet */
#define AACDEC_STREAM_CONTAINER_ELEMENTARY 1 /* ADTS, ADIF, LOAS or raw: see `format` */
#define AACDEC_STREAM_CONTAINER_MP4 2
#define AACDEC_STREAM_CONTAINER_MPEG_TS 3  /* ADTS or LOAS in an MPEG transport stream */
#define AACDEC_STREAM_CONTAINER_MATROSKA 4 /* Matroska or WebM */

typedef struct aacdec_stream_frame {
  const int16_t *pcm;      /* samples x channels interleaved; valid until the next call on the stream
                              (4-byte samples with a 32-bit AACDEC_STREAM_SAMPLE_ format) */
  uint32_t samples;        /* per channel: 1024 (960 for 960-sample frames, 2048 with SBR, 1920 with both), fewer
                              where gapless trimming cut the frame */
  int32_t channels;        /* of pcm (2 with the downmix) */
  int32_t sample_rate;     /* Hz */
  int32_t status;          /* the core's status for this frame (0: decoded without error),
                              or AACDEC_STREAM_ERR_LAYOUT / _HEADER */
  uint32_t channel_mask;   /* WAVE speaker mask of pcm's channels; 0 when not known */
  int32_t layout;          /* channel configuration 1..7 the order follows; 0 a program
                              config element; -1 element order (unknown or on request) */
  uint64_t byte_offset;    /* input offset of the frame (ADTS, LOAS), of the call (ADIF, raw)
                              or of the MP4 sample */
  uint64_t timestamp;      /* samples per channel handed out before this frame */
  uint64_t index;          /* frame number in decoding order, 0-based */
} aacdec_stream_frame;

typedef struct aacdec_stream_stats {
  uint64_t frames_decoded;         /* frames the core produced, failed ones included */
  uint64_t frames_failed;          /* of which with a non-zero status */
  uint64_t failed_by_status[16];   /* frames failed with status s (1..15); [0]: other values
                                      (AACDEC_STREAM_ERR_LAYOUT, _HEADER among them) */
  uint64_t bytes_in;               /* bytes taken by feed */
  uint64_t bytes_skipped;          /* bytes passed over without giving a frame */
  uint64_t skip_runs;              /* how many separate runs of such bytes */
  uint64_t last_skip_offset;       /* where the last run started */
  uint64_t samples_out;            /* per channel, after trimming */
  uint64_t samples_trimmed;        /* per channel, dropped by gapless trimming */
  uint64_t events_dropped;         /* queued events lost because the host did not poll */
  uint64_t stalls;                 /* core calls that made no progress (one byte passed over) */
  int32_t refused_status;          /* status left by the last call that gave no frame */
  int32_t sample_rate;             /* of the last frame */
  int32_t channels;                /* of the last frame (as handed out) */
  int32_t container;               /* AACDEC_STREAM_CONTAINER_ */
  int32_t format;                  /* the core's AACDEC_FORMAT_ value; RAW for MP4 */
  double duration;                 /* seconds handed out (samples_out / sample_rate) */
  uint64_t tag_bytes;              /* bytes of metadata tags passed over (not in bytes_skipped) */
  uint32_t tags;                   /* kinds of tags seen: 1 ID3v2, 2 ID3v1, 4 APE */
} aacdec_stream_stats;

/* aacdec_stream_read results. */
#define AACDEC_STREAM_NEED_INPUT 0
#define AACDEC_STREAM_FRAME 1
#define AACDEC_STREAM_END 2
#define AACDEC_STREAM_ERROR (-1)

/* A new stream; NULL only when memory runs out. NULL config: the defaults
 * (speaker order, gapless, MPEG-4 extension on, events queued). */
AACDEC_STREAM_API aacdec_stream *aacdec_stream_open(const aacdec_stream_config *config);
/* A stream that reads the file itself ("-" is not accepted: use the push
 * interface for pipes). NULL with a message in *error (when error is not
 * NULL; a static string) if the file cannot be opened. */
AACDEC_STREAM_API aacdec_stream *aacdec_stream_open_file(const char *path,
                                                         const aacdec_stream_config *config,
                                                         const char **error);
/* Takes up to size bytes and returns how many it took; 0 when its buffer is
 * full (read frames first), after aacdec_stream_end, after an error, or for
 * a stream opened on a file. */
AACDEC_STREAM_API size_t aacdec_stream_feed(aacdec_stream *s, const void *data, size_t size);
/* Framed input with its configuration apart (what MP4 and Matroska demuxers
 * hand on): one access unit, a single raw data block, described by the
 * AudioSpecificConfig at asc (asc_size bytes: an MP4 track's decoder
 * specific info, a Matroska CodecPrivate, a GStreamer codec_data), on a push
 * stream that is given nothing else. Units go through the same checks as
 * LOAS frames that carry this configuration: the layout is the
 * configuration's (its channel configuration or program config element), a
 * unit whose block fails keeps its place as a failed frame, a configuration
 * that changes for good (two units) starts a new section. A frame comes out
 * when the next unit (or aacdec_stream_end) confirms it. *offset (when
 * offset is not NULL) is set to the byte_offset the unit's frame will carry.
 * Returns 1 when the unit was taken; 0 when the stream cannot take it now
 * (read frames, then give it again); -1 when it cannot be decoded this way,
 * with a message for people in error (error_size bytes, NUL-terminated;
 * nothing is taken then): a malformed configuration, an object type other
 * than AAC LC (or the LC core of HE-AAC), frames of 960 samples, a unit too
 * long for one frame (about 8 KB), a stream that ended or failed. */
AACDEC_STREAM_API int aacdec_stream_feed_access_unit(aacdec_stream *s, const void *asc, size_t asc_size,
                                                     const void *data, size_t size, uint64_t *offset,
                                                     char *error, size_t error_size);
/* The same, the unit's frame (and the events about it) carrying
 * unit_offset as its byte_offset instead of a position in the stream the
 * units make: the caller's own position of the unit (in its file, say). For
 * a stream whose units all come this way. */
AACDEC_STREAM_API int aacdec_stream_feed_access_unit_at(aacdec_stream *s, const void *asc, size_t asc_size,
                                                        const void *data, size_t size, uint64_t unit_offset,
                                                        char *error, size_t error_size);
/* No more input: the rest is decoded with the end padded. */
AACDEC_STREAM_API void aacdec_stream_end(aacdec_stream *s);
/* The next frame into *frame (AACDEC_STREAM_FRAME), or NEED_INPUT, END, ERROR. */
AACDEC_STREAM_API int aacdec_stream_read(aacdec_stream *s, aacdec_stream_frame *frame);
/* Takes the oldest queued event: 1, or 0 when there is none. */
AACDEC_STREAM_API int aacdec_stream_poll_event(aacdec_stream *s, aacdec_stream_event *event);
AACDEC_STREAM_API void aacdec_stream_get_stats(const aacdec_stream *s, aacdec_stream_stats *stats);
/* The reason of the last ERROR result, for people; "" when there was none. */
AACDEC_STREAM_API const char *aacdec_stream_error(const aacdec_stream *s);
AACDEC_STREAM_API void aacdec_stream_close(aacdec_stream *s);

/* aacdec_stream_seek results. */
#define AACDEC_STREAM_SEEK_OK 0
#define AACDEC_STREAM_SEEK_ERROR (-1)      /* the stream failed (aacdec_stream_error says why) */
#define AACDEC_STREAM_SEEK_UNSEEKABLE (-2) /* this stream cannot seek (see below); it reads on as before */

/* Moves a stream opened with aacdec_stream_open_file so that the next frame
 * read starts at output sample `sample` (per channel, counted as
 * aacdec_stream_frame.timestamp: after gapless trimming, from the start of
 * the stream). The position the stream is at then goes to *reached (when
 * not NULL), and the frames read from there carry timestamps from it.
 *   MP4 (index in a moov): exact. Decoding restarts two frames before the
 *     target and their output is dropped, so the samples handed out are the
 *     ones a decode from the start gives (bit for bit from the second frame
 *     on). *reached is `sample`, or the end of the track when `sample` lies
 *     past it (the next read then gives AACDEC_STREAM_END). Fragmented MP4
 *     the same, its fragment found through its index (mfra, sidx) or by
 *     reading its moofs.
 *   A target at most 512 frames ahead of the next frame is reached by
 *     decoding on (in every form): exact also where a restart is not, for
 *     noise-substituted bands and SBR, whose noise and time-coded envelopes
 *     depend on every earlier frame (after a restart they take other noise
 *     of the same level).
 *   ADTS and LOAS: the frames are counted along their headers (the header
 *     bytes only, one read per frame; LOAS when each frame decoded so far
 *     held one block), so *reached is `sample` and the output exact as for
 *     MP4. Where damage breaks the chain of headers a bounded search finds
 *     it again; beyond a stretch it cannot bridge (and for LOAS of several
 *     blocks a frame), the byte position comes from the average frame size
 *     of the frames decoded so far (up to 32 are decoded first when the
 *     stream has not started), the frame search starts two frames before
 *     it, and *reached is the frame boundary the estimate puts the first
 *     frame found at (or `sample` when that is before it: the samples before
 *     it are dropped); the true position may then differ by a few frames.
 *   UNSEEKABLE, with the reason in aacdec_stream_error: streams fed through
 *     aacdec_stream_feed (pipes), MPEG-TS and Matroska, ADIF and raw blocks.
 * Seeking back after AACDEC_STREAM_END is fine. */
AACDEC_STREAM_API int aacdec_stream_seek(aacdec_stream *s, uint64_t sample, uint64_t *reached);

/* What a file holds, from its headers and sample tables: the frame headers of
 * ADTS and LOAS are walked (their payload is not decoded), an MP4 file's
 * sample tables are read; only the first frame is decoded, for the layout
 * the frames will have. Zero fields are not known. */
typedef struct aacdec_stream_info {
  int32_t container;       /* AACDEC_STREAM_CONTAINER_ */
  int32_t format;          /* the core's AACDEC_FORMAT_ value; RAW for MP4 */
  int32_t object_type;     /* audio object type: 2 AAC LC (1 Main, 3 SSR, 4 LTP; 5 and 29
                              HE-AAC, decoded with SBR at twice the core rate unless
                              strict; 5 also when SBR was found in the first frame) */
  int32_t sample_rate;     /* Hz, of the decoded frames */
  int32_t channels;        /* of the decoded frames, as handed out */
  int32_t channel_config;  /* stated channel configuration 1..7; 0 a program config
                              element; -1 not stated */
  uint32_t channel_mask;   /* WAVE speaker mask of the frames handed out; 0 unknown */
  int32_t layout;          /* as aacdec_stream_frame.layout */
  uint64_t frames;         /* frames (raw data blocks) in the file */
  uint64_t file_bytes;     /* size of the file */
  uint64_t audio_bytes;    /* bytes of those frames (MP4: of the samples' file span) */
  uint64_t skipped_bytes;  /* ADTS, LOAS: bytes outside any frame */
  uint32_t bitrate;        /* average bits per second of the audio */
  int32_t estimated;       /* 1: frames and duration estimated from a stated bitrate (ADIF) */
  double duration;         /* seconds, after gapless trimming */
  uint64_t priming;        /* samples per channel trimmed at the start (MP4 encoder delay) */
  uint64_t padding;        /* samples per channel trimmed at the end */
  int32_t truncated;       /* 1: the last frame is cut short by the end of the file */
  int32_t sync_losses;     /* ADTS, LOAS: places where the next frame was searched for */
  uint32_t tags;           /* metadata tags in the file: 1 ID3v2, 2 ID3v1, 4 APE */
  uint64_t tag_bytes;      /* their bytes (not in skipped_bytes) */
} aacdec_stream_info;

/* Fills *info for the file at path (config as for aacdec_stream_open_file:
 * the raw rate, the flags that shape the frames). 1 on success; 0 with a
 * message for people in error (error_size bytes, NUL-terminated) when the
 * file cannot be read or holds no frame. */
AACDEC_STREAM_API int aacdec_stream_probe_file(const char *path, const aacdec_stream_config *config,
                                               aacdec_stream_info *info, char *error,
                                               size_t error_size);

/* Takes size bytes at data; 1 when they were written, 0 on failure. */
typedef int (*aacdec_stream_write_fn)(void *user, const void *data, size_t size);

/* MP4 AAC to ADTS without decoding: each access unit of the file's AAC track
 * behind a 7-byte ADTS header of its own (ID 0, no CRC), handed to write in
 * order. The number of frames written, or -1 with a message for people in
 * error (error_size bytes, NUL-terminated): not an MP4 file, a track ADTS
 * cannot describe (not AAC LC or its HE-AAC core, a rate without an index,
 * a layout from a program config element), a write error, or a build
 * without the MP4 reader. */
AACDEC_STREAM_API int64_t aacdec_stream_remux_adts(const char *path, aacdec_stream_write_fn write, void *user,
                                                   char *error, size_t error_size);

/* WAVE speaker mask of a channel configuration 1..7 in speaker order; 0 otherwise. */
AACDEC_STREAM_API uint32_t aacdec_stream_config_mask(int channel_config);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* AACDEC_STREAM_H */
