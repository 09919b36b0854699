// Containers whose payload is an elementary AAC stream (MPEG-TS: ADTS or
// LOAS in PES packets; Matroska/WebM: access units, written out as ADTS):
// a filter in front of the frame assembly turns the container's bytes into
// the stream the assembly reads, bounded by what the assembly takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace aacdec_host {

class container_filter {
 public:
  virtual ~container_filter() = default;
  virtual void feed(const uint8_t *data, size_t size) = 0;  // takes everything
  virtual void end_of_input() = 0;
  virtual size_t pending() const = 0;                       // output not taken yet
  virtual size_t take(uint8_t *dst, size_t room) = 0;
  // The filter cannot go on (error() says why, for people).
  virtual bool failed() const = 0;
  virtual const std::string &error() const = 0;
  // A note for people about damage or a change in the container.
  virtual bool poll_note(std::string *text, uint64_t *offset) = 0;
  // What was chosen, for people ("MPEG-TS program 1, PID 256, ADTS"); empty
  // until the stream is chosen.
  virtual std::string chosen() const = 0;
  virtual int container() const = 0;  // AACDEC_STREAM_CONTAINER_
  // The audio object type the container's configuration signals; 0 none.
  virtual int object_type() const { return 0; }
  // The file offset of a byte of the payload stream handed out (recent
  // bytes: those the frame assembly may still report).
  virtual uint64_t file_offset(uint64_t stream_offset) const = 0;
};

// A filter for the container the first bytes show: 1 with *out set, 0 none
// of these containers, -1 more bytes are needed to tell. program: the
// MPEG-TS program number or Matroska track number to decode; 0 the first
// with AAC.
int open_container_filter(const uint8_t *data, size_t size, bool end, int program,
                          std::unique_ptr<container_filter> *out);

}  // namespace aacdec_host
