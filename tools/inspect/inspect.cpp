/*
 * Reports what a file holds by running the host's own unpacker and loader on it. inspect_file
 * classifies the bytes and unpacks them if needed, then load_app runs the loader while `collect`
 * gathers its header events. report_events turns that flat list into nested report items and
 * recovers the fixup words as stored, which the optional disassembly then uses. The event list,
 * the loader hooks and standard output are shared by the whole process, so only one load may run
 * at a time.
 */
#include "inspect/inspect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "host/app_data.h"
#include "inspect/disassembly.h"
#include "inspect/packed_info.h"
#include "loader/app_header.h"
#include "loader/header_events.h"
#include "loader/short_packed_form.h"
#include "loader/v01_container.h"
#include "packed/packed.h"
#include "packed/packed_header.h"
#include "platform/app_memory.h"
#include "platform/process_end.h"
#include "platform/symbol_map.h"
#include "state/host_state.h"

namespace {

// Extra bytes behind the buffers used here; the sizes passed on with the buffers leave them out.
constexpr size_t slack = 64;

// What the loader reported while it read the header.
std::vector<header_event> events;
// Keeps the events in the order of arrival, which report_events needs to pair a fixup with its
// list and an item with its section.
void collect(const header_event& e) {
    events.push_back(e);
}

// The host's loader writes its messages to standard output and ends the process; here they
// become the reason a file is damaged. Standard output is swapped for a memory stream while
// the loader runs.
struct captured_messages {
    char* text = nullptr;
    size_t size = 0;
    // Initialised before the constructor body runs, so this is still the real stream.
    std::FILE* saved = stdout;
    std::FILE* mem;
    captured_messages() {
        std::fflush(stdout);
        mem = open_memstream(&text, &size);
        stdout = mem;
    }
    // The memory stream brings `text` and `size` up to date only when flushed or closed, and
    // leaves the buffer for the caller to free, hence the copy between the close and the free.
    // Call it exactly once for each object: there is no destructor to put standard output back.
    std::string finish() {
        std::fflush(mem);
        stdout = saved;
        std::fclose(mem);
        std::string s(text ? text : "", size);
        std::free(text);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
};

// `ok` tells only whether the file could be opened; an empty file gives true and an empty vector.
std::vector<uint8_t> read_file(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const char* section_name(uint32_t s) {
    return s == 0 ? "code" : s == 1 ? "data" : "other";
}

const char* record_name(uint32_t code) {
    switch (code) {
        case v01_format::rec_none:
            return "none";
        case v01_format::rec_flags:
            return "flags";
        case v01_format::rec_group:
            return "group (skipped)";
        case v01_format::rec_section:
            return "section";
        default:
            return "ignored number";
    }
}

// The newline and filter bits are negative in the file, so a set bit is reported as false. The
// call prefix and the register count are written for the short form only.
void report_flags(report_writer& w, uint32_t flags, bool short_form) {
    w.hex_field("flags", flags);
    using namespace v01_format;
    if (short_form) w.field("call prefix", (flags & flag_call_prefix) != 0);
    w.field("exit newline", (flags & flag_no_exit_newline) == 0);
    w.field("relative-jump filter", (flags & flag_no_filter) == 0);
    if (short_form) w.field("reg32-init values", (flags & flag_reg32_mask) >> flag_reg32_shift);
}

// Words the fixups patched, as the file stores them (the loader added a base it chose here).
struct fixup_word {
    // `section` is the image that holds the word, `base_selector` the image its value points into:
    // 0 for code, anything else for data.
    uint32_t section, offset, stored, base_selector;
};

struct loaded_app {
    std::vector<uint8_t> code;  // the code image with fixup words as stored
    std::vector<uint8_t> data;
    std::vector<fixup_word> fixups;
    uint32_t entry = 0;
    bool loaded = false;
    // Filled only when `loaded` is false.
    std::string error;
    long error_at = -1;  // byte of the data (as unpacked) where reading stopped
};

// `code_buf` and `data_image` must be the very buffers the loader filled, since their addresses
// are subtracted from the patched words. Lists nest up to three deep: records, the contents of a
// section, the words of a fixup list. The two flags remember which inner ones are open, because no
// event announces an end.
void report_events(report_writer& w, const std::vector<header_event>& list,
                   const uint8_t* data_start, uint8_t* code_buf, uint8_t* data_image,
                   loaded_app& app) {
    bool in_section = false;
    bool in_list = false;
    uint32_t selector = 0;
    uint32_t fixups_left = 0;
    auto where = [&](const header_event& e) { return static_cast<uint32_t>(e.where - data_start); };
    // Two ends are needed: one for the list, one for the item that was opened to hold it. Does
    // nothing when no list is open, so each case can call it freely.
    auto end_list = [&] {
        if (in_list) w.end_list(), w.end_item(), in_list = false;
    };
    auto end_section = [&] {
        // The inner list has to be closed before the section around it.
        end_list();
        if (in_section) w.end_list(), w.end_item(), in_section = false;
    };
    bool records_open = false;
    for (const header_event& e : list) {
        switch (e.kind) {
            case header_event_kind::short_form:
                w.field("header form", "short");
                report_flags(w, e.value, true);
                break;
            case header_event_kind::reg32_init:
                w.hex_field(e.index == 0 ? "initial EAX" : "initial ECX", e.value);
                break;
            case header_event_kind::raw_code:
                w.begin_object("raw code");
                w.field("prefix bytes", e.offset);
                w.field("bytes", e.value);
                w.field("filter undone", e.filtered);
                if (e.filtered) w.field("operands rewritten", e.count);
                w.end_object();
                break;
            case header_event_kind::long_form:
                w.field("header form", "long");
                w.field("records", e.value);
                w.begin_list("record list");
                records_open = true;
                break;
            // No record list is opened here, so none is closed after the loop. The count is shown
            // signed: 0xFFFFFFFF reads as -1.
            case header_event_kind::no_records:
                w.field("header form", "long");
                w.field("records", static_cast<int32_t>(e.value));
                break;
            case header_event_kind::record:
                // A new record is a sibling of the section before it, not part of its contents.
                end_section();
                w.begin_item();
                w.field("record", e.index);
                w.field("kind", record_name(e.index));
                if (e.index == 3)
                    report_flags(w, e.value, false);
                else if (e.index != 0)
                    w.field("value", e.value);
                w.hex_field("ends at byte", where(e));
                w.end_item();
                break;
            case header_event_kind::section:
                end_section();
                w.begin_item();
                // The event's index holds the section here, not the record number, so the number
                // is written out.
                w.field("record", 13u);
                w.field("kind", "section");
                w.field("section", e.index);
                w.field("sub-records", e.value);
                w.begin_list("contents");
                in_section = true;
                break;
            case header_event_kind::section_index:
                end_list();
                w.begin_item();
                w.field("section index set", e.value);
                w.end_item();
                break;
            case header_event_kind::entry:
                end_list();
                w.begin_item();
                w.hex_field(e.index == 0 ? "entry" : "entry (ignored outside code)", e.value);
                w.end_item();
                break;
            case header_event_kind::byte_run:
                end_list();
                w.begin_item();
                w.field("byte run", e.value);
                w.field("image", section_name(e.index));
                w.hex_field("at", e.offset);
                if (e.index == 0) {
                    w.field("filter undone", e.filtered);
                    if (e.filtered) w.field("operands rewritten", e.count);
                }
                w.end_item();
                break;
            case header_event_kind::fixup_list:
                end_list();
                // Kept for the fixup events that follow, which do not name their base themselves.
                selector = e.value;
                w.begin_item();
                w.field("fixup list", e.count);
                w.field("base", selector == 0 ? "code image" : "data image");
                w.begin_list("words");
                in_list = true;
                break;
            case header_event_kind::fixup: {
                uint32_t base = selector == 0 ? app_address(code_buf) : app_address(data_image);
                // Undoes the loader's addition. With a base of 0x40000000 a patched 0x40000120
                // gives back 0x120; a stored value that made the sum wrap comes back as well, as
                // the arithmetic is modulo 2^32.
                uint32_t stored = e.value - base;
                app.fixups.push_back({e.index, e.offset, stored, selector});
                w.begin_item();
                w.field("image", section_name(e.index));
                w.hex_field("at", e.offset);
                w.hex_field("stored", stored);
                w.field("patched",
                        std::string(selector == 0 ? "code" : "data") + "+" + hex(stored));
                w.end_item();
                break;
            }
        }
        // A fixup list ends with its last word.
        if (e.kind == header_event_kind::fixup_list) fixups_left = e.count;
        // With a count of 2 the list closes after the second word; with a count of 0 it closes in
        // the same pass that opened it.
        if (e.kind == header_event_kind::fixup) --fixups_left;
        if (in_list && fixups_left == 0) end_list();
    }
    // Also closes what is still open when the loader stopped in the middle of a section or a fixup
    // list.
    end_section();
    if (records_open) w.end_list();
}

// Loads the header the way start-up does, into buffers of the host's sizes.
loaded_app load_app(report_writer& w, std::vector<uint8_t>& file) {
    loaded_app app;
    std::vector<uint8_t> file_buf(file_buf_size + slack);
    std::unique_ptr<uint8_t[]> code_buf(new uint8_t[code_buf_size + slack]());
    std::unique_ptr<uint8_t[]> app_mem(new uint8_t[app_mem_size + slack]());
    std::vector<uint8_t> staging(code_buf_size + slack);
    // Input beyond max_file_size is not copied, so the loader sees only the part before it.
    size_t length = std::min<size_t>(file.size(), v01_format::max_file_size);
    std::memcpy(file_buf.data(), file.data(), length);
    uint8_t* data_image = app_mem.get() + data_image_offset;

    // The list outlives a call, so events of an earlier file have to go first.
    events.clear();
    header_events = collect;
    // Makes the host's end of process arrive as a process_exit exception, which the catch below
    // turns into an error text.
    exits_throw = true;
    launch_block block{};
    nibble_reader r{};
    captured_messages messages;
    // Stays null until prepare_app_data has returned, which later tells whether there is a header
    // to report on.
    uint8_t* end = nullptr;
    try {
        end = prepare_app_data(file_buf.data(), static_cast<uint32_t>(length), staging.data());
        // Reading starts behind the two signature bytes, 56 01.
        reader_init(r, file_buf.data() + 2, end);
        loaded_header h = load_header(r, end, code_buf.get(), app_mem.get(), block);
        app.entry = h.entry;
        app.code.assign(code_buf.get(), code_buf.get() + h.code_size);
        app.loaded = true;
    } catch (const process_exit&) {
        // The cursor is still null if the failure came before reader_init; error_at then stays -1
        // and no position is reported.
        if (r.cursor) app.error_at = reader_bytepos(r) - file_buf.data();
    }
    // Has to come before anything is written to the report, which would otherwise land in the
    // memory stream if the writer prints to standard output.
    std::string text = messages.finish();
    header_events = nullptr;
    exits_throw = false;
    if (!app.loaded) app.error = text;

    // Done for a failed load too, so the report shows how far the header was understood.
    if (end) {
        report_events(w, events, file_buf.data(), code_buf.get(), data_image, app);
    }
    // Taken from the last run reported for the data image: one of 0x40 bytes at 0x100 gives 0x140
    // plus data_run_padding. Without such a run the size is 0.
    uint32_t data_size = 0;
    for (const header_event& e : events)
        if (e.kind == header_event_kind::byte_run && e.index == 1)
            data_size = e.offset + e.value + data_run_padding;
    app.data.assign(data_image, data_image + data_size);
    // Give the fixup words back the values the file stores, for the disassembly.
    for (const fixup_word& f : app.fixups) {
        // After a failed load the code is empty, so every word is skipped here.
        if (f.section != 0 || f.offset + 4 > app.code.size()) continue;
        // Copied bytewise because a fixup word may start at any offset.
        std::memcpy(app.code.data() + f.offset, &f.stored, 4);
    }
    if (app.loaded) {
        w.hex_field("entry", app.entry);
        w.field("code image bytes", static_cast<uint64_t>(app.code.size()));
        w.field("data image bytes", data_size);
        if (!text.empty()) w.field("loader messages", text);
    }
    // Put back to 1 so that a value left by this load does not carry over to later work.
    exit_newline = 1;
    return app;
}

}  // namespace

// Returns true only if the file could be read, was recognised, and passed each unpacking, check
// and loading step that applies to it. Every way out ends the document first, so the report stays
// well formed.
bool inspect_file(const std::string& path, report_writer& w, const inspect_options& o) {
    bool readable;
    std::vector<uint8_t> file = read_file(path, readable);
    w.begin_document();
    w.field("file", path);
    if (!readable) {
        w.field("error", "cannot be read");
        w.end_document();
        return false;
    }
    w.field("bytes", static_cast<uint64_t>(file.size()));
    file.resize(file.size() + slack);  // zeros behind the data for the readers' look-ahead
    size_t size = file.size() - slack;

    bool ok = true;
    std::vector<uint8_t> unpacked;
    int32_t packed_size = unpacked_size(file.data(), size);
    // Points at the bytes to treat as the application: the file itself, or `unpacked` once that is
    // known to hold one. The comparison further down uses it to tell the two apart.
    const std::vector<uint8_t>* content = &file;
    size_t content_size = size;
    if (packed_size >= 1) {
        packed_info p = read_packed_info(file.data(), size);
        bool decodes = false;
        // The body is decoded only if its header was read without error.
        if (p.error.empty()) {
            unpacked.resize(static_cast<size_t>(packed_size) + slack);
            decodes = unpack_packed(file.data(), unpacked.data(), size) == 0;
        }
        bool is_app = decodes && v01_format::is_container(unpacked.data(), packed_size);
        w.field("kind", is_app ? "packed application" : "packed data");
        bool check_ok = report_packed(w, p, file.data(), size, decodes ? unpacked.data() : nullptr);
        if (!p.error.empty()) {
            w.field("error", "packed header: " + p.error);
            ok = false;
        } else if (!decodes) {
            w.field("error", "packed body does not decode");
            ok = false;
        } else if (!check_ok) {
            w.field("error", "check value mismatch");
            ok = false;
        }
        // A bad header or a failed decode ends here as well, since is_app needs a successful
        // decode. Past this point only a check value mismatch can have cleared `ok`, and the
        // application is still examined.
        if (!is_app) {
            w.end_document();
            return ok;
        }
        // Shrinking and growing again zeroes the slack, where the decoder may have written: for 9
        // unpacked bytes the size goes from 73 to 9 and back to 73, and the last 64 are zero.
        unpacked.resize(static_cast<size_t>(packed_size));
        unpacked.resize(unpacked.size() + slack);
        content = &unpacked;
        content_size = static_cast<size_t>(packed_size);
    } else if (!v01_format::is_container(file.data(), size)) {
        w.field("kind", "unknown");
        w.field("error", "neither a VELTRA01 application (56 01) nor packed data");
        w.end_document();
        return false;
    } else {
        w.field("kind", "application");
    }

    const std::vector<uint8_t>& data = *content;
    // The length test comes first because the selector is read from byte 3.
    if (content_size >= 4 && v01_format::is_short_packed(data.data(), content_size)) {
        w.begin_object("short packed form");
        w.hex_field("selector", data[3]);
        std::vector<uint8_t> stream;
        uint32_t length = 0;
        // Rebuilds an ordinary packed stream so that read_packed_info can describe it. If that
        // fails, only the selector is shown, and load_app below decides whether the file is
        // damaged.
        short_form_status st = rebuild_short_form_stream(data.data(), content_size, stream, length);
        if (st == short_form_status::ok) {
            w.field("unpacked bytes", length);
            w.field("packed bytes", static_cast<uint64_t>(content_size));
            stream.resize(stream.size() + slack);
            packed_info p = read_packed_info(stream.data(), stream.size() - slack);
            if (p.properties_ok) {
                w.field("variant", p.variant);
                w.field("lc", p.lc);
                w.field("lp", p.lp);
                w.field("pb", p.pb);
            }
        }
        w.end_object();
    }
    // A copy of the content without its slack; load_app takes the vector's size as the length of
    // the file.
    std::vector<uint8_t> app_bytes(data.begin(), data.begin() + static_cast<long>(content_size));
    loaded_app app = load_app(w, app_bytes);
    if (!app.loaded) {
        std::string where = app.error_at >= 0
                                ? " at byte " + hex(static_cast<uint32_t>(app.error_at))
                                : std::string();
        // The offset counts in the unpacked bytes and would mislead if looked up in the packed
        // file.
        if (content == &unpacked) where += where.empty() ? "" : " of the unpacked data";
        w.field("error", app.error + where);
        ok = false;
    }
    if (o.disasm && app.loaded) {
        symbol_map map = read_symbol_map(path + ".map");
        std::vector<disasm_mark> marks;
        // Only words in the code image can appear in the listing. A word with stored value 0x120
        // and a nonzero selector is labelled "data+" and that offset. app.code already holds the
        // stored values, so the operands agree with the labels.
        for (const fixup_word& f : app.fixups)
            if (f.section == 0)
                marks.push_back(
                    {f.offset,
                     std::string() + (f.base_selector == 0 ? "code+" : "data+") + hex(f.stored)});
        write_disassembly(w, app.code, app.entry, marks, map);
    }
    w.end_document();
    return ok;
}
