// The header loader on whole application files: both header forms, byte runs, fixups, the
// filter switch, and every way a broken or oversized header is refused. Each file ends at an
// inaccessible page, so that a read past its last byte faults the test.
#include "loader/app_header.h"
#include "state/host_state.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "loader/rjc.h"
#include "platform/app_memory.h"
#include "platform/process_end.h"
#include "support/service_frame.h"
#include "v01write/container_writer.h"

namespace {

using test_support::nibbles;

constexpr uint8_t marker = 0xAA;  // fills the buffers before each load
constexpr uint32_t probe = 64;    // bytes behind each image that must keep the marker

// The bytes of a file placed so that they end where an inaccessible page begins.
struct guarded_file {
    uint8_t* map = nullptr;
    size_t map_size = 0;
    uint8_t* data = nullptr;
    size_t size = 0;

    explicit guarded_file(const std::vector<uint8_t>& bytes) : size(bytes.size()) {
        size_t readable = (bytes.size() + 0xFFF) & ~size_t{0xFFF};
        map_size = readable + 0x1000;
        void* p =
            mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        map = static_cast<uint8_t*>(p);
        mprotect(map + readable, 0x1000, PROT_NONE);
        data = map + readable - bytes.size();
        std::memcpy(data, bytes.data(), bytes.size());
    }
    ~guarded_file() { munmap(map, map_size); }
};

struct load_result {
    int status = 0;  // 0 when loaded, else the status the process ended with
    std::string output;
    loaded_header header{};
    launch_block block{};
    uint8_t exit_newline = 0;

