// Integer expressions in option values: arithmetic and bitwise operators on 32-bit values that
// wrap, parentheses, C-style number bases and the size suffixes k, M and G.
#pragma once
#include <cstdint>

// The absence of a value.
constexpr int32_t expr_error = static_cast<int32_t>(0x80000001u);

// Deepest nesting of parentheses and unary operators; deeper text has no value.
constexpr int max_expr_nesting = 256;

// The value of the longest expression at the start of `text` (after leading spaces), or
// expr_error. `end_out`, when given, receives the position behind it and the spaces after it.
int32_t eval_expr(const char* text, const char** end_out = nullptr);
