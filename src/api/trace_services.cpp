// The line of one traced service call: the call site, the service, its parameters decoded by
// name from a copy of the reader before the service runs, the registers and stack words it
// wrote, and how long it took.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "api/file_slots.h"
#include "api/services.h"
#include "api/trace.h"
#include "api/trace_sink.h"
#include "options/expression.h"
#include "options/option_table.h"
#include "packed/packed.h"
#include "platform/app_memory.h"
#include "platform/app_symbols.h"
#include "state/host_state.h"

namespace {

constexpr int32_t group_function = 0xffffff;
constexpr int frame_words = 64;  // saved registers, the return address and 55 stack words
constexpr size_t text_shown = 48;

uint32_t call_count = 0;

const char* const register_names[] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
const char* const byte_register_names[] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};

std::string format(const char* f, uint32_t a, uint32_t b = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

std::string number_text(int32_t v) {
    if (v > -10 && v < 10) return std::to_string(v);
    return std::to_string(v) + format(" (0x%x)", static_cast<uint32_t>(v));
}

std::string register_name(int32_t index) {
    if (index >= 0 && index < 8) return register_names[index];
    if (index == 8) return "RET";
    if (index > 8 && index < reg_zero) return "STACK[" + std::to_string(index - 8) + "]";
    if (index == reg_zero) return "ZERO";
    if (index >= reg_al) return byte_register_names[index - reg_al];
    return "#" + std::to_string(index);
}

std::string quoted(const uint8_t* p, size_t n, bool cut) {
    std::string s = "\"";
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c == '"' || c == '\\')
            s += '\\', s += static_cast<char>(c);
        else if (c == '\n')
            s += "\\n";
        else if (c == '\r')
            s += "\\r";
        else if (c == '\t')
            s += "\\t";
        else if (c < 32 || c >= 127)
            s += format("\\x%02x", c);
        else
            s += static_cast<char>(c);
    }
    return s + (cut ? "\"..." : "\"");
}

// A 0-terminated string in the application's memory, cut for the line.
std::string string_at(uint32_t a) {
    uint32_t n = readable_app_bytes(a, text_shown + 1);
    if (n == 0) return "(not in the application's memory)";
    const uint8_t* p = host_pointer(a);
    const void* nul = std::memchr(p, 0, n);
    size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
    return quoted(p, len < text_shown ? len : text_shown, !nul || len > text_shown);
}

// Bytes that read as text: no control characters but tab, newline and carriage return.
bool looks_like_text(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if ((p[i] < 32 && p[i] != '\n' && p[i] != '\r' && p[i] != '\t') || p[i] == 127)
            return false;
    return true;
}

