#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Temporary files the signal handler removes. Fixed storage: the handler may neither allocate
// nor take locks, so it reads only `live` flags and the paths they guard.
constexpr int max_pending = 256;
constexpr size_t max_path = 4096;
char pending_path[max_pending][max_path];
volatile sig_atomic_t pending_live[max_pending];
std::mutex pending_lock;

void remove_pending(int sig) {
    for (int i = 0; i < max_pending; ++i)
        if (pending_live[i]) unlink(pending_path[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

int claim_slot(const std::string& path) {
    if (path.size() >= max_path) return -1;
    std::lock_guard<std::mutex> hold(pending_lock);
    for (int i = 0; i < max_pending; ++i) {
        if (!pending_live[i]) {
            std::memcpy(pending_path[i], path.c_str(), path.size() + 1);
            pending_live[i] = 1;
            return i;
        }
    }
    return -1;
}

void release_slot(int& slot) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> hold(pending_lock);
    pending_live[slot] = 0;
    slot = -1;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool fail_with(std::string& why, int err) {
    why = std::strerror(err != 0 ? err : EIO);
    return false;
}

// Moves `from` to `to` unless `to` exists, atomically: the kernel's no-replace rename, or a
// hard link where the file system lacks it.
int rename_no_replace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from, to) != 0) return -1;
    unlink(from);
    return 0;
}

}  // namespace

void install_output_cleanup() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, remove_pending);
    signal(SIGXFSZ, SIG_IGN);
}

bool write_all(int fd, const void* data, size_t size, std::string& why) {
    const char* p = static_cast<const char*>(data);
    while (size != 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail_with(why, n < 0 ? errno : ENOSPC);
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool output_open(output_file& f, const std::string& path, bool replace, std::string& why) {
    f = output_file{};
    f.path = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!replace) return fail_with(why, EEXIST);
        if (!S_ISREG(st.st_mode)) {
            // A device or FIFO: write into it, as a shell redirection would.
            f.fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (f.fd < 0) return fail_with(why, errno);
            return true;
        }
    }
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string temp = directory_of(path) + "/." + base + ".tmp-XXXXXX";
    f.slot = claim_slot(temp);
    if (f.slot < 0) return fail_with(why, ENAMETOOLONG);
    // mkstemp fills in the name in place: let the handler's copy be the one it fills.
    f.fd = mkostemp(pending_path[f.slot], O_CLOEXEC);
    if (f.fd < 0) {
        int err = errno;
        release_slot(f.slot);
        return fail_with(why, err);
    }
    f.temp = pending_path[f.slot];
    return true;
}

bool output_write(output_file& f, const void* data, size_t size, std::string& why) {
    return write_all(f.fd, data, size, why);
}

void output_abort(output_file& f) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    if (!f.temp.empty()) unlink(f.temp.c_str());
    release_slot(f.slot);
    f.temp.clear();
}

bool output_commit(output_file& f, const output_metadata& meta, bool replace, std::string& why) {
    if (f.temp.empty()) {
        // Written in place: the node keeps its own owner, mode and times.
        int rc = close(f.fd);
        f.fd = -1;
        return rc == 0 || fail_with(why, errno);
    }
    int err = 0;
    if (meta.durable && fsync(f.fd) != 0) err = errno;
    if (err == 0) {
        mode_t mode;
        if (meta.from != nullptr) {
            // Owner and group where permitted; the special bits only when both were kept, so
            // that no one's file turns into a setuid program of someone else.
            bool owner = fchown(f.fd, meta.from->st_uid, meta.from->st_gid) == 0;
            bool group = owner || fchown(f.fd, static_cast<uid_t>(-1), meta.from->st_gid) == 0;
            mode = meta.from->st_mode & (owner && group ? 07777 : 0777);
            // A group that could not be kept gets no more than others have.
            if (!group) mode = (mode & ~static_cast<mode_t>(070)) | ((mode & 07) << 3);
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            mode = meta.fresh_mode & ~mask;
        }
        if (fchmod(f.fd, mode) != 0) err = errno;
        if (err == 0 && meta.from != nullptr) {
            const struct timespec times[2] = {meta.from->st_atim, meta.from->st_mtim};
            futimens(f.fd, times);
        }
    }
    if (close(f.fd) != 0 && err == 0) err = errno;
    f.fd = -1;
    if (err == 0) {
        int rc = replace ? rename(f.temp.c_str(), f.path.c_str())
                         : rename_no_replace(f.temp.c_str(), f.path.c_str());
        if (rc != 0) err = errno;
    }
    if (err != 0) {
        unlink(f.temp.c_str());
        release_slot(f.slot);
        f.temp.clear();
        return fail_with(why, err);
    }
    release_slot(f.slot);
    f.temp.clear();
    if (meta.durable) {
        int dir = open(directory_of(f.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    return true;
}
