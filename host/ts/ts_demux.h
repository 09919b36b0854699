// MPEG transport stream reader for the host layer: a push parser fed the
// stream's bytes in order, which finds an AAC stream (ADTS, stream type 0x0F,
// or LOAS/LATM, stream type 0x11) through the program association and
// program map tables and hands out the payload of its PES packets in order:
// an elementary stream for the ADTS/LOAS frame assembly.
//
// Packets of 188 bytes (or 192 with a 4-byte time code in front, or 204 with
// 16 bytes of error-correction behind) are found by their sync byte; lost
// packet sync is searched for again. Continuity counters are followed per PID:
// a repeated packet is dropped, a gap is reported (the payload goes on; the
// frame assembly resynchronises on it) unless the packet signals a
// discontinuity. Tables are checked (section length within the packet data,
// CRC) before they are used. Memory is bounded: one packet, one table
// section per table PID (at most 1024 bytes each), a PES header, and the
// payload not taken yet, which the host keeps small by taking it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/byte_origins.h"

namespace aacdec_host {

// 1: a transport stream (sync bytes at three packet distances), 0: not,
// -1: more bytes are needed (give at least 3 packets' worth, 612 bytes).
int ts_probe(const uint8_t *data, size_t size, bool end);

class ts_demux {
 public:
  // program: the program_number to decode; 0 for the first program (in the
  // association table's order) that carries AAC.
  explicit ts_demux(int program = 0);

  void feed(const uint8_t *data, size_t size);  // takes everything
  void end_of_input();

  enum class payload_form { unknown, adts, loas };
  // Known once the stream is chosen.
  payload_form form() const { return form_; }
  // Payload bytes held and not taken yet.
  size_t pending() const { return out_.size() - out_pos_; }
  // Up to room bytes of payload into dst; how many.
  size_t take(uint8_t *dst, size_t room);
  // The file offset of byte `stream_offset` of the payload handed out (for
  // the bytes taken in the last kOriginsKept and those not taken yet; older
  // ones get the oldest place kept).
  uint64_t file_offset(uint64_t stream_offset) const { return origins_.file_offset(stream_offset); }
  static constexpr uint64_t kOriginsKept = 1u << 20;

  // The reader cannot go on: no AAC stream, the chosen program missing...
  // (error() says why, for people). Payload taken before stays valid.
  bool failed() const { return failed_; }
  const std::string &error() const { return error_; }
  // The next note for people (a gap in the packets, a table that changed):
  // false when there is none. Notes beyond a small queue are counted only.
  bool poll_note(std::string *text, uint64_t *offset);

  struct counters {
    uint64_t packets = 0;          // transport packets read
    uint64_t payload_packets = 0;  // of the chosen stream
    uint64_t lost_packets = 0;     // continuity gaps on the chosen stream (packets missing, at least 1 a gap)
    uint64_t gaps = 0;             // places where the continuity counter jumped
    uint64_t resyncs = 0;          // places where packet sync was lost
    uint64_t bytes_skipped = 0;    // bytes outside any packet
    uint64_t bad_tables = 0;       // sections refused (CRC, lengths)
    uint64_t scrambled = 0;        // packets of the stream with scrambled payload (dropped)
  };
  const counters &stats() const { return c_; }
  int program() const { return chosen_program_; }  // program_number decoded; 0 until chosen
  int pid() const { return chosen_pid_; }          // PID of the AAC stream; -1 until chosen
  int stream_type() const { return chosen_type_; }
  int packet_size() const { return static_cast<int>(packet_size_); }

  // Largest number of programs and streams a table may list that are kept.
  static constexpr size_t kMaxPrograms = 256;
  static constexpr size_t kMaxHeld = 1u << 20;  // payload held before the host takes it, at most

 private:
  struct program_entry {
    int number = 0;
    int pmt_pid = -1;
    bool pmt_seen = false;
    int aac_pid = -1;  // first AAC stream of the program
    int aac_type = 0;
    std::string other_types;  // stream types that are not AAC, for the message
  };
  struct section_buffer {
    int pid = -1;
    std::vector<uint8_t> data;
    bool active = false;
  };
  struct pid_state {
    int pid = -1;
    int last_cc = -1;
    bool dup_seen = false;
  };

  void process(bool end);
  void packet(const uint8_t *p, uint64_t offset);
  void psi(const uint8_t *payload, size_t n, bool start, int pid);
  void section(const uint8_t *s, size_t n, int pid);
  void pat(const uint8_t *s, size_t n);
  void pmt(const uint8_t *s, size_t n, program_entry &prog);
  // offset: the packet's; payload_at: the payload's first byte's.
  void pes(const uint8_t *payload, size_t n, bool start, uint64_t offset, uint64_t payload_at);
  void choose();
  void note(uint64_t offset, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  void set_failed(const std::string &why);
  section_buffer &section_for(int pid);
  void emit(const uint8_t *d, size_t n, uint64_t file_offset);
  bool continuity(const uint8_t *p, int pid, uint64_t offset);

  int want_program_;
  std::vector<uint8_t> in_;  // bytes of packets not yet complete
  size_t packet_size_ = 0;   // 188, 192 or 204 once known
  uint64_t consumed_ = 0;    // stream offset of in_[0]
  bool ended_ = false;
  bool in_sync_ = false;

  bool have_pat_ = false;
  std::vector<program_entry> programs_;
  std::vector<section_buffer> sections_;
  uint64_t packets_since_pat_ = 0;

  int chosen_program_ = 0;
  int chosen_pid_ = -1;
  int chosen_type_ = 0;
  payload_form form_ = payload_form::unknown;
  pid_state cc_;

  // PES of the chosen stream
  bool pes_open_ = false;
  bool pes_header_done_ = false;
  std::vector<uint8_t> pes_header_;
  size_t pes_header_need_ = 0;
  uint64_t pes_left_ = 0;  // payload bytes the PES header states; 0: unbounded
  bool pes_bounded_ = false;
  bool pes_overrun_noted_ = false;

  std::vector<uint8_t> out_;
  size_t out_pos_ = 0;
  uint64_t taken_ = 0;
  byte_origins origins_;

  bool failed_ = false;
  std::string error_;
  struct pending_note {
    std::string text;
    uint64_t offset;
  };
  std::vector<pending_note> notes_;
  uint64_t notes_dropped_ = 0;
  counters c_;
};

}  // namespace aacdec_host
