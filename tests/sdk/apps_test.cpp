// Applications built with the SDK, run by the real host: one that uses every service, a
// third-party library against its native build, the C examples, and trob.inc's encodings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/service_frame.h"
#include "support/tmux_terminal.h"
#include "trob_streams.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

using namespace test_support;

namespace {

// Runs applications built with the SDK as child processes of the trob host and compares their
// output, exit status and written files with exact expectations. One helper gives the path of a
// test application, another puts the host in front of an argument list, and a third does the same
// for the examples with their file ending cut off. The assembler tests first turn macro source
// into flat bytes, then read these back with the host's parameter reader, link and run them, or
// compare them with the streams of the C wrappers. Tests that write files do so in a temp_dir of
// their own.
std::string app(const std::string& name) {
    return bin_path("tests/sdk/apps/" + name);
}

// `args` follow the host's path in the given order, so a host option such as -noadc has to stand
// before the application's path. `input` goes to the child as its input; the services test sends
// "kq" this way and expects it back as two keys.
process_result trob(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {bin_path("trob")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
}

TEST(SdkApps, EveryServiceFromC) {
    temp_dir dir;
    std::string packed = dir.write("p.txt", std::string("hello packed world"));
    ASSERT_EQ(run_process({bin_path("trob-pack"), "-q", "-k", packed}).status, 0);
    std::string stored = dir.read("p.txt.vpk");
    // The text has 18 bytes. A stored size above 20 cannot be mistaken for it, so the byte counts
    // in the output tell whether a slot gave packed or unpacked data.
    ASSERT_GT(stored.size(), 20u);

    // -noadc: the slots read the packed bytes as stored, for the packing services.
    process_result r = trob({"-noadc", app("sdk_services"), packed + ".vpk",
                             "out:" + dir.file("copy"), "n:3*2", "-v", "tag:one", "tag::x", "free"},
                            "kq");
    // The packed length is the packer's choice, so the expected output takes it from the stored
    // file instead of a fixed number.
    const std::string size = std::to_string(stored.size());
    // Three texts are given (tag:one, tag::x and free), so indices 0 to 2 have a value and index 3
    // has none. The argument n:3*2 is evaluated and shows as 6.
    EXPECT_EQ(r.out,
              "n: given 1 value 6\n"
              "-v: 1\n"
              "tag 0: one\n"
              "tag 1: tag::x\n"
              "tag 2: free\n"
              "tag 3: (none)\n"
              "tag as typed: tag:one, value: one\n"
              "wrong types: -1 -1 -1; given: 1 1 0\n"
              "in: " +
                  packed +
                  ".vpk\n"
                  "command line: sdk_services " +
                  packed +
                  ".vpk -v tag:x free\n"
                  "read " +
                  size +
                  " bytes, then -1 from the closed slot\n"
                  "read all: " +
                  size +
                  "\n"
                  "wrote 1 more\n"
                  "unpacked size: 18\n"
                  "unpack: 0 \"hello packed world\"\n"
                  "damaged: -1\n"
                  "filter: 1 1600, back 1 1000\n"
                  "keys: k q 0\n"
                  "time: plausible\n"
                  "alloc: aligned\n"
                  "images: 0 1234567 \"a pointer in the data image\" 1263634292 417\n"
                  "memory: 0101234567 1234534567 10 5 1 0\n"
                  "formats: beef 00001234  3.14 str|7   |z\n");
    // The status is the value given for n, 3*2 = 6.
    EXPECT_EQ(r.status, 6);
    // The copy holds the packed bytes unchanged, followed by the one byte that the output reports
    // as "wrote 1 more".
    EXPECT_EQ(dir.read("copy"), stored + "!");

    // Without -noadc the same file opens unpacked: the packing services see plain text.
    r = trob({app("sdk_services"), packed + ".vpk"}, "kq");
    // 18 is the length of "hello packed world", where the run above read the stored size instead.
    EXPECT_NE(r.out.find("read 18 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unpacked size: -1\n"), std::string::npos) << r.out;
    // No n is given in this run, so the status is the application's 42 and not a value from the
    // command line.
    EXPECT_EQ(r.status, 42);

    // The same text is expected twice: with status 0 when -usage asks for it, and with status 1
    // when the arguments do not fit.
    const std::string usage =
        "usage>sdk_services [in:]input-file [[out:]output-file]\n"
        "         [[n:]status] [-v] [[tag:]text] [[tag:]text]...\n";
    r = trob({app("sdk_services"), "-usage"});
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.status, 0);
    // n:1 alone leaves out the input file, which the usage line shows as required, since only its
    // "in:" prefix stands in brackets.
    r = trob({app("sdk_services"), "n:1"});
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.status, 1);
}

