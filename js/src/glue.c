/* The streaming library's records as the JavaScript side reads them: the
 * offsets it uses (js/src/layout.js) are pinned here, so a change of a record
 * fails this build instead of misreading memory. */
#include <stddef.h>

#include "aacdec_stream.h"

/* Expands to a compile-time check that emits no code; the stringized type and field form the
   message, so a failed build names the member that moved. Only the position is compared: a type
   change that keeps the offset still compiles, and the JavaScript reader must then be changed by
   hand. */
#define PIN(type, field, off) _Static_assert(offsetof(type, field) == off, #type "." #field)

/* The pointer takes 4 bytes, since samples follows at 4, so these numbers hold only for a target
   with 32-bit pointers such as wasm32. */
PIN(aacdec_stream_frame, pcm, 0);
PIN(aacdec_stream_frame, samples, 4);
PIN(aacdec_stream_frame, channels, 8);
PIN(aacdec_stream_frame, sample_rate, 12);
PIN(aacdec_stream_frame, status, 16);
PIN(aacdec_stream_frame, channel_mask, 20);
PIN(aacdec_stream_frame, layout, 24);
/* The step from layout is 8 bytes, not 4: 24 is followed by 32, so offsets cannot be found by
   adding up 4-byte fields. */
PIN(aacdec_stream_frame, byte_offset, 32);
PIN(aacdec_stream_frame, timestamp, 40);
PIN(aacdec_stream_frame, index, 48);
/* The size catches what the offsets cannot, such as a field appended after index that makes the
   record longer. */
_Static_assert(sizeof(aacdec_stream_frame) == 56, "frame size");

PIN(aacdec_stream_event, kind, 0);
PIN(aacdec_stream_event, status, 4);
PIN(aacdec_stream_event, offset, 8);
PIN(aacdec_stream_event, count, 16);
PIN(aacdec_stream_event, frame, 24);
PIN(aacdec_stream_event, text, 32);
/* From text at 32 to the end there are 192 - 32 = 160 bytes. */
_Static_assert(sizeof(aacdec_stream_event) == 192, "event size");

PIN(aacdec_stream_stats, frames_decoded, 0);
PIN(aacdec_stream_stats, frames_failed, 8);
PIN(aacdec_stream_stats, failed_by_status, 16);
/* failed_by_status spans 144 - 16 = 128 bytes, so resizing it moves this field and those after it. */
PIN(aacdec_stream_stats, bytes_in, 144);
PIN(aacdec_stream_stats, bytes_skipped, 152);
PIN(aacdec_stream_stats, skip_runs, 160);
PIN(aacdec_stream_stats, last_skip_offset, 168);
PIN(aacdec_stream_stats, samples_out, 176);
PIN(aacdec_stream_stats, samples_trimmed, 184);
PIN(aacdec_stream_stats, events_dropped, 192);
PIN(aacdec_stream_stats, stalls, 200);
PIN(aacdec_stream_stats, refused_status, 208);
PIN(aacdec_stream_stats, sample_rate, 212);
PIN(aacdec_stream_stats, channels, 216);
PIN(aacdec_stream_stats, container, 220);
PIN(aacdec_stream_stats, format, 224);
PIN(aacdec_stream_stats, duration, 232);
PIN(aacdec_stream_stats, tag_bytes, 240);
PIN(aacdec_stream_stats, tags, 248);
_Static_assert(sizeof(aacdec_stream_stats) == 256, "stats size");

PIN(aacdec_stream_info, container, 0);
PIN(aacdec_stream_info, format, 4);
PIN(aacdec_stream_info, object_type, 8);
PIN(aacdec_stream_info, sample_rate, 12);
PIN(aacdec_stream_info, channels, 16);
PIN(aacdec_stream_info, channel_config, 20);
PIN(aacdec_stream_info, channel_mask, 24);
PIN(aacdec_stream_info, layout, 28);
PIN(aacdec_stream_info, frames, 32);
PIN(aacdec_stream_info, file_bytes, 40);
PIN(aacdec_stream_info, audio_bytes, 48);
PIN(aacdec_stream_info, skipped_bytes, 56);
PIN(aacdec_stream_info, bitrate, 64);
PIN(aacdec_stream_info, estimated, 68);
PIN(aacdec_stream_info, duration, 72);
PIN(aacdec_stream_info, priming, 80);
PIN(aacdec_stream_info, padding, 88);
PIN(aacdec_stream_info, truncated, 96);
PIN(aacdec_stream_info, sync_losses, 100);
PIN(aacdec_stream_info, tags, 104);
PIN(aacdec_stream_info, tag_bytes, 112);
_Static_assert(sizeof(aacdec_stream_info) == 120, "info size");

PIN(aacdec_stream_config, flags, 0);
PIN(aacdec_stream_config, raw_sample_rate, 4);
PIN(aacdec_stream_config, raw_channel_config, 8);
/* In wasm32 a function pointer is an index into the module's function table, not a memory address. */
PIN(aacdec_stream_config, on_event, 12);
PIN(aacdec_stream_config, user, 16);
PIN(aacdec_stream_config, program, 20);
_Static_assert(sizeof(aacdec_stream_config) == 24, "config size");
