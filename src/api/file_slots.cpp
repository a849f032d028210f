// The file slots and their services: open, close, read and write.
//
// A stream slot reads or writes a file descriptor through a buffer of its own; transfers of a
// buffer's size or more go straight between the application's memory and the file. A memory
// slot holds the unpacked content of a packed file opened for reading.
#include "api/file_slots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/services.h"
#include "packed/packed.h"
#include "platform/app_memory.h"
#include "platform/filled_block.h"
#include "platform/process_end.h"
#include "state/host_state.h"

namespace {

constexpr int32_t slot_closed = 0;
constexpr int32_t slot_opened = 2;
constexpr uint32_t io_size = 0x10000;  // a stream slot's buffer
constexpr uint32_t peek_size = 32;     // bytes examined for a packed header

struct file_slot_entry {
    int32_t state;
    int fd;                // stream slot: the file; -1 for a memory slot
    bool writing;          // opened for writing
    uint8_t status;        // slot_at_end, slot_failed, slot_lost
    filled_block content;  // memory slot: the content, owned; empty for a stream slot
    uint32_t size;         // memory slot: the content's length
    uint32_t read_pos;     // memory slot: the next byte to read
    uint8_t* io;           // stream slot: io_size bytes
    uint32_t io_pos;       // reading: the next unread byte of io
    uint32_t io_len;       // reading: the end of the bytes in io; writing: bytes waiting in io
};

file_slot_entry file_slot[slot_count];

bool usable(int32_t slot) {
    return slot >= first_usable_slot && slot < slot_count;
}

// read() and write() until done, the end of the file or an error.
uint32_t read_fully(int fd, uint8_t* dst, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
        ssize_t k = read(fd, dst + got, n - got);
        if (k > 0) {
            got += static_cast<uint32_t>(k);
        } else if (k == 0 || errno != EINTR) {
            break;
        }
    }
    return got;
}

uint32_t write_fully(int fd, const uint8_t* src, uint32_t n) {
    uint32_t put = 0;
    while (put < n) {
        ssize_t k = write(fd, src + put, n - put);
        if (k > 0) {
            put += static_cast<uint32_t>(k);
        } else if (k == 0 || errno != EINTR) {
            break;
        }
    }
    return put;
}

bool flush_slot(file_slot_entry& s) {
    if (s.io_len != 0 && !(s.status & slot_failed)) {
        if (write_fully(s.fd, s.io, s.io_len) != s.io_len) s.status |= slot_failed | slot_lost;
    }
    s.io_len = 0;
    return !(s.status & slot_failed);
}

// Releases everything the slot holds; false when bytes that writes reported as written did not
// reach the file.
bool release_slot(file_slot_entry& s) {
    if (s.fd >= 0) {
        if (s.writing) flush_slot(s);
        close(s.fd);
    }
    bool ok = !(s.status & slot_lost);
    release_filled_block(s.content);
    std::free(s.io);
    s = file_slot_entry{};
    s.state = slot_closed;
    s.fd = -1;
    return ok;
}

[[noreturn]] void write_error() {
    last_char_rule();
    fatal_line("File write error: (filepath)");
}

// Every way the process ends comes here: what the application wrote reaches its files.
void flush_all_slots() {
    bool lost = false;
    for (file_slot_entry& s : file_slot)
        if (s.state == slot_opened && !release_slot(s)) lost = true;
    if (lost) {
        last_char_rule();
        std::puts("File write error: (filepath)");
    }
}

void register_flush_once() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        at_process_end(flush_all_slots);
    }
}

// The whole file from the current position on: `have` bytes already read come first. The
// block is empty when memory runs out; `length` is the file's length.
filled_block read_whole(int fd, const uint8_t* have, uint32_t have_len, uint32_t& length) {
    struct stat st;
    size_t cap = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                     ? static_cast<size_t>(st.st_size) + 1
                     : size_t{1} << 20;
    if (cap > 0xFFFFFFFFu) return {};  // no packed data is this large
    filled_block data = obtain_filled_block(cap);
    if (!data.data) return {};
    std::memcpy(data.data, have, have_len);
    size_t len = have_len;
    for (;;) {
        if (len == cap) {
            // The file grew, or it is a pipe: twice the room, in a block of its own.
            size_t grown = cap * 2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : cap * 2;
            filled_block more = grown > cap ? obtain_filled_block(grown) : filled_block{};
            if (more.data) std::memcpy(more.data, data.data, len);
            release_filled_block(data);
            if (!more.data) return {};
            data = more;
            cap = grown;
        }
        uint32_t want = static_cast<uint32_t>(cap - len);
        uint32_t got = read_fully(fd, data.data + len, want);
        len += got;
        if (got < want) break;
    }
    length = static_cast<uint32_t>(len);
    return data;
}

