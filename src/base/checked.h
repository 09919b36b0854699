// The checked build (-DAACDEC_CHECKED=ON): the fixed-point primitives of
// q31.h verify their preconditions and count the saturations that engage, so
// that a run over real streams shows which corrections they actually reach
// and that no primitive is used outside its conditions. The counters are
// process-wide (the only writable data of that build, which is for testing
// only: it also runs the scalar kernels, so that every operation goes
// through the primitives). In the shipped build the macros are empty.
#pragma once

#include <cstdint>

namespace aacdec {

enum checked_event : int {
  // Saturations and special cases that engaged.
  CK_SAT,             // q31_sat (also through q31_add_sat, q31_sub_sat)
  CK_SAT_BRANCHLESS,  // q31_sat_branchless (transform and windowing sums)
  CK_MUL_HI_MIN_MIN,  // q31_mul_hi of MIN x MIN
  CK_MUL_MIN_MIN,     // q31_mul of MIN x MIN
  CK_DBL_SAT,         // q31_dbl_sat
  CK_SHL_SAT,         // q31_shl_sat
  CK_NEG_SAT,         // q31_neg_sat of MIN
  CK_NEG_WRAP,        // q31_neg of MIN (wraps to MIN)
  // Preconditions that did not hold.
  CK_BAD_COEF,        // a coefficient product saw MIN x MIN
  CK_BAD_SHIFT,       // q31_shl_sat with a count of 0
  CK_EVENT_COUNT
};
constexpr int CK_FIRST_VIOLATION = CK_BAD_COEF;

#if AACDEC_CHECKED
extern uint64_t checked_counts[CK_EVENT_COUNT];
const char *checked_event_name(int event);

static inline void checked_note(int event) { __atomic_fetch_add(&checked_counts[event], 1, __ATOMIC_RELAXED); }
// Counts event when cond holds (a saturation that engages), or when it does
// not (a precondition).
#define AACDEC_NOTE_IF(cond, event) \
  do {                              \
    if (cond) ::aacdec::checked_note(event); \
  } while (0)
#define AACDEC_REQUIRE(cond, event) AACDEC_NOTE_IF(!(cond), event)
#else
#define AACDEC_NOTE_IF(cond, event) ((void)0)
#define AACDEC_REQUIRE(cond, event) ((void)0)
#endif

}  // namespace aacdec
