// Application files built to exhaust the host: headers as long as a file may be, item lists and
// register references nested far deeper than any application needs. The real binary refuses
// each with one line and status 1, without running out of stack or time.
#include <gtest/gtest.h>

#include "support/assemble.h"
#include "support/run_process.h"
#include "v01write/nibble_writer.h"

using namespace test_support;

namespace {

constexpr size_t max_file = 0xFFFF0;  // the host reads no more of an application file

// A long-form application: the container, then the header nibbles.
std::vector<uint8_t> long_form(const nibble_writer& header) {
    std::vector<uint8_t> app = {0x56, 0x01};
    app.insert(app.end(), header.bytes.begin(), header.bytes.end());
    return app;
}

// One group record whose single item nests `depth` groups of one item each.
std::vector<uint8_t> nested_groups(int depth) {
    nibble_writer w;
    w.put_number(1);   // one record
    w.put_number(12);  // a group
    w.put_number(1);   // of one item
    for (int i = 0; i < depth; ++i) {
        w.put_number(12);
        w.put_number(1);
    }
    w.put_number(0);
    return long_form(w);
}

// Records that fill the whole file: each an ignored record with its value.
std::vector<uint8_t> endless_records() {
    nibble_writer w;
    w.put_number(0x7fffffff);
    while (w.bytes.size() < max_file) w.put_nibbles({4, 1});
    return long_form(w);
}

// One group claiming 2^31 - 1 items, then items up to the end of the file.
std::vector<uint8_t> endless_group() {
    nibble_writer w;
    w.put_nibbles({1});
    w.put_number(12);
    w.put_number(0x7fffffff);
    while (w.bytes.size() < max_file) w.put_nibbles({1});
    return long_form(w);
}

// A short-form application whose code starts with a service call: a function code given as a
// register reference whose index is a reference, and so on, `depth` times.
std::vector<uint8_t> reference_chain(size_t depth, const std::string& link) {
    std::vector<uint8_t> code;
    std::string nibbles;
    for (size_t i = 0; i < depth; ++i) nibbles += link;
    nibbles += "0";
    if (nibbles.size() % 2) nibbles += "0";
    for (size_t i = 0; i < nibbles.size(); i += 2)
        code.push_back(static_cast<uint8_t>(std::stoi(nibbles.substr(i, 2), nullptr, 16)));
    return short_app(4 | 1, code);  // filter off, call prefix
}

TEST(ReliabilityInput, HostileHeadersAndStreamsAreRefused) {
    const struct {
        const char* name;
        std::vector<uint8_t> app;
        std::string out;
    } cases[] = {
        {"items nested 200000 deep", nested_groups(200000), "skip_item: items nested too deeply\n"},
        {"records filling the file", endless_records(),
         "Broken .v01 header: it runs past the end of the file\n"},
        {"a group filling the file", endless_group(),
         "Broken .v01 header: it runs past the end of the file\n"},
        {"register references nested a million deep", reference_chain(1000000, "6"),
         "getnum_api: register references nested too deeply\n"},
        {"sequence headers nested in their own fields", reference_chain(200000, "6DE8"),
         "getnum_api: register references nested too deeply\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.app.size(), max_file + 16);
        temp_dir dir;
        process_result r = run_process({bin_path("trob"), dir.write("app.v01", c.app)});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
