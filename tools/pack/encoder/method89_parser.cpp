#include "pack/encoder/method89_parser.h"

#include <algorithm>
#include <cstring>

#include "pack/encoder/method89_prices.h"

using namespace method89;

namespace {

// A stretch is parsed as a whole and then coded. It ends where no path reaches further, at a
// match long enough to take at once, or after this many positions, so that its prices stay
// close to the model's.
constexpr uint32_t stretch_cap = 4096;
// Room behind the cap for the longest step: a repeat or match, a literal and a rep0.
constexpr uint32_t node_count = stretch_cap + 2 * priced_count_max + 2;

// Best known way to reach one position of the stretch: the step that ends here (one to three
// symbols from node `from`) and the model state after it. The prices live in an array of their
// own, which the relaxation loops sweep.
struct node {
    uint32_t from;
    uint32_t op_count;
    method89_op ops[3];
    lz_state st;
};

// Whether the two bytes at a and b are equal; most candidate distances fail here.
inline bool same2(const uint8_t* a, const uint8_t* b) {
    uint16_t x, y;
    std::memcpy(&x, a, 2);
    std::memcpy(&y, b, 2);
    return x == y;
}

}  // namespace

void method89_apply_op(lz_state& st, method89_op op) {
    if (op.code == op_literal) {
        st.s = state_after_literal[st.s];
    } else if (op.code > op_match_base) {
        st.s = state_after_match(st.s);
        push_distance(st.rep, op.code - op_match_base);
    } else if (op.len == 1) {
        st.s = state_after_short_repeat(st.s);
    } else {
        promote_distance(st.rep, op.code - op_repeat0);
        st.s = state_after_repeat(st.s);
    }
}

namespace {

inline void apply_op(lz_state& st, method89_op op) {
    method89_apply_op(st, op);
}

struct parser {
    method89_parse_job& job;
    const uint8_t* data;
    uint32_t size;
    uint32_t mf_base;  // stream position of the match finder's position 0
    const method89_layout& l;
    uint32_t nice_len;
    range_encoder& rc;
    std::vector<method89_op>* out_ops;
    const method89_progress& progress;

    match_finder mf;
    std::vector<lz_match> matches;
    method89_prices pr;
    std::vector<node> nodes;
    std::vector<uint32_t> cost;  // price of the best path to each node
    std::vector<uint32_t> path;
    lz_state st;       // the model state after everything coded so far
    uint32_t pos = 0;  // bytes coded so far
    uint32_t end = 0;  // furthest node of the stretch with a price

    parser(method89_parse_job& j, const method89_layout& layout, const method89_parse_settings& s,
           range_encoder& r, std::vector<method89_op>* o, const method89_progress& pg)
        : job(j),
          data(j.in.data),
          size(j.in.end),
          mf_base(j.start - std::min(j.preload, j.start)),
          l(layout),
          nice_len(std::clamp<uint32_t>(s.nice_len, 8, priced_count_max)),
          rc(r),
          out_ops(o),
          progress(pg) {
        match_finder_config cfg;
        cfg.kind = s.kind;
        cfg.window = s.window;
        cfg.max_len = nice_len;
        cfg.depth = s.depth;
        const uint32_t span = j.span != 0 ? j.span : size;
        match_finder_init_span(mf, data + mf_base, size - mf_base, span - mf_base, cfg);
        // The preload only has to make the earlier input findable; a shallower search there
        // costs little of what the segment then finds.
        const uint32_t depth = mf.cfg.depth;
        if (j.preload_depth != 0) mf.cfg.depth = j.preload_depth;
        match_finder_skip(mf, j.start - mf_base);
        mf.cfg.depth = depth;
        pos = j.start;
        matches.resize(match_finder_max_matches(mf));
        prices_init(pr, l, rc.probs);
        pr.symbol_price = s.symbol_price;
        nodes.resize(node_count);
        cost.resize(node_count);
        path.reserve(node_count);
    }

    // Whether there is more to parse, after moving the input on when it runs short.
    bool more() {
        if ((!job.in.final && job.in.end - pos < method89_lookahead) || pos >= job.in.call_at) {
            job.refill(pos, job.in);
            data = job.in.data;
            size = job.in.end;
            mf.data = data + mf_base;
            mf.size = size - mf_base;
        }
        return pos < size;
    }

    void report(uint64_t& reported) {
        if (progress && pos - reported >= (1u << 20)) {
            reported = pos;
            progress(job.progress_base + pos, job.progress_total);
        }
    }

