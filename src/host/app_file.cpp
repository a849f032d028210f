/*
 * Builds each candidate name in the caller's path buffer and tries to open it, stopping at the
 * first regular file. On success the buffer therefore holds the name of the opened file, and the
 * caller must close the stream.
 */
#include "host/app_file.h"

#include <sys/stat.h>

#include "api/trace.h"

namespace {

// Opens a candidate name as a regular file; directories and other special files do not count.
FILE* open_regular(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return nullptr;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

}  // namespace

FILE* find_app_file(const char* host_path, const char* name, char* path_buf) {
    size_t dir_len = 0;
    // dir_len counts the last separator too: "/opt/trob" gives 5, the length of "/opt/".
    for (size_t i = 0; host_path[i]; ++i)
        if (host_path[i] == '/' || host_path[i] == '\\') dir_len = i + 1;
    const char* suffixes[2] = {"", ".v01"};
    for (int in_host_dir = 0; in_host_dir < 2; ++in_host_dir) {
        for (const char* suffix : suffixes) {
            // A precision of 0 prints nothing of host_path, which gives the round without a
            // directory.
            int n =
                std::snprintf(path_buf, path_buf_size, "%.*s%s%s",
                              in_host_dir ? static_cast<int>(dir_len) : 0, host_path, name, suffix);
            if (n < 0 || static_cast<uint32_t>(n) >= path_buf_size) continue;
            FILE* f = open_regular(path_buf);
            trace_startup("candidate \"%s\": %s", path_buf, f ? "opened" : "not opened");
            if (f) return f;
        }
    }
    return nullptr;
}
