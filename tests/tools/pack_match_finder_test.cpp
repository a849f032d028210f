// The match finder: every match it reports is real and within its limits, and it finds the
// matches that are there, for both kinds.
#include <gtest/gtest.h>

#include "pack/encoder/match_finder.h"
#include "pack_test_data.h"

namespace {

using namespace pack_test;

const match_finder_kind kinds[] = {match_finder_kind::hash_chain, match_finder_kind::binary_tree};

// Data with matches of every length and distance: words, a long run, a far repeat of a random
// block and a tail shorter than the hash needs.
bytes mixed_input() {
    bytes d = words(20000, 1);
    d.insert(d.end(), 3000, 'z');
    bytes r = random_bytes(5000, 2);
    d.insert(d.end(), r.begin(), r.end());
    bytes w = words(4000, 3);
    d.insert(d.end(), w.begin(), w.end());
    d.insert(d.end(), r.begin(), r.end());
    d.push_back('q');
    return d;
}

TEST(PackMatchFinder, ReportsOnlyRealMatchesWithinLimits) {
    const bytes d = mixed_input();
    for (match_finder_kind kind : kinds) {
        for (uint32_t window : {0u, 700u}) {
            match_finder mf;
            match_finder_init(mf, d.data(), static_cast<uint32_t>(d.size()),
                              {kind, window, 48, 16});
            std::vector<lz_match> m(match_finder_max_matches(mf));
            uint64_t reported = 0;
            for (uint32_t pos = 0; pos < d.size(); ++pos) {
                ASSERT_EQ(mf.pos, pos);
                const uint32_t n = match_finder_find(mf, m.data());
                reported += n;
                uint32_t prev = 1;
                for (uint32_t i = 0; i < n; ++i) {
                    const lz_match x = m[i];
                    ASSERT_GT(x.len, prev) << "lengths rise, pos " << pos;
                    prev = x.len;
                    ASSERT_LE(x.len, 48u);
                    ASSERT_LE(x.len, d.size() - pos);
                    ASSERT_GE(x.dist, 1u);
                    ASSERT_LE(x.dist, pos);
                    if (window != 0) {
                        ASSERT_LE(x.dist, window);
                    }
                    ASSERT_TRUE(std::equal(d.begin() + pos, d.begin() + pos + x.len,
                                           d.begin() + pos - x.dist))
                        << "pos " << pos << " len " << x.len << " dist " << x.dist;
                }
            }
            EXPECT_GT(reported, d.size() / 2) << "a finder that reports nothing is no finder";
        }
    }
}

TEST(PackMatchFinder, FindsTheLongestMatchAndSkipsKeepTheTables) {
    // A random block repeated 3000 bytes later: at the repeat the finder sees the whole block.
    bytes block = random_bytes(200, 7);
    bytes d = block;
    bytes gap = random_bytes(2800, 8);
    d.insert(d.end(), gap.begin(), gap.end());
    d.insert(d.end(), block.begin(), block.end());
    for (match_finder_kind kind : kinds) {
        match_finder mf;
        match_finder_init(mf, d.data(), static_cast<uint32_t>(d.size()), {kind, 0, 273, 8});
        std::vector<lz_match> m(match_finder_max_matches(mf));
        match_finder_skip(mf, 3000);
        uint32_t n = match_finder_find(mf, m.data());
        ASSERT_GE(n, 1u);
        EXPECT_EQ(m[n - 1].len, 200u);
        EXPECT_EQ(m[n - 1].dist, 3000u);

        // With a window shorter than the distance nothing of the block is found.
        match_finder_init(mf, d.data(), static_cast<uint32_t>(d.size()), {kind, 2999, 273, 8});
        match_finder_skip(mf, 3000);
        n = match_finder_find(mf, m.data());
        EXPECT_TRUE(n == 0 || m[n - 1].len < 10);
    }
}

TEST(PackMatchFinder, ShortMatchesAndTheEndOfInput) {
    // "ab" then "xab": at position 3 the 2-byte table gives length 2 at distance 3; the last
    // byte can have no match.
    const bytes d = {'a', 'b', 'x', 'a', 'b'};
    for (match_finder_kind kind : kinds) {
        match_finder mf;
        match_finder_init(mf, d.data(), 5, {kind, 0, 273, 8});
        std::vector<lz_match> m(match_finder_max_matches(mf));
        match_finder_skip(mf, 3);
        ASSERT_EQ(match_finder_find(mf, m.data()), 1u);
        EXPECT_EQ(m[0].len, 2u);
        EXPECT_EQ(m[0].dist, 3u);
        EXPECT_EQ(match_finder_find(mf, m.data()), 0u);
        EXPECT_EQ(match_finder_find(mf, m.data()), 0u) << "past the end";
    }
}

}  // namespace