// An assembler application with its own entry, linked at its real addresses.
TEST(SdkApps, OwnEntryWithoutExitNewline) {
    process_result r = trob({app("sdk_bare_start")});
    // The comparison is exact, so a newline added by the host at exit would fail here.
    EXPECT_EQ(r.out, "bare at the start");
    EXPECT_EQ(r.status, 0);
}

// stb_image decodes PNGs written with every filter stb_image_write picks, under trob and
// natively, from the same source.
TEST(SdkApps, ThirdPartyCodeMatchesItsNativeBuild) {
    temp_dir dir;
    // The four cases use 3, 4, 1 and 2 channels, so each pixel layout from one to four channels is
    // decoded once, with a single pixel as the smallest image.
    struct image_case {
        int width, height, channels;
    } cases[] = {{37, 23, 3}, {64, 64, 4}, {1, 1, 1}, {200, 3, 2}};
    for (const image_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The cast comes first so that the whole product is computed as size_t. The first case
        // gives 37 * 23 * 3 = 2553 bytes.
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * c.channels);
        // The pattern is noisy but the same on every run. The shift binds tighter than the
        // exclusive or, and the cast keeps the low 8 bits: for i = 1, 2654435761 >> 13 is 324027,
        // whose low byte 187 combined with 31 gives 164.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 13 ^ (i % 7) * 31);
        std::string png = dir.file("image.png");
        // The last argument is the distance between rows in bytes; the rows lie without gaps, so
        // it is width times channels. The function returns 0 on failure, and then there is no
        // image to compare.
        ASSERT_NE(stbi_write_png(png.c_str(), c.width, c.height, c.channels, pixels.data(),
                                 c.width * c.channels),
                  0);
        process_result native = run_process({app("sdk_png_native"), png});
        process_result hosted = trob({app("sdk_png"), png});
        EXPECT_EQ(native.status, 0);
        EXPECT_EQ(hosted.status, 0);
        // Two builds that fail in the same way would also print the same text, so the native
        // output must first start with "1 " before equality means anything.
        EXPECT_EQ(native.out.substr(0, 2), "1 ");
        EXPECT_EQ(hosted.out, native.out);
    }
}

// `host_option` goes in front of the application's path, where the host expects its own options.
// An empty string adds no argument at all.
process_result example(const std::string& name, const std::vector<std::string>& args,
                       const std::string& host_option = "") {
    std::vector<std::string> argv;
    if (!host_option.empty()) argv.push_back(host_option);
    // Cutting four characters relies on the path ending in a suffix of that length: hello.v01
    // becomes hello, and the host has to find the file from that.
    std::string path = example_path(name);
    argv.push_back(path.substr(0, path.size() - 4));  // as a user types it, without .v01
    argv.insert(argv.end(), args.begin(), args.end());
    return trob(argv);
}

TEST(SdkExamples, HelloGreetsItsArgument) {
    EXPECT_EQ(example("hello", {}).out, "Hello, world!\n");
    process_result r = example("hello", {"Ada"});
    EXPECT_EQ(r.out, "Hello, Ada!\n");
    EXPECT_EQ(r.status, 0);
}