    void emit(method89_op op) {
        if (op.code > op_match_base) {
            ++pr.length_uses;
            ++pr.distance_uses;
            if (distance_slot(op.code - op_match_base - 1) >= first_aligned_slot) ++pr.aligned_uses;
        } else if (op.len >= 2) {
            ++pr.length_uses;
        }
        pos += code_op(rc, l, st, data, pos, op);
        if (out_ops != nullptr) out_ops->push_back(op);
    }

    // Codes the steps of the best path to node `target`.
    void emit_path(uint32_t target) {
        path.clear();
        for (uint32_t t = target; t != 0; t = nodes[t].from) path.push_back(t);
        for (size_t i = path.size(); i-- != 0;) {
            const node& nd = nodes[path[i]];
            for (uint32_t k = 0; k < nd.op_count; ++k) emit(nd.ops[k]);
        }
    }

    void reach(uint32_t t) {
        while (end < t) cost[++end] = price_infinite;
    }

    void relax(uint32_t t, uint32_t price, uint32_t from, method89_op op) {
        if (price < cost[t]) {
            cost[t] = price;
            node& nd = nodes[t];
            nd.from = from;
            nd.op_count = 1;
            nd.ops[0] = op;
        }
    }

    void relax(uint32_t t, uint32_t price, uint32_t from, method89_op a, method89_op b) {
        if (price < cost[t]) {
            cost[t] = price;
            node& nd = nodes[t];
            nd.from = from;
            nd.op_count = 2;
            nd.ops[0] = a;
            nd.ops[1] = b;
        }
    }

    void relax(uint32_t t, uint32_t price, uint32_t from, method89_op a, method89_op b,
               method89_op c) {
        if (price < cost[t]) {
            cost[t] = price;
            node& nd = nodes[t];
            nd.from = from;
            nd.op_count = 3;
            nd.ops[0] = a;
            nd.ops[1] = b;
            nd.ops[2] = c;
        }
    }

    // Price of a rep0 of len2 bytes at q + 1 after a literal at q coded in state s.
    uint32_t price_rep0_after_literal(uint32_t s, uint32_t q, uint32_t len2) const {
        const uint32_t s2 = state_after_literal[s];
        const uint32_t ps2 = position_state(l, q + 1);
        return price_is_match(pr, ps2, s2, true) + price_repeat_head(pr, s2, ps2, 0) +
               price_length(pr, 1, ps2, len2);
    }

    // The same with the literal's own price.
    uint32_t price_literal_rep0(const lz_state& after, uint32_t q, uint32_t len2) const {
        return price_literal(pr, after, data, q) + price_rep0_after_literal(after.s, q, len2);
    }

    // Length of the rep0 run that would follow a literal at q, with rep0 at distance dist.
    uint32_t rep0_after_literal(uint32_t q, uint32_t dist) const {
        if (q + 1 >= size || dist > q + 1) return 0;
        const uint32_t limit = std::min(size - q - 1, nice_len);
        const uint8_t* a = data + q + 1;
        if (limit < 2 || !same2(a, a - dist)) return 0;
        return 2 + match_length(a + 2, a + 2 - dist, limit - 2);
    }

    void stretch();
    void run();

