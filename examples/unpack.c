/* unpack in:PACKED out:FILE: writes the unpacked content of a packed data file, using the
 * host's packing services on the bytes as stored (run it with trob -noadc; without it the host
 * has unpacked the file already when it opens, and the bytes are written as read). A file that
 * is not packed is copied unchanged. */
#include <trob.h>

static const trob_option options[] = {
    {"in", TROB_FILE, TROB_REQUIRED, TROB_USAGE_NAME "put-" TROB_USAGE_FILE},
    {"out", TROB_FILE, TROB_REQUIRED, TROB_USAGE_NAME "put-" TROB_USAGE_FILE},
};

enum { in_slot = 4, out_slot = 5 };

int main(void) {
    trob_declare(options, 2, 0);
    trob_opt_open(0, TROB_READ, in_slot);
    /* The whole file in memory, in a buffer that doubles while it fills. */
    uint32_t capacity = 1 << 20, size = 0;
    uint8_t* data = trob_alloc(capacity);
    int32_t n;
    while ((n = trob_read(in_slot, data + size, capacity - size)) > 0) {
        size += (uint32_t)n;
        if (size == capacity) {
            uint8_t* larger = trob_alloc(2 * capacity);
            for (uint32_t i = 0; i < size; ++i) larger[i] = data[i];
            data = larger;
            capacity *= 2;
        }
    }
    trob_close(in_slot);

    int32_t unpacked = size >= 16 ? trob_unpacked_size(data) : -1;
    const uint8_t* out = data;
    uint32_t out_size = size;
    if (unpacked >= 0) {
        uint8_t* target = trob_alloc((uint32_t)unpacked + 1);
        if (trob_unpack(data, size, target) != 0) {
            trob_print("unpack: the packed data is damaged\n");
            return 1;
        }
        out = target;
        out_size = (uint32_t)unpacked;
    }
    trob_opt_open(1, TROB_WRITE, out_slot);
    trob_write_all(out_slot, out, out_size);
    trob_close(out_slot);
    return 0;
}
