// Counters of the checked build (base/checked.h); empty in the shipped build.
#include "base/checked.h"

#if AACDEC_CHECKED
namespace aacdec {

uint64_t checked_counts[CK_EVENT_COUNT];

const char *checked_event_name(int event) {
  static const char *const names[CK_EVENT_COUNT] = {
      "q31_sat",          "q31_sat_branchless", "q31_mul_hi MIN x MIN", "q31_mul MIN x MIN",
      "q31_dbl_sat",      "q31_shl_sat",        "q31_neg_sat of MIN",   "q31_neg of MIN (wraps)",
      "coefficient product of MIN x MIN (precondition)", "q31_shl_sat by 0 (precondition)",
  };
  return event >= 0 && event < CK_EVENT_COUNT ? names[event] : "?";
}

}  // namespace aacdec
#endif