TEST(SdkExamples, WcCountsLikeWc) {
    temp_dir dir;
    // This counts as 2 lines, 5 words and 8 + 13 + 4 = 25 bytes. The last line has no newline and
    // is not counted, and the tab and the double space each separate words only once.
    std::string a = dir.write("a.txt", std::string("one two\n\tthree  four\nfive"));
    // An empty file still gets its own row, with three zeros.
    std::string b = dir.write("b.txt", std::string(""));
    // The 100000 letters form a single word, which must count once even if the file is read in
    // pieces. With the four bytes after it the size is 100004.
    std::string c = dir.write("c.txt", std::string(100000, 'x') + "\n y\n");
    // The second file is given with its "in:" prefix, but its row shows the bare path. The total
    // row adds up to 4 lines, 7 words and 25 + 0 + 100004 = 100029 bytes.
    process_result r = example("wc", {a, "in:" + b, c});
    EXPECT_EQ(r.out, "       2       5      25 " + a + "\n       0       0       0 " + b +
                         "\n       2       2  100004 " + c + "\n       4       7  100029 total\n");
    EXPECT_EQ(r.status, 0);
    // With -l and -c the word column disappears, and a single file gets no total row.
    r = example("wc", {"-l", "-c", a});
    EXPECT_EQ(r.out, "       2      25 " + a + "\n");
    r = example("wc", {});
    EXPECT_EQ(r.out, "usage>wc [in:]file [[in:]file]... [-l] [-w] [-c]\n");
    EXPECT_EQ(r.status, 1);
}

TEST(SdkExamples, UnpackWritesTheUnpackedContent) {
    temp_dir dir;
    std::string text;
    // The text starts "0", newline, "7919 5831 ", because i = 2 gives 15838 % 10007 = 5831. The
    // numbers repeat after 10007 steps, so the 30000 entries run through nearly three rounds, and
    // every ninth entry ends a line.
    for (int i = 0; i < 30000; ++i) text += std::to_string(i * 7919 % 10007) + (i % 9 ? " " : "\n");
    for (const char* method : {"83", "85", "89"}) {
        SCOPED_TRACE(method);
        std::string plain = dir.write("plain.txt", text);
        ASSERT_EQ(run_process({bin_path("trob-pack"), "-q", "-k", "-f",
                               std::string("--method=") + method, plain})
                      .status,
                  0);
        // Through the packing services (-noadc), and through the slot's own unpacking.
        for (const char* host_option : {"-noadc", ""}) {
            process_result r =
                example("unpack", {plain + ".vpk", "out:" + dir.file("out")}, host_option);
            EXPECT_EQ(r.status, 0) << r.out;
            // Both ways of unpacking must give the same bytes as the text that was packed, under
            // each of the three methods.
            EXPECT_EQ(dir.read("out"), text);
        }
    }
    // Data that is not packed is copied as it is; damaged packed data is refused.
    std::string odd = dir.write("odd.bin", std::string("not packed at all"));
    EXPECT_EQ(example("unpack", {odd, dir.file("out")}).status, 0);
    // The output file held the long text before, so an exact match also shows that the old content
    // is gone and not just overwritten at its start.
    EXPECT_EQ(dir.read("out"), "not packed at all");
    // The directory outlives the loop, so this is the file that its last round, method 89, left
    // behind.
    std::string packed = dir.read("plain.txt.vpk");
    // The first half is kept, so the data still begins as packed data does but ends too early.
    std::string damaged = dir.write("damaged.vpk", packed.substr(0, packed.size() / 2));
    // With -noadc the slot passes the damaged bytes on as stored, so the example's own unpacking
    // has to notice the damage and report it.
    process_result r = example("unpack", {damaged, dir.file("out")}, "-noadc");
    EXPECT_EQ(r.out, "unpack: the packed data is damaged\n");
    EXPECT_EQ(r.status, 1);
}

