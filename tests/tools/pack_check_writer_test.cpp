// Check values added to packed streams as they pass in pieces, the way a streaming encoder
// hands them over, and the streams read back one after another.
#include <gtest/gtest.h>

#include "pack/encoder/method89_encoder.h"
#include "pack/packed_check.h"
#include "pack/unpack_streams.h"
#include "pack_test_data.h"

namespace {

using namespace pack_test;

struct packed_piece {
    bytes input;
    bytes stream;  // as the encoder wrote it
};

// Two streams in each form: in the extra field (a window) and in a trailer (none).
std::vector<packed_piece> pieces() {
    std::vector<packed_piece> p;
    for (int i = 0; i < 4; ++i) {
        method89_options m;
        m.level = 1;
        m.window_exponent = i % 2 == 0 ? -1 : 0;  // 0: no window, so the check trails
        bytes in = words(5000 + 3000 * i, 50 + i);
        p.push_back({in, pack_method89(in.data(), in.size(), m)});
    }
    return p;
}

TEST(PackCheckWriter, StreamsFedInPiecesReadBackWithTheirChecks) {
    const std::vector<packed_piece> streams = pieces();
    bytes file, expected;
    check_writer cw;
    cw.out = [&](const uint8_t* data, size_t size) {
        file.insert(file.end(), data, data + size);
        return true;
    };
    for (const packed_piece& s : streams) {
        // The input in pieces of 1000, the packed bytes in pieces of 7.
        for (size_t at = 0; at < s.input.size(); at += 1000)
            cw.input(s.input.data() + at, std::min<size_t>(1000, s.input.size() - at));
        for (size_t at = 0; at < s.stream.size(); at += 7)
            ASSERT_TRUE(cw.write(s.stream.data() + at, std::min<size_t>(7, s.stream.size() - at)));
        ASSERT_TRUE(cw.end_stream());
        expected.insert(expected.end(), s.input.begin(), s.input.end());
    }

    std::vector<listed_stream> listed;
    std::string why, warning;
    ASSERT_TRUE(list_streams(file.data(), file.size(), listed, why, warning)) << why;
    ASSERT_EQ(listed.size(), streams.size());
    EXPECT_EQ(listed[0].info.place, check_place::extra_field);
    EXPECT_EQ(listed[1].info.place, check_place::trailer);
    EXPECT_EQ(warning, "");

    bytes back;
    unpack_result result;
    auto sink = [&](const uint8_t* data, size_t size, std::string&) {
        back.insert(back.end(), data, data + size);
        return true;
    };
    ASSERT_TRUE(unpack_all(file.data(), file.size(), false, sink, result, why)) << why;
    EXPECT_EQ(back, expected);
    EXPECT_EQ(result.streams, streams.size());
    EXPECT_EQ(result.unchecked, 0u);

    // A stream whose input was not the one packed: its check says so.
    check_writer wrong;
    bytes other;
    wrong.out = [&](const uint8_t* data, size_t size) {
        other.insert(other.end(), data, data + size);
        return true;
    };
    for (int i = 0; i < 2; ++i) {
        bytes in = streams[i].input;
        in[in.size() / 2] ^= 1;
        wrong.input(in.data(), in.size());
        wrong.write(streams[i].stream.data(), streams[i].stream.size());
        wrong.end_stream();
        EXPECT_FALSE(unpack_all(other.data(), other.size(), false, sink, result, why)) << i;
        EXPECT_EQ(why, "packed data is damaged: check value mismatch");
        other.clear();
    }
}

TEST(PackCheckWriter, EveryChangeToAStreamWithATrailerFailsOrLeavesTheDataIntact) {
    const packed_piece s = pieces()[1];  // no window: the check trails the stream
    std::vector<uint8_t> good;
    check_writer cw;
    cw.out = [&](const uint8_t* data, size_t size) {
        good.insert(good.end(), data, data + size);
        return true;
    };
    cw.input(s.input.data(), s.input.size());
    cw.write(s.stream.data(), s.stream.size());
    cw.end_stream();
    bytes back;
    auto sink = [&](const uint8_t* data, size_t size, std::string&) {
        back.assign(data, data + size);
        return true;
    };
    for (size_t at = 0; at < good.size(); ++at) {
        for (uint8_t bit : {0x01, 0x80}) {
            bytes bad = good;
            bad[at] ^= bit;
            back.clear();
            unpack_result result;
            std::string why;
            const bool ok = unpack_all(bad.data(), bad.size(), false, sink, result, why);
            // Success means the data came out as it went in, and nothing went unnoticed.
            if (ok) {
                EXPECT_EQ(back, s.input) << "byte " << at;
                EXPECT_EQ(result.warning, "") << "byte " << at;
            }
            if (at < 16 || at + 16 >= good.size()) EXPECT_FALSE(ok) << "byte " << at;
        }
    }
}

}  // namespace
