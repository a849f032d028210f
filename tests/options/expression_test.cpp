// The expression evaluator: the documented examples, its unusual rules, the nesting bound, and
// a comparison with an operator-precedence evaluator written here over generated expressions.
#include "options/expression.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// A row that must fail holds expr_error. That is the same int32_t as an ordinary result of
// -2147483647, so the table cannot tell a failed evaluation from one that computes this number.
struct expr_case {
    std::string text;
    int32_t value;
};

TEST(Expression, Examples) {
    const expr_case cases[] = {
        {"12", 12},
        {"0x1F", 31},
        {"0X1f", 31},
        {"010", 8},
        {"4k", 4096},
        {"4K", 4096},
        {"1M", 1048576},
        {"3*(4+1)", 15},
        {"2+3*4", 14},
        {"1<<4|1", 17},
        {"-3/2", -1},
        {"7%-3", 1},
        {"-7%3", -1},
        {"~0", -1},
        {"12abc", 12},
        {"1+2)", 3},
        {"5/0", expr_error},
        {"5%0", expr_error},
        {"2+", expr_error},
        {"(1+2", expr_error},
        {"abc", expr_error},
        {"", expr_error},
        {"   ", expr_error},
        // Associativity and unary operators.
        {"8-2-1", 5},
        {"-2*3", -6},
        {"-(1+2)*3", -9},
        {"+5", 5},
        {"- - 5", 5},
        {"~-1", 0},
        {"2*3%4", 2},
        {"1|6^3&5", 1 | (6 ^ (3 & 5))},
        {"1+1<<2", 8},
        {"1<<2+1", 8},
        // Spaces: only ' ' is skipped; a space before a suffix ends the number.
        {"- 5", -5},
        {"( 1 + 2 ) * 3", 9},
        {"  7  ", 7},
        {"1 2", 1},
        {"4 k", 4},
        {"\t1", expr_error},
        {"1\t+2", 1},
        // Numbers.
        {"08", 0},
        {"0x", 0},
        {"0xg", 0},
        {"0", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"0xFFFFFFFF", 2147483647},
        {"99999999999999999999999", 2147483647},
        {"017777777777777", 2147483647},
        // Suffixes: at most once each, in the order k, M, G; the shifts wrap.
        {"1Mk", 1048576},
        {"1kM", 1073741824},
        {"1kMG", 0},
        {"2G", INT32_MIN},
        {"4G", 0},
        {"1kk", 1024},
        {"1m", 1},
        {"1g", 1},
        {"0x10k", 16384},
        {"010k", 8192},
        // Shifts: by 0 there is no value; counts are taken modulo 32.
        {"1<<0", expr_error},
        {"1>>0", expr_error},
        {"1<<32", 1},
        {"1<<33", 2},
        {"1<<-1", INT32_MIN},
        {"-8>>1", -4},
        {"-1>>31", -1},
        {"1<2", 1},
        {"4>1", 4},
        // Wrapping.
        {"65536*65536", 0},
        {"2147483647+1", INT32_MIN},
        {"0-2147483646-3", 2147483647},
        // The error value stops evaluation wherever it appears.
        {"-2147483647", expr_error},
        {"-2147483647+5", expr_error},
        {"5+-2147483647", expr_error},
        {"0-2147483646-1", expr_error},
        {"(0-2147483647)*0", expr_error},
        {"~2147483646", expr_error},
        {"1+(2/0)", expr_error},
        {"(5/0)+1", expr_error},
        // The quotient and remainder of -2147483648 by -1 wrap.
        {"2G/-1", INT32_MIN},
        {"2G%-1", 0},
        {"(1<<31)/(0-1)", INT32_MIN},
        {"7/-1", -7},
        {"7%-1", 0},
    };
    // Only values are compared here; EndPosition checks where reading stops. EXPECT_EQ lets the
    // loop go on after a mismatch, and the trace names the text that failed.
    for (const expr_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(eval_expr(c.text.c_str()), c.value);
    }
}

TEST(Expression, EndPosition) {
    struct end_case {
        const char* text;
        // Offset of the first character left unread. Trailing spaces count as read, so "1 + 2  x"
        // gives 7, the index of x. A character that cannot continue the expression stays unread:
        // "1<2" stops at 1 and "1Mk" at 2.
        size_t end;
    } cases[] = {
        {"12abc", 2}, {"1 + 2  x", 7}, {"1Mk", 2}, {"1<2", 1}, {"(1) ", 4},
        {"  3", 3},   {"08", 1},       {"0x", 1},  {"4 k", 2},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* end = nullptr;
        eval_expr(c.text, &end);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
    }
}

