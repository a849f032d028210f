// Writing side of the packed-data container: the 16-byte header, the fields after it and the
// two varint codings. Shared by every encoder of the packed family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packed/packed_header.h"

// Largest window exponent of the parameter word: 1 << (15 + 8) = 8 MiB.
inline constexpr unsigned packed_max_window_exponent = 15;

// Largest value either varint coding carries (31 bits).
inline constexpr uint32_t varint_max = 0x7fffffff;

// Number of bytes write_varint uses for `value` (1 to 5).
size_t varint_size(uint32_t value);

// Number of bytes write_offset_varint uses for `value` (1 to 5).
size_t offset_varint_size(uint32_t value);

// Appends `value` (at most varint_max) as a plain varint: 7-bit groups, most significant first,
// each in bits 7..1 of its byte, bit 0 set in the last byte only.
void write_varint(std::vector<uint8_t>& out, uint32_t value);

// Appends `value` (at most varint_max) as an offset varint: each length of the form covers its
// own range, so an n-byte form stores value - (128 + ... + 128^(n-1)).
void write_offset_varint(std::vector<uint8_t>& out, uint32_t value);

// Smallest window exponent x with size <= 1 << (x + 8), or -1 when the size exceeds 8 MiB.
int window_exponent_for(uint32_t size);

// Appends the 16 fixed header bytes: the method byte, FF FF FF 01 00 00 00 and "BRIVACMP".
void write_packed_signature(std::vector<uint8_t>& out, uint8_t method);

// Appends the fixed header, the unpacked size and a full-form parameter word (bit 0 set, window
// exponent in bits 1-4, no extra field), then for methods 0x83 and 0x85 the reserved field 0.
// The method body follows directly. For method 0x89 an exponent of 0 means no size limit.
// The short form of method 0x89 has no parameter word of its own: write the signature and the
// size with write_packed_signature and write_varint, then the property block.
void write_packed_header(std::vector<uint8_t>& out, uint8_t method, uint32_t unpacked_size,
                         unsigned window_exponent);
