#include "host/binfmt.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "loader/v01_container.h"
#include "packed/packed_header.h"
#include "platform/process_end.h"

namespace {

constexpr const char* binfmt_dir = "/proc/sys/fs/binfmt_misc";
constexpr size_t max_interpreter = 127;  // the kernel's limit on the interpreter's path

// The handlers, as in the binfmt.d file: plain and short packed applications begin with the
// container's magic; packed application files with the method byte, then the packed header's
// fixed bytes and signature.
struct binfmt_rule {
    const char* suffix;  // appended to the handler's name
    size_t offset;
    const uint8_t* magic;
    size_t magic_size;
};
constexpr binfmt_rule rules[] = {
    {"", 0, v01_format::magic, sizeof v01_format::magic},
    {"-packed", 1, packed_format::header_tail, sizeof packed_format::header_tail},
};

// The registration line the kernel takes: ":name:M:offset:magic::interpreter:", the magic in
// \x escapes, the offset empty for 0.
std::string register_line(const std::string& handler, const binfmt_rule& r, const char* self) {
    std::string line = ":" + handler + ":M:" + (r.offset ? std::to_string(r.offset) : "") + ":";
    for (size_t i = 0; i < r.magic_size; ++i) {
        uint8_t b = r.magic[i];
        char esc[5];
        if (b >= 'A' && b <= 'Z') {
            line += static_cast<char>(b);
        } else {
            std::snprintf(esc, sizeof esc, "\\x%02x", b);
            line += esc;
        }
    }
    return line + "::" + self + ":";
}

[[noreturn]] void fail(const std::string& what) {
    std::printf("trob: %s\n", what.c_str());
    end_process(1);
}

std::string handler_name(const char* value) {
    std::string name = value ? value : "trob";
    if (name.empty() || name == "." || name == ".." || name == "register" || name == "status" ||
        name.find_first_of("/:") != std::string::npos || name.size() > 200)
        fail("'" + name + "' cannot name a binfmt_misc handler");
    return name;
}

bool write_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Mounts binfmt_misc where it is usually found when it is not there yet.
bool mounted(bool mount_it) {
    std::string reg = std::string(binfmt_dir) + "/register";
    if (exists(reg)) return true;
    if (!mount_it) return false;
    if (mount("binfmt_misc", binfmt_dir, "binfmt_misc", 0, nullptr) != 0)
        fail(std::string("binfmt_misc is not mounted and mounting it failed: ") +
             std::strerror(errno));
    return exists(reg);
}

// Removes one handler; false when there was none.
bool remove_handler(const std::string& name) {
    std::string path = std::string(binfmt_dir) + "/" + name;
    if (!exists(path)) return false;
    if (!write_file(path, "-1"))
        fail("cannot remove binfmt_misc handler " + name + ": " + std::strerror(errno));
    return true;
}

}  // namespace

void binfmt_install(const char* value) {
    std::string name = handler_name(value);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail(std::string("cannot find the trob binary: ") + std::strerror(errno));
    self[n] = 0;
    if (static_cast<size_t>(n) > max_interpreter)
        fail(std::string("the path of trob is longer than binfmt_misc takes (127): ") + self);
    if (std::strchr(self, ':'))
        fail(std::string("binfmt_misc cannot take a path with ':' in it: ") + self);
    if (!mounted(true)) fail("binfmt_misc has no register file in /proc/sys/fs/binfmt_misc");
    for (const binfmt_rule& r : rules) {
        std::string handler = name + r.suffix;
        remove_handler(handler);  // a new registration replaces an old one of the same name
        std::string line = register_line(handler, r, self);
        if (!write_file(std::string(binfmt_dir) + "/register", line))
            fail("cannot register binfmt_misc handler " + handler + ": " + std::strerror(errno));
        std::printf("registered %s\n", line.c_str());
    }
    end_process(0);
}

void binfmt_remove(const char* value) {
    std::string name = handler_name(value);
    bool any = false;
    if (mounted(false))
        for (const binfmt_rule& r : rules) {
            std::string handler = name + r.suffix;
            if (remove_handler(handler)) {
                std::printf("removed %s\n", handler.c_str());
                any = true;
            }
        }
    if (!any) std::printf("no binfmt_misc handler %s was registered\n", name.c_str());
    end_process(0);
}