// Parentheses and unary operators are held to the same limit: max_expr_nesting levels still
// evaluate, and one more gives expr_error.
TEST(Expression, NestingIsBounded) {
    auto parens = [](int n) { return std::string(n, '(') + "7" + std::string(n, ')'); };
    EXPECT_EQ(eval_expr(parens(max_expr_nesting).c_str()), 7);
    EXPECT_EQ(eval_expr(parens(max_expr_nesting + 1).c_str()), expr_error);
    // The minus signs cancel in pairs, so 7 is the right result only while max_expr_nesting is
    // even. With an odd bound this text would be worth -7.
    EXPECT_EQ(eval_expr((std::string(max_expr_nesting, '-') + "7").c_str()), 7);
    EXPECT_EQ(eval_expr((std::string(max_expr_nesting + 1, '~') + "7").c_str()), expr_error);
    // Operators of every level inside each parenthesis.
    std::string deep;
    // Each level is worth 1 again when its parenthesis holds 1: 1*1 is 1, 1+1 is 2, 1<<2 is 4, 1&4
    // is 0, 1^0 is 1 and 1|1 is 1. The whole text therefore stays 1 at any depth.
    for (int i = 0; i < max_expr_nesting; ++i) deep += "1|1^1&1<<1+1*(";
    deep += "1" + std::string(max_expr_nesting, ')');
    EXPECT_EQ(eval_expr(deep.c_str()), 1);
    // Texts far deeper than the bound end without exhausting the stack.
    EXPECT_EQ(eval_expr(std::string(1000000, '(').c_str()), expr_error);
    EXPECT_EQ(eval_expr(std::string(1000000, '-').c_str()), expr_error);
    // This text is complete and would be worth 1 without the bound, so the error can only come
    // from the nesting. The two texts before it also lack an operand.
    EXPECT_EQ(eval_expr((std::string(1000000, '+') + "1").c_str()), expr_error);
}

// An independent evaluator: tokens first, then operator precedence with explicit stacks. Every
// value equal to the error value, and every division, remainder or shift by 0, fails the whole
// expression.
struct oracle {
    // Held by reference, so the string must outlive the oracle and stay unchanged while pos
    // indexes into it.
    const std::string& text;
    size_t pos = 0;
    // Once set it stays set. Evaluation still runs to the end with whatever values result, and
    // evaluate() looks at the flag only when it returns.
    bool failed = false;

    struct token {
        char kind;  // 'n' number, 'u' unary (op in `op`), 'b' binary, '(' or ')'
        char op;
        uint32_t value;
    };

    void spaces() {
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }

