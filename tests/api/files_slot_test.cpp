// File slots: opening, reading, writing and closing through the service group, with packed data
// files unpacked on the way in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "api/services.h"
#include "pack/encoder/lz_encoder.h"
#include "state/host_state.h"
#include "support/run_process.h"
#include "support/service_frame.h"
#include "support/test_data.h"

using test_support::call_ending;
using test_support::call_returning;
using test_support::nibbles;
using test_support::service_frame;
using test_support::temp_dir;

namespace {

constexpr auto n = test_support::number_nibbles;
constexpr auto addr = test_support::address_nibbles;

const std::string group = "FEFFFFFF";  // 0xffffff, the service group

struct slots : testing::Test {
    service_frame f;
    temp_dir dir;
    uint32_t name_at = 0x300000;  // names go into the scratch memory from here, past transfers

    void SetUp() override { reset_host_state(); }
    void TearDown() override {
        for (int slot = 4; slot < 64; ++slot) run(close_call(slot));
        reset_host_state();
    }

    // Runs one entry over the stream (nibbles); returns what it printed.
    std::string run(const std::string& stream) { return call_returning(f, nibbles(stream)); }
    std::pair<int, std::string> run_fatal(const std::string& stream) {
        return call_ending(f, nibbles(stream));
    }

    // A 0-terminated string in the application's memory.
    uint32_t put_string(const std::string& s) {
        uint32_t at = f.data_address(name_at);
        std::memcpy(f.data + name_at, s.c_str(), s.size() + 1);
        name_at += static_cast<uint32_t>(s.size() + 1 + 15) & ~15u;
        return at;
    }

    std::string open_call(int32_t m, int32_t slot, const std::string& path) {
        return group + "3" + n(m) + n(slot) + "3" + addr(put_string(path));
    }
    std::string close_call(int32_t slot) { return group + "2 0" + n(slot); }
    void open_read(int32_t slot, const std::string& path) { run(open_call(0, slot, path)); }
    void open_write(int32_t slot, const std::string& path) { run(open_call(24, slot, path)); }
    void close_slot(int32_t slot) { run(close_call(slot)); }

    // Kind 2 transfers: the result goes to EAX.
    int32_t read(int32_t slot, uint32_t buffer, int32_t length, int32_t mode = 0) {
        f.reg(0) = 0xDEADBEEF;
        run(group + "4" + n(mode) + n(slot) + "2" + n(length) + "0" + addr(buffer));
        return static_cast<int32_t>(f.reg(0));
    }
    int32_t write(int32_t slot, uint32_t buffer, int32_t length) {
        f.reg(0) = 0xDEADBEEF;
        run(group + "4 1" + n(slot) + "2" + n(length) + "0" + addr(buffer));
        return static_cast<int32_t>(f.reg(0));
    }
    int32_t write_bytes(int32_t slot, const std::string& bytes) {
        std::memcpy(f.data, bytes.data(), bytes.size());
        return write(slot, f.data_address(), static_cast<int32_t>(bytes.size()));
    }
    // Reads the slot to its end in transfers of `chunk` bytes.
    std::string read_all(int32_t slot, int32_t chunk = 0x1000) {
        std::string out;
        for (int32_t got; (got = read(slot, f.data_address(), chunk)) > 0;)
            out.append(reinterpret_cast<char*>(f.data), static_cast<size_t>(got));
        return out;
    }
    std::string read_file(const std::string& path) {
        open_read(4, path);
        std::string s = read_all(4);
        close_slot(4);
        return s;
    }
};

std::string pattern(size_t size, uint32_t seed = 1) {
    return test_data::as_string(test_data::patterned(size, seed));
}

std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// "abcabcabc" packed by hand with method 0x83: 24 bytes in all.
const std::vector<uint8_t> small_packed = {0x83, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00,
                                           'B',  'R',  'I',  'V',  'A',  'C',  'M',  'P',
                                           0x13, 0x03, 0x01, 0x13, 'a',  'b',  'c',  0x55};

TEST_F(slots, WriteThenReadEachKind) {
    std::string path = dir.file("out.bin");
    open_write(4, path);
    EXPECT_EQ(write_bytes(4, std::string("ab\0cd", 5)), 5);
    // Kind 3 writes the string without its 0 byte; mode 1 stores the count.
    uint32_t text = put_string("text");
    f.reg(0) = 0;
    run(group + "4 1 4 3 0" + addr(text));
    EXPECT_EQ(f.reg(0), 4u);
    // Mode 3 (checked) with another kind: the string's length, no result index.
    run(group + "4 3 4 1" + addr(put_string("!")));
    close_slot(4);
    EXPECT_EQ(dir.read("out.bin"), std::string("ab\0cdtext!", 10));

    open_read(4, path);
    EXPECT_EQ(read(4, f.data_address(), 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), 3), std::string("ab\0", 3));
    // A text read of 5 stores 4 bytes and a 0 byte, and has no result index.
    std::memset(f.data, 'x', 8);
    run(group + "4 0 4 3" + n(5) + addr(f.data_address()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), 6), std::string("cdte\0x", 6));
    // Another kind reads like kind 2 without a result index.
    f.reg(0) = 77;
    run(group + "4 0 4 1" + n(100) + addr(f.data_address()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), 2), "xt");
    EXPECT_EQ(f.reg(0), 77u);
    // At the end: 0 bytes; length 0 transfers nothing and stores 0.
    EXPECT_EQ(read(4, f.data_address(), 10), 0);
    EXPECT_EQ(read(4, f.data_address(), 0), 0);
}