    std::vector<uint8_t> code() const {
        return {regions.code_buf, regions.code_buf + header.code_size};
    }
    static std::vector<uint8_t> data(size_t size) {
        uint8_t* p = regions.app_mem + data_image_offset;
        return {p, p + size};
    }
};

load_result load(const std::vector<uint8_t>& file) {
    if (!regions.code_buf && !map_app_regions()) throw std::runtime_error("cannot map regions");
    exits_throw = true;
    std::memset(regions.code_buf, marker, code_buf_size);
    std::memset(regions.app_mem, marker, 64);
    std::memset(regions.app_mem + data_image_offset, marker, data_image_room + probe);
    exit_newline = 1;

    guarded_file g(file);
    load_result result;
    result.block.eax = result.block.ecx = 0xDEAD;
    nibble_reader r;
    reader_init(r, g.data + 2, g.data + g.size);
    test_support::call_result c = test_support::capture([&] {
        result.header =
            load_header(r, g.data + g.size, regions.code_buf, regions.app_mem, result.block);
    });
    result.status = c.status == -1 ? 0 : c.status;
    result.output = c.out;
    result.exit_newline = exit_newline;
    return result;
}

// 56 01 and a header given as hexadecimal nibbles (an even number of them).
std::vector<uint8_t> file_of(const std::string& hex) {
    std::vector<uint8_t> out(v01_format::magic, v01_format::magic + 2);
    std::vector<uint8_t> header = nibbles(hex);
    out.insert(out.end(), header.begin(), header.end());
    return out;
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Nothing behind the images was written, and the first 32 bytes of app_mem are cleared.
void expect_untouched_beyond(const load_result& r, uint32_t data_size) {
    for (uint32_t i = 0; i < probe; ++i) {
        ASSERT_EQ(regions.code_buf[r.header.code_size + i], marker) << "code byte " << i;
        ASSERT_EQ(regions.app_mem[data_image_offset + data_size + i], marker) << "data " << i;
    }
    for (int i = 0; i < 32; ++i) ASSERT_EQ(regions.app_mem[i], 0) << i;
    for (int i = 32; i < 64; ++i) ASSERT_EQ(regions.app_mem[i], marker) << i;
}

uint32_t code_base() {
    return app_address(regions.code_buf);
}
uint32_t data_base() {
    return app_address(regions.app_mem + data_image_offset);
}

uint32_t word_at(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

using bytes = std::vector<uint8_t>;
const bytes zeros32(32, 0);

TEST(AppHeader, ShortFormFiles) {
    struct short_case {
        const char* name;
        bytes file;
        bytes image;
        uint32_t eax, ecx;
        uint8_t exit_newline;
    } cases[] = {
        {"three bytes are a whole application", {0x56, 0x01, 0x00}, {0xC3}, 0xDEAD, 0xDEAD, 1},
        {"call prefix", {0x56, 0x01, 0x01, 0x40}, {0xFF, 0x16, 0x40, 0xC3}, 0xDEAD, 0xDEAD, 1},
        {"EAX 5, header ends on a byte boundary",
         {0x56, 0x01, 0x08, 0x85, 0x90, 0x90},
         {0x90, 0x90, 0xC3},
         5,
         0xDEAD,
         1},
        {"EAX 6, the low nibble after the header is skipped",
         {0x56, 0x01, 0x08, 0x88, 0x60, 0x90, 0x91},
         {0x90, 0x91, 0xC3},
         6,
         0xDEAD,
         1},
        // Flags 0x12 (two values, no exit newline), EAX 0x12345678, ECX -1.
        {"EAX and ECX",
         file_of("0 92 7412345678 70") + bytes{0x90},
         {0x90, 0xC3},
         0x12345678,
         0xFFFFFFFF,
         0},
        {"high flag bits are ignored",
         file_of("0 C20") + bytes{0x90},
         {0x90, 0xC3},
         0xDEAD,
         0xDEAD,
         1},
    };
    for (const short_case& c : cases) {
        SCOPED_TRACE(c.name);
        load_result r = load(c.file);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.header.entry, 0u);
        EXPECT_EQ(r.code(), c.image);
        EXPECT_EQ(r.block.eax, c.eax);
        EXPECT_EQ(r.block.ecx, c.ecx);
        EXPECT_EQ(r.exit_newline, c.exit_newline);
        expect_untouched_beyond(r, 0);
    }
}

TEST(AppHeader, ShortFormUndoesTheFilterOverTheWholeImage) {
    const bytes raw = {0x13, 0xE8, 0xFC, 0xFF, 0xFF, 0xFF, 0x90};
    // Over 7 bytes: -4 (n = 6) lies just below the window and becomes 3.
    EXPECT_EQ(load(bytes{0x56, 0x01, 0x00} + raw).code(),
              (bytes{0x13, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x90, 0xC3}));
    // The call prefix is part of the image: 9 bytes, n = 8, -4 becomes 5.
    EXPECT_EQ(load(bytes{0x56, 0x01, 0x01} + raw).code(),
              (bytes{0xFF, 0x16, 0x13, 0xE8, 0x05, 0x00, 0x00, 0x00, 0x90, 0xC3}));
    // Flags bit 2: stored as it runs.
    EXPECT_EQ(load(bytes{0x56, 0x01, 0x04} + raw).code(), raw + bytes{0xC3});
}

TEST(AppHeader, LongFormExample) {
    load_result r = load({0x56, 0x01, 0x28, 0xD2, 0x94, 0x49, 0x09, 0x04, 0x13, 0x20});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.code(), (bytes{0x90, 0x90, 0xC3}));
    EXPECT_EQ(r.header.entry, 1u);
    EXPECT_EQ(r.exit_newline, 0);
    EXPECT_EQ(r.block.eax, 0xDEADu);
    expect_untouched_beyond(r, 0);
}

TEST(AppHeader, LongFormRunsAndFixups) {
    long_form_writer w;
    begin_section(w);
    put_byte_run(w, {1, 0, 0, 0, 2, 0, 0});
    put_fixups(w, {0, {0, 4}});  // deltas 0, 0: the words at offsets 0 and 4 (that one ends in C3)
    put_byte_run(w, {0x10, 0x20, 0x30});
    put_fixups(w, {1, {8}});  // the second run starts at 8, behind the first run's C3
    begin_section(w);
    put_byte_run(w, {5, 0, 0, 0, 6, 0, 0, 0});
    put_fixups(w, {1, {0}});     // data word 0 gets the data image's address
    put_fixups(w, {0, {1, 3}});  // words 1 and 3 (in the zero padding) the code image's
    load_result r = load(finish(w));
    ASSERT_EQ(r.status, 0) << r.output;

    bytes code = r.code();
    ASSERT_EQ(code.size(), 12u);
    EXPECT_EQ(word_at(&code[0]), 1 + code_base());
    EXPECT_EQ(word_at(&code[4]), 0xC3000002u + code_base());
    EXPECT_EQ(word_at(&code[8]), 0xC3302010u + data_base());
    const uint8_t* data = regions.app_mem + data_image_offset;
    EXPECT_EQ(word_at(data), 5 + data_base());
    EXPECT_EQ(word_at(data + 4), 6 + code_base());
    EXPECT_EQ(word_at(data + 8), 0u);
    EXPECT_EQ(word_at(data + 12), code_base());
    for (int i = 16; i < 40; ++i) EXPECT_EQ(data[i], 0) << i;
    expect_untouched_beyond(r, 40);
}

TEST(AppHeader, LongFormSectionsRecordsAndSkippedItems) {
    long_form_writer w;
    // Records the loader reads past: 0, 4, 5, 8 to 11 with a number, 12 with a group of items.
    add_record(w).put_number(0);
    for (uint32_t code : {4, 5, 8, 9, 10, 11}) {
        nibble_writer& r = add_record(w);
        r.put_number(code);
        r.put_number(0x12345678);
    }
    nibble_writer& group = add_record(w);
    group.put_number(12);
    group.put_number(3);
    group.put_nibbles({8, 12, 1, 0});       // a nested group of one item
    group.put_nibbles({9, 0, 3, 1, 2, 3});  // a nibble run of 3
    group.put_nibbles({9, 8, 2, 5, 7, 0});  // two numbers
    // First section record, moved to index 1: data; an entry here is ignored.
    begin_section(w);
    put_section_index(w, 1);
    put_entry(w, 77);
    add_subrecord(w).put_nibbles({0});
    add_subrecord(w).put_nibbles({2, 7, 4, 1, 2, 3, 4, 5, 6, 7, 8});  // sub-record 2, ignored
    put_byte_run(w, {0xD1});
    // The next section record is index 2: its byte runs, odd or not, are skipped.
    begin_section(w);
    nibble_writer& odd = add_subrecord(w);
    odd.put_nibbles({9, 4, 5, 1, 2, 3, 4, 5});
    put_byte_run(w, {0xEE, 0xEE});
    // Back to index 0 for the code, then another data run.
    begin_section(w);
    put_section_index(w, 0);
    put_entry(w, 1);
    put_byte_run(w, {0x90, 0x90});
    begin_section(w);  // index 1
    put_byte_run(w, {0xD2, 0xD3});
    load_result r = load(finish(w));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.code(), (bytes{0x90, 0x90, 0xC3}));
    EXPECT_EQ(r.header.entry, 1u);
    EXPECT_EQ(load_result::data(67), (bytes{0xD1} + zeros32 + bytes{0xD2, 0xD3} + zeros32));
    expect_untouched_beyond(r, 67);
}