    // Greedy parse with one position of look-ahead, for the fast levels.
    struct choice {
        method89_op op;
        uint32_t price;
    };
    choice best_single(uint32_t p, const lz_state& s, const lz_match* m, uint32_t n) const;
    void run_lazy();
};

void parser::stretch() {
    const uint32_t start = pos;
    cost[0] = 0;
    nodes[0].st = st;
    end = 0;
    for (uint32_t cur = 0;;) {
        const uint32_t p = start + cur;
        node& here = nodes[cur];
        if (cur != 0) {
            here.st = nodes[here.from].st;
            for (uint32_t k = 0; k < here.op_count; ++k) apply_op(here.st, here.ops[k]);
        }
        const lz_state& s = here.st;
        const uint32_t n = match_finder_find(mf, matches.data());
        const uint32_t avail = std::min(size - p, method89_longest_op);
        const uint8_t* cp = data + p;

        uint32_t rep_len[4], best_rep = 0, best_index = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t r = s.rep[i];
            rep_len[i] = (r <= p - mf_base && avail >= 2 && same2(cp, cp - r))
                             ? 2 + match_length(cp + 2, cp + 2 - r, avail - 2)
                             : 0;
            if (rep_len[i] > best_rep) best_rep = rep_len[i], best_index = i;
        }
        uint32_t main_len = n != 0 ? matches[n - 1].len : 0;

        if (main_len >= nice_len || best_rep >= nice_len) {
            // Long enough to take without weighing: code the path so far, then this.
            method89_op op{best_rep, best_index + op_repeat0};
            if (main_len >= nice_len) {
                const uint32_t dist = matches[n - 1].dist;
                main_len += match_length(cp + main_len, cp + main_len - dist, avail - main_len);
                op = {main_len, dist + op_match_base};
            }
            if (best_rep >= nice_len && best_rep + 3 >= main_len)
                op = {best_rep, best_index + op_repeat0};
            emit_path(cur);
            emit(op);
            match_finder_skip(mf, op.len - 1);
            return;
        }

        const uint32_t base = cost[cur];
        const uint32_t ps = position_state(l, p);
        const uint32_t cur_byte = cp[0], match_byte = cp[-static_cast<int64_t>(s.rep[0])];
        reach(cur + 1);
        const uint32_t lit = base + price_literal(pr, s, data, p);
        relax(cur + 1, lit, cur, {1, op_literal});
        const uint32_t mprice = base + price_is_match(pr, ps, s.s, true);
        if (cur_byte == match_byte)
            relax(cur + 1, mprice + price_short_repeat(pr, s.s, ps), cur, {1, op_repeat0});

        // A literal, then rep0 again; not needed when the literal is the best way to the next
        // position, which then weighs rep0 itself.
        const node& next = nodes[cur + 1];
        const bool literal_best =
            next.from == cur && next.op_count == 1 && next.ops[0].code == op_literal;
        if (avail >= 3 && cur_byte != match_byte && !literal_best) {
            const uint32_t len2 = rep0_after_literal(p, s.rep[0]);
            if (len2 >= 2) {
                reach(cur + 1 + len2);
                relax(cur + 1 + len2, lit + price_rep0_after_literal(s.s, p, len2), cur,
                      {1, op_literal}, {len2, op_repeat0});
            }
        }

        uint32_t match_from = 2;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t len = rep_len[i];
            if (len < 2) continue;
            const uint32_t head = mprice + price_repeat_head(pr, s.s, ps, i);
            reach(cur + len);
            const uint32_t* lengths = length_row(pr, 1, ps);
            // Lengths rep0 covers too are nearly always cheaper through it.
            for (uint32_t c = i == 0 ? 2 : std::max(2u, match_from); c <= len; ++c)
                relax(cur + c, head + lengths[c], cur, {c, i + op_repeat0});
            if (i == 0) match_from = len + 1;
            // The repeat, a literal, then the same distance again.
            const uint32_t q = p + len;
            const uint32_t len2 = rep0_after_literal(q, s.rep[i]);
            if (len2 >= 2) {
                lz_state after = s;
                apply_op(after, {len, i + op_repeat0});
                const uint32_t price =
                    head + price_length(pr, 1, ps, len) + price_literal_rep0(after, q, len2);
                reach(cur + len + 1 + len2);
                relax(cur + len + 1 + len2, price, cur, {len, i + op_repeat0}, {1, op_literal},
                      {len2, op_repeat0});
            }
        }

        if (n != 0 && main_len >= match_from) {
            const uint32_t head = mprice + price_match_head(pr, s.s);
            reach(cur + main_len);
            uint32_t j = 0;
            while (matches[j].len < match_from) ++j;
            uint32_t c = match_from;
            const uint32_t* lengths = length_row(pr, 0, ps);
            for (; j < n; ++j) {
                const uint32_t dist = matches[j].dist, len = matches[j].len;
                const uint32_t code = dist + op_match_base;
                // Counts from 5 on share length state 3 and so one distance price.
                for (; c <= len && c < 5; ++c) {
                    relax(cur + c, head + lengths[c] + price_distance(pr, c, dist), cur, {c, code});
                }
                const uint32_t far = head + price_distance(pr, 5, dist);
                for (; c <= len; ++c) relax(cur + c, far + lengths[c], cur, {c, code});
                // The match, a literal, then rep0 at the match distance.
                const uint32_t q = p + len;
                const uint32_t len2 = rep0_after_literal(q, dist);
                if (len2 >= 2) {
                    lz_state after = s;
                    apply_op(after, {len, code});
                    const uint32_t price = head + price_length(pr, 0, ps, len) +
                                           price_distance(pr, len, dist) +
                                           price_literal_rep0(after, q, len2);
                    reach(cur + len + 1 + len2);
                    relax(cur + len + 1 + len2, price, cur, {len, code}, {1, op_literal},
                          {len2, op_repeat0});
                }
            }
        }

        ++cur;
        if (cur == end || cur >= stretch_cap) {
            emit_path(cur);
            return;
        }
    }
}

