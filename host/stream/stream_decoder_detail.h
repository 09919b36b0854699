// What the parts of the streaming decoder (stream_decoder.cpp: input,
// detection and events; stream_assembler.cpp: ADTS, LOAS, ADIF and raw
// frames; stream_output.cpp: layout, downmix, trimming and delivery;
// stream_mp4.cpp: the decoder's side of the MP4 path, mp4_path.h) share
// beyond the class itself.
#pragma once

#include <cstddef>

#include "aacdec.h"
#include "config/audio_specific_config.h"
#include "speaker_layout.h"
#include "stream_decoder.h"

namespace aacdec_host {
namespace decoder_detail {

constexpr size_t kWindow = AACDEC_INPUT_WINDOW;
constexpr size_t kFrame = AACDEC_FRAME_LENGTH;
constexpr int kGoOn = 100;  // detection done: read on in the new mode
constexpr int kAdif = 101;  // an ADIF header: the core reads the stream
static_assert(stream_decoder::kBufferBytes >= 2 * kWindow, "room for a window and a feed");
static_assert(stream_decoder::kBufferBytes >= kSyncLookahead, "room for the frames a sync decision reads");
static_assert(kMaxFrameBytes <= kWindow, "a frame fits in the core's window");

// The form's name for people.
const char *format_text(int format);
// The speaker layout an AudioSpecificConfig states; false when it states none.
bool layout_of_config(const audio_specific_config &asc, speaker_map *out);

}  // namespace decoder_detail
}  // namespace aacdec_host
