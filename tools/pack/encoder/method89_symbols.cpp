#include "pack/encoder/method89_symbols.h"

using namespace method89;

method89_layout method89_make_layout(uint32_t variant, uint32_t flags, uint32_t lc, uint32_t lp,
                                     uint32_t pb) {
    method89_layout l;
    l.variant = variant;
    l.flags = variant == 9 ? flags : 0;
    l.lc = lc;
    l.lp = lp;
    l.pb = pb;
    l.f = decision_f(variant);
    l.literal_control = literal_control(variant, l.flags);
    for (uint32_t s = 0; s < slot_count; ++s)
        l.slot_record[s] = context_record(variant, l.flags, s);
    return l;
}
