// A recursive-descent evaluator that computes as it parses. Levels: 0 takes no binary
// operator, 1 none either (the right side of * / %), 2 adds * / %, 3 adds + -, 4 adds << >>,
// 5 adds &, 6 adds ^, and 7 and up add |.
#include "options/expression.h"

namespace {

struct parse {
    const char* p;
    int nesting;
};

void skip_spaces(parse& s) {
    while (*s.p == ' ') ++s.p;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// A number in base 16 (0x), 8 (leading 0) or 10, saturating at 2147483647, then the suffixes
// k or K, M and G, each at most once and in this order.
uint32_t number(parse& s) {
    int base = 10;
    if (s.p[0] == '0') {
        base = 8;
        if ((s.p[1] == 'x' || s.p[1] == 'X') && digit_value(s.p[2]) < 16) {
            base = 16;
            s.p += 2;
        }
    }
    uint32_t v = 0;
    for (int d; (d = digit_value(*s.p)) < base; ++s.p) {
        uint64_t next = uint64_t{v} * base + d;
        v = next > 0x7fffffff ? 0x7fffffffu : static_cast<uint32_t>(next);
    }
    if (*s.p == 'k' || *s.p == 'K') v <<= 10, ++s.p;
    if (*s.p == 'M') v <<= 20, ++s.p;
    if (*s.p == 'G') v <<= 30, ++s.p;
    return v;
}

constexpr uint32_t no_value = static_cast<uint32_t>(expr_error);

uint32_t evaluate(parse& s, int level);

// A unary operator or a parenthesis: one level deeper, bounded.
uint32_t nested(parse& s, int level) {
    if (++s.nesting > max_expr_nesting) return no_value;
    uint32_t v = evaluate(s, level);
    --s.nesting;
    return v;
}

uint32_t operand(parse& s) {
    char c = *s.p;
    if (c == '+' || c == '-' || c == '~') {
        ++s.p;
        skip_spaces(s);
        uint32_t v = nested(s, 0);
        if (v == no_value || c == '+') return v;
        return c == '-' ? 0u - v : ~v;
    }
    if (c == '(') {
        ++s.p;
        skip_spaces(s);
        uint32_t v = nested(s, 9);
        if (*s.p != ')') return no_value;
        ++s.p;
        skip_spaces(s);
        return v;
    }
    if (c >= '0' && c <= '9') return number(s);
    return no_value;
}

struct binary_op {
    char first, second;  // second is 0 for one-character operators
    int above;           // accepted when the level is above this
};
constexpr binary_op binary_ops[] = {
    {'+', 0, 2},   {'-', 0, 2},   {'*', 0, 1}, {'/', 0, 1}, {'%', 0, 1},
    {'<', '<', 3}, {'>', '>', 3}, {'&', 0, 4}, {'^', 0, 5}, {'|', 0, 6},
};

const binary_op* find_op(const char* p, int level) {
    for (const binary_op& op : binary_ops)
        if (p[0] == op.first && (op.second == 0 || p[1] == op.second))
            return level > op.above ? &op : nullptr;
    return nullptr;
}

uint32_t combine(char op, uint32_t a, uint32_t b) {
    int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    switch (op) {
        case '+':
            return a + b;
        case '-':
            return a - b;
        case '*':
            return a * b;
        case '/':
            if (b == 0) return no_value;
            if (sb == -1) return 0u - a;  // wraps for -2147483648
            return static_cast<uint32_t>(sa / sb);
        case '%':
            if (b == 0) return no_value;
            if (sb == -1) return 0;
            return static_cast<uint32_t>(sa % sb);
        case '<':
            if (b == 0) return no_value;
            return a << (b & 31);
        case '>':
            if (b == 0) return no_value;
            return static_cast<uint32_t>(sa >> (b & 31));
        case '&':
            return a & b;
        case '^':
            return a ^ b;
        default:
            return a | b;
    }
}

uint32_t evaluate(parse& s, int level) {
    skip_spaces(s);
    uint32_t v = operand(s);
    while (v != no_value) {
        skip_spaces(s);
        const binary_op* op = find_op(s.p, level);
        if (!op) break;
        s.p += op->second ? 2 : 1;
        skip_spaces(s);
        uint32_t right = evaluate(s, op->above);
        if (right == no_value) return no_value;
        v = combine(op->first, v, right);
    }
    skip_spaces(s);
    return v;
}

}  // namespace

int32_t eval_expr(const char* text, const char** end_out) {
    parse s{text, 0};
    uint32_t v = evaluate(s, 9);
    if (end_out) *end_out = s.p;
    return static_cast<int32_t>(v);
}