TEST(AppHeader, EmptyRunsAndAFixupListWithoutDeltas) {
    // Runs of count 0 and of a negative count still end in C3 (code) or 32 zeros (data).
    long_form_writer w;
    begin_section(w);
    put_byte_run(w, {});
    nibble_writer& negative = add_subrecord(w);
    negative.put_nibbles({9, 4, 7, 0});
    put_byte_run(w, {0x90});
    put_fixups(w, {0, {}});  // count 1: a base and nothing to patch
    begin_section(w);
    put_byte_run(w, {});
    load_result r = load(finish(w));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.code(), (bytes{0xC3, 0xC3, 0x90, 0xC3}));
    EXPECT_EQ(load_result::data(32), zeros32);
    expect_untouched_beyond(r, 32);
}

// A section record holding one section-0 byte run stored exactly as given.
void put_stored_code_run(nibble_writer& h, const bytes& run) {
    h.put_nibbles({8, 13, 2, 1, 0, 9, 4});  // section, 2 sub-records: index 0, byte run
    h.put_number(static_cast<uint32_t>(2 * run.size()));
    h.put_bytes(run);
}

TEST(AppHeader, FlagsRecordsSwitchTheFilterForLaterRuns) {
    const bytes run = {0x13, 0xE8, 0xFC, 0xFF, 0xFF, 0xFF, 0x90};
    const bytes decoded = {0x13, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x90};
    nibble_writer h;
    h.put_number(5);
    put_stored_code_run(h, run);  // filter on: decoded
    h.put_nibbles({3, 8, 6});     // flags 6: filter off, no exit newline
    put_stored_code_run(h, run);  // as stored
    h.put_nibbles({3, 0});        // flags 0: filter on, exit newline back
    put_stored_code_run(h, run);
    load_result r = load(write_container(h));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.code(), decoded + bytes{0xC3} + run + bytes{0xC3} + decoded + bytes{0xC3});
    EXPECT_EQ(r.exit_newline, 1);

    nibble_writer off;
    off.put_number(2);
    off.put_nibbles({3, 8, 6});
    put_stored_code_run(off, run);
    r = load(write_container(off));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.code(), run + bytes{0xC3});
    EXPECT_EQ(r.exit_newline, 0);
}

