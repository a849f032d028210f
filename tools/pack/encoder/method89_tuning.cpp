#include "pack/encoder/method89_tuning.h"

#include <algorithm>

#include "pack/encoder/method89_prices.h"

using namespace method89;

namespace {

// The modelled bits of each re-tuned record, in coding order, as entry << 1 | bit.
struct event_log {
    std::vector<uint32_t> bits[record_count];
    bool tuned[record_count] = {};
};

inline void code_bit(event_log& log, uint32_t e, uint32_t j, uint32_t bit) {
    if (log.tuned[j]) log.bits[j].push_back(e << 1 | bit);
}
inline void code_direct(event_log&, uint32_t, uint32_t) {}

// Estimated cost of the re-tune decision itself: a keep bit that is nearly always 1, or a
// keep bit of 0 and two 4-bit fields.
constexpr uint64_t keep_price = 1u << (price_shift - 1);
constexpr uint64_t change_price = 10u << price_shift;

// Codes the events (dense index << 1 | bit) with record r over `probs` and returns their price.
uint64_t simulate(uint16_t* probs, const std::vector<uint32_t>& events, const model_record& r) {
    uint64_t price = 0;
    for (const uint32_t ev : events) {
        const uint32_t i = ev >> 1, bit = ev & 1;
        const uint32_t p = clamp_probability(r, probs[i]);
        price += price_bit(p, bit);
        probs[i] = static_cast<uint16_t>(bit ? adapt_one(p, r.rate, r.mask)
                                             : adapt_zero(p, r.rate, r.mask));
    }
    return price;
}

model_record make_record(uint32_t a, uint32_t b) {
    model_record r{};
    set_model(r, a, b);
    return r;
}

}  // namespace

retune_plan method89_plan_retunes(const uint8_t* data, uint32_t size, const method89_layout& l,
                                  const std::vector<method89_op>& ops,
                                  const method89_tuning& tuning) {
    retune_plan plan;
    if (!adaptive(l.variant) || ops.empty()) return plan;

    event_log log;
    for (uint32_t j = 0; j < record_count; ++j)
        log.tuned[j] = initial_record(l.variant, l.flags, j).counter != 0;
    lz_state st;
    for (uint32_t pos = 0, i = 0; pos < size && i < ops.size(); ++i)
        pos += code_op(log, l, st, data, pos, ops[i]);

    // Each entry belongs to one record, so the records can be simulated one after another on
    // one table.
    const uint32_t entries = table_entries(l.lc, l.lp);
    std::vector<uint16_t> table(entries);
    for (uint32_t e = 0; e < entries; ++e)
        table[e] = static_cast<uint16_t>(initial_entry(l.variant, l.flags, e));
    // Within a period the entries it touches are numbered densely, so that every trial runs
    // over a small array of its own.
    std::vector<uint32_t> stamp(entries, 0), dense(entries, 0);
    uint32_t epoch = 0;
    std::vector<uint32_t> touched, local;
    std::vector<uint16_t> start_probs, probs;
    const int reach = static_cast<int>(std::clamp<uint32_t>(tuning.reach, 1, 4));

    for (uint32_t j = 0; j < record_count; ++j) {
        const std::vector<uint32_t>& ev = log.bits[j];
        if (ev.empty()) continue;
        const record_start start = initial_record(l.variant, l.flags, j);
        const size_t period = static_cast<size_t>(start.period);
        uint32_t a = start.precision, b = start.rate;
        for (size_t from = 0; from < ev.size(); from += period) {
            const size_t to = std::min(ev.size(), from + period);
            ++epoch;
            touched.clear();
            local.clear();
            start_probs.clear();
            for (size_t i = from; i < to; ++i) {
                const uint32_t e = ev[i] >> 1;
                if (stamp[e] != epoch) {
                    stamp[e] = epoch;
                    dense[e] = static_cast<uint32_t>(touched.size());
                    touched.push_back(e);
                    start_probs.push_back(table[e]);
                }
                local.push_back(dense[e] << 1 | (ev[i] & 1));
            }
            auto price_of = [&](uint32_t ta, uint32_t tb) {
                probs = start_probs;
                return simulate(probs.data(), local, make_record(ta, tb));
            };
            uint64_t best = price_of(a, b) + keep_price;
            uint32_t best_a = a, best_b = b;
            auto trial = [&](int ta, int tb) {
                if ((ta == static_cast<int>(a) && tb == static_cast<int>(b)) || ta < 0 ||
                    ta > static_cast<int>(max_precision) || tb < 1 || tb > 15)
                    return;
                const uint64_t price = price_of(ta, tb) + change_price;
                if (price < best) best = price, best_a = ta, best_b = tb;
            };
            if (from == 0) {
                // The first re-tune comes before the record's first bit: look widely on a
                // coarse grid, then around its best point.
                for (int ta = 1; ta <= 7; ta += 2)
                    for (int tb = 3; tb <= 7; tb += 2) trial(ta, tb);
                const int ca = static_cast<int>(best_a), cb = static_cast<int>(best_b);
                for (int da = -1; da <= 1; ++da)
                    for (int db = -1; db <= 1; ++db) trial(ca + da, cb + db);
            } else {
                for (int da = -reach; da <= reach; ++da)
                    for (int db = -reach; db <= reach; ++db)
                        trial(static_cast<int>(a) + da, static_cast<int>(b) + db);
            }
            if (best_a == a && best_b == b) {
                plan.choices[j].push_back(retune_keep);
            } else {
                plan.choices[j].push_back(retune_set(best_a, best_b));
                a = best_a, b = best_b;
            }
            price_of(a, b);
            for (size_t k = 0; k < touched.size(); ++k) table[touched[k]] = probs[k];
        }
    }
    return plan;
}
