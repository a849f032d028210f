/*
 * Builds the fixed facts of a stream: make_stream_layout derives the decision value, literal
 * control and slot records, which are copied beside the caller's lc, lp and pb.
 */
#include "pack/encoder/method89_symbols.h"

#include <algorithm>

using namespace method89;

method89_layout method89_make_layout(uint32_t variant, uint32_t flags, uint32_t lc, uint32_t lp,
                                     uint32_t pb) {
    const stream_layout s = make_stream_layout(variant, flags, {lc, lp, pb});
    method89_layout l;
    l.variant = s.variant;
    l.flags = s.flags;
    l.lc = lc;
    l.lp = lp;
    l.pb = pb;
    l.f = s.f;
    l.literal_control = s.literal_control;
    std::copy_n(s.slot_record, slot_count, l.slot_record);
    return l;
}
