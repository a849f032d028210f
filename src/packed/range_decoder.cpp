// Cold paths of the range decoder: input past the end and re-tuning.
#include "packed/range_decoder.h"

using namespace method89;

uint32_t read_past_end(model_block& mb) {
    if (++mb.past_end > max_lookahead) mb.failed = 1;
    return 0;
}

// The re-tune runs on records 1 to 3, whose counters are always 0, so it never starts
// another; nor does it decode an entry that the interrupted bit is about to use.
range_decoder retune_model(range_decoder rc, model_block& mb, uint32_t j) {
    model_record& r = mb.records[j];
    if (decode_tree<true>(rc, mb, gate_entry, ctl_one_bit, 0, gate_record) == 0) {
        mb.failed = 1;
        return rc;
    }
    uint32_t keep = decode_tree<true>(rc, mb, keep_entry(j, r.keep), ctl_one_bit, 0, keep_record);
    r.keep = static_cast<uint8_t>(keep);
    if (keep) return rc;
    uint32_t a = decode_tree<true>(rc, mb, precision_tree, ctl_retune_field, 1, param_record) & 15;
    if (a == bad_precision) {
        mb.failed = 1;
        return rc;
    }
    uint32_t t = decode_tree<true>(rc, mb, rate_tree, ctl_retune_field, 1, param_record) & 15;
    set_model(r, a, retune_rate(t));
    return rc;
}
