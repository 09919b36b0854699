// Small writers of the containers the streaming library reads beside MP4:
// MPEG transport streams (PAT, PMT, PES) and Matroska (EBML), for fixtures
// made at test time, with knobs to damage them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cwriter {

using bytes = std::vector<uint8_t>;

// The ADTS frames of a stream (whole frames, by their length fields).
std::vector<bytes> adts_frames_of(const bytes &adts);

struct ts_stream {
  int pid = 0x100;
  int type = 0x0F;  // stream type in the PMT
  std::vector<bytes> frames;  // payload pieces, one PES packet each
};
struct ts_program {
  int number = 1;
  int pmt_pid = 0x1000;
  std::vector<ts_stream> streams;
};
struct ts_options {
  size_t packet_size = 188;   // 192: a 4-byte time code before each packet
  int frames_per_pes = 1;
  bool pes_length_zero = false;  // PES_packet_length 0 (unbounded)
  int table_every = 0;         // PAT and PMT again every this many PES packets (0: once)
};
// A transport stream: PAT, the PMTs, then the streams' PES packets
// interleaved program by program.
bytes ts_mux(const std::vector<ts_program> &programs, const ts_options &o = {});

// Offsets of the 188-byte packets (sync byte) of a stream written by ts_mux.
std::vector<size_t> ts_packets(const bytes &ts, size_t packet_size = 188);
// PID of the packet at offset.
int ts_pid(const bytes &ts, size_t at);

// Matroska: one audio track of access units, in clusters.
struct mkv_track {
  int number = 1;
  std::string codec = "A_AAC";
  bytes codec_private;  // AudioSpecificConfig
  double rate = 44100;
  int channels = 2;
};
struct mkv_options {
  int frames_per_cluster = 20;
  int lacing = 0;            // 0 none, 1 Xiph, 2 fixed, 3 EBML: frames per block from lace_count
  int lace_count = 4;
  bool block_groups = false;  // BlockGroup/Block instead of SimpleBlock
  bool unknown_cluster_size = false;
  bool webm = false;          // DocType "webm"
};
bytes mkv_file(const std::vector<mkv_track> &tracks, const std::vector<bytes> &frames, int frame_track,
               const mkv_options &o = {});

// An AudioSpecificConfig of object type ot, rate index sfi, channel configuration cc.
bytes asc_bytes(int ot, int sfi, int cc);
// The raw data blocks of an ADTS stream without their headers (no CRC).
std::vector<bytes> adts_payloads(const bytes &adts);

}  // namespace cwriter
