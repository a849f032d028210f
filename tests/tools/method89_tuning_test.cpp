// The re-tune planner taking a stream's symbols in pieces: fed without settling it plans what
// it plans for the whole stream at once; settled between pieces it has a decision for every
// re-tune point the coder meets, so that the stream can be coded piece by piece and unpacks.
#include "pack/encoder/method89_tuning.h"

#include <gtest/gtest.h>

#include <vector>

#include "pack/encoder/method89_encoder.h"
#include "pack_test_data.h"
#include "packed/method89_model.h"
#include "packed/packed.h"

using pack_test::bytes;

namespace {

struct parsed {
    bytes data;
    method89_layout l;
    std::vector<method89_op> ops;
};

parsed parse_words(size_t n) {
    parsed p;
    p.data = pack_test::words(n, 21);
    const bytes noise = pack_test::random_bytes(n / 10, 22);
    p.data.insert(p.data.begin() + static_cast<ptrdiff_t>(n / 2), noise.begin(), noise.end());
    method89_options o;
    o.level = 7;
    p.l = method89_make_layout(9, method89_flags(o), 3, 0, 2);
    std::vector<uint16_t> probs(method89::table_entries(3, 0));
    for (uint32_t e = 0; e < probs.size(); ++e)
        probs[e] = static_cast<uint16_t>(method89::initial_entry(9, p.l.flags, e));
    range_encoder rc;
    range_encoder_start(rc, 9, p.l.flags, probs.data(), nullptr);
    method89_parse(p.data.data(), static_cast<uint32_t>(p.data.size()), p.l,
                   method89_level_settings(7), rc, &p.ops, {});
    return p;
}

TEST(RetunePlanner, PiecesWithoutSettlingPlanAsTheWholeStream) {
    const parsed p = parse_words(400000);
    const retune_plan whole = method89_plan_retunes(
        p.data.data(), static_cast<uint32_t>(p.data.size()), p.l, p.ops, method89_tuning{});
    retune_planner planner;
    retune_planner_start(planner, p.l, method89_tuning{});
    for (size_t at = 0; at < p.ops.size(); at += 777)
        retune_planner_feed(planner, p.data.data(), p.ops.data() + at,
                            std::min<size_t>(777, p.ops.size() - at));
    retune_planner_settle(planner);
    size_t points = 0;
    for (uint32_t j = 0; j < method89::record_count; ++j) {
        EXPECT_EQ(planner.plan.choices[j], whole.choices[j]) << "record " << j;
        points += whole.choices[j].size();
    }
    EXPECT_GT(points, 20u);  // the input is long enough to re-tune
}

TEST(RetunePlanner, SettledPiecesHaveADecisionForEveryPointAndUnpack) {
    const parsed p = parse_words(400000);
    retune_planner planner;
    retune_planner_start(planner, p.l, method89_tuning{});
    std::vector<uint16_t> probs(method89::table_entries(3, 0));
    for (uint32_t e = 0; e < probs.size(); ++e)
        probs[e] = static_cast<uint16_t>(method89::initial_entry(9, p.l.flags, e));
    range_encoder rc;
    range_encoder_start(rc, 9, p.l.flags, probs.data(), &planner.plan);
    lz_state st;
    uint32_t pos = 0;
    for (size_t at = 0; at < p.ops.size(); at += 5000) {
        const size_t n = std::min<size_t>(5000, p.ops.size() - at);
        retune_planner_feed(planner, p.data.data(), p.ops.data() + at, n);
        retune_planner_settle(planner);
        for (size_t i = at; i < at + n; ++i)
            pos += code_op(rc, p.l, st, p.data.data(), pos, p.ops[i]);
        // The coder has met exactly the points decided so far, one decision each.
        for (uint32_t j = 0; j < method89::record_count; ++j)
            ASSERT_EQ(rc.retunes_done[j], planner.plan.choices[j].size()) << "record " << j;
    }
    range_encoder_finish(rc);
    method89_options o;
    o.level = 7;
    bytes packed;
    write_method89_head(packed, static_cast<uint32_t>(p.data.size()), o);
    packed.insert(packed.end(), rc.out.begin(), rc.out.end());
    EXPECT_TRUE(pack_test::unpack(packed) == p.data);
}

}  // namespace
