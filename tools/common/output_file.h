// Output files of the tools: written beside their final name and moved into place only when
// complete, removed when a signal ends the tool, written in place when the name is a device or
// a FIFO, and given the owner, mode and times of the input they came from.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

struct output_file {
    std::string path;  // the final name
    std::string temp;  // the temporary file beside it; empty when written in place
    int fd = -1;
    int slot = -1;  // entry in the table the signal handler cleans up
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary files still open before they
// end the tool, and turns SIGXFSZ into a write error (EFBIG). Call once at start-up.
void install_output_cleanup();

// Opens `path` for writing. An existing name that is not a regular file (a device, a FIFO) is
// opened and written in place, never replaced; otherwise a temporary file is created in the
// same directory. When `replace` is false an existing name fails with "File exists".
bool output_open(output_file& f, const std::string& path, bool replace, std::string& why);

bool output_write(output_file& f, const void* data, size_t size, std::string& why);

// What output_commit copies from the input; `from` null for input that is not a file.
struct output_metadata {
    const struct stat* from = nullptr;
    mode_t fresh_mode = 0666;  // mode of an output without a file to copy from, before umask
    bool durable = false;      // flush the data and the directory entry to the disk
};

// Finishes a file from output_open: copies owner and group where permitted, the mode (setuid,
// setgid and sticky only when owner and group were both kept) and the access and modification
// times, then moves the temporary file to its name: over an existing file only when `replace`
// is set, and otherwise failing with "File exists" if the name appeared meanwhile. With
// `durable` the data and the new name are on the disk before it returns.
bool output_commit(output_file& f, const output_metadata& meta, bool replace, std::string& why);

// Closes and removes a file from output_open that is not wanted (a name written in place is
// only closed).
void output_abort(output_file& f);

// Writes all of `data` to the descriptor, retrying interrupted and partial writes.
bool write_all(int fd, const void* data, size_t size, std::string& why);
