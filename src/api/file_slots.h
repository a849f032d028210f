// The 64 file slots through which the application reads and writes files. A slot holds either
// a file stream or, for a packed data file opened for reading, its unpacked content in memory.
#pragma once
#include <cstdint>

constexpr int32_t slot_count = 64;
constexpr int32_t first_usable_slot = 4;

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
};
slot_view view_slot(int32_t slot);