TEST_F(slots, LargeAndSmallTransfersKeepTheirOrder) {
    // Transfers below, at and above the slot buffer's size, mixed, both ways.
    const std::string data = pattern(300000);
    const int32_t sizes[] = {1, 7, 0x10000, 3, 0x23456, 0xFFFF, 100, 0x10001};
    std::string path = dir.file("mixed.bin");
    open_write(5, path);
    size_t at = 0;
    for (int i = 0; at < data.size(); ++i) {
        size_t k = std::min<size_t>(sizes[i % 8], data.size() - at);
        std::memcpy(f.data, data.data() + at, k);
        ASSERT_EQ(write(5, f.data_address(), static_cast<int32_t>(k)), static_cast<int32_t>(k));
        at += k;
    }
    close_slot(5);
    ASSERT_EQ(dir.read("mixed.bin"), data);

    open_read(5, path);
    std::string back;
    for (int i = 3; back.size() < data.size(); ++i) {
        int32_t got = read(5, f.data_address(), sizes[i % 8]);
        ASSERT_GT(got, 0);
        back.append(reinterpret_cast<char*>(f.data), static_cast<size_t>(got));
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(read(5, f.data_address(), 10), 0);
}

TEST_F(slots, ShortTransfers) {
    dir.write("ten", "0123456789");
    open_read(6, dir.file("ten"));
    // Without bit 1 a short read is no error; with it, only a read that fills the buffer is.
    EXPECT_EQ(read(6, f.data_address(), 4), 4);
    EXPECT_EQ(read(6, f.data_address(), 100, 2), 6);
    close_slot(6);
    open_read(6, dir.file("ten"));
    last_char = 'x';
    auto [status, out] =
        run_fatal(group + "4 2 " + n(6) + "2" + n(10) + "0" + addr(f.data_address()));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "\nFile read buffer full (max:10): (filepath)\n");
    // A text read of 10 from the longer file: 9 bytes, then the 0 byte; fatal with bit 1.
    last_char = 0;
    open_read(6, dir.file("ten"));
    run(group + "4 0 " + n(6) + "3" + n(10) + addr(f.data_address()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), 10), std::string("012345678\0", 10));
    open_read(6, dir.file("ten"));
    std::tie(status, out) = run_fatal(group + "4 2 " + n(6) + "3" + n(10) + addr(f.data_address()));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "File read buffer full (max:9): (filepath)\n");
}

TEST_F(slots, WritesThatDoNotReachTheFile) {
    // A device that takes nothing: a write of a buffer's size or more goes straight to it.
    open_write(7, "/dev/full");
    const uint32_t big = 0x20000;
    EXPECT_EQ(write(7, f.data_address(), big), 0);
    // Once a write has failed, later ones write nothing; with bit 1 that is fatal.
    EXPECT_EQ(write_bytes(7, "abc"), 0);
    last_char = 'x';
    auto [status, out] = run_fatal(group + "4 3" + n(7) + "2" + n(3) + addr(f.data_address()));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "\nFile write error: (filepath)\n");
    close_slot(7);

    // A small write is buffered; the loss shows when the slot is closed.
    last_char = 0;
    open_write(7, "/dev/full");
    EXPECT_EQ(write_bytes(7, "abc"), 3);
    std::tie(status, out) = run_fatal(close_call(7));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "File write error: (filepath)\n");
    // The slot is closed all the same.
    EXPECT_EQ(write_bytes(7, "abc"), -1);
}