// On a pipe the console operations do nothing, so the frames follow one another: after four
// generations the glider has moved one cell down and right, and the blinker is back.
TEST(SdkExamples, LifeRunsItsGenerations) {
    process_result r = example("life", {"gens:4", "delay:0"});
    EXPECT_EQ(r.status, 0);
    // Searching from the end finds the last frame, because the output on a pipe holds all frames
    // one after another.
    size_t last = r.out.rfind("generation 4\n");
    ASSERT_NE(last, std::string::npos) << r.out;
    // 13 is the length of "generation 4" with its newline, so `frame` begins at the first row of
    // the grid.
    std::string frame = r.out.substr(last + 13);
    std::vector<std::string> rows;
    for (size_t at = 0; at < frame.size();) {
        size_t nl = frame.find('\n', at);
        rows.push_back(frame.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(rows.size(), 20u);
    // The glider fills rows 1 to 3 and columns 1 to 3, one further in each direction than its
    // starting place at rows and columns 0 to 2.
    EXPECT_EQ(rows[1].substr(0, 4), "..#.");
    EXPECT_EQ(rows[2].substr(0, 4), "...#");
    EXPECT_EQ(rows[3].substr(0, 4), ".###");
    // The blinker alternates between a horizontal and a vertical bar, so after an even number of
    // generations it lies flat again, here in columns 20 to 22.
    EXPECT_EQ(rows[5].substr(19, 5), ".###.");
    EXPECT_EQ(example("life", {"gens:1", "delay:0"}, "").out.find("generation 2"),
              std::string::npos);
}

// Assembles `source` with trob.inc; returns false when the assembler refuses it.
bool assemble_with_sdk(const temp_dir& dir, const std::string& source, std::string& flat) {
    dir.write("app.S", ".include \"trob.inc\"\n.text\n" + source + "\n");
    // Only the assembler's messages go to as.err, since the redirection stands before the &&. The
    // linker runs only if assembling succeeded, and its binary format at address 0 makes byte 0 of
    // the result the first assembled byte.
    std::string cmd = "as --32 -I " + std::string(TROB_BIN_DIR) + "/sdk/include -o " +
                      dir.file("app.o") + " " + dir.file("app.S") + " 2>" + dir.file("as.err") +
                      " && ld -m elf_i386 --oformat binary -Ttext 0 -e 0 -o " +
                      dir.file("app.bin") + " " + dir.file("app.o");
    bool ok = std::system(cmd.c_str()) == 0;
    // A refused source leaves app.bin as an earlier call in the same directory wrote it, so `flat`
    // means something only when the result is true.
    flat = dir.read("app.bin");
    return ok;
}

TEST(SdkAssembler, NumberCodesReadBackWhateverTheHint) {
    // Many values come as neighbours, such as 495 and 496 or 0x3FFFF and 0x40000, so that an
    // encoding that changes its form between them is checked on both sides.
    const uint32_t values[] = {0,         5,          6,          7,         59,       60,
                               63,        64,         495,        496,       511,      4031,
                               4032,      4037,       4038,       4095,      4096,     0x7FFF,
                               0x8000,    0x3FFFF,    0x40000,    0x1FFFFF,  0x200000, 0xFFFFFF,
                               0x1000000, 0x12345678, 0x80000000, 0xFFFFFFFE};
    std::string source;
    // All numbers share one stream without gaps, so one with a wrong length would also spoil those
    // behind it.
    for (uint32_t v : values) source += "TROB_NUM " + std::to_string(v) + "\n";
    source += "TROB_ALIGN\n";
    temp_dir dir;
    std::string flat;
    ASSERT_TRUE(assemble_with_sdk(dir, source, flat)) << dir.read("as.err");
    // The same bytes are read once under each hint, with a new frame and reader each time because
    // reading moves the position.
    for (uint8_t hint : {0, 1}) {
        service_frame f;
        api_reader r = f.reader(std::vector<uint8_t>(flat.begin(), flat.end()));
        // The cast lets values from 0x80000000 up compare as written and not as negative numbers.
        for (uint32_t v : values) EXPECT_EQ(static_cast<uint32_t>(getnum_api(r, hint)), v);
        EXPECT_EQ(reader_bytepos(r.nr), f.stream + flat.size());
    }
}

TEST(SdkAssembler, PrintsOfAnyLengthAndCheckedLengths) {
    temp_dir dir;
    std::string flat;
    // The long text with its newline makes the 10001 that PRINT_INLINE is given, and the short one
    // comes to 65 bytes.
    std::string long_text(10000, 'a'), short_text(64, 'b');
    ASSERT_TRUE(assemble_with_sdk(
        dir,
        "PRINT \"" + short_text + "\\n\"\nPRINT_INLINE 10001, \"" + long_text +
            "\\n\"\nBATCH\nT_PRINT_TEXT %ebx\nT_PRINT \"x\\n\"\nEND_BATCH\nEXIT 3",
        flat))
        << dir.read("as.err");
    dir.write("app.bin", flat);
    ASSERT_EQ(
        run_process({bin_path("trob-link"), "-o", dir.file("app.v01"), dir.file("app.bin")}).status,
        0);
    process_result r = trob({dir.file("app.v01")});
    // The batch's text at EBX is the code image itself: its first bytes up to a 0 byte.
    EXPECT_EQ(r.out.substr(0, 65 + 10001), short_text + "\n" + long_text + "\n");
    // How much the batch prints from the code image depends on where its first 0 byte lies, so
    // only the beginning and the end of the output are compared.
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "x\n");
    EXPECT_EQ(r.status, 3);

    // Among the refused lines are a length of 4 for a text of 3 letters, and numbers just outside
    // 32 bits: -1 and 0x100000000, one more than 0xFFFFFFFF.
    const char* refused[] = {
        "PRINT_INLINE 4, \"abc\"", "TROB_NUM -1",
        "TROB_NUM 0x100000000",    "OPTION 1, 1, 3, \"size\", 0, \"\"",
        "READ 4, %edx, 16, 5",     "DECLARE\nOPTION 1, 1, 7, \"abcdefg\", 0, \"\""};
    for (const char* source : refused) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(assemble_with_sdk(dir, source, flat));
        // The "trob: " prefix tells a refusal by the SDK's own checks from a plain assembler
        // error, which would also make the call return false.
        EXPECT_NE(dir.read("as.err").find("trob: "), std::string::npos) << dir.read("as.err");
    }
}

}  // namespace

