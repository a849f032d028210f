#include "api/api_reader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/app_memory.h"
#include "platform/process_end.h"

namespace {

[[noreturn]] void stream_overrun() {
    fatal_line("c_api: parameter stream runs past the application's memory");
}

void start_reader(nibble_reader& nr, uint32_t stream) {
    uint32_t end = app_region_end(stream);
    if (end == 0) fatal("c_api: address 0x%08x is outside the application's memory\n", stream);
    reader_init(nr, host_pointer(stream), host_pointer(end));
}

// Gives back to the stream every loaded byte none of whose nibbles was consumed, keeping only
// an unread low nibble: the cursor then stands at the first wholly unread byte.
void align_to_byte(nibble_reader& nr) {
    if (nr.count < 0) reader_refill(nr);
    int32_t n = nr.count;
    nr.cursor -= n >> 1;
    nr.count = n & 1;
    nr.write_pos = (nr.read_pos + (n & 1)) & 15;
}

// Aligns to an element of `size` bytes (2 or 4): unread whole bytes go back in pairs or
// quads, and the nibbles of the gap before the element stay unread in the ring.
void align_to_element(nibble_reader& nr, uintptr_t size) {
    reader_refill(nr);
    while (reinterpret_cast<uintptr_t>(nr.cursor) & (size - 1)) {
        --nr.cursor;
        nr.count -= 2;
        nr.write_pos = (nr.write_pos + 14) & 15;
    }
    int32_t nibbles = static_cast<int32_t>(2 * size);
    while (nr.count > nibbles - 1) {
        nr.count -= nibbles;
        nr.cursor -= size;
        nr.write_pos = (nr.write_pos + 16 - nibbles) & 15;
    }
}

const uint8_t* element_at(nibble_reader& nr, uint32_t size) {
    const uint8_t* p = nr.cursor;
    if (p > nr.limit || static_cast<size_t>(nr.limit - p) < size) stream_overrun();
    nr.cursor += size;
    return p;
}

uint32_t shorthand(int len, uint32_t v) {
    if (len == 2 && v - 60 < 4) return 64u << (v - 60);
    if (len == 3 && v - 496 < 16) return 1024u << (v - 496);
    if (len == 4 && v - 4032 < 6) return 0x4000000u << (v - 4032);
    return v;
}

// A register reference to index 488: the fields of a sequence header follow.
uint32_t read_sequence_header(api_reader& r) {
    int32_t kind = getnum_api(r, 0);
    r.saved_mode = r.elem_mode;
    r.terminated = kind & 1;
    imply_number(r, 1);
    int32_t type = getnum_api(r, 0);
    if (r.terminated && type == 1) imply_number(r, 0);
    int32_t v = getnum_api(r, 0);
    if (kind > 3) fatal_line("getnum_api: internal error: 6x...");
    if (kind <= 1) {
        r.from_memory = false;
    } else {
        r.from_memory = true;
        imply_regref(r);
        uint32_t p = static_cast<uint32_t>(getnum_api(r, 0));
        r.outer = r.nr;
        start_reader(r.nr, p);
    }
    r.remaining = v;
    r.elem_mode = type == 3 ? mode_words32 : static_cast<int32_t>(static_cast<uint32_t>(type) * 8);
    if (r.terminated) return 0xFFFFFFFEu;
    r.remaining = static_cast<int32_t>(static_cast<uint32_t>(v) + 1);
    return static_cast<uint32_t>(v);
}

// A register reference's index, and a sequence header's fields, may themselves be references:
// the nesting is bounded so that a stream of references cannot exhaust the host's stack.
constexpr int max_reference_depth = 64;
int reference_depth = 0;

struct reference_nesting {
    reference_nesting() {
        if (reference_depth == max_reference_depth)
            fatal_line("getnum_api: register references nested too deeply");
        ++reference_depth;
    }
    ~reference_nesting() { --reference_depth; }
};

// Step B: one value by the element mode.
uint32_t read_value(api_reader& r, uint8_t hint) {
    nibble_reader& nr = r.nr;
    switch (r.elem_mode) {
        case mode_numbers: {
            // Most parameters and every common function code are one nibble from 0 to 5.
            reader_refill(nr);
            uint32_t first = peek_nibble(nr);
            if (first < 6) {
                consume_nibbles(nr, 1);
                if (reader_overrun(nr)) stream_overrun();
                return first;
            }
            int len;
            uint32_t v = getnum_ref(nr, len);
            if (reader_overrun(nr)) stream_overrun();
            if (hint == 0) v = shorthand(len, v);
            if (v != 0xFFFFFFFFu) return v;
            reference_nesting nesting;
            int32_t index = getreg32idx(r);
            if (static_cast<uint32_t>(index) - 64 <= 0x7fffffb3u) {
                if (index == seq_header_index) return read_sequence_header(r);
                fatal("getnum_api: internal error: 6...\ni=%d", index);
            }
            return read_reg32(r, index);
        }
        case mode_bytes: {
            align_to_byte(nr);
            return *element_at(nr, 1);
        }
        case mode_words16: {
            align_to_element(nr, 2);
            uint16_t v;
            std::memcpy(&v, element_at(nr, 2), 2);
            return v;
        }
        case mode_words32: {
            align_to_element(nr, 4);
            uint32_t v;
            std::memcpy(&v, element_at(nr, 4), 4);
            return v;
        }
        default:
            fatal_line("getnum_api: error");
    }
}

uint32_t& frame_word(api_reader& r, int32_t index) {
    // Index i of 0 to 7 is frame word 7 - i; 8 and up count from the return address.
    if (index < 8) return r.regs[7 - index];
    uint32_t base = app_address(r.stack_words);
    uint64_t offset = 4ull * static_cast<uint32_t>(index - 8);
    uint32_t end = app_data_end(base);
    if (end == 0 || offset + 4 > static_cast<uint64_t>(end - base))
        fatal("c_api: stack word %d is outside the application's memory\n", index);
    return r.stack_words[index - 8];
}

// The byte register index: (register 0 to 3, shift 0 or 8), or false for other indices.
bool byte_register(int32_t index, int& reg, int& shift) {
    if (index < reg_al) return false;
    reg = index & 3;
    shift = index & 4 ? 8 : 0;
    return true;
}

}  // namespace

