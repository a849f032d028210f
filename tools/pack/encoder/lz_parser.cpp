#include "pack/encoder/lz_parser.h"

#include <algorithm>
#include <climits>

#include "pack/encoder/method83_format.h"
#include "pack/encoder/method85_format.h"

namespace {

// Where a parse stands after a step: the recent distances and the run being counted.
struct parse_state {
    lz_reps reps;
    uint32_t run = 0;
    bool in_matches = false;
};

template <class Model>
uint32_t literal_price(const parse_state& s) {
    return Model::literal_price(s.in_matches ? 0 : s.run);
}

// The share of the match count that one more match adds.
template <class Model>
uint32_t match_count_price(const parse_state& s) {
    return Model::match_count_price(s.in_matches ? s.run : 0);
}

template <class Model>
void advance(parse_state& s, uint32_t dist) {
    const bool is_match = dist != 0;
    if (s.run == 0 || is_match != s.in_matches) {
        s.in_matches = is_match;
        s.run = 1;
    } else {
        ++s.run;
    }
    if (is_match) Model::update_reps(s.reps, dist);
}

template <class Model>
void emit(std::vector<lz_token>& tokens, parse_state& s, uint32_t len, uint32_t dist) {
    append_token(tokens, len, dist);
    advance<Model>(s, dist);
}

constexpr uint32_t progress_step = 1u << 20;

// Decode time of a match, priced in the same bits as its size. Each match costs the decoder a
// step of its own (Model::decode_step_bits), so a parse of a few long matches beats one of
// many short ones of the same size. A copy from further back than the decoder's caches keep
// close also waits on memory (Model::mid_reach_bits, Model::far_reach_bits): the parse takes
// a far match only where it saves that much over near matches and literals. A recent
// distance is near: the decoder has just read next to where it points.
constexpr uint32_t near_reach = 1u << 16, mid_reach = 1u << 20;

template <class Model>
uint32_t decode_time_price(const lz_reps& reps, uint32_t dist) {
    if (dist <= near_reach) return Model::decode_step_bits;
    if constexpr (Model::uses_reps) {
        for (uint32_t d : reps.d) {
            if (d == dist) return Model::decode_step_bits;
        }
    }
    return Model::decode_step_bits +
           (dist <= mid_reach ? Model::mid_reach_bits : Model::far_reach_bits);
}

// --- Greedy and lazy parse ---------------------------------------------------------------

struct candidate {
    uint32_t len = 0;
    uint32_t dist = 0;
    int32_t gain = 0;  // bits saved against coding the bytes as literals
};

template <class Model>
candidate best_candidate(const uint8_t* data, uint32_t size, uint32_t p, const lz_match* m,
                         uint32_t n, const parse_state& s, uint32_t max_len) {
    candidate best;
    const uint8_t* cur = data + p;
    const uint32_t avail = size - p;
    const uint32_t extra = match_count_price<Model>(s);
    auto consider = [&](uint32_t len, uint32_t dist) {
        int32_t gain = static_cast<int32_t>(8 * len) -
                       static_cast<int32_t>(Model::match_price(s.reps, len, dist) + extra +
                                            decode_time_price<Model>(s.reps, dist));
        if (gain > best.gain || (gain == best.gain && len > best.len)) best = {len, dist, gain};
    };
    if constexpr (Model::uses_reps) {
        for (uint32_t d : s.reps.d) {
            if (d > p) continue;
            uint32_t len = match_length(cur, cur - d, avail);
            if (len >= 2) consider(len, d);
        }
    }
    for (uint32_t j = 0; j < n; ++j) {
        uint32_t len = m[j].len;
        // The finder stops at its longest length; the match may go on.
        if (len == max_len) len = match_length(cur, cur - m[j].dist, avail);
        consider(len, m[j].dist);
    }
    return best;
}

template <class Model>
void parse_lazy(const uint8_t* data, uint32_t size, const lz_level& level, match_finder& mf,
                std::vector<lz_token>& tokens, const pack_progress& progress) {
    std::vector<lz_match> m(match_finder_max_matches(mf));
    parse_state s;
    const uint32_t max_len = mf.cfg.max_len;
    auto search = [&](uint32_t p) {
        uint32_t n = match_finder_find(mf, m.data());
        return best_candidate<Model>(data, size, p, m.data(), n, s, max_len);
    };

    uint32_t p = 0;
    uint32_t next_report = progress_step;
    candidate cur = search(0);
    while (p < size) {
        if (progress && p >= next_report) {
            progress(p, size);
            next_report = p + progress_step;
        }
        if (cur.gain <= 0) {
            emit<Model>(tokens, s, 1, 0);
            if (++p < size) cur = search(p);
            continue;
        }
        // A better match starting a little later is worth the literals before it.
        bool moved = false;
        if (cur.len < level.nice_len) {
            for (uint32_t k = 1; k <= level.lazy && k < cur.len && p + k < size; ++k) {
                candidate next = search(p + k);
                if (next.gain > cur.gain) {
                    for (uint32_t i = 0; i < k; ++i) emit<Model>(tokens, s, 1, 0);
                    p += k;
                    cur = next;
                    moved = true;
                    break;
                }
            }
        }
        if (moved) continue;
        emit<Model>(tokens, s, cur.len, cur.dist);
        p += cur.len;
        match_finder_skip(mf, p - mf.pos);
        if (p < size) cur = search(p);
    }
}

// --- Optimal parse -----------------------------------------------------------------------

// Positions priced at once; the path to the cheapest end is fixed after each stretch.
constexpr uint32_t opt_span = 4096;

struct opt_node {
    uint32_t price;
    uint32_t prev;  // node this one is reached from
    uint32_t len;
    uint32_t dist;   // 0: a literal
    parse_state st;  // state after the step, filled when the node is reached in order
};

template <class Model>
void parse_optimal(const uint8_t* data, uint32_t size, const lz_level& level, match_finder& mf,
                   std::vector<lz_token>& tokens, const pack_progress& progress) {
    const uint32_t nice = level.nice_len;
    std::vector<lz_match> m(match_finder_max_matches(mf));
    std::vector<opt_node> nodes(opt_span + nice + 2);
    std::vector<lz_token> steps;
    parse_state st;
    uint32_t pos = 0;
    uint32_t next_report = progress_step;

    while (pos < size) {
        if (progress && pos >= next_report) {
            progress(pos, size);
            next_report = pos + progress_step;
        }
        nodes[0].price = 0;
        nodes[0].st = st;
        uint32_t len_end = 0;  // furthest node initialised in this stretch
        uint32_t cur = 0;
        uint32_t long_len = 0, long_dist = 0;

        auto relax = [&](uint32_t target, uint32_t price, uint32_t len, uint32_t dist) {
            while (len_end < target) nodes[++len_end].price = UINT32_MAX;
            opt_node& t = nodes[target];
            // On a tie a literal wins: a literal run goes on more cheaply than one after a
            // match starts.
            if (price < t.price || (price == t.price && dist == 0)) {
                t.price = price;
                t.prev = cur;
                t.len = len;
                t.dist = dist;
            }
        };

        for (;; ++cur) {
            opt_node& node = nodes[cur];
            if (cur > 0) {
                node.st = nodes[node.prev].st;
                advance<Model>(node.st, node.dist);
            }
            const uint32_t p = pos + cur;
            // Every path beyond a node that nothing passes goes through it: the stretch ends.
            if (p == size || (cur > 0 && cur == len_end) || cur >= opt_span) break;

            const uint32_t n = match_finder_find(mf, m.data());
            const parse_state& s = node.st;
            const uint8_t* here = data + p;
            const uint32_t avail = size - p;

            // A match of the nice length is taken as it stands, as long as it goes.
            if (n > 0 && m[n - 1].len >= nice) {
                long_dist = m[n - 1].dist;
                long_len = match_length(here, here - long_dist, avail);
            }
            uint32_t rep_len[4] = {};
            if constexpr (Model::uses_reps) {
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint32_t d = s.reps.d[k];
                    if (d > p) continue;
                    rep_len[k] = match_length(here, here - d, std::min(avail, nice));
                    if (rep_len[k] >= nice) {
                        uint32_t len = match_length(here, here - d, avail);
                        if (len > long_len) {
                            long_len = len;
                            long_dist = d;
                        }
                    }
                }
            }
            if (long_len != 0) break;

            relax(cur + 1, node.price + literal_price<Model>(s), 1, 0);
            const uint32_t base = node.price + match_count_price<Model>(s);
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t d = s.reps.d[k];
                const uint32_t reach = base + decode_time_price<Model>(s.reps, d);
                for (uint32_t len = 2; len <= rep_len[k]; ++len) {
                    relax(cur + len, reach + Model::match_price(s.reps, len, d), len, d);
                }
            }
            uint32_t len = 2;
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t reach = base + decode_time_price<Model>(s.reps, m[j].dist);
                for (; len <= m[j].len; ++len) {
                    relax(cur + len, reach + Model::match_price(s.reps, len, m[j].dist), len,
                          m[j].dist);
                }
            }
        }

        steps.clear();
        for (uint32_t i = cur; i > 0; i = nodes[i].prev)
            steps.push_back({nodes[i].len, nodes[i].dist});
        for (size_t i = steps.size(); i-- > 0;) append_token(tokens, steps[i].len, steps[i].dist);
        st = nodes[cur].st;
        pos += cur;
        if (long_len != 0) {
            emit<Model>(tokens, st, long_len, long_dist);
            pos += long_len;
            match_finder_skip(mf, pos - mf.pos);
        }
    }
}

