// The 64 file slots through which the application reads and writes files. A slot holds either
// a file stream or, for a packed data file opened for reading, its unpacked content in memory.
#pragma once
#include <cstdint>

#include "state/bit_names.h"

constexpr int32_t slot_count = 64;
constexpr int32_t first_usable_slot = 4;

// A slot's status bits, set by its transfers; none is set while it has not met one.
constexpr uint8_t slot_at_end = 1;  // a read delivered less than asked: the content ended
constexpr uint8_t slot_failed = 2;  // a write failed; later writes write nothing
constexpr uint8_t slot_lost = 4;    // bytes a write took into the buffer never reached the file
constexpr bit_name slot_status_names[] = {
    {slot_at_end, "EOF"}, {slot_failed, "ERR"}, {slot_lost, "LOST"}};

// The mode bits of a transfer (junk_freadwrite); a mode without the write bit reads.
constexpr int32_t transfer_write = 1;
constexpr int32_t transfer_checked = 2;  // a short transfer ends the process
constexpr bit_name transfer_mode_names[] = {{transfer_write, "write"},
                                            {transfer_checked, "checked"}};

// Opens `name` into `slot`: mode 0 for reading (a packed file is unpacked into memory unless
// noadc_flag is set), mode 3 for writing. An open slot is closed first. Ends the process on a
// slot outside 4..63, another mode, or a file that does not open.
void slot_open(int32_t mode, int32_t slot, const char* name);

// Closes the slot when it is open; a closed slot is left as it is.
void slot_close(int32_t slot);

// What a slot holds, for the trace.
struct slot_view {
    bool open = false;
    bool in_memory = false;  // unpacked content held in memory (size bytes)
    bool writing = false;
    uint32_t size = 0;
    uint8_t status = 0;  // slot_at_end, slot_failed, slot_lost
};
slot_view view_slot(int32_t slot);
