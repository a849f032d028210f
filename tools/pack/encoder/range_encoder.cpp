#include "pack/encoder/range_encoder.h"

using namespace method89;

void range_encoder_start(range_encoder& rc, uint32_t variant, uint32_t flags, uint16_t* probs,
                         const retune_plan* plan) {
    rc.out.clear();
    rc.low = 0;
    rc.range = 0xFFFFFFFFu;
    rc.range_mask = range_mask(variant);
    rc.cache = 0;
    rc.have_cache = false;
    rc.pending_ff = 0;
    rc.probs = probs;
    rc.plan = plan;
    for (uint32_t j = 0; j < record_count; ++j) {
        rc.records[j] = starting_record(variant, flags, j);
        rc.retunes_done[j] = 0;
    }
}

void range_encoder_shift(range_encoder& rc) {
    if (rc.low < 0xFF000000u || rc.low > 0xFFFFFFFFu) {
        // The top byte is settled: a carry, if any, goes into the held bytes now.
        const uint8_t carry = static_cast<uint8_t>(rc.low >> 32);
        if (rc.have_cache) rc.out.push_back(static_cast<uint8_t>(rc.cache + carry));
        for (; rc.pending_ff != 0; --rc.pending_ff)
            rc.out.push_back(static_cast<uint8_t>(0xFF + carry));
        rc.cache = static_cast<uint8_t>(rc.low >> 24);
        rc.have_cache = true;
    } else {
        // A 0xFF top byte could still turn into 0x00 with a carry: hold it back.
        ++rc.pending_ff;
    }
    rc.low = (rc.low & 0x00FFFFFFu) << 8;
}

void range_encoder_finish(range_encoder& rc) {
    range_encoder_normalise(rc);
    // Any value in [low, low + range) decodes the same; take the one with the most low zero
    // bytes (range >= 2^24 leaves room for at least three).
    const uint64_t last = rc.low + rc.range - 1;
    for (uint32_t bits = 32; bits >= 8; bits -= 8) {
        const uint64_t mask = (uint64_t{1} << bits) - 1;
        const uint64_t v = (rc.low + mask) & ~mask;
        if (v <= last) {
            rc.low = v;
            break;
        }
    }
    // Four shifts push out the four bytes of low; the fifth releases the last of them.
    for (int i = 0; i < 5; ++i) range_encoder_shift(rc);
    // Written whole, zero bytes included: a decoder reading past the end would otherwise read
    // into whatever follows the stream (a check trailer, the next stream).
}

void range_encoder_retune(range_encoder& rc, uint32_t j) {
    // The re-tune records have counter 0, so none of these bits starts another re-tune.
    code_tree(rc, gate_entry, ctl_one_bit, 0, gate_record, 1);
    uint8_t choice = retune_keep;
    if (rc.plan != nullptr && rc.retunes_done[j] < rc.plan->choices[j].size())
        choice = rc.plan->choices[j][rc.retunes_done[j]];
    ++rc.retunes_done[j];
    model_record& r = rc.records[j];
    const uint32_t keep = choice == retune_keep ? 1 : 0;
    code_tree(rc, keep_entry(j, r.keep), ctl_one_bit, 0, keep_record, keep);
    r.keep = static_cast<uint8_t>(keep);
    if (keep) return;
    const uint32_t a = choice >> 4, t = choice & 15;
    code_tree(rc, precision_tree, ctl_retune_field, 1, param_record, a);
    code_tree(rc, rate_tree, ctl_retune_field, 1, param_record, t);
    set_model(r, a, retune_rate(t));
}
