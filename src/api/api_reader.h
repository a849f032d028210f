// Parameters of a service call: the call frame, register indices, and `getnum_api`, which
// delivers every parameter value from the nibble-coded stream or from a sequence in memory.
#pragma once
#include <cstdint>

#include "loader/nibble_reader.h"
#include "state/host_state.h"

// Register indices beyond the frame words.
constexpr int32_t reg_zero = 0x7ffffff4;
constexpr int32_t reg_al = 0x7ffffff8;  // AL, CL, DL, BL, then AH, CH, DH, BH
constexpr int32_t seq_header_index = 488;

// Element modes of `api_reader::elem_mode`.
constexpr int32_t mode_numbers = 0;
constexpr int32_t mode_bytes = 8;
constexpr int32_t mode_words16 = 16;
constexpr int32_t mode_words32 = 32;

constexpr int32_t no_sequence = 0x7fffffff;

struct api_reader {
    nibble_reader nr;
    nibble_reader outer;  // the parameter stream while a sequence is read from memory
    int32_t remaining;    // values left in a counted sequence, or a terminated one's terminator
    int32_t elem_mode;
    int32_t saved_mode;
    uint32_t* regs;         // frame word 0: the registers saved by PUSHAD
    uint32_t* stack_words;  // frame word 8: the return address, then the caller's stack words
    bool from_memory;
    bool terminated;
};

// Character mode of the print service (char_mode and high_bits in state/host_state.h).
inline void char_mode_on() { char_mode = 1, high_bits = 1; }
inline void char_mode_off() { char_mode = 0; }

// Starts a reader over the stream at `stream` for the call frame at `frame` (frame word 0).
void init_api_reader(api_reader& r, uint32_t stream, uint32_t* frame);

// The next parameter. `hint` 0 enables the big-number shorthands; 9 also makes the end of a
// terminated sequence return -2.
int32_t getnum_api(api_reader& r, uint8_t hint);
int32_t getreg32idx(api_reader& r);
uint32_t read_reg32(api_reader& r, int32_t index);
void write_reg32(api_reader& r, int32_t index, uint32_t value);

// The result store: 0 to 7 a saved register, 8 and up a frame word; a negative index stores
// nothing.
void store_result(api_reader& r, int32_t index, uint32_t value);

// Implied parameters: nibbles put back in front of the read position (number mode only).
void unget_nibble(api_reader& r, uint8_t nibble);
bool take_nibble(api_reader& r, uint8_t nibble);
void imply_regref(api_reader& r);
void imply_sequence(api_reader& r);
void imply_number(api_reader& r, uint8_t nibble);

// Ends the active sequence: the element mode before it comes back and, after a sequence from
// memory, the parameter stream where it was left.
void end_sequence(api_reader& r);

// Raw bytes inside the parameter stream: aligns the reader to the byte stream as a byte element
// does, then takes `length` bytes from the byte cursor (checked against the application's
// memory). An odd buffered nibble stays the next nibble read.
const uint8_t* take_raw_bytes(api_reader& r, uint32_t length);