// --- Clean-up ----------------------------------------------------------------------------

// Both parsers price a literal run's count bit by bit as the run grows, so a lone match that
// cuts a long run looks cheaper than it is. Here each match that stands alone between two
// literal runs is weighed against one merged run at the exact count costs, and dropped when the
// merged run is smaller. A match whose distance a following match reuses is kept: it also buys
// that one its cheap recent-distance code.
template <class Model>
void drop_lone_matches(std::vector<lz_token>& tokens) {
    constexpr size_t reuse_horizon = 8;
    std::vector<lz_token> out;
    out.reserve(tokens.size());
    lz_reps reps;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const lz_token t = tokens[i];
        if (t.dist != 0 && !out.empty() && out.back().dist == 0 && i + 1 < tokens.size() &&
            tokens[i + 1].dist == 0) {
            const uint32_t before_len = out.back().len, after_len = tokens[i + 1].len;
            const uint64_t split = uint64_t{Model::literal_run_bits(before_len)} +
                                   Model::literal_run_bits(after_len) + Model::match_run_bits(1) +
                                   Model::match_price(reps, t.len, t.dist);
            const uint64_t merged =
                uint64_t{Model::literal_run_bits(before_len + t.len + after_len)} + 8 * t.len;
            bool reused = false;
            if constexpr (Model::uses_reps) {
                for (size_t j = i + 1; j < tokens.size() && j <= i + reuse_horizon; ++j) {
                    reused |= tokens[j].dist == t.dist;
                }
            }
            if (merged < split && !reused) {
                out.back().len += t.len + after_len;
                ++i;
                continue;
            }
        }
        if (t.dist != 0) Model::update_reps(reps, t.dist);
        append_token(out, t.len, t.dist);
    }
    tokens.swap(out);
}

}  // namespace

