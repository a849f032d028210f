// eval_expr on arbitrary text: the input, NUL-terminated, in a block of exactly that size.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_targets.h"
#include "options/expression.h"

int fuzz_expression(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = 0;
    const char* end = nullptr;
    int32_t v = eval_expr(text.get(), &end);
    // The end lies inside the text, and the expression read is the whole of what a second
    // evaluation of that prefix takes, with the same value.
    size_t taken = static_cast<size_t>(end - text.get());
    if (end < text.get() || taken > std::strlen(text.get())) std::abort();
    if (v != expr_error) {
        std::unique_ptr<char[]> prefix(new char[taken + 1]);
        std::memcpy(prefix.get(), text.get(), taken);
        prefix[taken] = 0;
        const char* end2 = nullptr;
        if (eval_expr(prefix.get(), &end2) != v || end2 != prefix.get() + taken) std::abort();
    }
    return 0;
}