// The single symbol at p that costs least per byte covered, from the matches `m` found there.
parser::choice parser::best_single(uint32_t p, const lz_state& s, const lz_match* m,
                                   uint32_t n) const {
    const uint32_t ps = position_state(l, p);
    const uint32_t avail = size - p;
    const uint8_t* cp = data + p;
    choice best{{1, op_literal}, price_literal(pr, s, data, p)};
    // a covers la bytes for pa, b covers lb for pb: a is better when pa / la < pb / lb.
    auto better = [](uint32_t pa, uint32_t la, uint32_t pb, uint32_t lb) {
        return uint64_t{pa} * lb < uint64_t{pb} * la;
    };
    const uint32_t mprice = price_is_match(pr, ps, s.s, true);
    if (cp[0] == cp[-static_cast<int64_t>(s.rep[0])]) {
        const uint32_t price = mprice + price_short_repeat(pr, s.s, ps);
        if (price < best.price) best = {{1, op_repeat0}, price};
    }
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t r = s.rep[i];
        if (r > p - mf_base || avail < 2 || !same2(cp, cp - r)) continue;
        const uint32_t len = 2 + match_length(cp + 2, cp + 2 - r, std::min(avail, nice_len) - 2);
        const uint32_t price =
            mprice + price_repeat_head(pr, s.s, ps, i) + price_length(pr, 1, ps, len);
        if (better(price, len, best.price, best.op.len)) best = {{len, i + op_repeat0}, price};
    }
    if (n != 0) {
        const uint32_t head = mprice + price_match_head(pr, s.s);
        for (uint32_t j = n; j-- != 0;) {
            const uint32_t len = std::min(m[j].len, nice_len), dist = m[j].dist;
            const uint32_t price =
                head + price_length(pr, 0, ps, len) + price_distance(pr, len, dist);
            if (better(price, len, best.price, best.op.len))
                best = {{len, dist + op_match_base}, price};
        }
    }
    return best;
}

void parser::run_lazy() {
    if (pos == 0) {
        emit({1, op_literal});
        match_finder_skip(mf, 1);
    }
    std::vector<lz_match> ahead(matches.size());
    uint32_t ahead_count = 0;
    bool have_ahead = false;  // `ahead` holds the matches at pos, already found
    uint64_t reported = pos;
    while (more()) {
        uint32_t n;
        if (have_ahead) {
            matches.swap(ahead);
            n = ahead_count;
            have_ahead = false;
        } else {
            n = match_finder_find(mf, matches.data());
        }
        const uint32_t p = pos;
        const uint8_t* cp = data + p;
        choice here = best_single(p, st, matches.data(), n);
        if (here.op.len >= nice_len) {
            // Extend a long choice as far as it goes.
            const uint32_t dist = here.op.code > op_match_base ? here.op.code - op_match_base
                                                               : st.rep[here.op.code - op_repeat0];
            const uint32_t avail = std::min(size - p, method89_longest_op);
            here.op.len += match_length(cp + here.op.len, cp + here.op.len - dist,
                                        avail - std::min(avail, here.op.len));
            emit(here.op);
            match_finder_skip(mf, here.op.len - 1);
        } else if (here.op.len >= 2 && p + 1 < size) {
            // Would a literal and the best choice one byte on do better per byte?
            ahead_count = match_finder_find(mf, ahead.data());
            lz_state after = st;
            after.s = state_after_literal[after.s];
            const uint32_t lit = price_literal(pr, st, data, p);
            const choice next = best_single(p + 1, after, ahead.data(), ahead_count);
            if (next.op.len > here.op.len && uint64_t{lit + next.price} * here.op.len <
                                                 uint64_t{here.price} * (next.op.len + 1)) {
                emit({1, op_literal});
                have_ahead = true;
            } else {
                emit(here.op);
                match_finder_skip(mf, here.op.len - 2);
            }
        } else {
            emit(here.op);
        }
        prices_refresh(pr);
        report(reported);
    }
}

void parser::run() {
    // The stream starts with a literal, which has no earlier bytes to match.
    if (pos == 0) {
        emit({1, op_literal});
        match_finder_skip(mf, 1);
    }
    uint64_t reported = pos;
    while (more()) {
        stretch();
        prices_refresh(pr);
        report(reported);
    }
}

}  // namespace

void method89_parse_stream(method89_parse_job& job, const method89_layout& l,
                           const method89_parse_settings& settings, range_encoder& rc,
                           std::vector<method89_op>* ops, const method89_progress& progress) {
    parser ps(job, l, settings, rc, ops, progress);
    if (settings.optimal)
        ps.run();
    else
        ps.run_lazy();
}

void method89_parse(const uint8_t* data, uint32_t size, const method89_layout& l,
                    const method89_parse_settings& settings, range_encoder& rc,
                    std::vector<method89_op>* ops, const method89_progress& progress) {
    method89_parse_job job;
    job.in = {data, size, true};
    job.progress_total = size;
    method89_parse_stream(job, l, settings, rc, ops, progress);
    if (progress) progress(size, size);
}