// From now on the slot reads `content`, held in memory.
void hold_in_memory(file_slot_entry& s, filled_block content, uint32_t size) {
    close(s.fd);
    std::free(s.io);
    s.fd = -1;
    s.io = nullptr;
    s.io_pos = s.io_len = 0;
    s.content = content;
    s.size = size;
    s.read_pos = 0;
}

// A stream slot open for reading whose first bytes (at least the first 32 when the file has
// them) are in its buffer: when they start a packed header, the slot becomes a memory slot of
// the unpacked content. Otherwise, and whenever unpacking fails, it reads the file as stored.
void unpack_into_memory(file_slot_entry& s) {
    uint8_t head[peek_size] = {};
    std::memcpy(head, s.io, s.io_len < peek_size ? s.io_len : peek_size);
    int32_t size = unpacked_size(head, peek_size);
    if (size < 1) return;
    filled_block out = obtain_filled_block(static_cast<uint32_t>(size));
    if (!out.data) return;
    uint32_t packed_len = 0;
    filled_block packed = read_whole(s.fd, s.io, s.io_len, packed_len);
    if (packed.data && unpack_packed(packed.data, out.data, packed_len) == 0) {
        release_filled_block(packed);
        hold_in_memory(s, out, static_cast<uint32_t>(size));
        return;
    }
    release_filled_block(out);
    // As stored, from the first byte: back to the start where the file can seek; a pipe's
    // bytes are all in `packed` already.
    if (lseek(s.fd, 0, SEEK_SET) == 0) {
        release_filled_block(packed);
        s.io_pos = s.io_len = 0;
    } else if (packed.data) {
        hold_in_memory(s, packed, packed_len);
    }
}

void open_for_reading(file_slot_entry& s, const char* name) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    auto* io = fd >= 0 ? static_cast<uint8_t*>(std::malloc(io_size)) : nullptr;
    if (!io) {
        if (fd >= 0) close(fd);
        last_char_rule();
        fatal("File read open error: %s\n", name);
    }
    s.state = slot_opened;
    s.fd = fd;
    s.io = io;
    if (host_flags & noadc_flag) return;
    // The first bytes stay in the buffer, so nothing needs to seek back when they are plain.
    while (s.io_len < peek_size) {
        ssize_t k = read(fd, io + s.io_len, io_size - s.io_len);
        if (k > 0) {
            s.io_len += static_cast<uint32_t>(k);
        } else if (k == 0 || errno != EINTR) {
            break;
        }
    }
    unpack_into_memory(s);
}

void open_for_writing(file_slot_entry& s, const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    auto* io = fd >= 0 ? static_cast<uint8_t*>(std::malloc(io_size)) : nullptr;
    if (!io) {
        if (fd >= 0) close(fd);
        last_char_rule();
        fatal("File write open error: %s\n", name);
    }
    s.state = slot_opened;
    s.fd = fd;
    s.io = io;
    s.writing = true;
}

uint32_t slot_read(file_slot_entry& s, uint8_t* dst, uint32_t n) {
    if (s.content.data) {
        uint32_t left = s.size - s.read_pos;
        uint32_t k = n < left ? n : left;
        std::memcpy(dst, s.content.data + s.read_pos, k);
        s.read_pos += k;
        if (k < n) s.status |= slot_at_end;
        return k;
    }
    if (s.writing) return 0;
    uint32_t got = 0;
    while (got < n) {
        uint32_t buffered = s.io_len - s.io_pos;
        if (buffered != 0) {
            uint32_t k = n - got < buffered ? n - got : buffered;
            std::memcpy(dst + got, s.io + s.io_pos, k);
            s.io_pos += k;
            got += k;
            continue;
        }
        if (n - got >= io_size) {
            got += read_fully(s.fd, dst + got, n - got);
            break;
        }
        s.io_pos = 0;
        ssize_t k;
        do {
            k = read(s.fd, s.io, io_size);
        } while (k < 0 && errno == EINTR);
        s.io_len = k > 0 ? static_cast<uint32_t>(k) : 0;
        if (k <= 0) break;
    }
    if (got < n) s.status |= slot_at_end;
    return got;
}

