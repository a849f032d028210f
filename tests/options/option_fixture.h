// Shared pieces of the option tests: the application's arguments as start-up leaves them, a
// parameter stream writer that places raw bytes the way the declaration reads them, and a
// service call with such a stream.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "api/services.h"
#include "options/option_services.h"
#include "options/option_table.h"
#include "state/host_state.h"
#include "support/service_frame.h"
#include "v01write/nibble_writer.h"

namespace option_test {

// The application's name and arguments; `install` resets the process-wide state, points
// app_argc and app_argv at them and creates the table with the legacy set.
struct app_args {
    std::vector<std::string> strings;
    std::vector<char*> argv;

    app_args(std::vector<std::string> name_and_args) : strings(std::move(name_and_args)) {
        for (std::string& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    void install() {
        reset_host_state();
        app_argc = static_cast<int32_t>(strings.size());
        app_argv = argv.data();
        option_table_init();
    }
};

// A parameter stream. Raw bytes start at the first byte none of whose nibbles has been used;
// the low nibble left free in front of them is the first nibble read after them.
struct param_stream {
    nibble_writer w;
    long spare = -1;  // byte whose low nibble is still free

    param_stream& nibble(uint32_t v) {
        if (spare >= 0) {
            w.bytes[spare] |= static_cast<uint8_t>(v & 15);
            spare = -1;
        } else {
            w.put_nibble(v);
        }
        return *this;
    }
    param_stream& nibbles(std::initializer_list<uint32_t> vs) {
        for (uint32_t v : vs) nibble(v);
        return *this;
    }
    param_stream& from(const nibble_writer& t) {
        for (size_t i = 0; i < t.nibble_count(); ++i)
            nibble(i & 1 ? t.bytes[i / 2] & 15 : t.bytes[i / 2] >> 4);
        return *this;
    }
    // A value as every service reads it, whatever its hint.
    param_stream& num(uint32_t v) {
        nibble_writer t;
        t.put_param(v);
        return from(t);
    }
    // A register index as getreg32idx reads it.
    param_stream& reg(uint32_t index) {
        nibble_writer t;
        t.put_register(index);
        nibble_writer u;
        for (size_t i = 1; i < t.nibble_count(); ++i)
            u.put_nibble(i & 1 ? t.bytes[i / 2] & 15 : t.bytes[i / 2] >> 4);
        return from(u);
    }
    param_stream& raw(const std::string& bytes) {
        if (w.half) {
            if (spare < 0) spare = static_cast<long>(w.bytes.size()) - 1;
            w.half = false;
        }
        w.bytes.insert(w.bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // An inline option record: flags, the name's length minus one, the name, the type, the
    // usage text's length and the usage text.
    param_stream& option(uint32_t flags, const std::string& name, uint32_t type,
                         const std::string& usage = "") {
        num(flags).num(static_cast<uint32_t>(name.size() - 1)).raw(name).num(type);
        return num(static_cast<uint32_t>(usage.size())).raw(usage);
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b = w.bytes;
        b.resize(b.size() + 16, 0);
        return b;
    }
};

// The declaration of the example application: in (required), out (optional, line break
// after it), size (integer, optional, "bytes"), -v (switch, optional); positional from 0.
inline param_stream conv_declaration() {
    param_stream s;
    s.num(6).nibble(5).num(0).num(8).num(13).num(7);
    s.option(1, "size", 1, "bytes").option(1, "-v", 2).num(4);
    return s;
}

using test_support::call_result;
using test_support::capture;

// Runs one service call through c_api with the stream after the call instruction.
inline call_result call(test_support::service_frame& f, const param_stream& s) {
    return test_support::call_service(f, s.bytes());
}

// The table as a test sets it up directly: entries by name, type and flags.
struct table_entry {
    std::string name;
    uint8_t type;
    uint8_t flags;
    std::string usage = "";
};
inline void set_table(const std::vector<table_entry>& entries, int32_t first_positional) {
    option_table& t = opt_table;
    for (size_t k = 0; k < entries.size(); ++k) {
        option_entry& e = t.entries[k];
        e = {};
        std::snprintf(e.name, sizeof e.name, "%s", entries[k].name.c_str());
        std::snprintf(reinterpret_cast<char*>(e.usage_text), sizeof e.usage_text, "%s",
                      entries[k].usage.c_str());
        e.type = entries[k].type;
        e.flags = entries[k].flags;
    }
    t.option_count = static_cast<int32_t>(entries.size());
    t.first_positional = first_positional;
    t.matched = 1;
}

}  // namespace option_test