TEST_F(slots, SlotNumbers) {
    dir.write("f", "x");
    struct bad_slot {
        std::string stream;
        const char* message;
    };
    for (int32_t slot : {3, 64, -2, 0}) {
        SCOPED_TRACE(slot);
        char buf[64];
        const bad_slot cases[] = {
            {open_call(0, slot, dir.file("f")), "c_api: junk_fopen: slot over %d\n"},
            {close_call(slot), "c_api: junk_fclose: slot over %d\n"},
            {group + "4 0" + n(slot) + "2 1 0" + addr(f.data_address()),
             "c_api: junk_freadwrite: slot over %d\n"},
        };
        for (const bad_slot& c : cases) {
            auto [status, out] = run_fatal(c.stream);
            std::snprintf(buf, sizeof buf, c.message, slot);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(out, buf);
        }
    }
    // The first and the last usable slot.
    for (int32_t slot : {4, 63}) {
        open_write(slot, dir.file("s" + std::to_string(slot)));
        EXPECT_EQ(write_bytes(slot, "edge"), 4);
        close_slot(slot);
        open_read(slot, dir.file("s" + std::to_string(slot)));
        EXPECT_EQ(read_all(slot), "edge");
    }
}

TEST_F(slots, ClosedSlotsReopeningAndClosingTwice) {
    // A slot never opened, and one closed twice: -1 both ways, no error.
    EXPECT_EQ(read(9, f.data_address(), 10), -1);
    EXPECT_EQ(write_bytes(9, "x"), -1);
    open_write(9, dir.file("a"));
    EXPECT_EQ(write_bytes(9, "first"), 5);
    close_slot(9);
    close_slot(9);
    EXPECT_EQ(read(9, f.data_address(), 10), -1);
    // A text read of a closed slot leaves the buffer alone.
    std::memset(f.data, 'x', 4);
    run(group + "4 0" + n(9) + "3" + n(4) + addr(f.data_address()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), 4), "xxxx");

    // Reopening an open slot closes it first: what it wrote reaches its file.
    open_write(9, dir.file("b"));
    EXPECT_EQ(write_bytes(9, "bee"), 3);
    open_write(9, dir.file("c"));
    EXPECT_EQ(dir.read("b"), "bee");
    EXPECT_EQ(write_bytes(9, "sea"), 3);
    open_read(9, dir.file("b"));
    EXPECT_EQ(dir.read("c"), "sea");
    EXPECT_EQ(read_all(9), "bee");
}

TEST_F(slots, OpenModesAndMessages) {
    dir.write("f", "data");
    // m 0 to 7 read, 24 to 31 write, anything else fatal after closing the slot.
    run(open_call(7, 10, dir.file("f")));
    EXPECT_EQ(read_all(10), "data");
    run(open_call(31, 10, dir.file("w")));
    EXPECT_EQ(write_bytes(10, "w"), 1);
    auto [status, out] = run_fatal(open_call(8, 10, dir.file("f")));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "c_api: junk_fopen: error\n");
    EXPECT_EQ(dir.read("w"), "w");
    EXPECT_EQ(read(10, f.data_address(), 4), -1);
    std::tie(status, out) = run_fatal(open_call(-8, 10, dir.file("f")));
    EXPECT_EQ(out, "c_api: junk_fopen: error\n");
    // The name mode must be 3.
    std::tie(status, out) =
        run_fatal(group + "3 0 " + n(10) + "2" + addr(put_string(dir.file("f"))));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "jv01_fopen: mode!=3_\n");

    // Files that do not open; a directory is no file to read.
    struct open_error {
        int32_t m;
        std::string name;
        std::string message;
    };
    const open_error errors[] = {
        {0, dir.file("missing"), "File read open error: " + dir.file("missing") + "\n"},
        {0, dir.path.string(), "File read open error: " + dir.path.string() + "\n"},
        {0, "", "File read open error: \n"},
        {24, dir.file("no/such/dir"), "File write open error: " + dir.file("no/such/dir") + "\n"},
    };
    for (const open_error& e : errors) {
        last_char = 'x';
        std::tie(status, out) = run_fatal(open_call(e.m, 11, e.name));
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, "\n" + e.message);
        EXPECT_EQ(read(11, f.data_address(), 4), -1);
    }
}

