// Cold paths of the range decoder: input past the end and re-tuning.
#include "packed/range_decoder.h"

using namespace method89;

// The re-tune runs on records 1 to 3, whose counters are always 0, so it never starts
// another; nor does it decode an entry that the interrupted bit is about to use.
range_decoder retune_model(range_decoder rc, model_block& mb, uint32_t j) {
    model_record& r = mb.records[j];
    if (decode_tree<true>(rc, mb, gate_entry, ctl_one_bit, 0, gate_record) == 0) {
        mb.failed = 1;
        return rc;
    }
    // The pending bit follows, so from here on the entries are no longer all at their start.
    const bool initial = r.entries == entries_initial;
    if (initial) r.entries = entries_within;  // the parameters so far have a + b <= 15
    uint32_t keep = decode_tree<true>(rc, mb, keep_entry(j, r.keep), ctl_one_bit, 0, keep_record);
    r.keep = static_cast<uint8_t>(keep);
    if (keep) return rc;
    uint32_t a = decode_tree<true>(rc, mb, precision_tree, ctl_retune_field, 1, param_record) & 15;
    if (a == bad_precision) {
        mb.failed = 1;
        return rc;
    }
    uint32_t b =
        retune_rate(decode_tree<true>(rc, mb, rate_tree, ctl_retune_field, 1, param_record) & 15);
    if (a == r.precision && b == r.rate) return rc;
    // Entries adapted under other parameters may lie outside the new bounds; entries still at
    // 0x8000 lie within them when a + b <= 15.
    r.entries = initial && adaptation_stays_within(a, b) ? entries_within : entries_unknown;
    set_model(r, a, b);
    return rc;
}