const char past_end[] = "Broken .v01 header: it runs past the end of the file\n";
const char no_code[] = "Broken .v01 header: no code to run\n";

struct refusal_case {
    const char* name;
    const char* header;  // nibbles after 56 01, an even number of them
    const char* message;
};

TEST(AppHeader, BrokenHeadersAreRefusedWithOneLine) {
    const refusal_case cases[] = {
        {"reg32-init count 3", "0 98 0", "reg32-init: internal error\n"},
        {"fixup base selector 2", "1 8D 2 94 0 99 2 2 0", "error\n"},
        {"fixups in section 2", "1 8D 2 1 2 99 2 0 0 0", "error-1\n"},
        {"sub-record code 3", "1 8D 1 3 0", "error-2\n"},
        {"record code 6", "1 86 0", "error-3\n"},
        {"record code 32", "1 A0 0", "error-3\n"},
        {"a reader message", "1 FF F0 0", "getlen: too long.\n"},
        // The header runs past the data.
        {"record count larger than the records", "2 0", past_end},
        {"number cut by the end", "1 FF 0", past_end},
        {"short form: flags cut by the end", "08", past_end},
        {"short form: reg32-init value cut by the end", "0 88 F", past_end},
        {"byte run longer than the data", "1 8D 1 94 8A 1234", past_end},
        {"byte run one byte longer than the data", "1 8D 1 94 88 12 34 56", past_end},
        {"huge byte run", "1 8D 1 94 747FFFFFFE 00", past_end},
        {"fixup deltas missing", "1 8D 2 94 88 0000 0000 99 4 0", past_end},
        {"group items missing", "1 8C 8A 0", past_end},
        {"huge group count", "1 8C 747FFFFFFF 0", past_end},
        {"huge section count", "1 8D 747FFFFFFF 0", past_end},
        {"skipped nibble run longer than the data", "1 8D 2 1 2 94 F0100 00 0", past_end},
        {"huge skipped nibble run", "1 8D 2 1 2 94 747FFFFFFF 0 0", past_end},
        // Headers that yield no code.
        {"negative record count", "70", no_code},
        {"record count 0x80000000", "74 80000000", no_code},
        {"long form with a flags record only", "1 3 0 0", no_code},
        {"long form with data only", "1 8D 2 1 1 94 0 0", no_code},
        // Counts the loader does not take.
        {"odd byte run count", "1 8D 1 94 5 12345",
         "Broken .v01 header: byte run of an odd nibble count\n"},
        {"byte run count 1", "1 8D 1 94 1 0",
         "Broken .v01 header: byte run of an odd nibble count\n"},
        {"odd data run count", "1 8D 2 1 1 94 3 123",
         "Broken .v01 header: byte run of an odd nibble count\n"},
        {"fixup list of count 0", "1 8D 2 94 0 99 0 0 0",
         "Broken .v01 header: fixup list without a base\n"},
        {"fixup list of negative count", "1 8D 2 94 0 99 70 0 0 0",
         "Broken .v01 header: fixup list without a base\n"},
        // Positions outside the images: the code image is 4 bytes and its C3, the data image
        // 4 bytes and 32 zeros (9 words).
        {"entry at the end of the code image", "1 8D 2 4 5 94 88 00000000",
         "Broken .v01 header: entry offset outside the code image\n"},
        {"huge entry", "1 8D 2 4 747FFFFFFF 94 88 00000000 0",
         "Broken .v01 header: entry offset outside the code image\n"},
        {"code fixup one byte past the image", "1 8D 2 94 88 00000000 99 2 0 2 0",
         "Broken .v01 header: fixup outside the code image\n"},
        {"second code fixup past the image", "1 8D 2 94 88 00000000 99 3 0 0 0",
         "Broken .v01 header: fixup outside the code image\n"},
        {"code fixup at a negative position", "1 8D 2 94 88 00000000 99 2 0 70",
         "Broken .v01 header: fixup outside the code image\n"},
        {"fixup before any code", "1 8D 1 99 2 0 0 0",
         "Broken .v01 header: fixup outside the code image\n"},
        {"data fixup past the image", "1 8D 3 1 1 94 88 00000000 99 2 1 89",
         "Broken .v01 header: fixup outside the data image\n"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hex = c.header;
        ASSERT_EQ((hex.size() - std::count(hex.begin(), hex.end(), ' ')) % 2, 0u);
        load_result r = load(file_of(hex));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.message);
    }
}