TEST_F(slots, TextReadNeedsRoomForItsZeroByte) {
    dir.write("f", "data");
    open_read(12, dir.file("f"));
    for (int32_t length : {0, -3}) {
        f.data[0] = 'x';
        auto [status, out] =
            run_fatal(group + "4 0 " + n(12) + "3" + n(length) + addr(f.data_address()));
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, "c_api: junk_freadwrite: a text read of length " + std::to_string(length) +
                           " has no room for its 0 byte\n");
        EXPECT_EQ(f.data[0], 'x');
    }
    // A text read of 1 stores only the 0 byte.
    run(group + "4 0 " + n(12) + "3 1" + addr(f.data_address()));
    EXPECT_EQ(f.data[0], 0);
}

TEST_F(slots, PackedFilesAreReadUnpacked) {
    const std::string plain = pattern(200000, 7);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(
        pack_lz(0x85, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), 5, packed));
    ASSERT_LT(packed.size(), plain.size());
    std::string path = dir.write("data.pak", packed);
    EXPECT_EQ(read_file(path), plain);
    // In one transfer larger than the content, and as text.
    open_read(4, path);
    EXPECT_EQ(read(4, f.data_address(), 300000), 200000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), 200000), plain);
    close_slot(4);
    open_read(4, path);
    run(group + "4 0 4 3" + n(6) + addr(f.data_address()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), 6), plain.substr(0, 5) + '\0');
    close_slot(4);
    // A packed file of 24 bytes, shorter than the 32 bytes examined.
    EXPECT_EQ(read_file(dir.write("small.pak", small_packed)), "abcabcabc");
    // Content of several MiB has a mapping of its own; a large file whose decode fails gives
    // it back and reads as stored.
    const std::string large = pattern(3 << 20, 5);
    std::vector<uint8_t> large_packed;
    ASSERT_TRUE(pack_lz(0x85, reinterpret_cast<const uint8_t*>(large.data()), large.size(), 1,
                        large_packed));
    EXPECT_EQ(read_file(dir.write("large.pak", large_packed)), large);
    large_packed.resize(large_packed.size() - 1);
    EXPECT_EQ(read_file(dir.write("cut.pak", large_packed)),
              std::string(large_packed.begin(), large_packed.end()));
    // With noadc the file reads as stored.
    host_flags = noadc_flag;
    EXPECT_EQ(read_file(path), std::string(packed.begin(), packed.end()));
    EXPECT_EQ(read_file(dir.file("small.pak")),
              std::string(small_packed.begin(), small_packed.end()));
}

TEST_F(slots, FilesThatAreNotUnpackedReadAsStored) {
    std::vector<uint8_t> damaged = small_packed;
    damaged.back() = 0x5F;  // distance 16 before the first byte
    std::vector<uint8_t> truncated(small_packed.begin(), small_packed.end() - 1);
    std::vector<uint8_t> bad_signature = small_packed;
    bad_signature[9] = 'X';
    // A size field that runs past the 32 bytes examined.
    std::vector<uint8_t> long_size(small_packed.begin(), small_packed.begin() + 16);
    long_size.insert(long_size.end(), 17, 0x00);
    long_size.push_back(0x13);
    long_size.insert(long_size.end(), {0x03, 0x01, 0x13, 'a', 'b', 'c', 0x55});
    // A header of size 0 counts as plain data.
    std::vector<uint8_t> size_zero(small_packed.begin(), small_packed.begin() + 16);
    size_zero.push_back(0x01);
    std::vector<uint8_t> header_only(small_packed.begin(), small_packed.begin() + 16);
    const std::vector<uint8_t> cases[] = {
        damaged,           truncated,    bad_signature,
        long_size,         size_zero,    header_only,
        bytes_of("short"), bytes_of(""), bytes_of(pattern(100000)),
    };
    for (const std::vector<uint8_t>& c : cases) {
        SCOPED_TRACE(c.size());
        std::string stored(c.begin(), c.end());
        EXPECT_EQ(read_file(dir.write("f", c)), stored);
        // In small transfers too, from the first byte.
        open_read(4, dir.file("f"));
        EXPECT_EQ(read_all(4, 5), stored);
        close_slot(4);
    }
}