namespace {

// In a real terminal life redraws in place: the generation line stays on the top row, the grid
// below it in colour, and q ends it.
TEST(SdkExamples, LifeDrawsInPlaceInATerminal) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    temp_dir dir;
    std::string path = example_path("life");
    // The error output goes to a file to keep it off the screen. The echo puts the exit status
    // where the test can read it, and the sleep keeps the terminal open after the application has
    // ended.
    tmux_terminal t(bin_path("trob") + " " + path.substr(0, path.size() - 4) + " delay:20 2> " +
                    dir.file("stderr") + "; echo EXIT=$?; sleep 60");
    ASSERT_TRUE(t.ok);
    // By generation 9 the grid has been drawn many times, so output that scrolled instead of
    // redrawing would have moved the top row.
    ASSERT_TRUE(t.wait_for("generation 9")) << t.screen();
    std::vector<std::string> lines = t.lines();
    ASSERT_GE(lines.size(), 22u);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the line begins with the text.
    EXPECT_EQ(lines[0].rfind("generation ", 0), 0u) << t.screen();
    for (int row = 1; row <= 20; ++row) {
        ASSERT_GE(lines[row].size(), 40u) << row;
        // Only the first 40 columns are the grid; no character other than # and . may stand there.
        EXPECT_EQ(lines[row].substr(0, 40).find_first_not_of("#."), std::string::npos) << row;
    }
    EXPECT_NE(t.lines(true)[1].find("\x1b["), std::string::npos) << "no colours";
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
}

}  // namespace