std::string byte_count(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// `count` bytes the service wrote at `at` (and a 0 byte behind them when `terminated`), with a
// cut quoted preview when they are text.
std::string written_memory(uint32_t at, uint32_t count, bool terminated) {
    std::string s =
        "wrote " + byte_count(uint64_t{count} + terminated) + " at " + app_address_text(at);
    uint32_t shown = readable_app_bytes(at, count < text_shown ? count : text_shown);
    const uint8_t* p = host_pointer(at);
    if (shown > 0 && looks_like_text(p, shown)) s += ": " + quoted(p, shown, count > shown);
    if (terminated) s += count ? " and a 0 byte" : ": a 0 byte";
    return s;
}

// The value at a register index (or result-store index) in the frame after the call: false
// for indices that hold none there.
bool frame_value(const uint32_t* frame, int words, int32_t index, uint32_t& v) {
    if (index >= 0 && index < 8 && index != 4) {
        v = frame[7 - index];
        return true;
    }
    if (index >= 8 && index < words) {
        v = frame[index];
        return true;
    }
    if (index >= reg_al) {
        int32_t i = index - reg_al;
        uint32_t word = frame[7 - (i & 3)];
        v = (i < 4 ? word : word >> 8) & 0xff;
        return true;
    }
    return false;
}

// The same value before the call.
uint32_t frame_word_before(const uint32_t* before, int words, int32_t index) {
    uint32_t v = 0;
    frame_value(before, words, index, v);
    return v;
}

// Reads parameters like the service does, from a copy of its reader, and names them.
struct describer {
    api_reader r;
    std::string text;
    bool first = true;
    int32_t slot = -1;           // the slot a service opens or closes: its state afterwards
    int32_t transfer_slot = -1;  // the slot a transfer used: its status bits afterwards
    int32_t result = -1;         // the index the (first) result is stored at
    // Indices the service stores results at, shown even when the value stays the same.
    int32_t kept[3] = {-1, -1, -1};
    int32_t value_index = -1;  // an integer option's value register, named when expr_error
    // Memory the service fills, shown after it ran, at `filled` (0: none): `filled_count`
    // bytes when known (-1: not), else the count the service stored at `count_index`, else,
    // when `terminated`, up to the 0 byte. Not shown when the transfer's slot is closed, when
    // the presence register says there was no text, or, with `needs_success`, unless the
    // service stored 0 at `success_index`.
    uint32_t filled = 0;
    int64_t filled_count = -1;
    int32_t count_index = -1;
    int32_t presence_index = -1;
    bool needs_success = false;
    int32_t success_index = -1;
    bool terminated = false;
    // The code the relative-jump filter went over; the count of operands it rewrote is the
    // result.
    uint32_t filtered = 0, filtered_length = 0;
    bool allocates = false;  // the result is the address of a block handed out

    void put(const std::string& item) {
        text += first ? "" : ", ";
        text += item;
        first = false;
    }

    // The register a parameter refers to, when it is written as a register reference.
    bool referenced_register(int32_t& index) {
        if (r.elem_mode != mode_numbers) return false;
        if (r.nr.count <= 0) reader_refill(r.nr);
        if (peek_nibble(r.nr) != 6) return false;
        api_reader probe = r;
        consume_nibbles(probe.nr, 1);
        index = getreg32idx(probe);
        return index != seq_header_index;
    }

    int32_t num(const char* name, uint8_t hint = 0) {
        int32_t index;
        bool ref = referenced_register(index);
        int32_t v = getnum_api(r, hint);
        put(std::string(name) + "=" + (ref ? register_name(index) + "=" : "") + number_text(v));
        return v;
    }
    // A parameter that names a register (or stack word) the service writes; a presence or
    // value register is `always` written, shown in the results even when unchanged.
    int32_t target(const char* name, bool register_index = false, bool always = true) {
        int32_t index = register_index ? getreg32idx(r) : getnum_api(r, 0);
        if (result < 0) result = index;
        for (int32_t& k : kept)
            if (always && k == -1) {
                k = index;
                break;
            }
        put(std::string(name) + "=" +
            (index < 0 && !register_index ? "none" : register_name(index)));
        return index;
    }
    // A number given like an address: a register by default.
    int32_t implied_register_num(const char* name) {
        imply_regref(r);
        return num(name);
    }
    uint32_t address(const char* name, bool with_text = false) {
        imply_regref(r);
        int32_t index;
        bool ref = referenced_register(index);
        uint32_t a = static_cast<uint32_t>(getnum_api(r, 0));
        put(std::string(name) + "=" + (ref ? register_name(index) + "=" : "") +
            app_address_text(a) + (with_text ? " " + string_at(a) : ""));
        return a;
    }
    // The print service's text, read in character mode as the service reads it.
    void print_text() {
        if (r.elem_mode == mode_numbers && !take_nibble(r, 4)) unget_nibble(r, 0);
        if (getnum_api(r, 0) != 0) return put("sub-code not 0");
        imply_sequence(r);
        int32_t n = getnum_api(r, 1);
        uint8_t saved_mode = char_mode, saved_bits = high_bits;
        char_mode_on();
        std::string chars;
        bool cut = false;
        try {
            for (int32_t i = 0; n < 0 || i < n; ++i) {
                if (chars.size() == text_shown) {
                    cut = true;
                    break;
                }
                int32_t c = getnum_api(r, n < 0 ? 9 : 0);
                if (c < 0) break;
                chars += static_cast<char>(c);
            }
        } catch (...) {
            char_mode = saved_mode, high_bits = saved_bits;
            throw;
        }
        char_mode = saved_mode, high_bits = saved_bits;
        put("text=" + quoted(reinterpret_cast<const uint8_t*>(chars.data()), chars.size(), cut));
        if (n >= 0) put("count=" + std::to_string(n));
    }
};

std::string option_text(int32_t x) {
    if (x < 0 || x >= opt_table.option_count) return std::to_string(x) + " (not declared)";
    return std::to_string(x) + " \"" + opt_table.entries[x].name + "\"";
}

// Copy mode, size, length register (mode 2) and buffer of an option's text, which the service
// then writes there.
void describe_copy(describer& d) {
    int32_t mode = d.num("copy mode");
    if (mode != 2 && mode != 3) return;
    d.num("size");
    int32_t length = mode == 2 ? d.target("length", true, false) : -1;  // written with a text
    d.filled = d.address("buffer");
    d.count_index = length;
    d.terminated = length < 0;
}

// The value query of option x: its occurrence, presence register and what its type reads.
void describe_value_query(describer& d, int32_t x) {
    d.put("value of option " + option_text(x));
    if (x < 0 || x >= opt_table.option_count) return;
    const option_entry& e = opt_table.entries[x];
    if (e.flags & repeatable) d.implied_register_num("occurrence");
    if (e.type == type_whole_line) return describe_copy(d);
    if (e.type == type_arg_list || (e.flags & (optional | repeatable)))
        d.presence_index = d.target("presence", true);
    switch (e.type) {
        case type_whole_line:
            return;
        case type_arg_list:
        case type_string:
            return describe_copy(d);
        case type_file: {
            int32_t m = d.num("mode");
            d.put(m == 0 ? "read" : m == 3 ? "write" : "bad mode");
            d.slot = d.num("slot");
            return;
        }
        case type_integer:
            d.value_index = d.target("value", true, false);  // unwritten without a value
            return;
        default:
            return;
    }
}

void describe_options(describer& d) {
    if (take_nibble(d.r, 5)) {
        d.put("declare");
        return;
    }
    int32_t s = getnum_api(d.r, 1);
    if (s == 63) return d.put("print usage");
    if (s == 62) {
        d.put("count of option " + option_text(getnum_api(d.r, 1)));
        d.target("into", true);
        return;
    }
    if (s == 60 || s == 61) {
        int32_t x = getnum_api(d.r, 1);
        d.put(std::string(s == 60 ? "print argument" : "print value") + " of option " +
              option_text(x));
        if (x >= 0 && x < opt_table.option_count && (opt_table.entries[x].flags & repeatable))
            d.implied_register_num("occurrence");
        return;
    }
    describe_value_query(d, s);
}

void describe_freadwrite(describer& d) {
    int32_t mode = d.num("mode");
    d.put(bit_names_text(static_cast<uint32_t>(mode), transfer_mode_names, "read"));
    d.transfer_slot = d.num("slot");
    int32_t kind = d.num("kind");
    bool write = mode & transfer_write;
    if (!write || kind == 2) d.num("length");
    int32_t result = (!write && kind == 2) || mode == 1 ? d.target("result") : -1;
    uint32_t buffer = d.address("buffer", write && kind != 2);
    if (!write) d.filled = buffer, d.count_index = result, d.terminated = kind == 3;
}

void describe_zib(describer& d) {
    int32_t op = d.num("operation");
    if (op == 1) {
        d.put("unpacked size");
        d.address("data");
    } else if (op == 2) {
        d.put("unpack");
        uint32_t n = static_cast<uint32_t>(d.num("size"));
        uint32_t source = d.address("source");
        d.filled = d.address("destination");
        // The size the header declares, as far as the source lies in the application's memory.
        uint32_t readable = readable_app_bytes(source, n);
        int32_t size = readable ? unpacked_size(host_pointer(source), readable) : -1;
        d.filled_count = size;
    } else if (op == 3) {
        d.put("relative-jump filter");
        d.num("direction");
        if (d.num("method") != 2) return;
        d.filtered_length = static_cast<uint32_t>(d.num("length"));
        d.filtered = d.address("code");
        d.num("window");
        d.num("offset");
        d.num("window length");
    } else {
        return;
    }
    int32_t result = d.target("result");
    if (op == 2) d.needs_success = true, d.success_index = result;
}

void describe_console(describer& d) {
    for (int i = 0; i < 32; ++i) {
        int32_t op = getnum_api(d.r, 0);
        if (op == 0) return;
        if (op == 1) {
            d.put("locate");
            d.num("x");
            d.num("y");
        } else if (op == 2) {
            d.put("colour");
            d.num("foreground");
            d.num("background");
        } else if (op == 3) {
            d.put("clear");
        } else if (op == 4) {
            d.put("size check");
            d.num("width");
            d.num("height");
        }
    }
    d.put("...");
}

struct service_name {
    traced_service names;
    void (*describe)(describer&);
};

const service_name group_names[] = {
    {{"misc", "group-0"}, nullptr},
    {{"options", "getcmdlin"},
     [](describer& d) {
         d.num("opt");
         int32_t mode = d.num("copy mode");
         imply_number(d.r, 1);
         d.num("sub-mode");
         d.num("size");
         int32_t length = mode == 2 ? d.target("length") : -1;
         d.filled = d.address("buffer");
         d.count_index = length;
         d.terminated = length < 0;
     }},
    {{"files", "fclose"},
     [](describer& d) {
         d.num("reserved");
         d.slot = d.num("slot");
     }},
    {{"files", "fopen"},
     [](describer& d) {
         int32_t m = d.num("mode");
         d.put(m >> 3 == 0 ? "read" : m >> 3 == 3 ? "write" : "bad mode");
         d.slot = d.num("slot");
         d.num("name mode");
         d.address("name", true);
     }},
    {{"files", "freadwrite"}, describe_freadwrite},
    {{"misc", "group-5"}, nullptr},
    {{"misc", "group-6"}, nullptr},
    {{"packing", "zib"}, describe_zib},
    {{"memory", "alloc"},
     [](describer& d) {
         d.num("reserved");
         d.num("size");
         d.target("result");
         d.allocates = true;
     }},
    {{"misc", "ignore"},
     [](describer& d) {
         for (int i = 0; i < 3; ++i) d.num("value");
     }},
    {{"time", "sleep"},
     [](describer& d) {
         d.num("reserved");
         d.num("exponent");
         d.num("value");
     }},
    {{"keys", "inkey"},
     [](describer& d) {
         d.num("option");
         d.target("result", true);
     }},
    {{"console", "console"}, describe_console},
    {{"time", "time"},
     [](describer& d) {
         d.num("reserved");
         d.target("result", true);
     }},
};
constexpr int32_t group_name_count = sizeof group_names / sizeof group_names[0];

const service_name unknown_service = {{"misc", "unknown"}, nullptr};
const service_name function_names[] = {
    {{"misc", "nop"}, nullptr},
    {{"exit", "exit"},
     [](describer& d) {
         if (d.num("sub-code") == 3) d.num("status");
     }},
    {{"print", "print"}, [](describer& d) { d.print_text(); }},
    {{"options", "options"}, describe_options},
};

// Which service a function code (and, for the group, its sub-function) names; reads the
// sub-function from the describer's copy.
const service_name& identify(describer& d, int32_t code) {
    switch (code) {
        case 0:
            return function_names[0];
        case 4:
            return function_names[1];
        case 5:
            return function_names[2];
        case 6:
            return function_names[3];
        case group_function: {
            int32_t sub = getnum_api(d.r, 0);
            if (sub >= 0 && sub < group_name_count) return group_names[sub];
            return unknown_service;
        }
        default:
            return unknown_service;
    }
}

// In integers: the host runs no floating-point code, so the control words the application set
// (unmasked exceptions, another rounding) never reach it.
uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The frame words that can be read: the saved registers, the return address and the stack
// words above it, as far as the application's memory goes.
int readable_frame_words(const uint32_t* frame) {
    uint32_t n = readable_app_bytes(app_address(frame), 4 * frame_words) / 4;
    return static_cast<int>(n);
}

// Whether register or frame word `w` is one the service stores a result at (a byte register
// counts as its whole register).
bool is_kept(const int32_t (&kept)[3], int32_t w, bool is_register) {
    for (int32_t k : kept) {
        if (k == w && (is_register ? w < 8 : w >= 8)) return true;
        if (is_register && k >= reg_al && ((k - reg_al) & 3) == w) return true;
    }
    return false;
}

// The registers and stack words that changed, and those the service stores results at.
std::string written_words(const uint32_t* before, const uint32_t* frame, int words,
                          const int32_t (&kept)[3]) {
    std::string s;
    auto add = [&](const std::string& name, uint32_t v) {
        s += s.empty() ? "" : ", ";
        s += name + "=" + number_text(static_cast<int32_t>(v));
    };
    for (int reg = 0; reg < 8; ++reg) {
        int word = 7 - reg;  // PUSHAD order: EDI is word 0, EAX word 7
        if (reg != 4 && word < words && (frame[word] != before[word] || is_kept(kept, reg, true)))
            add(register_names[reg], frame[word]);
    }
    for (int w = 8; w < words; ++w)
        if (frame[w] != before[w] || is_kept(kept, w, false)) add(register_name(w), frame[w]);
    return s;
}

std::string slot_text(int32_t slot) {
    slot_view v = view_slot(slot);
    std::string state = !v.open       ? "closed"
                        : v.in_memory ? "unpacked, " + byte_count(v.size) + " in memory"
                        : v.writing   ? "open for writing"
                                      : "open for reading";
    if (v.status) state += ", " + bit_names_text(v.status, slot_status_names);
    return "slot " + std::to_string(slot) + " " + state;
}

// Whether the service wrote the memory the describer noted: see describer::filled.
bool filled_shown(const describer& d, const uint32_t* frame, int words) {
    uint32_t v;
    if (d.transfer_slot >= 0 && !view_slot(d.transfer_slot).open) return false;
    if (d.presence_index >= 0 && (!frame_value(frame, words, d.presence_index, v) || v == 0))
        return false;
    if (d.needs_success) return frame_value(frame, words, d.success_index, v) && v == 0;
    return true;
}

// What the call left: the registers and stack words it wrote, the options it declared, the
// state of the slot it opened or closed, the memory it filled.
std::string results(const describer& d, const uint32_t* before, const uint32_t* frame, int words,
                    bool options_service) {
    std::string written = written_words(before, frame, words, d.kept);
    auto add = [&](const std::string& item) { written += (written.empty() ? "" : ", ") + item; };
    uint32_t v;
    if (d.value_index >= 0 && frame_value(frame, words, d.value_index, v) &&
        static_cast<int32_t>(v) == expr_error &&
        v != frame_word_before(before, words, d.value_index))
        add("value expr_error (not an expression)");
    if (options_service && d.text == "declare") {
        written = std::to_string(opt_table.option_count) + " options";
        for (int32_t i = 0; i < opt_table.option_count; ++i) {
            const option_entry& e = opt_table.entries[i];
            written += (i ? ", " : ": ") + std::string(e.name);
            if (e.flags) written += " (" + bit_names_text(e.flags, option_flag_names) + ")";
        }
    }
    if (d.slot >= 0) written = slot_text(d.slot) + (written.empty() ? "" : ", ") + written;
    if (d.transfer_slot >= 0) {
        slot_view sv = view_slot(d.transfer_slot);
        if (sv.status)
            add("slot " + std::to_string(d.transfer_slot) + " " +
                bit_names_text(sv.status, slot_status_names));
    }
    if (d.filled != 0 && filled_shown(d, frame, words)) {
        int64_t count = d.filled_count;
        if (count < 0 && d.count_index >= 0 && frame_value(frame, words, d.count_index, v))
            count = static_cast<int32_t>(v) > 0 ? v : 0;
        if (count > 0) {
            add(written_memory(d.filled, static_cast<uint32_t>(count), false));
        } else if (count < 0 && d.terminated) {
            uint32_t n = readable_app_bytes(d.filled, 0x10000);
            const uint8_t* p = host_pointer(d.filled);
            const void* nul = n ? std::memchr(p, 0, n) : nullptr;
            if (nul)
                add(written_memory(
                    d.filled, static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - p), true));
        }
    }
    uint32_t number, offset;
    if (d.allocates && frame_value(frame, words, d.result, v) && app_block_of(v, number, offset))
        add("block " + std::to_string(number));
    if (d.filtered != 0) {
        std::string range = byte_count(d.filtered_length) + " at " + app_address_text(d.filtered);
        add(d.result >= 0 && frame_value(frame, words, d.result, v)
                ? "rewrote " + std::to_string(v) + (v == 1 ? " operand" : " operands") + " in " +
                      range
                : "filtered " + range);
    }
    return written;
}

}  // namespace

