// The public header as a C++98 host sees it.
#include "aacdec.h"

extern "C" int cxx98_ctx_size(void) { return (int)sizeof(aacdec_ctx); }
