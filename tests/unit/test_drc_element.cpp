// The GStreamer element's dynamic range control properties (drc-cut,
// drc-boost, drc-target-level): on a stream with DRC data the element's
// samples are the streaming library's with the same settings, and the
// defaults apply every cut and boost and leave the level. Skipped when the
// element was not built here or gst-launch-1.0 is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tools/common/host_decode.h"
#include "aacdec.h"
#include "support/drc_writer.h"
#include "support/reference_decoders.h"

namespace {

std::vector<int16_t> library(const std::vector<uint8_t> &stream, uint32_t flags) {
  aachost::decode_options o;
  o.flags = flags;
  std::vector<int16_t> pcm;
  aachost::decode_memory(stream, o, [&](const aacdec_stream_frame &f) {
    pcm.insert(pcm.end(), f.pcm, f.pcm + f.samples * (uint32_t)f.channels);
  });
  return pcm;
}

TEST(DrcElement, PropertiesGiveTheLibrarysSettings) {
  const std::string plugin_dir = std::string(AACDEC_BINARY_DIR) + "/gst";
  const std::vector<uint8_t> probe = refdec::read_file(plugin_dir + "/libgstaacdeclc.so");
  if (probe.empty()) GTEST_SKIP() << "the GStreamer element is not built here";
  REFDEC_REQUIRE_TOOL("gst-launch-1.0");
  const std::vector<uint8_t> plain = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  ASSERT_FALSE(plain.empty());
  // Cuts and boosts that change from frame to frame, the program 6 dB
  // louder than the 20 dB target.
  const std::vector<uint8_t> stream = add_drc_to_adts(plain, [](size_t i, drc_desc *d) {
    d->gain = {(int)(i % 41) - 20};
    d->prog_ref_level = 56;
    return true;
  });
  ASSERT_FALSE(stream.empty());
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/drc_element";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string in = dir + "/in.aac";
  ASSERT_TRUE(refdec::write_file(in, stream));
  const struct {
    const char *properties;
    uint32_t flags;  // the streaming library's
  } rows[] = {
      {"", 0},
      {"drc-cut=0.4 drc-boost=0.2", AACDEC_STREAM_DRC_SETTINGS | AACDEC_EXT_DRC_SETTINGS(6, 3, 0)},
      {"drc-target-level=20", AACDEC_STREAM_DRC_SETTINGS | AACDEC_EXT_DRC_SETTINGS(15, 15, 81)},
      {"drc-cut=0 drc-boost=0", AACDEC_STREAM_DRC_SETTINGS},
  };
  std::vector<std::vector<int16_t>> outputs;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.properties);
    const std::string out = dir + "/out.raw";
    const std::string cmd = "GST_PLUGIN_PATH='" + plugin_dir + "' GST_REGISTRY='" + dir +
                            "/registry.bin' gst-launch-1.0 -q filesrc location='" + in +
                            "' ! aacparse ! aacdeclc " + r.properties +
                            " ! audio/x-raw,format=S16LE ! filesink location='" + out + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> bytes = refdec::read_file(out);
    std::vector<int16_t> got(bytes.size() / 2);
    for (size_t i = 0; i < got.size(); ++i) got[i] = (int16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    const std::vector<int16_t> want = library(stream, r.flags);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(got == want) << got.size() << " samples against " << want.size();
    outputs.push_back(got);
  }
  // The settings matter: each row's output differs from the others.
  for (size_t a = 0; a < outputs.size(); ++a)
    for (size_t b = a + 1; b < outputs.size(); ++b) EXPECT_FALSE(outputs[a] == outputs[b]) << a << " " << b;
}

}  // namespace