void trace_service(api_reader& r, int32_t code, bool in_batch) {
    uint32_t seq = ++call_count;
    describer d{r, {}, true};
    decoding_for_trace = true;
    const service_name* service = &unknown_service;
    try {
        service = &identify(d, code);
        if (service->describe) service->describe(d);
    } catch (const trace_decode_stopped&) {
        d.put("...");
    }
    decoding_for_trace = false;
    if (!trace_shows(service->names)) {
        run_service(r, code);
        return;
    }
    uint32_t site = call_instruction_before(r.stack_words[0]);
    uint32_t offset;
    std::string where =
        code_offset_of(site, offset) ? format("0x%04x", offset) : format("@0x%08x", site);
    if (code_offset_of(site, offset)) {
        std::string sym = symbol_text(app_symbol_map(), offset);
        if (!sym.empty()) where += " " + sym;
    }
    std::string line = "#" + std::to_string(seq) + " " + where + (in_batch ? " batch " : " ") +
                       service->names.name + "(" + d.text + ")";

    uint32_t before[frame_words];
    int words = readable_frame_words(r.regs);
    std::memcpy(before, r.regs, 4 * static_cast<size_t>(words));
    uint32_t flags_before = host_flags;
    pending_call = line;
    call_pending = true;
    uint64_t start = now_ns();
    run_service(r, code);
    uint64_t took = (now_ns() - start + 50) / 100;  // tenths of a microsecond
    call_pending = false;

    std::string written = results(d, before, r.regs, words, service == &function_names[3]);
    if (host_flags != flags_before)
        written += (written.empty() ? "" : ", ") + std::string("host flags ") +
                   bit_names_text(host_flags, host_flag_names);
    if (!written.empty()) line += " -> " + written;
    char tail[32];
    std::snprintf(tail, sizeof tail, " <%llu.%lluus>", static_cast<unsigned long long>(took / 10),
                  static_cast<unsigned long long>(took % 10));
    trace_write_line(line + tail);
}