TEST(AppHeader, PositionsAtTheEdgesOfTheImagesAreTaken) {
    // The code image is 4 bytes and its C3: the last word starts at 1, the last entry is 4.
    load_result r = load(file_of("1 8D 3 4 4 94 88 00000000 99 2 0 1 0"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.header.entry, 4u);
    EXPECT_EQ(word_at(regions.code_buf + 1), 0xC3000000u + code_base());
    // The data image is 4 bytes and 32 zeros: word 8 is its last.
    r = load(file_of("2 8D 1 94 0 8D 3 1 1 94 88 00000000 99 2 1 88"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(word_at(regions.app_mem + data_image_offset + 32), data_base());
    expect_untouched_beyond(r, 36);
}

TEST(AppHeader, ImagesMustFitTheirBuffers) {
    const std::string too_big_code = "Broken .v01 header: the code image does not fit in 1 MiB\n";
    const std::string too_big_data = "Broken .v01 header: the data image does not fit in 1 MiB\n";
    auto long_code = [](std::vector<size_t> runs) {
        long_form_writer w;
        begin_section(w);
        for (size_t n : runs) put_byte_run(w, bytes(n, 0x90));
        return finish(w);
    };
    // Runs and their C3 bytes fill code_buf exactly; one byte more does not fit.
    load_result r = load(long_code({code_buf_size - 1}));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.header.code_size, code_buf_size);
    EXPECT_EQ(regions.code_buf[code_buf_size - 1], 0xC3);
    r = load(long_code({1000, code_buf_size - 1002}));
    EXPECT_EQ(r.status, 0) << r.output;
    r = load(long_code({code_buf_size}));
    EXPECT_EQ(r.output, too_big_code);
    r = load(long_code({1000, code_buf_size - 1001}));
    EXPECT_EQ(r.output, too_big_code);

    // Short form: the raw code and the call prefix.
    short_form_app app;
    app.code = bytes(code_buf_size - 3, 0x90);
    app.flags = v01_format::flag_call_prefix;
    r = load(write_short_form(app));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.header.code_size, code_buf_size);
    app.code.push_back(0x90);
    r = load(write_short_form(app));
    EXPECT_EQ(r.output, too_big_code);

    // Data runs and their zeros fill the room below the EDX area exactly.
    auto long_data = [](std::vector<size_t> runs) {
        long_form_writer w;
        begin_section(w);
        put_byte_run(w, {});
        begin_section(w);
        for (size_t n : runs) put_byte_run(w, bytes(n, 0xD0));
        return finish(w);
    };
    r = load(long_data({data_image_room - data_run_padding}));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(regions.app_mem[data_image_offset + data_image_room], marker);
    r = load(long_data({data_image_room - data_run_padding + 1}));
    EXPECT_EQ(r.output, too_big_data);
    // Empty runs alone: 32 zeros each.
    r = load(long_data(std::vector<size_t>(data_image_room / data_run_padding, 0)));
    EXPECT_EQ(r.status, 0) << r.output;
    r = load(long_data(std::vector<size_t>(data_image_room / data_run_padding + 1, 0)));
    EXPECT_EQ(r.output, too_big_data);
}

TEST(AppHeader, SkippedItemsNestOnlySoDeep) {
    auto nested = [](int depth) {
        std::string s = "2 8C 1 ";
        for (int i = 0; i < depth; ++i) s += "8C 1 ";
        return file_of(s + "0 8D 1 94 0 0");  // then a section with an empty code run
    };
    load_result r = load(nested(max_item_depth));
    EXPECT_EQ(r.status, 0) << r.output;
    r = load(nested(max_item_depth + 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "skip_item: items nested too deeply\n");
}

// What the writer builds, the loader places exactly: random code full of jump opcodes, in both
// forms, with fixups.
TEST(AppHeader, WrittenFilesLoadAsBuilt) {
    std::mt19937 rng(7);
    const uint8_t opcodes[] = {0xE8, 0xE9, 0x0F, 0x85, 0x00, 0xFF, 0x80};
    auto random_code = [&](size_t size) {
        bytes code(size);
        for (uint8_t& b : code) b = rng() % 3 ? opcodes[rng() % 7] : static_cast<uint8_t>(rng());
        return code;
    };
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        short_form_app s;
        s.code = random_code(rng() % 3000);
        s.flags = rng() % 8;
        for (uint32_t i = 0, n = rng() % 3; i < n; ++i) s.reg32_init.push_back(rng());
        bytes file = write_short_form(s);
        load_result r = load(file);
        ASSERT_EQ(r.status, 0) << r.output;
        bytes image = (s.flags & v01_format::flag_call_prefix) ? bytes{0xFF, 0x16} : bytes{};
        EXPECT_EQ(r.code(), image + s.code + bytes{0xC3});
        EXPECT_EQ(r.block.eax, s.reg32_init.size() > 0 ? s.reg32_init[0] : 0xDEAD);
        EXPECT_EQ(r.block.ecx, s.reg32_init.size() > 1 ? s.reg32_init[1] : 0xDEAD);
        EXPECT_EQ(r.exit_newline, (s.flags & v01_format::flag_no_exit_newline) ? 0 : 1);

        long_form_app l;
        l.code = random_code(8 + rng() % 3000);
        l.data = random_code(rng() % 100);
        l.entry = rng() % l.code.size();
        l.flags = rng() % 8 & 6;
        fixup_list to_data{1, {}}, to_code{0, {}};
        for (uint32_t p = rng() % 8; p + 4 <= l.code.size(); p += 4 + rng() % 40)
            to_data.positions.push_back(p);
        for (uint32_t p = rng() % 3; 4 * p + 4 <= l.data.size(); p += 1 + rng() % 5)
            to_code.positions.push_back(p);
        l.code_fixups = {to_data};
        if (!to_code.positions.empty()) l.data_fixups = {to_code};
        file = write_long_form(l);
        r = load(file);
        ASSERT_EQ(r.status, 0) << r.output;
        bytes code = l.code + bytes{0xC3};
        for (uint32_t p : to_data.positions) {
            uint32_t w = word_at(&code[p]) + data_base();
            std::memcpy(&code[p], &w, 4);
        }
        EXPECT_EQ(r.code(), code);
        EXPECT_EQ(r.header.entry, l.entry);
        bytes data = l.data.empty() ? bytes{} : l.data + zeros32;
        for (uint32_t p : to_code.positions) {
            uint32_t w = word_at(&data[4 * p]) + code_base();
            std::memcpy(&data[4 * p], &w, 4);
        }
        EXPECT_EQ(load_result::data(data.size()), data);
        EXPECT_EQ(r.exit_newline, (l.flags & v01_format::flag_no_exit_newline) ? 0 : 1);
        expect_untouched_beyond(r, static_cast<uint32_t>(data.size()));
    }
}

// Random headers end in a load or one message with status 1; never a fault or a hang.
TEST(AppHeader, RandomHeadersNeverCrash) {
    std::mt19937 rng(11);
    const uint8_t pieces[] = {0x00, 0x01, 0x13, 0x8D, 0x94, 0x99, 0x8C, 0x70, 0x74, 0xFF, 0x88};
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        bytes file = {0x56, 0x01};
        for (size_t i = 0, n = 1 + rng() % 40; i < n; ++i)
            file.push_back(rng() % 2 ? pieces[rng() % sizeof pieces] : static_cast<uint8_t>(rng()));
        load_result r = load(file);
        if (r.status == 0) {
            ++loaded;
            EXPECT_LT(r.header.entry, r.header.code_size);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        }
    }
    EXPECT_GT(loaded, 0);
}

}  // namespace
