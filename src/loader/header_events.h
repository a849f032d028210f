// What the header loader does, step by step, for those who watch it: the start-up trace and
// the inspector. Nothing is reported unless an observer is set.
#pragma once
#include <cstdint>

enum class header_event_kind : uint8_t {
    short_form,     // value: flags
    long_form,      // value: record count
    no_records,     // the record count was negative
    reg32_init,     // index: 0 EAX, 1 ECX; value
    record,         // index: record code; value: its number (flags, ignored value, count)
    section,        // index: section number; value: sub-record count
    section_index,  // the section number became value
    entry,          // value: entry offset (index: section; only section 0 counts)
    byte_run,       // index: section; offset: where in its image; value: bytes; filtered
    fixup_list,     // index: section; value: base selector; count: deltas
    fixup,          // index: section; offset: byte offset patched; value: word after patching
    raw_code,       // short form: offset: prefix bytes; value: raw code bytes; filtered
};

struct header_event {
    header_event_kind kind;
    uint32_t index = 0;
    uint32_t value = 0;
    uint32_t offset = 0;
    uint32_t count = 0;              // fixup lists: deltas; byte runs: operands the filter rewrote
    bool filtered = false;           // the relative-jump filter was undone over the bytes
    const uint8_t* where = nullptr;  // the first header byte not yet read when it was reported
};

using header_observer = void (*)(const header_event& e);

// Set while a header is loaded by someone who watches it; null otherwise.
extern header_observer header_events;
