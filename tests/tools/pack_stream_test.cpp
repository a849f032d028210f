// Packing from a reader to a sink: input read in pieces and a window that bounds the match
// distance, several streams for input beyond a stream's limit, the parse of one stream split
// over threads, and the failures of either end. Every stream must unpack exactly through the
// host's decoder.
#include "pack/encoder/pack_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/encoder/lz_encoder.h"
#include "pack_test_data.h"
#include "packed/packed.h"

using pack_test::bytes;

namespace {

// A reader that hands out `data` in pieces of 1 to `most` bytes, the sizes drawn from `seed`.
pack_reader piece_reader(const bytes& data, size_t most, uint32_t seed) {
    size_t at = 0;
    std::mt19937 rng(seed);
    return [&data, most, at, rng](uint8_t* buf, size_t cap) mutable -> ptrdiff_t {
        const size_t n = std::min({cap, data.size() - at, 1 + rng() % most});
        std::memcpy(buf, data.data() + at, n);
        at += n;
        return static_cast<ptrdiff_t>(n);
    };
}

struct packed_streams {
    pack_stream_result result;
    bytes all;
    std::vector<size_t> ends;  // where each stream ends in `all`
};

packed_streams pack_with(const pack_reader& read, const pack_stream_options& o) {
    packed_streams p;
    pack_stream_options opt = o;
    opt.on_stream_end = [&p] {
        p.ends.push_back(p.all.size());
        return true;
    };
    p.result = pack_stream(read, pack_vector_sink(p.all), opt);
    return p;
}

// Unpacks every stream and checks that they give `data` back, one after another.
void expect_unpacks_to(const packed_streams& p, const bytes& data) {
    ASSERT_EQ(p.result.error, "");
    ASSERT_EQ(p.ends.size(), p.result.streams);
    EXPECT_EQ(p.result.in, data.size());
    EXPECT_EQ(p.result.out, p.all.size());
    bytes out;
    size_t from = 0;
    for (const size_t end : p.ends) {
        const bytes one(p.all.begin() + static_cast<ptrdiff_t>(from),
                        p.all.begin() + static_cast<ptrdiff_t>(end));
        const bytes part = pack_test::unpack(one);
        out.insert(out.end(), part.begin(), part.end());
        from = end;
    }
    EXPECT_EQ(from, p.all.size());
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data) << "unpacked bytes differ";
}

// Text with repeats far apart, random stretches and runs: matches of every distance.
bytes mixed_input(size_t n) {
    bytes text = pack_test::words(n / 2, 7);
    const bytes noise = pack_test::random_bytes(n / 8, 9);
    const bytes real = pack_test::real_text(n / 4);
    bytes b;
    b.insert(b.end(), real.begin(), real.end());
    b.insert(b.end(), text.begin(), text.end());
    b.insert(b.end(), noise.begin(), noise.end());
    b.insert(b.end(), real.begin(), real.end());
    b.resize(std::min(b.size(), n));
    while (b.size() < n) b.push_back(static_cast<uint8_t>(b.size() / 3000));
    return b;
}

pack_stream_options options(int level, uint32_t window, uint32_t threads = 1) {
    pack_stream_options o;
    o.m.level = level;
    o.m.window = window;
    o.m.threads = threads;
    return o;
}

TEST(PackStream, InputInPiecesPacksAsTheWholeInputDoes) {
    // Larger than what the parse holds at once, so the window slides many times.
    const bytes data = mixed_input(650000);
    for (const int level : {1, 4, 7}) {
        SCOPED_TRACE("level " + std::to_string(level));
        pack_stream_options o = options(level, 1u << 13);
        o.tune_block = 60000;
        o.size = data.size();
        const packed_streams whole = pack_with(pack_memory_reader(data.data(), data.size()), o);
        const packed_streams pieces = pack_with(piece_reader(data, 70000, 1), o);
        expect_unpacks_to(whole, data);
        EXPECT_TRUE(pieces.all == whole.all) << "pieces changed the packed bytes";
        // Not told the size: the header waits for the end, the bytes still unpack.
        o.size = pack_size_unknown;
        expect_unpacks_to(pack_with(piece_reader(data, 70000, 2), o), data);
    }
}

