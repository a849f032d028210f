// Set-up of a method 0x89 decode: the property block and the starting model.
#include <algorithm>
#include <new>

#include "packed/method89.h"
#include "packed/range_decoder.h"

using namespace method89;

// Variant and property byte (given or built in), then variant 9's flags byte.
bool read_properties(byte_cursor& in, properties& p) {
    if (in.pos == in.end) return false;
    uint32_t first = *in.pos++;
    p.variant = first & 15;
    if (!valid_variant(p.variant)) return false;
    uint32_t q;
    if ((first >> 4) == 0) {
        if (in.pos == in.end) return false;
        q = *in.pos++;
    } else {
        int builtin = builtin_property(p.variant, first >> 4);
        if (builtin < 0) return false;
        q = static_cast<uint32_t>(builtin);
    }
    uint32_t flags = 0;
    if (p.variant == 9) {
        if (in.pos == in.end) return false;
        flags = *in.pos++;
    }
    p = make_stream_layout(p.variant, flags, split_property(p.variant, q));
    return true;
}

model_block& start_model(void* block, const properties& p, const uint8_t* in_end) {
    model_block& mb = *new (block) model_block{};
    mb.table = reinterpret_cast<uint16_t*>(static_cast<char*>(block) + sizeof(model_block));
    mb.in_end = in_end;
    uint32_t entries = table_entries(p.digits.lc, p.digits.lp);
    std::fill_n(mb.table, entries, static_cast<uint16_t>(initial_probability));
    mb.table[marker_entry] = static_cast<uint16_t>(initial_entry(p.variant, p.flags, marker_entry));
    mb.table[gate_entry] = static_cast<uint16_t>(initial_entry(p.variant, p.flags, gate_entry));
    for (uint32_t j = 0; j < record_count; ++j) {
        model_record& r = mb.records[j];
        r = starting_record(p.variant, p.flags, j);
        // Records that re-tune before their first bit start on entries at 0x8000, except the
        // marker record, whose one entry starts at 0xFFFF.
        r.entries =
            r.counter == 1 && j != marker_record && adaptation_stays_within(r.precision, r.rate)
                ? entries_initial
                : entries_unknown;
    }
    std::copy_n(p.slot_record, slot_count, mb.slots);
    return mb;
}

size_t working_block_size(const properties& p) {
    return sizeof(model_block) + sizeof(uint16_t) * table_entries(p.digits.lc, p.digits.lp);
}