namespace {

// trob.inc and trob.h's generated streams are two encoders of the same calls: each macro, given
// the registers the C wrapper uses, assembles to `call *(%esi)` and exactly the C stream.
TEST(SdkAssembler, ServiceMacrosWriteTheStreamsOfTheCWrappers) {
    const struct {
        const char* macro;
        const char* stream;
    } cases[] = {
        {"EXIT %eax", TROB_STREAM_EXIT},
        {"PRINT_TEXT %eax", TROB_STREAM_PRINT_TEXT},
        {"PRINT_MEM %eax, %ecx", TROB_STREAM_PRINT},
        {"CMDLINE %eax, %ecx", TROB_STREAM_CMDLINE},
        {"OPT_COUNT %ecx, %eax", TROB_STREAM_OPT_COUNT},
        {"OPT_PRINT %ecx, 1", TROB_STREAM_OPT_PRINT_ARG},
        {"OPT_PRINT %ecx, 0, %esi", TROB_STREAM_OPT_PRINT_VALUE_AT},
        {"USAGE", TROB_STREAM_USAGE},
        {"OPT_SWITCH %ecx, %ecx", TROB_STREAM_OPT_SWITCH},
        {"OPT_INT %ecx, %eax", TROB_STREAM_OPT_INT_REQ},
        {"OPT_INT %ecx, %eax, presence=%ecx, occurrence=%esi", TROB_STREAM_OPT_INT_AT},
        {"OPT_TEXT %ecx, %eax, %edx, presence=%ecx", TROB_STREAM_OPT_TEXT},
        {"OPT_FILE %ecx, %edx, %ebx", TROB_STREAM_OPT_FILE_REQ},
        {"OPT_FILE %ecx, %edx, %ebx, presence=%ecx, occurrence=%esi", TROB_STREAM_OPT_FILE_AT},
        {"OPEN %eax, %ecx, %edx", TROB_STREAM_OPEN},
        {"CLOSE %eax", TROB_STREAM_CLOSE},
        {"READ %ecx, %eax, %edx, %eax", TROB_STREAM_READ},
        {"TRANSFER 2, %ecx, %eax, %edx, %eax", TROB_STREAM_READ_ALL},
        {"WRITE %ecx, %eax, %edx, %eax", TROB_STREAM_WRITE},
        {"WRITE_ALL %ecx, %eax, %edx", TROB_STREAM_WRITE_ALL},
        {"LOCATE %eax, %ecx", TROB_STREAM_LOCATE},
        {"COLOR %eax, %ecx", TROB_STREAM_COLOR},
        {"CLEAR", TROB_STREAM_CLEAR},
        {"CONSOLE_SIZE %eax, %ecx", TROB_STREAM_CONSOLE_SIZE},
        {"KEY %eax", TROB_STREAM_KEY},
        {"WAIT_KEY %eax", TROB_STREAM_WAIT_KEY},
        {"SLEEP %eax", TROB_STREAM_SLEEP},
        {"SLEEP %eax, 22", TROB_STREAM_SLEEP_1024},
        {"TIME %eax", TROB_STREAM_TIME},
        {"ALLOC %eax, %eax", TROB_STREAM_ALLOC},
        {"UNPACKED_SIZE %eax, %eax", TROB_STREAM_UNPACKED_SIZE},
        {"UNPACK %ecx, %edx, %eax, %eax", TROB_STREAM_UNPACK},
        {"RJC 1, %ecx, %eax, %edx, %ebx, %esi, %eax", TROB_STREAM_RJC_ENCODE},
        {"RJC 0, %ecx, %eax, %edx, %ebx, %esi, %eax", TROB_STREAM_RJC_DECODE},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macro);
        std::string flat;
        // Each macro is assembled alone, so its code starts at byte 0 and the expected bytes can
        // be compared from there.
        ASSERT_TRUE(assemble_with_sdk(dir, c.macro, flat)) << dir.read("as.err");
        // FF 16 is the machine code of `call *(%esi)`; the parameter stream follows directly
        // behind it.
        std::string want = "\xFF\x16";
        std::string directive = c.stream;
        // The numbers start behind the six characters of ".byte ". In ".byte 0x12,0x34" the first
        // is read at 6, the comma is at 10 and the next number is read at 11. The break is needed
        // because a search without a result, plus 1, would wrap to 0 and start over.
        for (size_t at = 6; at < directive.size(); at = directive.find(',', at) + 1) {
            want += static_cast<char>(std::strtoul(directive.c_str() + at, nullptr, 0));
            if (directive.find(',', at) == std::string::npos) break;
        }
        EXPECT_EQ(testing::PrintToString(std::vector<uint8_t>(flat.begin(), flat.end())),
                  testing::PrintToString(std::vector<uint8_t>(want.begin(), want.end())));
    }
}

}  // namespace
