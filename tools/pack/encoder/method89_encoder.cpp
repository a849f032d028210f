#include "pack/encoder/method89_encoder.h"

#include <algorithm>

#include "pack/encoder/method89_prices.h"
#include "pack/encoder/pack_stream.h"
#include "pack/encoder/packed_writer.h"
#include "pack/encoder/range_encoder.h"
#include "packed/method89_model.h"
#include "packed/packed_header.h"

using namespace method89;

namespace {

// Variant 9 flags when the caller leaves them to the encoder: one record for all 8 literal
// bits (a literal then decodes as one clean run; records per bit group packed no smaller),
// separate records for the decisions that differ most, and the certain re-tune gate.
constexpr uint32_t default_flags =
    flag_slot1 | flag_slot5 | flag_slot9 | flag_slot11 | flag_fast_gate;

// The property byte of lc, lp and pb in this variant's digit order.
uint32_t property_byte(const method89_options& o) {
    const uint32_t lc = o.lc, lp = o.lp, pb = o.pb;
    return o.variant == 1 ? lc + 9 * lp + 45 * pb : lc + 9 * pb + 45 * lp;
}

// Built-in index whose property byte is q, or 0 when the byte has to be written.
uint32_t builtin_index(uint32_t variant, uint32_t q) {
    for (uint32_t i = 1; i < 3; ++i)
        if (builtin_property(variant, i) == static_cast<int>(q)) return i;
    return 0;
}

void write_property_block(std::vector<uint8_t>& out, const method89_options& o, uint32_t flags) {
    const uint32_t q = property_byte(o);
    const uint32_t index = builtin_index(o.variant, q);
    out.push_back(static_cast<uint8_t>(o.variant | index << 4));
    if (index == 0) out.push_back(static_cast<uint8_t>(q));
    if (o.variant == 9) out.push_back(static_cast<uint8_t>(flags));
}

}  // namespace

method89_parse_settings method89_level_settings(int level) {
    struct row {
        match_finder_kind kind;
        uint32_t depth, nice_len;
        bool optimal;
        uint32_t tune_reach;
        uint32_t window_log;  // the window is 2^window_log - 1 bytes
    };
    constexpr match_finder_kind hc = match_finder_kind::hash_chain;
    constexpr match_finder_kind bt = match_finder_kind::binary_tree;
    // Windows as xz's presets have them: the match finder holds a link (chain) or two (tree)
    // per window byte, so the window sets the memory a level needs.
    static constexpr row rows[9] = {
        {hc, 8, 64, false, 0, 20}, {hc, 16, 128, false, 0, 21}, {hc, 32, 128, false, 0, 22},
        {bt, 6, 32, true, 0, 22},  {bt, 8, 40, true, 0, 23},    {bt, 12, 48, true, 0, 23},
        {bt, 24, 64, true, 1, 24}, {bt, 64, 128, true, 1, 25},  {bt, 512, 273, true, 1, 26},
    };
    const row& r = rows[std::clamp(level, 1, 9) - 1];
    method89_parse_settings s;
    s.kind = r.kind;
    s.depth = r.depth;
    s.nice_len = r.nice_len;
    s.optimal = r.optimal;
    s.tune_reach = r.tune_reach;
    // One bit per symbol: on repetitive text about 4% less decode time (and a smaller stream,
    // the parse's prices being estimates), elsewhere up to 0.2% more size. Level 9 stays the
    // smallest.
    s.symbol_price = level >= 9 ? 0 : 1u << price_shift;
    // One byte short of the power of two, so that the match finder's cyclic links hold the
    // window exactly.
    s.window = (1u << r.window_log) - 1;
    return s;
}

method89_parse_settings method89_settings(const method89_options& o) {
    method89_parse_settings s = method89_level_settings(o.level);
    if (o.nice_len != 0) s.nice_len = o.nice_len;
    if (o.depth != 0) s.depth = o.depth;
    if (o.window != 0) s.window = o.window;
    return s;
}

uint32_t method89_flags(const method89_options& o) {
    return o.variant != 9 ? 0 : o.flags >= 0 ? o.flags : default_flags;
}

void write_method89_head(std::vector<uint8_t>& out, uint32_t n, const method89_options& o) {
    write_packed_signature(out, packed_format::method_rc89);
    write_varint(out, n);
    if (!o.short_form) {
        int x = o.window_exponent;
        if (x < 0) x = std::max(window_exponent_for(n), 0);
        write_varint(out, packed_format::param_form | static_cast<uint32_t>(x) << 1);
    }
    // In the short form the first property byte doubles as the parameter word: its stop bit
    // (bit 0) is set and its form bit (bit 1) clear for every variant.
    write_property_block(out, o, method89_flags(o));
}

const char* method89_check_options(const method89_options& o, size_t size) {
    if (o.level < 1 || o.level > 9) return "level must be 1 to 9";
    if (!valid_variant(static_cast<uint32_t>(o.variant))) return "variant must be 1, 5 or 9";
    if (o.lc < 0 || o.lc > 8) return "lc must be 0 to 8";
    const int lp_max = o.variant == 1 ? 4 : 5, pb_max = o.variant == 1 ? 5 : 4;
    if (o.lp < 0 || o.lp > lp_max)
        return o.variant == 1 ? "lp must be 0 to 4" : "lp must be 0 to 5";
    if (o.pb < 0 || o.pb > pb_max)
        return o.variant == 1 ? "pb must be 0 to 5" : "pb must be 0 to 4";
    if (property_byte(o) > 255) return "lc, lp and pb do not fit in a property byte";
    if (o.nice_len != 0 && (o.nice_len < 8 || o.nice_len > 273))
        return "nice length must be 8 to 273";
    if (o.flags < -1 || o.flags > 255) return "flags must be 0 to 255";
    if (o.flags >= 0 && o.variant != 9) return "flags apply to variant 9 only";
    if (size > varint_max) return "input too large (at most 2147483647 bytes)";
    if (o.short_form && o.window_exponent >= 0) return "the short form has no window exponent";
    if (o.window_exponent > static_cast<int>(packed_max_window_exponent))
        return "window exponent must be 0 to 15";
    if (o.window_exponent > 0 && size > packed_format::window_limit(o.window_exponent))
        return "input larger than the window";
    return nullptr;
}

std::vector<uint8_t> pack_method89(const uint8_t* data, size_t size, const method89_options& o) {
    std::vector<uint8_t> out;
    if (method89_check_options(o, size) != nullptr) return out;
    pack_stream_options so;
    so.method = packed_format::method_rc89;
    so.m = o;
    so.size = size;
    const pack_stream_result r =
        pack_stream(pack_memory_reader(data, size), pack_vector_sink(out), so);
    if (!r.error.empty()) out.clear();
    return out;
}