    // Reads a number and its suffixes at pos and leaves pos behind them. tokens() has already
    // skipped spaces and taken signs as unary operators, so strtoull, which would accept both,
    // does not meet them here.
    uint32_t number() {
        size_t start = pos;
        int base = text[pos] == '0' ? 8 : 10;
        bool hex_prefix = text.compare(pos, 2, "0x") == 0 || text.compare(pos, 2, "0X") == 0;
        // The prefix counts only with a hex digit behind it. Otherwise base 8 stays in force and
        // strtoull stops after the 0, so "0xg" reads as 0 with pos on the x.
        if (hex_prefix && pos + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[pos + 2]))) {
            base = 16;
            start = pos + 2;
        }
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise turn a small number into 2147483647.
        errno = 0;
        char* end = nullptr;
        unsigned long long v = std::strtoull(text.c_str() + start, &end, base);
        // Literals saturate before the suffixes are applied, while the suffix shifts wrap:
        // 0xFFFFFFFF becomes 2147483647, but 4G becomes 0.
        if (errno == ERANGE || v > 0x7fffffffull) v = 0x7fffffff;
        pos = static_cast<size_t>(end - text.c_str());
        uint32_t x = static_cast<uint32_t>(v);
        const char* suffixes[] = {"kK", "M", "G"};
        const int shifts[] = {10, 20, 30};
        // One pass in fixed order takes each suffix at most once and only directly behind the
        // digits. "1kMG" shifts by 10, 20 and 30 and ends as 0 in 32 bits; "1Mk" takes M at the
        // second step and leaves the k.
        for (int i = 0; i < 3; ++i) {
            if (pos < text.size() &&
                std::string(suffixes[i]).find(text[pos]) != std::string::npos) {
                x <<= shifts[i];
                ++pos;
            }
        }
        return x;
    }

    // Splits the text into tokens, with want_operand deciding whether a sign is unary or binary:
    // in "2--3" the first minus is binary and the second unary. The input must be well formed,
    // since any character found where an operator belongs is taken as one.
    std::vector<token> tokens() {
        std::vector<token> out;
        bool want_operand = true;
        for (spaces(); pos < text.size(); spaces()) {
            char c = text[pos];
            if (want_operand) {
                if (c == '+' || c == '-' || c == '~') {
                    out.push_back({'u', c, 0});
                    ++pos;
                } else if (c == '(') {
                    out.push_back({'(', 0, 0});
                    ++pos;
                } else {
                    out.push_back({'n', 0, number()});
                    want_operand = false;
                }
            } else if (c == ')') {
                out.push_back({')', 0, 0});
                ++pos;
            } else {
                char op = c;
                // Shifts are two characters long but are kept as a single '<' or '>', the form
                // that precedence() and apply() expect.
                pos += (c == '<' || c == '>') ? 2 : 1;
                out.push_back({'b', op, 0});
                want_operand = true;
            }
        }
        return out;
    }

    // Higher numbers bind tighter. Unary operators need no entry, because evaluate() applies them
    // as soon as their operand is complete.
    static int precedence(char op) {
        switch (op) {
            case '*':
            case '/':
            case '%':
                return 6;
            case '+':
            case '-':
                return 5;
            case '<':
            case '>':
                return 4;
            case '&':
                return 3;
            case '^':
                return 2;
            default:
                return 1;  // '|'
        }
    }

    // 0x80000001 is -2147483647, the error value. An ordinary result can hit it too: ~2147483646
    // gives exactly this pattern and fails the expression.
    uint32_t check(uint32_t v) {
        if (v == 0x80000001u) failed = true;
        return v;
    }

    uint32_t apply(char op, uint32_t a, uint32_t b) {
        // Signed 64-bit copies keep -2147483648 / -1 defined: the quotient 2147483648 fits, and
        // the cast back to 32 bits wraps it to -2147483648.
        int64_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
        switch (op) {
            case '+':
                return check(a + b);
            case '-':
                return check(a - b);
            case '*':
                return check(static_cast<uint32_t>(uint64_t{a} * b));
            case '/':
                if (b == 0) failed = true;
                // The 0 returned for a zero divisor only keeps the value stack filled; failed is
                // already set, so it cannot reach the result.
                return b ? check(static_cast<uint32_t>(sa / sb)) : 0;
            case '%':
                if (b == 0) failed = true;
                return b ? check(static_cast<uint32_t>(sa % sb)) : 0;
            case '<':
                if (b == 0) failed = true;
                // The zero test looks at the whole count, before the modulo. A count of 32
                // therefore passes and shifts by 0, and -1 is 4294967295, which shifts by 31.
                return check(static_cast<uint32_t>(uint64_t{a} << (b % 32)));
            case '>':
                if (b == 0) failed = true;
                return check(static_cast<uint32_t>(sa >> (b % 32)));
            case '&':
                return check(a & b);
            case '^':
                return check(a ^ b);
            default:
                return check(a | b);
        }
    }

    // Runs the tokens through a value stack and an operator stack. An operator waits on its stack
    // until a later token shows that its right operand is complete; whatever is left is applied at
    // the end.
    int32_t evaluate() {
        std::vector<token> t = tokens();
        std::vector<uint32_t> values;
        std::vector<token> ops;  // unary, binary and '('
        auto reduce = [&] {
            token op = ops.back();
            ops.pop_back();
            if (op.kind == 'u') {
                uint32_t v = values.back();
                values.back() = check(op.op == '-' ? 0u - v : op.op == '~' ? ~v : v);
            } else {
                // The right operand was pushed last and comes off first. Swapping the two would
                // break subtraction, division, remainder and shifts.
                uint32_t b = values.back();
                values.pop_back();
                values.back() = apply(op.op, values.back(), b);
            }
        };
        for (const token& k : t) {
            if (k.kind == 'n') {
                values.push_back(check(k.value));
                while (!ops.empty() && ops.back().kind == 'u') reduce();
            } else if (k.kind == 'u' || k.kind == '(') {
                ops.push_back(k);
            } else if (k.kind == ')') {
                while (ops.back().kind != '(') reduce();
                // With the parenthesis gone, its value is a finished operand, so unary operators
                // in front of it apply now: "-(1+2)*3" becomes -3 before the multiplication is
                // seen.
                ops.pop_back();
                while (!ops.empty() && ops.back().kind == 'u') reduce();
            } else {
                // The >= makes equal levels group to the left: in "8-2-1" the second minus first
                // reduces 8-2 to 6. In "2+3*4" the plus waits, as 5 is below 6. An open
                // parenthesis ends the loop.
                while (!ops.empty() && ops.back().kind == 'b' &&
                       precedence(ops.back().op) >= precedence(k.op))
                    reduce();
                ops.push_back(k);
            }
        }
        while (!ops.empty()) reduce();
        return failed ? expr_error : static_cast<int32_t>(values.back());
    }
};