TEST_F(slots, PackedDataFromAPipe) {
    // A pipe cannot seek back: both the plain bytes examined and damaged packed data must
    // still read from the first byte.
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> damaged = small_packed;
    damaged.back() = 0x5F;
    const std::string plain = pattern(150000, 3);
    // Packed data larger than a pipe delivers at once, cut short.
    const std::vector<uint8_t> noise = test_data::random_bytes(200000, 11);
    std::vector<uint8_t> cut;
    ASSERT_TRUE(pack_lz(0x83, noise.data(), noise.size(), 1, cut));
    ASSERT_GT(cut.size(), 0x20000u);
    cut.resize(cut.size() - 10);
    // Damaged packed data of several MiB: the block it is read into grows from 1 MiB to a
    // mapping of its own, which the slot then holds.
    const std::vector<uint8_t> large_noise = test_data::random_bytes(3 << 20, 12);
    std::vector<uint8_t> large_cut;
    ASSERT_TRUE(pack_lz(0x83, large_noise.data(), large_noise.size(), 1, large_cut));
    large_cut.resize(large_cut.size() - 10);
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {small_packed, "abcabcabc"},
        {damaged, std::string(damaged.begin(), damaged.end())},
        {cut, std::string(cut.begin(), cut.end())},
        {large_cut, std::string(large_cut.begin(), large_cut.end())},
        {bytes_of(plain), plain},
    };
    for (const auto& [content, expected] : cases) {
        std::thread writer([&, content = content] {
            // A plain descriptor: the capture of standard output flushes every stdio stream.
            int w = open(fifo.c_str(), O_WRONLY);
            for (size_t at = 0; at < content.size();) {
                ssize_t k = ::write(w, content.data() + at, content.size() - at);
                if (k <= 0) break;
                at += static_cast<size_t>(k);
            }
            close(w);
        });
        open_read(4, fifo);
        EXPECT_EQ(read_all(4, 777), expected);
        close_slot(4);
        writer.join();
    }
}

TEST_F(slots, MemorySlots) {
    std::string path = dir.write("small.pak", small_packed);
    open_read(13, path);
    // Reads copy while both the length and the content last.
    EXPECT_EQ(read(13, f.data_address(), 4), 4);
    EXPECT_EQ(read(13, f.data_address(4), 100), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), 9), "abcabcabc");
    EXPECT_EQ(read(13, f.data_address(), 100), 0);
    // Writing through a slot opened for reading writes nothing, as for a stream slot.
    EXPECT_EQ(write_bytes(13, "zz"), 0);
    auto [status, out] = run_fatal(group + "4 3" + n(13) + "2 2" + addr(f.data_address()));
    EXPECT_EQ(out, "File write error: (filepath)\n");
    dir.write("plain", "plain");
    open_read(14, dir.file("plain"));
    EXPECT_EQ(write_bytes(14, "zz"), 0);
    EXPECT_EQ(read_all(14), "plain");
    // Reading through a slot opened for writing reads nothing.
    open_write(14, dir.file("w"));
    EXPECT_EQ(read(14, f.data_address(), 10), 0);
    // A slot that held unpacked content opens for writing like any other.
    open_write(13, dir.file("after"));
    EXPECT_EQ(write_bytes(13, "written"), 7);
    close_slot(13);
    EXPECT_EQ(dir.read("after"), "written");
    EXPECT_EQ(read_file(path), "abcabcabc");
}

TEST_F(slots, BuffersOutsideTheApplicationsMemory) {
    dir.write("f", "data");
    open_read(15, dir.file("f"));
    uint32_t end = app_address(regions.app_mem) + app_mem_size;
    // The whole length must fit, whatever the file holds.
    auto [status, out] = run_fatal(group + "4 0" + n(15) + "2" + n(8) + "0" + addr(end - 4));
    EXPECT_EQ(status, 1);
    char expected[100];
    std::snprintf(expected, sizeof expected,
                  "c_api: address 0x%08x is outside the application's memory\n", end - 4);
    EXPECT_EQ(out, expected);
    // Exactly at the end is fine.
    EXPECT_EQ(read(15, end - 4, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(host_pointer(end - 4)), 4), "data");
}

}  // namespace
