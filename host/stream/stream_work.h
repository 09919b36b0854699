// The frame assembler's work on a stream so far, for tests and benchmarks
// that check its bound per input byte (not part of the public interface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "aacdec_stream.h"

namespace aacdec_host {

struct assembler_work {
  uint64_t header_checks = 0;  // frame headers parsed
  uint64_t positions = 0;      // candidate positions whose verdict was worked out
  uint64_t builds = 0;         // tables of verdicts built
  uint64_t trials = 0;         // frames decoded on trial
  size_t trial_bytes = 0;      // working memory a trial saves and restores
};

// The figures above; zeros for a null stream.
assembler_work work_of(const aacdec_stream *s);

// Trials allowed: a reserve, and one more per kTrialSpacing input bytes.
constexpr uint64_t kTrialBurst = 32;
constexpr uint64_t kTrialSpacing = 256;

}  // namespace aacdec_host
