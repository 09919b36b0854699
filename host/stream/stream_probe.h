// What a file holds without decoding it: the walk of ADTS and LOAS frame
// headers, the ADIF header's bitrate, an MP4 track's sample tables.
#pragma once

#include <string>

#include "aacdec_stream.h"

namespace aacdec_host {

bool probe_file(const char *path, const aacdec_stream_config &config, aacdec_stream_info *info,
                std::string *error);

}  // namespace aacdec_host