// A random well-formed expression with random spacing.
struct generator {
    std::mt19937 rng;
    int depth = 0;

    // Gives 0 to n-1; n must be positive.
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
    std::string space() { return pick(4) == 0 ? std::string(1 + pick(2), ' ') : ""; }

    std::string number() {
        static const char* digits = "0123456789abcdefABCDEF";
        std::string s;
        switch (pick(6)) {
            case 0:
                s = std::to_string(pick(10));
                break;
            case 1:
                s = std::to_string(rng());
                break;
            case 2:
                s = std::to_string(pick(40));
                break;
            case 3: {
                s = pick(2) ? "0x" : "0X";
                // One to nine digits, so some values need more than 32 bits and saturate. The 22
                // is the length of digits, with both letter cases.
                for (int i = 1 + pick(9); i > 0; --i) s += digits[pick(22)];
                break;
            }
            case 4: {
                s = "0";
                for (int i = pick(12); i > 0; --i) s += digits[pick(8)];
                break;
            }
            default:
                s = std::to_string(1 + pick(2147483647)) + std::string(pick(3), '9');
                break;
        }
        // Never start a decimal number with a 0 by accident.
        if (s.size() > 1 && s[0] == '0' && s[1] != 'x' && s[1] != 'X' && pick(2)) s = s.substr(1);
        if (s.empty() || (s[0] == '0' && s.size() > 1 && s[1] != 'x' && s[1] != 'X' &&
                          s.find_first_not_of("01234567") != std::string::npos))
            s = "5";
        // The suffixes must be added in the order k, M, G. In another order number() would leave a
        // letter behind, and tokens() would take it for an operator.
        if (pick(4) == 0) s += pick(2) ? "k" : "K";
        if (pick(6) == 0) s += "M";
        if (pick(8) == 0) s += "G";
        return s;
    }

    std::string operand() {
        // The oracle has no nesting bound, so this limit must not exceed max_expr_nesting;
        // otherwise eval_expr would report errors that the oracle does not.
        if (depth < 6) {
            int k = pick(10);
            ++depth;
            std::string s;
            if (k == 0) s = std::string(1, "+-~"[pick(3)]) + space() + operand();
            if (k == 1) s = "(" + space() + expression() + ")" + space();
            --depth;
            if (!s.empty()) return s;
        }
        return number() + space();
    }

    std::string expression() {
        static const char* ops[] = {"+", "-", "*", "/", "%", "<<", ">>", "&", "^", "|"};
        std::string s = space() + operand();
        // Fewer operators at depth keep the recursion from growing the text too far: up to three
        // in the outer levels, at most one from depth 4 on.
        for (int n = pick(depth < 4 ? 4 : 2); n > 0; --n)
            s += std::string(ops[pick(10)]) + space() + operand();
        return s;
    }
};

TEST(Expression, AgreesWithAnIndependentEvaluator) {
    // The fixed seed repeats the same expressions on each run of a build, so a reported text can
    // be reproduced.
    generator g{std::mt19937(20260101)};
    int errors = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string text = g.expression();
        oracle o{text};
        int32_t want = o.evaluate();
        const char* end = nullptr;
        int32_t got = eval_expr(text.c_str(), &end);
        ASSERT_EQ(got, want) << text;
        if (got != expr_error) {
            // A value alone could hide a parser that stops early, so a successful evaluation must
            // also have read the text up to its NUL.
            ASSERT_EQ(*end, 0) << text;
        } else {
            ++errors;
        }
    }
    // The generated set exercises both outcomes.
    EXPECT_GT(errors, 1000);
    EXPECT_LT(errors, 150000);
}

}  // namespace