void end_sequence(api_reader& r) {
    r.remaining = no_sequence;
    r.elem_mode = r.saved_mode;
    r.terminated = false;
    if (r.from_memory) {
        r.nr = r.outer;
        r.from_memory = false;
    }
}

void init_api_reader(api_reader& r, uint32_t stream, uint32_t* frame) {
    start_reader(r.nr, stream);
    // A sequence header whose address parameter ends the sequence before it puts `outer` back
    // restores it before it was ever saved: it then holds the stream's start, never garbage.
    r.outer = r.nr;
    r.remaining = no_sequence;
    r.elem_mode = r.saved_mode = mode_numbers;
    r.regs = frame;
    r.stack_words = frame + 8;
    r.from_memory = false;
    r.terminated = false;
}

int32_t getnum_api(api_reader& r, uint8_t hint) {
    // A: the character formed by the eighth bits of the last seven characters.
    bool packed = false;
    uint32_t x = 0;
    if (char_mode && (high_bits & 0x80)) {
        x = high_bits & 0x7f;
        high_bits = 1;
        if (x) char_mode |= 2;
        packed = char_mode & 2;
    }
    for (;;) {
        uint32_t v = packed ? x : read_value(r, hint);
        // C: sequence accounting.
        if (r.terminated) {
            if (v == static_cast<uint32_t>(r.remaining)) {
                end_sequence(r);
                if (hint == 9) return -2;
                packed = false;
                continue;
            }
        } else {
            r.remaining = static_cast<int32_t>(static_cast<uint32_t>(r.remaining) - 1);
            if (r.remaining == 0) end_sequence(r);
        }
        // D: character translation.
        if (char_mode) {
            if (!packed) high_bits = static_cast<uint8_t>(high_bits * 2 + ((v >> 7) & 1));
            v &= 0x7f;
            if (v >= 16 && v <= 25)
                v += 32;
            else if (v >= 26 && v <= 31)
                v += 39;
        }
        return static_cast<int32_t>(v);
    }
}

int32_t getreg32idx(api_reader& r) {
    int len = r.elem_mode == mode_numbers ? getlen(r.nr) : 0;
    int32_t b = getnum_api(r, 1);
    int32_t index = (len == 2 && b >= 48 && b <= 63) ? (0x7ffffff0 | (b & 15)) : b;
    if (index == 53) fatal_line("getreg32idx: internal error");
    return index;
}

uint32_t read_reg32(api_reader& r, int32_t index) {
    int reg, shift;
    if (index >= 0 && index <= 0x7fffffef) return frame_word(r, index);
    if (index == reg_zero) return 0;
    if (byte_register(index, reg, shift)) return (r.regs[7 - reg] >> shift) & 0xFF;
    fatal_line("read_reg32: internal error");
}

void write_reg32(api_reader& r, int32_t index, uint32_t value) {
    int reg, shift;
    if (index >= 0 && index <= 0x7fffffef) {
        frame_word(r, index) = value;
        return;
    }
    if (index == reg_zero) return;
    if (byte_register(index, reg, shift)) {
        uint32_t& word = r.regs[7 - reg];
        word = (word & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
        return;
    }
    fatal_line("write_reg32: internal error");
}

void store_result(api_reader& r, int32_t index, uint32_t value) {
    if (index >= 0) frame_word(r, index) = value;
}

void unget_nibble(api_reader& r, uint8_t nibble) {
    if (r.elem_mode != mode_numbers) return;
    nibble_reader& nr = r.nr;
    if (nr.count < 0) reader_refill(nr);
    if (nr.count >= 16) {
        --nr.cursor;
        nr.count -= 2;
        nr.write_pos = (nr.write_pos + 14) & 15;
    }
    nr.read_pos = (nr.read_pos + 15) & 15;
    nr.ring[nr.read_pos] = nibble;
    ++nr.count;
}

bool take_nibble(api_reader& r, uint8_t nibble) {
    if (r.elem_mode != mode_numbers) return false;
    nibble_reader& nr = r.nr;
    if (nr.count <= 0) reader_refill(nr);
    if (peek_nibble(nr) != nibble) return false;
    consume_nibbles(nr, 1);
    return true;
}

void imply_regref(api_reader& r) {
    if (!take_nibble(r, 4)) unget_nibble(r, 6);
}

void imply_sequence(api_reader& r) {
    if (take_nibble(r, 5)) return;
    // Read back in the order 6, D, E, 8: a register reference to index 488.
    for (uint8_t n : {8, 14, 13, 6}) unget_nibble(r, n);
}

void imply_number(api_reader& r, uint8_t nibble) {
    if (!take_nibble(r, 5)) unget_nibble(r, nibble);
}

const uint8_t* take_raw_bytes(api_reader& r, uint32_t length) {
    align_to_byte(r.nr);
    const uint8_t* p = r.nr.cursor;
    if (p > r.nr.limit || length > static_cast<size_t>(r.nr.limit - p)) stream_overrun();
    r.nr.cursor += length;
    return p;
}
