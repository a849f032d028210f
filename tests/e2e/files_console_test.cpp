// Console control and keys end to end: the colors example in a real terminal (tmux), driven
// with keys and read back from the screen; and the same example with pipes, where the console
// calls write nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/run_process.h"
#include "support/tmux_terminal.h"

using namespace test_support;

namespace {

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The example's run, then its status and the terminal's settings afterwards.
std::string colors_command(const temp_dir& dir) {
    // The trap keeps the shell going when Ctrl-C ends the example; standard error (sanitizer
    // builds report there) stays off the screen.
    return "trap 'echo INT' INT; " + bin_path("trob") + " " + example_path("colors") + " 2> " +
           dir.file("stderr") + "; echo EXIT=$?; stty -a > " + dir.file("stty") + "; sleep 60";
}

TEST(FilesConsole, ColoursCursorAndClearInATerminal) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    temp_dir dir;
    tmux_terminal t(colors_command(dir));
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.wait_for("Press a key.")) << t.screen();

    // Text where the cursor was placed, and the cursor behind the last text.
    std::vector<std::string> lines = t.lines();
    ASSERT_GE(lines.size(), 25u);
    EXPECT_EQ(trim_right(lines[0]), "");
    EXPECT_EQ(trim_right(lines[1]), "  The 16 colours:");
    const char digits[] = "0123456789ABCDEF";
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(trim_right(lines[3 + c]), std::string("  Colour ") + digits[c]) << c;
    EXPECT_EQ(trim_right(lines[20]), "  Press a key.");
    EXPECT_EQ(t.cursor(), "14,20");

    // Colours: the application's colour numbers through the colour map. Colour 1 is bright
    // blue text on black, then a swatch in bright blue; colour 9 is dark blue; 14 brown
    // (dark yellow), 7 white, 15 light grey.
    std::vector<std::string> coloured = t.lines(true);
    ASSERT_GE(coloured.size(), 25u);
    const struct {
        int colour;
        const char* fg;
        const char* swatch;
    } expected[] = {
        {1, "\x1b[94m", "\x1b[104m"}, {9, "\x1b[34m", "\x1b[44m"},  {14, "\x1b[33m", "\x1b[43m"},
        {7, "\x1b[97m", "\x1b[107m"}, {15, "\x1b[37m", "\x1b[47m"}, {4, "\x1b[91m", "\x1b[101m"},
    };
    for (const auto& e : expected) {
        const std::string& line = coloured[3 + e.colour];
        size_t text = line.find("Colour");
        ASSERT_NE(text, std::string::npos) << line;
        EXPECT_NE(line.rfind(e.fg, text), std::string::npos) << e.colour << ": " << line;
        EXPECT_NE(line.find(e.swatch, text), std::string::npos) << e.colour << ": " << line;
    }
    // Clear painted the screen blue: the cells before the title were only cleared, never
    // written.
    EXPECT_EQ(coloured[1].substr(0, 7), "\x1b[44m  ") << coloured[1];

    // A key from the terminal, without echo; afterwards the terminal is as it was.
    t.keys("x");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    lines = t.lines();
    EXPECT_EQ(trim_right(lines[21]), "  You pressed: x");
    coloured = t.lines(true);
    for (const std::string& line : coloured) {
        size_t at = line.find("EXIT=0");
        if (at == std::string::npos) continue;
        // The shell writes in the terminal's own colours again.
        std::string before = line.substr(0, at);
        EXPECT_EQ(before.find("\x1b[44m"), std::string::npos) << line;
    }
    std::string stty = read_when_written(dir, "stty");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
}

TEST(FilesConsole, InterruptedWhileWaitingForAKey) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    temp_dir dir;
    tmux_terminal t(colors_command(dir));
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.wait_for("Press a key.")) << t.screen();
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("EXIT=130")) << t.screen();
    std::string stty = read_when_written(dir, "stty");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
}

TEST(FilesConsole, NothingButTextThroughAPipe) {
    // Keys from a pipe; console calls write nothing to a pipe.
    process_result r = run_process({bin_path("trob"), example_path("colors")}, "q");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    std::string expected = "The 16 colours:\n";
    const char digits[] = "0123456789ABCDEF";
    for (int c = 0; c < 16; ++c) expected += std::string("Colour ") + digits[c] + "          ";
    expected += "Press a key.You pressed: q\n";
    EXPECT_EQ(r.out, expected);
    // An escape sequence is discarded, then the next key counts; the end of the input while
    // waiting ends the run.
    r = run_process({bin_path("trob"), example_path("colors")}, "\x1b[A");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("c_api: junk_inkey: end of input\n"), std::string::npos) << r.out;
    r = run_process({bin_path("trob"), example_path("colors")}, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("You pressed: \r\n"), std::string::npos) << r.out;
}

}  // namespace
