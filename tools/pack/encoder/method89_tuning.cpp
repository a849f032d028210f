#include "pack/encoder/method89_tuning.h"

#include <algorithm>

#include "pack/encoder/method89_prices.h"

using namespace method89;

namespace {

// Estimated cost of the re-tune decision itself: a keep bit that is nearly always 1, or a
// keep bit of 0 and two 4-bit fields.
constexpr uint64_t keep_price = 1u << (price_shift - 1);
constexpr uint64_t change_price = 10u << price_shift;

// Codes the events (index << 1 | bit) with record r over `probs` and returns their price.
uint64_t simulate(uint16_t* probs, const uint32_t* events, size_t count, const model_record& r) {
    uint64_t price = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t i = events[k] >> 1, bit = events[k] & 1;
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

// Picks the parameters for the current re-tune point of record j from its bits since the point.
void decide(retune_planner& p, uint32_t j) {
    retune_planner::record& rec = p.records[j];
    const std::vector<uint32_t>& ev = rec.bits;
    // The entries these bits touch are numbered densely, so that every trial runs over a small
    // array of its own.
    ++p.epoch;
    std::vector<uint32_t> touched, local;
    std::vector<uint16_t> start_probs, probs;
    for (const uint32_t bit : ev) {
        const uint32_t e = bit >> 1;
        if (p.stamp[e] != p.epoch) {
            p.stamp[e] = p.epoch;
            p.dense[e] = static_cast<uint32_t>(touched.size());
            touched.push_back(e);
            start_probs.push_back(p.table[e]);
        }
        local.push_back(p.dense[e] << 1 | (bit & 1));
    }
    auto price_of = [&](uint32_t ta, uint32_t tb) {
        probs = start_probs;
        return simulate(probs.data(), local.data(), local.size(), make_record(ta, tb));
    };
    const uint32_t a = rec.a, b = rec.b;
    uint64_t best = price_of(a, b) + keep_price;
    uint32_t best_a = a, best_b = b;
    auto trial = [&](int ta, int tb) {
        if ((ta == static_cast<int>(a) && tb == static_cast<int>(b)) || ta < 0 ||
            ta > static_cast<int>(max_precision) || tb < 1 || tb > 15)
            return;
        const uint64_t price = price_of(ta, tb) + change_price;
        if (price < best) best = price, best_a = ta, best_b = tb;
    };
    if (rec.periods == 1) {
        // The first re-tune comes before the record's first bit: look widely on a coarse
        // grid, then around its best point.
        for (int ta = 1; ta <= 7; ta += 2)
            for (int tb = 3; tb <= 7; tb += 2) trial(ta, tb);
        const int ca = static_cast<int>(best_a), cb = static_cast<int>(best_b);
        for (int da = -1; da <= 1; ++da)
            for (int db = -1; db <= 1; ++db) trial(ca + da, cb + db);
    } else {
        const int reach = static_cast<int>(std::clamp<uint32_t>(p.tuning.reach, 1, 4));
        for (int da = -reach; da <= reach; ++da)
            for (int db = -reach; db <= reach; ++db)
                trial(static_cast<int>(a) + da, static_cast<int>(b) + db);
    }
    if (best_a == a && best_b == b) {
        p.plan.choices[j].push_back(retune_keep);
    } else {
        p.plan.choices[j].push_back(retune_set(best_a, best_b));
        rec.a = best_a, rec.b = best_b;
    }
    rec.decided = true;
}

// Decides the current point of record j if it is open, then moves its pending bits into the
// table under the parameters in force.
void settle_record(retune_planner& p, uint32_t j) {
    retune_planner::record& rec = p.records[j];
    if (rec.bits.empty()) return;
    if (!rec.decided) decide(p, j);
    simulate(p.table.data(), rec.bits.data(), rec.bits.size(), make_record(rec.a, rec.b));
    rec.bits.clear();
}

}  // namespace

// The modelled bits of the re-tuned records, in coding order, sorted into the planner.
inline void code_bit(retune_planner& p, uint32_t e, uint32_t j, uint32_t bit) {
    retune_planner::record& rec = p.records[j];
    if (!rec.tuned) return;
    if (rec.seen == rec.period || rec.periods == 0) {
        // A re-tune point: the bits of the one before are complete.
        settle_record(p, j);
        ++rec.periods;
        rec.decided = false;
        rec.seen = 0;
    }
    rec.bits.push_back(e << 1 | bit);
    ++rec.seen;
}
inline void code_direct(retune_planner&, uint32_t, uint32_t) {}

void retune_planner_start(retune_planner& p, const method89_layout& l,
                          const method89_tuning& tuning) {
    p.layout = l;
    p.tuning = tuning;
    p.plan = retune_plan{};
    const uint32_t entries = table_entries(l.lc, l.lp);
    p.table.resize(entries);
    for (uint32_t e = 0; e < entries; ++e)
        p.table[e] = static_cast<uint16_t>(initial_entry(l.variant, l.flags, e));
    p.stamp.assign(entries, 0);
    p.dense.assign(entries, 0);
    p.epoch = 0;
    p.st = lz_state{};
    p.pos = 0;
    for (uint32_t j = 0; j < record_count; ++j) {
        const record_start start = initial_record(l.variant, l.flags, j);
        retune_planner::record& rec = p.records[j];
        rec = retune_planner::record{};
        rec.tuned = adaptive(l.variant) && start.counter != 0;
        rec.period = start.period;
        rec.a = start.precision;
        rec.b = start.rate;
    }
}

void retune_planner_feed(retune_planner& p, const uint8_t* data, const method89_op* ops,
                         size_t count) {
    for (size_t i = 0; i < count; ++i) p.pos += code_op(p, p.layout, p.st, data, p.pos, ops[i]);
}

void retune_planner_settle(retune_planner& p) {
    for (uint32_t j = 0; j < record_count; ++j) settle_record(p, j);
}

retune_plan method89_plan_retunes(const uint8_t* data, uint32_t size, const method89_layout& l,
                                  const std::vector<method89_op>& ops,
                                  const method89_tuning& tuning) {
    if (!adaptive(l.variant) || ops.empty()) return retune_plan{};
    retune_planner p;
    retune_planner_start(p, l, tuning);
    size_t count = 0;
    for (uint32_t pos = 0; pos < size && count < ops.size(); ++count) pos += ops[count].len;
    retune_planner_feed(p, data, ops.data(), count);
    retune_planner_settle(p);
    return std::move(p.plan);
}
