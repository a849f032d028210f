// The check value trob-pack stores with every stream: damage of every kind is caught by -t and
// -d, the options around it work, and the host loads and unpacks checked files as before.
#include <gtest/gtest.h>

#include <filesystem>

#include "pack_test_data.h"
#include "support/run_process.h"

namespace {

using namespace pack_test;
using test_support::process_result;
using test_support::temp_dir;

process_result pack(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv = {test_support::bin_path("trob-pack")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_process(argv, "", cwd);
}

std::string str(const bytes& b) {
    return std::string(b.begin(), b.end());
}

// Offsets of the file's bytes worth damaging: the header, fields, check and start of the body,
// a spread over the body, and the end (the coder's flush, a trailer).
std::vector<size_t> damage_points(size_t size) {
    std::vector<size_t> at;
    for (size_t i = 0; i < std::min<size_t>(size, 40); ++i) at.push_back(i);
    for (size_t i = 40; i + 24 < size; i += std::max<size_t>(size / 16, 1)) at.push_back(i);
    for (size_t i = size > 24 ? size - 24 : 0; i < size; ++i) at.push_back(i);
    return at;
}

// Where the check lies in a stream: the extra field behind the parameter word, or the
// trailer's 16 bytes at the end.
std::pair<size_t, size_t> check_bytes(const std::string& s, bool trailer) {
    if (trailer) return {s.size() - 16, s.size()};
    size_t at = 16;
    while ((s[at] & 1) == 0) ++at;  // the unpacked size
    return {at + 2, at + 12};       // behind the one-byte parameter word: ten bytes
}

// More than 8 MiB, so that method 0x89 has no window, of text that repeats every 4 KiB: quick
// to pack and unpack even in a sanitizer build.
bytes large_text(size_t size, uint32_t seed) {
    const bytes block = words(4096, seed);
    bytes out;
    while (out.size() < size) out.insert(out.end(), block.begin(), block.end());
    out.resize(size);
    return out;
}

struct stream_case {
    const char* name;
    std::vector<std::string> args;
    size_t size;  // bytes of input
    bool trailer;
    bool every_point;  // all damage points, or (for the large file) only those of the check
};

TEST(PackCheck, EveryDamageIsCaughtWhenACheckIsStored) {
    temp_dir dir;
    const stream_case cases[] = {
        {"method 83", {"--method=83"}, 20000, false, true},
        {"method 85", {"--method=85"}, 20000, false, true},
        {"method 89, check in the extra field", {}, 20000, false, true},
        // Each point unpacks 8 MiB: the trailer's bytes here, the whole table in the unit
        // test of small streams without a window (pack_check_writer_test.cpp).
        {"method 89 without a window, check in a trailer", {"-1"}, (8u << 20) + 1000, true, false},
    };
    for (const stream_case& c : cases) {
        const bytes data = c.size > (8u << 20) ? large_text(c.size, 11) : words(c.size, 11);
        dir.write("in", data);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-c", "in"});
        process_result packed = pack(args, dir.path.string());
        ASSERT_EQ(packed.status, 0) << c.name << ": " << packed.err;
        const std::string good = packed.out;
        const auto [check_from, check_to] = check_bytes(good, c.trailer);

        for (size_t at : damage_points(good.size())) {
            if (!c.every_point && (at < check_from || at >= check_to) && at != 20) continue;
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ (at % 2 == 0 ? 0x01 : 0x80));
            dir.write("bad.vpk", bad);
            process_result r = pack({"-dc", "bad.vpk"}, dir.path.string());
            // Never wrong bytes with success: a change either fails or did not matter.
            if (r.status == 0) {
                EXPECT_EQ(r.out, str(data)) << c.name << ": byte " << at << " changed the data";
            } else {
                EXPECT_EQ(r.status, 1) << c.name << ": byte " << at << "\n" << r.err;
            }
            if (at < 16 || (at >= check_from && at < check_to)) {
                EXPECT_NE(r.status, 0) << c.name << ": byte " << at << " of signature or check";
            }
        }
        for (size_t cut : {size_t{1}, size_t{2}, good.size() / 2}) {
            dir.write("cut.vpk", good.substr(0, good.size() - cut));
            process_result r = pack({"-t", "cut.vpk"}, dir.path.string());
            EXPECT_EQ(r.status, 1) << c.name << ": cut by " << cut;
        }
        dir.write("long.vpk", good + std::string(1, '\0'));
        process_result r = pack({"-dc", "long.vpk"}, dir.path.string());
        EXPECT_EQ(r.status, 2) << c.name << ": an appended byte";
        EXPECT_EQ(r.out, str(data)) << c.name;
    }
}

TEST(PackCheck, NoCheckIgnoreCheckAndWhatTheListSays) {
    temp_dir dir;
    const bytes data = words(50000, 12);
    const std::string cwd = dir.path.string();
    dir.write("in", data);
    process_result none = pack({"--no-check", "-c", "in"}, cwd);
    ASSERT_EQ(none.status, 0);
    dir.write("none.vpk", none.out);
    process_result r = pack({"-t", "none.vpk"}, cwd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "trob-pack: none.vpk: no check value stored; decoded only\n");
    EXPECT_EQ(pack({"-tq", "none.vpk"}, cwd).err, "");
    EXPECT_NE(pack({"-l", "none.vpk"}, cwd).out.find(" None "), std::string::npos);

    process_result checked = pack({"-c", "in"}, cwd);
    ASSERT_EQ(checked.status, 0);
    dir.write("good.vpk", checked.out);
    EXPECT_NE(pack({"-l", "good.vpk"}, cwd).out.find(" CRC32 "), std::string::npos);
    // The extra field is a 10-byte varint after the parameter word; its last byte holds the
    // CRC's low 6 bits. Change one of them: only the check is wrong, the data is intact.
    std::string bad = checked.out;
    size_t at = 16;
    while ((bad[at] & 1) == 0) ++at;  // unpacked size
    at += 1 + 10 - 1;                 // parameter word, then the extra field's last byte
    bad[at] = static_cast<char>(bad[at] ^ 0x02);
    dir.write("bad.vpk", bad);
    r = pack({"-d", "-k", "bad.vpk"}, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trob-pack: bad.vpk: packed data is damaged: check value mismatch\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad"))) << "nothing written";
    r = pack({"-d", "-k", "--ignore-check", "bad.vpk"}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("bad"), str(data));
}

// The example that prints files through the file slots (packed files shown unpacked).
process_result host_cat(const std::string& file) {
    return test_support::run_process(
        {test_support::bin_path("trob"), test_support::example_path("cat"), file});
}

// Packs `data` under its own name with `args` and has the host print it through a file slot.
void expect_host_reads(const temp_dir& dir, const bytes& data, std::vector<std::string> args) {
    const std::string f = dir.write("data", data);
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    args.insert(args.end(), {"--in-place", f});
    ASSERT_EQ(pack(args).status, 0) << shown;
    process_result r = host_cat(f);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_TRUE(r.out == str(data)) << shown << ": the host printed " << r.out.size() << " bytes";
}

TEST(PackCheck, TheHostUnpacksCheckedDataFilesOfEveryMethodAsBefore) {
    temp_dir dir;
    const bytes data = words(30000, 13);
    for (const std::vector<std::string> method : {std::vector<std::string>{"--method=83"},
                                                  {"--method=85"},
                                                  {"--variant=1"},
                                                  {"--variant=5"},
                                                  {"--variant=9"}}) {
        for (bool with_check : {true, false}) {
            std::vector<std::string> args = method;
            if (!with_check) args.push_back("--no-check");
            expect_host_reads(dir, data, args);
        }
    }
}

TEST(PackCheck, TheHostUnpacksAStreamWithATrailerAsBefore) {
    temp_dir dir;
    expect_host_reads(dir, large_text((8u << 20) + 5000, 14), {"-1"});
}

TEST(PackCheck, TheHostRunsCheckedApplicationsAsBefore) {
    temp_dir dir;
    const std::string app = test_support::example_path("hello");
    const process_result plain = test_support::run_process({test_support::bin_path("trob"), app});
    for (const char* method : {"--method=83", "--method=85", "--method=89"}) {
        const std::string copy = dir.file("hello.v01");
        std::filesystem::copy_file(app, copy, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(pack({"--app", method, copy}).status, 0) << method;
        EXPECT_NE(pack({"-l", copy}).out.find(" CRC32 "), std::string::npos) << method;
        process_result r = test_support::run_process({test_support::bin_path("trob"), copy});
        EXPECT_EQ(r.status, plain.status) << method;
        EXPECT_EQ(r.out, plain.out) << method;
    }
}

}  // namespace
