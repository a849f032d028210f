// Console control: the control sequences it writes to a terminal, nothing on other outputs, and
// the size check everywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "api/services.h"
#include "platform/terminal_output.h"
#include "support/service_frame.h"

using test_support::call_ending;
using test_support::call_returning;
using test_support::nibbles;
using test_support::service_frame;

namespace {

const std::string console = "FEFFFFFF 8C";  // the service group, sub-function 12

std::string seq(size_t (*make)(char*, uint16_t, uint16_t), uint16_t a, uint16_t b) {
    char s[max_sequence_length];
    return std::string(s, make(s, a, b));
}
std::string colours(uint8_t fg, uint8_t bg) {
    char s[max_sequence_length];
    return std::string(s, colour_sequence(s, fg, bg));
}

TEST(ConsoleSequences, LocateAndColours) {
    EXPECT_EQ(seq(locate_sequence, 0, 0), "\x1b[1;1H");
    EXPECT_EQ(seq(locate_sequence, 2, 3), "\x1b[4;3H");
    EXPECT_EQ(seq(locate_sequence, 65535, 65535), "\x1b[65536;65536H");
    // Console colours: bit 0 blue, bit 1 green, bit 2 red, bit 3 bright; SGR orders red,
    // green, blue from bit 0.
    const struct {
        uint8_t fg, bg;
        const char* sgr;
    } cases[] = {
        {0, 0, "\x1b[30;40m"},   {1, 0, "\x1b[34;40m"},   {2, 0, "\x1b[32;40m"},
        {4, 0, "\x1b[31;40m"},   {6, 1, "\x1b[33;44m"},   {5, 3, "\x1b[35;46m"},
        {7, 0, "\x1b[37;40m"},   {8, 0, "\x1b[90;40m"},   {15, 0, "\x1b[97;40m"},
        {9, 12, "\x1b[94;101m"}, {0, 15, "\x1b[30;107m"}, {14, 10, "\x1b[93;102m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colours(c.fg, c.bg), c.sgr) << int(c.fg) << "," << int(c.bg);
}

// A pseudo-terminal whose slave side becomes standard output while a service runs.
struct terminal_stdout : testing::Test {
    int master = -1;
    int slave = -1;
    service_frame f;

    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
    }
    void TearDown() override {
        close(slave);
        close(master);
    }
    // Runs one entry with standard output on the terminal; returns its status (-1: it did not
    // end the process) and what reached the terminal.
    std::pair<int, std::string> run_status(const std::string& stream) {
        std::vector<uint8_t> s = nibbles(stream);
        std::memcpy(f.stream, s.data(), s.size());
        f.frame[8] = app_address(f.stream);
        std::fflush(stdout);
        int saved = dup(STDOUT_FILENO);
        dup2(slave, STDOUT_FILENO);
        int status = -1;
        try {
            c_api(f.frame);
        } catch (const process_exit& e) {
            status = e.status;
        }
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::string out;
        char buf[256];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 20) > 0) {
            ssize_t k = read(master, buf, sizeof buf);
            if (k <= 0) break;
            out.append(buf, static_cast<size_t>(k));
        }
        return {status, out};
    }
    std::string run(const std::string& stream) {
        auto [status, out] = run_status(stream);
        EXPECT_EQ(status, -1) << out;
        return out;
    }
};

TEST_F(terminal_stdout, Operations) {
    const struct {
        const char* name;
        std::string stream;
        std::string written;
    } cases[] = {
        {"locate", console + "1 2 3 0", "\x1b[4;3H"},
        {"codes 5 and up read no parameters", console + "5 88 1 2 3 0", "\x1b[4;3H"},
        {"a negative position", console + "1 74FFFFFFFE 0 0", ""},
        {"low 16 bits", console + "1 7400010002 0 0", "\x1b[1;3H"},
        {"white on black", console + "2 7400000007 0 0", "\x1b[97;40m"},
        {"black on white", console + "2 0 7400000007 0", "\x1b[30;107m"},
        {"colour 16 changes nothing", console + "2 C10 0 0", ""},
        {"colour -2 changes nothing", console + "2 1 74FFFFFFFE 0", ""},
        // Clear paints in the current colours: light grey on blue.
        {"clear", console + "2 740000000F 7400000009 3 0", "\x1b[37;44m\x1b[37;44m\x1b[2J\x1b[H"},
        {"clear keeps the colours set before", console + "3 0", "\x1b[37;44m\x1b[2J\x1b[H"},
        {"size checks that pass", console + "4 C51 C19 4 C50 C1A 4 C51 0 0", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.stream), c.written) << c.name;
}

TEST_F(terminal_stdout, PrintedTextComesFirst) {
    // Text printed before a console call reaches the terminal before its sequences.
    EXPECT_EQ(run("3 5 0 2 41 42 " + console + "1 0 0 0 3"), "AB\x1b[1;1H");
}

TEST(Console, NothingWrittenWhenNotATerminal) {
    service_frame f;
    EXPECT_EQ(call_returning(f, nibbles(console + "1 2 3 2 7400000007 0 3 4 C51 C19 0")), "");
}

TEST(Console, SizeCheckWithoutATerminal) {
    service_frame f;
    auto [status, out] = call_ending(f, nibbles(console + "4 C51 C1A 0"));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "consctrl1: console size over (81,26)\n");
}

TEST_F(terminal_stdout, SizeCheck) {
    auto [status, out] = run_status(console + "4 C51 C1A 0");
    EXPECT_EQ(status, 1);
    // The terminal turns the newline into CR LF.
    EXPECT_EQ(out, "consctrl1: console size over (81,26)\r\n");
}

}  // namespace
