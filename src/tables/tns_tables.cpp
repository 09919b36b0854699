// TNS reflection coefficients and band limits. The coefficients are
// sin(c / f) held to about 24 significant bits; these exact values are the
// ones the filter is defined with, so they are written out rather than
// recomputed.
#include "tables/tns_tables.h"

namespace aacdec {

const q31 tns_coef_3bit[8] = {
    -2114858539, -1859775363, -1380375817, -734482679,  // c = -4 .. -1
    0,           931758215,   1678970361,  2093641723,  // c =  0 ..  3
};

const q31 tns_coef_4bit[16] = {
    -2138322869, -2065504898, -1922348549, -1713729016,  // c = -8 .. -5
    -1446750456, -1130504584, -775760643,  -394599111,   // c = -4 .. -1
    0,           446486975,   873460283,   1262259191,   // c =  0 ..  3
    1595891327,  1859775363,  2042378367,  2135719560,   // c =  4 ..  7
};

// 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000,
// 11025, 8000 Hz.
const int8_t tns_max_bands[12][2] = {
    {31, 9},  {31, 9},  {34, 10}, {40, 14}, {42, 14}, {51, 14},
    {46, 14}, {46, 14}, {42, 14}, {42, 14}, {42, 14}, {39, 14},
};

}  // namespace aacdec