TEST(PackStream, InputWithinTheWindowPacksAsTheWholeBufferDoes) {
    const bytes data = mixed_input(300000);
    for (const int level : {2, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        method89_options m;
        m.level = level;
        const bytes direct = pack_method89(data.data(), data.size(), m);
        pack_stream_options o;
        o.m = m;
        const packed_streams p = pack_with(piece_reader(data, 5000, 3), o);
        expect_unpacks_to(p, data);
        EXPECT_TRUE(p.all == direct);
    }
}

TEST(PackStream, MatchesReachBackNoFurtherThanTheWindow) {
    // A random block, random filler, and the block again at a distance of exactly the window
    // or one byte more: only the first finds the repeat.
    constexpr uint32_t window = 65535;
    const bytes block = pack_test::random_bytes(8000, 11);
    auto packed_size = [&](uint32_t distance) {
        bytes data = block;
        const bytes filler = pack_test::random_bytes(distance - block.size(), 12);
        data.insert(data.end(), filler.begin(), filler.end());
        data.insert(data.end(), block.begin(), block.end());
        const packed_streams p =
            pack_with(pack_memory_reader(data.data(), data.size()), options(6, window));
        expect_unpacks_to(p, data);
        return p.all.size();
    };
    const size_t within = packed_size(window), beyond = packed_size(window + 1);
    EXPECT_LT(within + 7000, beyond) << within << " " << beyond;
}

TEST(PackStream, InputBeyondTheStreamLimitBecomesSeveralStreams) {
    const bytes data = mixed_input(250000);
    for (const bool sized : {true, false}) {
        SCOPED_TRACE(sized ? "size known" : "size unknown");
        pack_stream_options o = options(5, 1u << 14);
        o.stream_limit = 100000;
        if (sized) o.size = data.size();
        bytes seen;
        o.on_input = [&seen](const uint8_t* p, size_t n) { seen.insert(seen.end(), p, p + n); };
        const packed_streams p = pack_with(piece_reader(data, 30000, 4), o);
        EXPECT_EQ(p.result.streams, 3u);
        expect_unpacks_to(p, data);
        EXPECT_TRUE(seen == data) << "on_input did not see the input in order";
        for (size_t i = 0, from = 0; i < p.ends.size(); from = p.ends[i++]) {
            const uint32_t want = i < 2 ? 100000 : 50000;
            EXPECT_EQ(unpacked_size(p.all.data() + from, p.ends[i] - from),
                      static_cast<int32_t>(want));
        }
    }
}

TEST(PackStream, ThreadsShareTheParseOfOneStream) {
    // A small window makes short segments, so that many more segments than threads cover the
    // input and the buffer moves on while they are parsed.
    const bytes data = mixed_input(300000);
    struct row {
        int level;
        uint32_t threads;
    };
    for (const row r : {row{6, 1}, row{6, 2}, row{6, 4}, row{3, 3}, row{7, 8}}) {
        SCOPED_TRACE("level " + std::to_string(r.level) + ", " + std::to_string(r.threads) +
                     " threads");
        pack_stream_options o = options(r.level, (1u << 14) - 1, r.threads);
        o.size = data.size();
        const packed_streams first = pack_with(piece_reader(data, 90000, 5), o);
        expect_unpacks_to(first, data);
        const packed_streams again = pack_with(pack_memory_reader(data.data(), data.size()), o);
        EXPECT_TRUE(again.all == first.all) << "not the same bytes for the same thread count";
        if (r.threads == 1) {
            method89_options m = o.m;
            EXPECT_TRUE(pack_method89(data.data(), data.size(), m) == first.all);
        }
    }
    // Size unknown: where the segments are cut depends on the input alone, not on the pieces
    // the reader hands out or on how far the buffer had been filled when a cut was made.
    pack_stream_options o = options(4, (1u << 14) - 1, 4);
    const packed_streams first = pack_with(piece_reader(data, 90000, 6), o);
    expect_unpacks_to(first, data);
    for (const size_t most : {size_t{1000}, size_t{17000}, data.size()}) {
        SCOPED_TRACE("pieces of up to " + std::to_string(most) + " bytes");
        EXPECT_TRUE(pack_with(piece_reader(data, most, 7), o).all == first.all);
    }
}

TEST(PackStream, ReportsFailuresOfEitherEnd) {
    const bytes data = mixed_input(100000);
    pack_stream_options o = options(4, 1u << 14);
    o.size = data.size();
    const pack_reader failing = [](uint8_t*, size_t) -> ptrdiff_t {
        errno = EIO;
        return -1;
    };
    packed_streams p = pack_with(failing, o);
    EXPECT_EQ(p.result.error, std::strerror(EIO));
    EXPECT_FALSE(p.result.output_failed);

    const pack_sink full = [](const uint8_t*, size_t) {
        errno = ENOSPC;
        return false;
    };
    pack_stream_result r = pack_stream(pack_memory_reader(data.data(), data.size()), full, o);
    EXPECT_EQ(r.error, std::strerror(ENOSPC));
    EXPECT_TRUE(r.output_failed);

    // The input is not the size it was said to be, shorter or longer.
    for (const uint64_t said : {uint64_t{data.size()} + 1, uint64_t{data.size()} - 1}) {
        o.size = said;
        p = pack_with(pack_memory_reader(data.data(), data.size()), o);
        EXPECT_EQ(p.result.error, "input changed size while it was packed") << said;
    }

    // Empty input, when the caller does not take it, fails with nothing written.
    o.size = pack_size_unknown;
    o.empty_ok = false;
    for (const uint8_t method : {packed_format::method_rc89, packed_format::method_lz85}) {
        o.method = method;
        p = pack_with(pack_memory_reader(nullptr, 0), o);
        EXPECT_EQ(p.result.error, "empty input");
        EXPECT_TRUE(p.all.empty());
    }
}

TEST(PackStream, LzMethodsTakeOneStreamOfAtMost8MiB) {
    const bytes data = mixed_input(200000);
    pack_stream_options o;
    o.method = packed_format::method_lz83;
    o.m.level = 9;
    expect_unpacks_to(pack_with(piece_reader(data, 7000, 7), o), data);
    const bytes big(lz_max_input + 1, 'x');
    const packed_streams p = pack_with(pack_memory_reader(big.data(), big.size()), o);
    EXPECT_NE(p.result.error, "");
    EXPECT_TRUE(p.all.empty());
}

}  // namespace
