// Joint stereo over an explicit band layout: the first channel's window
// layout, looked up by the public entry points of joint_stereo.h.
#pragma once

#include "spectral/channel_stream.h"
#include "tables/band_layout.h"

void apply_ms_stereo_layout(channel_stream *first, channel_stream *second, const band_layout *layout);
void apply_intensity_stereo_layout(channel_stream *first, channel_stream *second, const band_layout *layout);