lz_level lz_level_params(int level) {
    using k = match_finder_kind;
    static constexpr lz_level table[9] = {
        {k::hash_chain, 4, 32, 16, 0, false},    {k::hash_chain, 8, 64, 17, 0, false},
        {k::hash_chain, 8, 64, 18, 1, false},    {k::hash_chain, 16, 128, 19, 1, false},
        {k::hash_chain, 24, 128, 20, 2, false},  {k::binary_tree, 16, 128, 20, 2, false},
        {k::binary_tree, 24, 64, 22, 0, true},   {k::binary_tree, 48, 128, 22, 0, true},
        {k::binary_tree, 256, 273, 22, 0, true},
    };
    return table[std::clamp(level, 1, 9) - 1];
}

template <class Model>
void lz_parse(const uint8_t* data, uint32_t size, const lz_level& level,
              std::vector<lz_token>& tokens, const pack_progress& progress) {
    match_finder mf;
    match_finder_init(mf, data, size,
                      {level.kind, 0, level.nice_len, level.depth, level.hash_bits});
    tokens.clear();
    if (level.optimal) {
        parse_optimal<Model>(data, size, level, mf, tokens, progress);
    } else {
        parse_lazy<Model>(data, size, level, mf, tokens, progress);
    }
    drop_lone_matches<Model>(tokens);
}

template void lz_parse<method83_model>(const uint8_t*, uint32_t, const lz_level&,
                                       std::vector<lz_token>&, const pack_progress&);
template void lz_parse<method85_model>(const uint8_t*, uint32_t, const lz_level&,
                                       std::vector<lz_token>&, const pack_progress&);