uint32_t slot_write(file_slot_entry& s, const uint8_t* src, uint32_t n) {
    if (!s.writing || (s.status & slot_failed)) return 0;
    if (n < io_size - s.io_len) {
        std::memcpy(s.io + s.io_len, src, n);
        s.io_len += n;
        return n;
    }
    if (!flush_slot(s)) return 0;
    if (n >= io_size) {
        uint32_t put = write_fully(s.fd, src, n);
        if (put != n) s.status |= slot_failed;
        return put;
    }
    std::memcpy(s.io, src, n);
    s.io_len = n;
    return n;
}

}  // namespace

void slot_close(int32_t slot) {
    if (!usable(slot)) return;
    file_slot_entry& s = file_slot[slot];
    if (s.state != slot_opened) return;
    if (!release_slot(s)) write_error();
}

void slot_open(int32_t mode, int32_t slot, const char* name) {
    if (!usable(slot)) fatal("c_api: junk_fopen: slot over %d\n", slot);
    slot_close(slot);
    register_flush_once();
    file_slot_entry& s = file_slot[slot];
    if (mode == 0) {
        open_for_reading(s, name);
    } else if (mode == 3) {
        open_for_writing(s, name);
    } else {
        fatal_line("c_api: junk_fopen: error");
    }
}

void junk_fclose(api_reader& r) {
    getnum_api(r, 0);
    int32_t slot = getnum_api(r, 0);
    if (!usable(slot)) fatal("c_api: junk_fclose: slot over %d\n", slot);
    slot_close(slot);
}

void jv01_fopen(api_reader& r) {
    int32_t m = getnum_api(r, 0);
    int32_t slot = getnum_api(r, 0);
    if (getnum_api(r, 0) != 3) fatal_line("jv01_fopen: mode!=3_");
    imply_regref(r);
    uint32_t name = static_cast<uint32_t>(getnum_api(r, 0));
    slot_open(m >> 3, slot, app_string(name));
}

void junk_freadwrite(api_reader& r) {
    constexpr int32_t kind_length = 2;
    constexpr int32_t kind_text = 3;
    int32_t mode = getnum_api(r, 0);
    int32_t slot = getnum_api(r, 0);
    int32_t kind = getnum_api(r, 0);
    bool write = mode & transfer_write;
    bool checked = mode & transfer_checked;
    int32_t length = 0;
    if (!write || kind == kind_length) length = getnum_api(r, 0);
    bool has_result = (!write && kind == kind_length) || mode == 1;
    int32_t result_index = has_result ? getnum_api(r, 0) : -1;
    imply_regref(r);
    uint32_t buffer = static_cast<uint32_t>(getnum_api(r, 0));
    if (write && kind != kind_length)
        length = static_cast<int32_t>(std::strlen(app_string(buffer)));

    if (!usable(slot)) fatal("c_api: junk_freadwrite: slot over %d\n", slot);
    bool text = !write && kind == kind_text;
    if (text && length < 1)
        fatal("c_api: junk_freadwrite: a text read of length %d has no room for its 0 byte\n",
              length);
    file_slot_entry& s = file_slot[slot];
    int32_t result = -1;
    if (s.state == slot_opened && write) {
        uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
        result = static_cast<int32_t>(n ? slot_write(s, app_bytes(buffer, n), n) : 0);
        if (checked && result < length) {
            s.status &= static_cast<uint8_t>(~slot_lost);  // reported here, once
            write_error();
        }
    } else if (s.state == slot_opened) {
        uint8_t* dst = length > 0 ? app_bytes(buffer, static_cast<uint32_t>(length)) : nullptr;
        if (text) --length;
        result =
            static_cast<int32_t>(length > 0 ? slot_read(s, dst, static_cast<uint32_t>(length)) : 0);
        if (text) dst[result] = 0;
        if (checked && result >= length) {
            last_char_rule();
            fatal("File read buffer full (max:%d): (filepath)\n", length);
        }
    }
    if (has_result) store_result(r, result_index, static_cast<uint32_t>(result));
}

slot_view view_slot(int32_t slot) {
    if (slot < first_usable_slot || slot >= slot_count) return {};
    const file_slot_entry& s = file_slot[slot];
    if (s.state != slot_opened) return {};
    return {true, s.content.data != nullptr, s.writing, s.size, s.status};
}
