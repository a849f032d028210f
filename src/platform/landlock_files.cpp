#include "platform/landlock_files.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/process_end.h"

namespace {

// Rights of later Landlock versions, which older kernel headers lack.
constexpr uint64_t access_fs_truncate = 1ull << 14;   // version 3
constexpr uint64_t access_fs_ioctl_dev = 1ull << 15;  // version 5

constexpr uint64_t file_rights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 access_fs_truncate | access_fs_ioctl_dev;
constexpr uint64_t tree_rights =
    file_rights | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_MAKE_REG;

// The first fields of the kernel's ruleset attribute: file system rights only.
struct ruleset_attr {
    uint64_t handled_access_fs;
};

// Every file system right the kernel's Landlock version knows: they are all refused unless a
// rule grants them.
uint64_t handled_rights(int version) {
    uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // version 1: bits 0 to 12
    if (version >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3) rights |= access_fs_truncate;
    if (version >= 5) rights |= access_fs_ioctl_dev;
    return rights;
}

[[noreturn]] void cannot_confine(const char* what) {
    std::printf("trob: -confine-files: %s\n", what);
    end_process(1);
}

// Grants `rights` (those the ruleset handles) beneath `path`; false when it does not open.
bool allow_path(int ruleset, const char* path, uint64_t rights, uint64_t handled) {
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights & handled;
    rule.parent_fd = fd;
    long r = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    close(fd);
    return r == 0;
}

// An existing file that an argument names gets the file rights; directories and names that do
// not exist get nothing (new files can be made in the current directory tree only).
void allow_named_file(int ruleset, const char* name, uint64_t handled) {
    struct stat st;
    if (!*name || stat(name, &st) != 0 || S_ISDIR(st.st_mode)) return;
    allow_path(ruleset, name, file_rights, handled);
}

}  // namespace

void confine_files(int argc, char** argv) {
    long version =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 1)
        cannot_confine("this kernel offers no Landlock, so the files cannot be confined");
    uint64_t handled = handled_rights(static_cast<int>(version));
    ruleset_attr attr{handled};
    int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) cannot_confine(std::strerror(errno));
    if (!allow_path(ruleset, ".", tree_rights, handled))
        cannot_confine("the current directory cannot be opened");
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime reads /proc/self at exit and in its reports.
    allow_path(ruleset, "/proc", LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR,
               handled);
#endif
    for (int i = 1; i < argc; ++i) {
        allow_named_file(ruleset, argv[i], handled);
        if (const char* colon = std::strchr(argv[i], ':'))
            allow_named_file(ruleset, colon + 1, handled);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
        cannot_confine(std::strerror(errno));
    close(ruleset);
}
