// The print service's bulk path against its character path: the same characters, last_char,
// character-mode state, reader position and failures, on random texts of every kind.
#include "api/print_text.h"

#include <gtest/gtest.h>

#include <random>

#include "state/host_state.h"
#include "support/service_frame.h"

using test_support::address_nibbles;
using test_support::expect_exit;
using test_support::number_nibbles;
using test_support::service_frame;

namespace {

// A parameter stream of nibble strings and raw bytes. Raw bytes start at the next whole byte;
// when a nibble is pending there, the first nibble after the raw bytes fills that byte (the
// reader takes it first once it is back in number mode).
struct stream_builder {
    std::vector<int> items;  // a nibble 0 to 15, or -1 - k for raw block k
    std::vector<std::vector<uint8_t>> raw;

    void nibbles(const std::string& s) {
        for (char c : s)
            if (c != ' ') items.push_back(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    void bytes(const std::vector<uint8_t>& b) {
        items.push_back(-1 - static_cast<int>(raw.size()));
        raw.push_back(b);
    }
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out;
        std::vector<bool> used(items.size());
        bool pending = false;
        for (size_t i = 0; i < items.size(); ++i) {
            if (used[i]) continue;
            if (items[i] >= 0) {
                if (pending)
                    out.back() |= static_cast<uint8_t>(items[i]);
                else
                    out.push_back(static_cast<uint8_t>(items[i] << 4));
                pending = !pending;
                continue;
            }
            if (pending) {
                size_t j = i + 1;
                while (j < items.size() && items[j] < 0) ++j;
                if (j < items.size()) out.back() |= static_cast<uint8_t>(items[j]), used[j] = true;
                pending = false;
            }
            const std::vector<uint8_t>& b = raw[-1 - items[i]];
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
};

enum class text_kind { counted_memory, terminated_memory, counted_inline, terminated_inline };

// What one print leaves behind.
struct print_outcome {
    std::string out;
    int status = -1;  // the exit status when the print ended the process
    uint8_t last, bits, mode;
    const uint8_t* bytepos;
    int32_t count, elem_mode, remaining;
    bool operator==(const print_outcome&) const = default;
};

print_outcome run_prints(service_frame& f, const std::vector<uint8_t>& stream, int prints,
                         bool bulk) {
    api_reader r = f.reader(stream);
    reset_host_state();  // a print that ended the process left character mode on
    print_outcome o;
    testing::internal::CaptureStdout();
    try {
        for (int i = 0; i < prints; ++i) print_service(r, bulk);
    } catch (const process_exit& e) {
        o.status = e.status;
    }
    o.out = testing::internal::GetCapturedStdout();
    o.last = last_char, o.bits = high_bits, o.mode = char_mode;
    o.bytepos = reader_bytepos(r.nr), o.count = r.nr.count;
    o.elem_mode = r.elem_mode, o.remaining = r.remaining;
    return o;
}

// Random text: each byte has bit 7 with probability `high`, is one of 16 to 31 with `digit`,
// else plain printable.
std::vector<uint8_t> random_text(std::mt19937& rng, size_t n, double high, double digit) {
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<uint8_t> t(n);
    for (uint8_t& b : t) {
        double x = u(rng);
        b = static_cast<uint8_t>(x < digit ? 16 + rng() % 16 : 32 + rng() % 95);
        if (u(rng) < high) b |= 0x80;
    }
    return t;
}

// Appends one print of `text`, which is copied to data offset `at` for the memory kinds;
// `terminator` applies to the terminated kinds, `count` to the counted ones.
void add_print(stream_builder& s, service_frame& f, text_kind kind,
               const std::vector<uint8_t>& text, uint32_t at, int64_t terminator, uint32_t count) {
    std::string term = "5 1 5 " + number_nibbles(terminator);  // byte elements, the terminator
    bool memory = kind == text_kind::counted_memory || kind == text_kind::terminated_memory;
    if (memory && !text.empty()) std::memcpy(f.data + at, text.data(), text.size());
    switch (kind) {
        case text_kind::counted_memory:
            return s.nibbles("2 " + number_nibbles(count) + address_nibbles(f.data_address(at)));
        case text_kind::terminated_memory:
            return s.nibbles("3 " + term + address_nibbles(f.data_address(at)));
        case text_kind::counted_inline:
            s.nibbles("0 " + number_nibbles(count));
            return s.bytes(text);
        case text_kind::terminated_inline:
            s.nibbles("1 " + term);
            return s.bytes(text);
    }
}

// A text without the terminator, which is then appended when it is a byte.
std::vector<uint8_t> terminated_text(std::vector<uint8_t> t, int64_t terminator) {
    if (terminator < 0 || terminator > 255) return t;
    for (uint8_t& x : t)
        if (x == terminator) x = 'z';
    t.push_back(static_cast<uint8_t>(terminator));
    return t;
}

void expect_same_prints(service_frame& f, const stream_builder& s, int prints) {
    std::vector<uint8_t> stream = s.build();
    print_outcome chars = run_prints(f, stream, prints, false);
    print_outcome bulk = run_prints(f, stream, prints, true);
    EXPECT_EQ(bulk.status, chars.status);
    EXPECT_EQ(bulk.out.size(), chars.out.size());
    EXPECT_TRUE(bulk.out == chars.out);
    EXPECT_EQ(bulk.last, chars.last);
    EXPECT_EQ(bulk.bits, chars.bits);
    EXPECT_EQ(bulk.mode, chars.mode);
    EXPECT_EQ(bulk.bytepos, chars.bytepos);
    EXPECT_EQ(bulk.count, chars.count);
    EXPECT_EQ(bulk.elem_mode, chars.elem_mode);
    EXPECT_EQ(bulk.remaining, chars.remaining);
}

struct print_case {
    const char* name;
    text_kind kind;
    double high, digit;  // byte probabilities of random_text
    int64_t terminator;
    bool large;  // also a text of 3 MiB
};

constexpr print_case cases[] = {
    {"counted 7-bit", text_kind::counted_memory, 0, 0, 0, true},
    {"counted, high bits", text_kind::counted_memory, 0.05, 0, 0, false},
    {"counted, digits", text_kind::counted_memory, 0, 0.2, 0, false},
    {"counted, both", text_kind::counted_memory, 0.3, 0.3, 0, true},
    {"counted inline, both", text_kind::counted_inline, 0.02, 0.02, 0, false},
    {"terminated 0, 7-bit", text_kind::terminated_memory, 0, 0, 0, true},
    {"terminated 0, both", text_kind::terminated_memory, 0.01, 0.05, 0, false},
    {"terminated 'A', high bits", text_kind::terminated_memory, 0.3, 0, 'A', false},
    {"terminated 0x1F, digits", text_kind::terminated_memory, 0, 0.3, 0x1F, false},
    {"terminated 0xC1", text_kind::terminated_memory, 0.5, 0.1, 0xC1, false},
    {"terminator no byte matches", text_kind::terminated_memory, 0.2, 0.1, 300, false},
    {"terminated inline 0", text_kind::terminated_inline, 0.05, 0.05, 0, true},
};

bool inline_kind(text_kind k) {
    return k == text_kind::counted_inline || k == text_kind::terminated_inline;
}

// Texts of every length the bulk path splits on, up to 3 MiB, two prints in a row. Counted
// prints from memory take fewer or more values than their text has bytes (a packed character
// counts too, and bytes past the text are read as they are).
TEST(PrintText, BulkMatchesTheCharacterPath) {
    std::mt19937 rng(15);
    const size_t lengths[] = {0, 1, 6, 7, 8, 15, 16, 63, 64, 65, 200, 5000, 70000, 3 << 20};
    for (const print_case& c : cases) {
        for (size_t n : lengths) {
            if (n == 3 << 20 && !c.large) continue;
            SCOPED_TRACE(testing::Message() << c.name << ", " << n << " bytes");
            service_frame f;
            std::vector<uint8_t> a =
                terminated_text(random_text(rng, n, c.high, c.digit), c.terminator);
            std::vector<uint8_t> b =
                terminated_text(random_text(rng, 100, c.high, c.digit), c.terminator);
            uint32_t count_a = static_cast<uint32_t>(inline_kind(c.kind) ? n : n - n / 8);
            uint32_t count_b = inline_kind(c.kind) ? 100 : 110;
            stream_builder s;
            add_print(s, f, c.kind, a, 0, c.terminator, count_a);
            add_print(s, f, c.kind, b, 0x310000, c.terminator, count_b);
            expect_same_prints(f, s, 2);
        }
    }
}

// A terminator at every position of a text with packed characters in use, and texts that run
// into the end of the application's memory.
TEST(PrintText, TerminatorsAndTheEndOfMemory) {
    std::mt19937 rng(16);
    for (int64_t terminator : {0, 0x41, 0x10, 0x8A}) {
        std::vector<uint8_t> text = random_text(rng, 40, 0.4, 0.3);
        for (size_t at = 0; at < text.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "terminator " << terminator << " at " << at);
            service_frame f;
            std::vector<uint8_t> t = text;
            t[at] = static_cast<uint8_t>(terminator);
            stream_builder s;
            add_print(s, f, text_kind::terminated_memory, t, 0, terminator, 0);
            add_print(s, f, text_kind::terminated_memory, t, 0x1000, terminator, 0);
            expect_same_prints(f, s, 2);
        }
    }
    // The last 20 bytes of the application's memory: a count past them, and no terminator.
    constexpr uint32_t last = app_mem_size - service_frame::data_offset - 20;
    for (text_kind kind : {text_kind::counted_memory, text_kind::terminated_memory}) {
        SCOPED_TRACE(kind == text_kind::counted_memory ? "counted" : "terminated");
        service_frame f;
        stream_builder s;
        add_print(s, f, kind, random_text(rng, 20, 0.3, 0.3), last, 300, 40);
        expect_same_prints(f, s, 1);
    }
}

}  // namespace
