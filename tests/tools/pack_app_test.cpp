// Applications packed whole: the short packed form as start-up rebuilds it, its selector byte
// and length field, and the checks on what can be packed.
#include <gtest/gtest.h>

#include "pack/encoder/app_pack.h"
#include "pack/encoder/lz_encoder.h"
#include "pack_test_data.h"

namespace {

using namespace pack_test;

// An application whose header byte is 05 (no short packed form) and `body_size` bytes in all
// behind 56 01.
bytes app_of(size_t body_size, uint32_t seed) {
    // The header byte 05 counts as the first of the `body_size` bytes, so the application is
    // `body_size` + 2 bytes long: 4 gives 56 01 05 and three more. `body_size` must be at least 1,
    // or the unsigned subtraction wraps.
    bytes app = {0x56, 0x01, 0x05};
    bytes body = words(body_size - 1, seed);
    app.insert(app.end(), body.begin(), body.end());
    return app;
}

// The application back from its short form, as start-up unpacks it.
bytes unpack_short(const bytes& file) {
    bytes stream;
    uint32_t unpacked = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so can't
    // stand in a function that returns bytes.
    EXPECT_TRUE(app_short_stream(file.data(), file.size(), stream, unpacked));
    // 56 01 is taken from the file as it stands; the 05 that 0x70 replaced comes back as the first
    // unpacked byte.
    bytes out = {file[0], file[1]};
    bytes body = unpack(stream);
    EXPECT_EQ(body.size(), unpacked);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// `selector_byte` is the file's fourth byte: the high nibble is 1, the low nibble the selector,
// from 0 to 3.
struct short_case {
    const char* name;
    int variant, lc, lp, pb;
    uint8_t selector_byte;
};

TEST(PackApp, ShortFormUsesTheSelectorThatStandsForItsFirstPropertyByte) {
    const short_case cases[] = {
        {"variant 5, properties 0", 5, 0, 0, 0, 0x11},
        {"variant 9, properties 0", 9, 0, 0, 0, 0x12},
        {"variant 1, properties 0", 1, 0, 0, 0, 0x13},
        {"variant 9, lc 3 pb 2: no selector", 9, 3, 0, 2, 0x10},
        {"variant 1, lc 3 pb 2: no selector", 1, 3, 0, 2, 0x10},
    };
    const bytes app = app_of(5000, 1);
    for (const short_case& c : cases) {
        method89_options o;
        o.variant = c.variant;
        o.lc = c.lc;
        o.lp = c.lp;
        o.pb = c.pb;
        bytes file;
        ASSERT_EQ(pack_app_short(app.data(), app.size(), o, false, file), "") << c.name;
        // Stops the test before the indexing below could run past a short file.
        ASSERT_GE(file.size(), 6u);
        EXPECT_EQ(bytes(file.begin(), file.begin() + 3), (bytes{0x56, 0x01, 0x70})) << c.name;
        EXPECT_EQ(file[3], c.selector_byte) << c.name;
        // The round trip shows that the reader takes the selector to mean the same properties as
        // the writer did.
        EXPECT_EQ(unpack_short(file), app) << c.name;
    }
}

// The leading bits of the first byte give the field's size, the rest are the top bits of length -
// 4, high byte first. 131 stores 127 as 7F; 132 stores 128, which needs the two-byte form 80 80.
// 260 stores 0x100, so its first byte is 0x80 | 1 = 0x81. 16388 stores 0x4000, one more than 14
// bits hold, and moves to three bytes, starting with C0.
TEST(PackApp, LengthFieldTakesOneToFourBytes) {
    // Unpacked lengths (the part behind 56 01) and the first byte of the field holding
    // length - 4.
    const std::pair<size_t, uint8_t> cases[] = {{4, 0x00},
                                                {131, 0x7F},
                                                {132, 0x80},
                                                {260, 0x81},
                                                {16387, 0xBF},
                                                {16388, 0xC0},
                                                {(1u << 21) + 3, 0xDF},
                                                {(1u << 21) + 4, 0xE0}};
    for (auto [body, first] : cases) {
        bytes app = app_of(body, 2);
        method89_options o;
        o.level = 1;
        bytes file;
        std::string why = pack_app_short(app.data(), app.size(), o, false, file);
        // The limit applies to the whole file, two bytes more than `body`. Above it a reason must
        // come back, and there is no packed file to look at.
        if (app.size() > v01_format::max_file_size) {
            EXPECT_NE(why, "") << body << ": larger than the host loads";
            continue;
        }
        ASSERT_EQ(why, "") << body;
        // The length field starts right behind the selector byte.
        EXPECT_EQ(file[4], first) << body;
        EXPECT_EQ(unpack_short(file), app) << body;
    }
}

TEST(PackApp, ChoosingPropertiesKeepsTheSmallerFile) {
    const bytes app = app_of(3000, 3);
    method89_options o;
    bytes given, chosen;
    ASSERT_EQ(pack_app_short(app.data(), app.size(), o, false, given), "");
    ASSERT_EQ(pack_app_short(app.data(), app.size(), o, true, chosen), "");
    // Equal sizes pass, since the given properties may already be the best choice.
    EXPECT_LE(chosen.size(), given.size());
    EXPECT_EQ(unpack_short(chosen), app);
}

TEST(PackApp, RefusesWhatIsNoPlainApplication) {
    bytes packed;
    const bytes app = app_of(100, 4);
    // Packed first because the result is itself one of the refused inputs below.
    ASSERT_EQ(pack_app_short(app.data(), app.size(), method89_options{}, false, packed), "");
    const std::pair<const char*, bytes> cases[] = {
        {"not a VELTRA01 application", {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00}},
        {"not a VELTRA01 application", {0x56}},
        {"already in the short packed form", packed},
        {"application too small for the short packed form", {0x56, 0x01, 0x00, 0x11, 0x22}},
    };
    // The last case has three bytes behind 56 01, fewer than the 4 that a field holding length - 4
    // can express. A refusal must also leave the output empty.
    for (const auto& [why, data] : cases) {
        bytes out;
        EXPECT_EQ(pack_app_short(data.data(), data.size(), method89_options{}, false, out), why);
        EXPECT_TRUE(out.empty());
    }
    // An ordinary packed stream, without the 56 01 70 start, gets a reason of its own, and an
    // empty string means the application is accepted.
    bytes lz;
    ASSERT_TRUE(pack_lz(0x85, app.data(), app.size(), 6, lz));
    EXPECT_EQ(check_plain_app(lz.data(), lz.size()), "already packed");
    EXPECT_EQ(check_plain_app(app.data(), app.size()), "");
}

TEST(PackApp, MalformedShortFormsAreNoStream) {
    const bytes cases[] = {
        {0x56, 0x01, 0x70},                    // ends before the selector
        {0x56, 0x01, 0x70, 0x11},              // ends before the length field
        {0x56, 0x01, 0x70, 0x11, 0x05},        // nothing behind the length field
        {0x56, 0x01, 0x70, 0x20, 0x05, 0x00},  // high nibble not 1
        {0x56, 0x01, 0x70, 0x14, 0x05, 0x00},  // selector above 3
        {0x56, 0x01, 0x70, 0x11, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00},  // length form 1111
        {0x56, 0x01, 0x70, 0x11, 0xC0, 0x00},                          // length field cut short
    };
    // Each input breaks off or goes wrong at a later step of the header: C0, for instance,
    // announces three length bytes where two are left. Refusal must leave `stream` empty, so no
    // half-built stream reaches the unpacker.
    for (const bytes& c : cases) {
        bytes stream;
        uint32_t n = 0;
        EXPECT_FALSE(app_short_stream(c.data(), c.size(), stream, n)) << c.size();
        EXPECT_TRUE(stream.empty());
    }
}

}  // namespace
