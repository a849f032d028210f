// trob-pack: packs and unpacks files in trob's packed-data format, with the verbs and habits of
// xz and zstd. Data files packed under their own name and whole applications are unpacked by
// the host transparently when it opens or loads them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/output_file.h"
#include "loader/v01_container.h"
#include "pack/cli_options.h"
#include "pack/encoder/app_pack.h"
#include "pack/encoder/lz_encoder.h"
#include "pack/encoder/method89_encoder.h"
#include "pack/encoder/pack_stream.h"
#include "pack/list_format.h"
#include "pack/packed_check.h"
#include "pack/progress.h"
#include "pack/unpack_streams.h"
#include "packed/packed.h"

namespace {

// What one file's processing leaves to be said, in the order it is said: messages for
// standard error and the exit status they amount to.
struct file_report {
    std::string messages;
    int status = 0;  // 0, 2 (a warning) or 1 (an error)
    std::string list_rows;
    list_totals totals;
};

void error(file_report& r, const std::string& name, const std::string& reason) {
    r.messages += "trob-pack: " + name + (name.empty() ? "" : ": ") + reason + "\n";
    r.status = 1;
}

void warning(file_report& r, const std::string& name, const std::string& reason) {
    r.messages += "trob-pack: " + name + ": " + reason + "\n";
    if (r.status == 0) r.status = 2;
}

// Reads `fd` whole; more than `limit` bytes fail as too large without reading further. The
// input is read rather than mapped: a file cut short meanwhile then cannot end the tool.
bool read_input(int fd, const struct stat* st, size_t limit, std::vector<uint8_t>& in,
                std::string& why) {
    // A regular file is read into one buffer of its size (and a little more, to see it grow).
    in.assign(st != nullptr && S_ISREG(st->st_mode) ? static_cast<size_t>(st->st_size) + 1 : 0, 0);
    size_t used = 0;
    for (;;) {
        if (used == in.size()) in.resize(std::max(in.size() * 2, used + (1u << 16)));
        ssize_t n = read(fd, in.data() + used, in.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        if (used > limit) {
            why = "too large";
            return false;
        }
    }
    in.resize(used);
    return true;
}

// The most bytes the chosen method packs into one stream, and the words that say so.
size_t pack_limit(const options& o, std::string& why) {
    if (o.method == packed_format::method_lz83 || o.method == packed_format::method_lz85) {
        why = "input larger than 8 MiB, the most method " +
              std::string(o.method == packed_format::method_lz83 ? "83" : "85") +
              " holds (use --method=89)";
        return lz_max_input;
    }
    // An application is one stream that the host loads whole: more than it loads is refused
    // before it is read. Plain data continues in further streams.
    if (o.app || o.app_short) {
        why = "application larger than the host loads (" V01_MAX_FILE_SIZE_TEXT " bytes)";
        return v01_format::max_file_size;
    }
    why = "input larger than 2147483647 bytes, the most one packed stream holds";
    return SIZE_MAX;
}

method89_options method89_from(const options& o, const pack_progress& progress) {
    method89_options m = o.m89;
    m.level = o.level;
    m.progress = progress;
    return m;
}

// Packs `in` by the method and level asked for; an empty result comes with a reason.
std::vector<uint8_t> pack_data(const options& o, const uint8_t* in, size_t size,
                               const pack_progress& progress, std::string& why) {
    std::vector<uint8_t> out;
    if (o.method != packed_format::method_rc89) {
        if (!pack_lz(o.method, in, size, o.level, out, progress)) why = "packing failed";
        return out;
    }
    method89_options m = method89_from(o, progress);
    if (const char* bad = method89_check_options(m, size)) {
        why = bad;
        return out;
    }
    out = pack_method89(in, size, m);
    if (out.empty()) why = "packing failed";
    return out;
}

// Packs the plain data of `fd` (`size` bytes, or 0 when not known) with method 0x89 as it is
// read, giving the packed bytes, with their check values, to `deliver` (which returns false
// when it could not write them). Files packed under their own name must not be packed
// already, and empty input fails.
template <class Deliver>
pack_stream_result pack_streamed(const options& o, int fd, uint64_t size, bool own_name,
                                 progress_meter& meter, const Deliver& deliver) {
    pack_stream_result res;
    uint8_t head[32];
    const ssize_t got = own_name ? pread(fd, head, sizeof head, 0) : 0;
    if (got > 0 && unpacked_size(head, static_cast<size_t>(got)) >= 1) {
        res.error = "already packed";
        return res;
    }
    pack_stream_options so;
    so.m = method89_from(o, meter.callback());
    so.size = size == 0 ? pack_size_unknown : size;
    so.empty_ok = false;
    uint64_t written = 0;
    check_writer cw;
    // Distances reach no further than the window; the starting repeat distances are 1 to 4.
    cw.reach = std::max<uint32_t>(method89_settings(so.m).window, method89::repeat_count);
    cw.out = [&](const uint8_t* p, size_t n) {
        written += n;
        return deliver(p, n);
    };
    pack_sink sink = cw.out;
    if (o.check) {
        so.on_input = [&](const uint8_t* p, size_t n) { cw.input(p, n); };
        sink = [&](const uint8_t* p, size_t n) { return cw.write(p, n); };
        so.on_stream_end = [&]() { return cw.end_stream(); };
    }
    // The progress line counts the packed bytes as the encoder makes them: a stream whose
    // check goes into its header is held until its end.
    res = pack_stream(
        pack_fd_reader(fd),
        [&](const uint8_t* p, size_t n) {
            meter.out += n;
            return sink(p, n);
        },
        so);
    res.out = written;
    if (res.error == "empty input")
        res.error = "empty input cannot be packed (the host reads it as plain data)";
    return res;
}

bool has_suffix(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           name[name.size() - suffix.size() - 1] != '/';
}

bool same_file(const std::string& a, const struct stat& sa) {
    struct stat sb;
    return stat(a.c_str(), &sb) == 0 && sb.st_dev == sa.st_dev && sb.st_ino == sa.st_ino;
}

// True while `name` (a link to it when `follow`) is still the file that was read as `st`.
bool unchanged(const std::string& name, const struct stat& st, bool follow) {
    struct stat now;
    return (follow ? stat(name.c_str(), &now) : lstat(name.c_str(), &now)) == 0 &&
           now.st_dev == st.st_dev && now.st_ino == st.st_ino && now.st_size == st.st_size &&
           now.st_mtim.tv_sec == st.st_mtim.tv_sec && now.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
}

// Where the result of `name` goes: the file name, with `why` set when the name rules out an
// output.
std::string output_name(const options& o, const std::string& name, bool own_name,
                        std::string& why) {
    if (!o.output.empty()) return o.output;
    if (own_name) return name;
    if (o.op == mode::pack) {
        if (has_suffix(name, packed_suffix)) {
            why = std::string("already has the ") + packed_suffix + " suffix";
        }
        return name + packed_suffix;
    }
    if (!has_suffix(name, packed_suffix)) {
        why = std::string("no ") + packed_suffix + " suffix (use -o, -c or --in-place)";
    }
    return name.substr(0, name.size() - std::strlen(packed_suffix));
}

// Where the bytes of one file go: standard output or an output file.
struct destination {
    bool to_stdout = false;
    output_file file;
    bool open = false;

    ~destination() {
        if (open) output_abort(file);
    }
    bool write(const uint8_t* data, size_t size, std::string& why) {
        return to_stdout ? write_all(STDOUT_FILENO, data, size, why)
                         : output_write(file, data, size, why);
    }
};

// Lists the streams of `in`, or of the regular file `fd` of `size` bytes when `in` was not read.
void list_one(const options& o, const std::string& shown, const std::vector<uint8_t>& in, int fd,
              uint64_t size, file_report& r) {
    std::vector<listed_stream> streams;
    std::string why, trailing;
    const bool ok = fd >= 0 ? list_file(fd, size, streams, why, trailing)
                            : list_streams(in.data(), in.size(), streams, why, trailing);
    if (!ok) return error(r, shown, why);
    r.list_rows += list_rows(streams, shown, o.verbose > 0, r.totals);
    if (!trailing.empty()) warning(r, shown, trailing);
}

void process(const options& o, const std::string& name, file_report& r, progress_meter& meter) {
    const bool from_stdin = name == "-";
    const std::string shown = from_stdin ? "(stdin)" : name;
    const bool packing = o.op == mode::pack;
    const bool writes = packing || o.op == mode::unpack;
    const bool to_stdout = o.to_stdout || (from_stdin && o.output.empty());
    const bool own_name = o.in_place || o.app || o.app_short;
    const bool removes_input =
        writes && !to_stdout && !from_stdin && !o.keep && o.output.empty() && !own_name;
    std::string why;

    // Everything that rules out the output is settled before any work is done.
    struct stat st {};
    bool followed_link = false;
    if (!from_stdin) {
        if (lstat(name.c_str(), &st) != 0) return error(r, shown, std::strerror(errno));
        // A link's name would be removed or replaced while its target stays: skip it.
        if (S_ISLNK(st.st_mode) && (removes_input || own_name) && !o.force)
            return warning(r, shown, "is a symbolic link, skipping (use -f to follow it)");
        followed_link = S_ISLNK(st.st_mode);
        if (followed_link && stat(name.c_str(), &st) != 0)
            return error(r, shown, std::strerror(errno));
        if (!S_ISREG(st.st_mode)) return error(r, shown, "not a regular file");
        if (st.st_nlink > 1 && (removes_input || own_name) && !o.force) {
            return warning(r, shown,
                           "has " + std::to_string(st.st_nlink - 1) +
                               " other link(s), skipping (use -f to unlink it)");
        }
    }
    if (packing && to_stdout && isatty(STDOUT_FILENO) && !o.force) {
        return error(r, shown, "refusing to write packed data to a terminal (use -f to force)");
    }
    if (from_stdin && !packing && isatty(STDIN_FILENO) && !o.force) {
        return error(r, shown, "refusing to read packed data from a terminal (use -f to force)");
    }
    std::string size_why;
    const size_t limit = packing ? pack_limit(o, size_why) : SIZE_MAX;
    if (packing && !from_stdin && static_cast<uint64_t>(st.st_size) > limit)
        return error(r, shown, size_why);

    std::string target;
    bool replaces_input = false;
    bool keep_input = false;  // set when the input holds bytes that went into no output
    if (writes && !to_stdout) {
        target = output_name(o, name, own_name, why);
        if (!why.empty()) return error(r, shown, why);
        replaces_input = !from_stdin && same_file(target, st);
        if (replaces_input && !own_name) {
            return error(r, target, "output would overwrite the input (use --in-place)");
        }
        struct stat existing;
        if (!replaces_input && !o.force && lstat(target.c_str(), &existing) == 0) {
            return error(r, target, "file exists (use -f to overwrite)");
        }
    }

    int fd = STDIN_FILENO;
    if (!from_stdin) {
        fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return error(r, shown, std::strerror(errno));
        struct stat opened;
        if (fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
            close(fd);
            return error(r, shown, "changed while it was opened");
        }
    }
    // Plain data packed with method 0x89 is read in pieces: memory stays within the level's
    // window whatever the size of the input.
    const bool streamed =
        packing && !o.app && !o.app_short && o.method == packed_format::method_rc89;
    // Packed files are unpacked, tested and listed in pieces, so that memory does not grow
    // with them.
    struct stat in_st {};
    const bool from_file = !packing && fstat(fd, &in_st) == 0 && S_ISREG(in_st.st_mode);
    std::vector<uint8_t> in;
    if (!streamed && !from_file) {
        bool read_ok = read_input(fd, from_stdin ? nullptr : &st, limit, in, why);
        if (!from_stdin) close(fd);
        if (!read_ok) return error(r, shown, why == "too large" ? size_why : why);
    }

    if (o.op == mode::list) {
        list_one(o, shown, in, from_file ? fd : -1, static_cast<uint64_t>(in_st.st_size), r);
        if (from_file && !from_stdin) close(fd);
        return;
    }

    destination dest;
    dest.to_stdout = to_stdout;
    const bool replace = o.force || replaces_input;
    auto open_output = [&]() {
        if (dest.to_stdout || dest.open) return true;
        if (!output_open(dest.file, target, replace, why)) return false;
        dest.open = true;
        return true;
    };
    auto abandon = [&]() {
        if (dest.open) output_abort(dest.file);
        dest.open = false;
    };

    uint64_t in_size = in.size();
    if (streamed) {
        if (fstat(fd, &in_st) == 0 && S_ISREG(in_st.st_mode))
            in_size = static_cast<uint64_t>(in_st.st_size);
    }
    if (from_file) in_size = static_cast<uint64_t>(in_st.st_size);
    meter.begin(shown, in_size, o.verbose > 0 || (!o.quiet && in_size >= progress_threshold));
    uint64_t produced = 0;
    if (streamed) {
        bool output_failed = false;
        pack_stream_result res =
            pack_streamed(o, fd, in_size, own_name, meter, [&](const uint8_t* p, size_t n) {
                output_failed = !open_output() || !dest.write(p, n, why);
                return !output_failed;
            });
        if (!from_stdin) close(fd);
        meter.clear();
        if (output_failed) {
            abandon();
            return error(r, to_stdout ? "(stdout)" : target, why);
        }
        if (!res.error.empty()) {
            abandon();
            return error(r, shown, res.error);
        }
        in_size = res.in;
        produced = res.out;
    } else if (packing) {
        if (in.empty()) {
            return error(r, shown,
                         "empty input cannot be packed (the host reads it as plain data)");
        }
        if (own_name && unpacked_size(in.data(), in.size()) >= 1) {
            return error(r, shown, "already packed");
        }
        if (o.app || o.app_short) {
            why = check_plain_app(in.data(), in.size());
            if (!why.empty()) return error(r, shown, why);
        }
        const pack_progress progress = meter.callback();
        std::vector<uint8_t> out;
        if (o.app_short) {
            method89_options m = method89_from(o, progress);
            why = pack_app_short(in.data(), in.size(), m, !o.props_given, out);
        } else {
            out = pack_data(o, in.data(), in.size(), progress, why);
            if (why.empty() && o.check) {
                std::vector<uint8_t> checked;
                check_writer cw;
                cw.out = [&](const uint8_t* data, size_t size) {
                    checked.insert(checked.end(), data, data + size);
                    return true;
                };
                cw.input(in.data(), in.size());
                cw.write(out.data(), out.size());
                cw.end_stream();
                out.swap(checked);
            }
            if (o.app && why.empty() && out.size() > v01_format::max_file_size) {
                why = "packed application larger than the host loads (" V01_MAX_FILE_SIZE_TEXT
                      " bytes)";
            }
        }
        meter.clear();
        if (!why.empty()) return error(r, shown, why);
        if (!open_output() || !dest.write(out.data(), out.size(), why)) {
            abandon();
            return error(r, to_stdout ? "(stdout)" : target, why);
        }
        produced = out.size();
    } else {
        bool sink_failed = false;
        unpack_result result;
        meter.packing = false;
        const unpack_sink sink = [&](const uint8_t* data, size_t size, std::string& sink_why) {
            meter.out += size;
            if (o.op == mode::test) return true;
            if (!open_output() || !dest.write(data, size, sink_why)) {
                if (sink_why.empty()) sink_why = why;
                sink_failed = true;
                return false;
            }
            return true;
        };
        bool ok;
        if (from_file) {
            const pack_progress progress = meter.callback();
            ok = unpack_file(fd, in_size, o.ignore_check, sink, result, why, [&](uint64_t done) {
                if (progress) progress(done, in_size);
            });
            if (!from_stdin) close(fd);
        } else {
            ok = unpack_all(in.data(), in.size(), o.ignore_check, sink, result, why);
        }
        meter.clear();
        if (!ok) {
            abandon();
            return error(r, sink_failed ? (to_stdout ? "(stdout)" : target) : shown, why);
        }
        // Unpacked data of size 0 does not occur: every stream holds at least one byte.
        // Bytes that are no stream may matter to someone: the input that holds them stays.
        if (!result.warning.empty()) {
            warning(r, shown, result.warning + (removes_input ? "; input kept" : ""));
            keep_input = true;
        }
        if (o.op == mode::test && result.unchecked != 0 && !o.quiet)
            r.messages += "trob-pack: " + shown + ": no check value stored; decoded only\n";
        produced = result.unpacked;
        if (o.op == mode::test) {
            meter.summary(in_size, produced, packing);
            r.messages += meter.take_summary();
            return;
        }
    }

    if (!to_stdout) {
        output_metadata meta;
        meta.from = from_stdin ? nullptr : &st;
        meta.durable = removes_input || replaces_input;
        if (!output_commit(dest.file, meta, replace, why)) return error(r, target, why);
        dest.open = false;
    }
    meter.summary(in_size, produced, packing);
    r.messages += meter.take_summary();
    if (removes_input && !keep_input) {
        if (!unchanged(name, st, followed_link)) {
            return warning(r, shown, "changed while it was processed; input kept");
        }
        if (unlink(name.c_str()) != 0) error(r, shown, std::strerror(errno));
    }
}

// Runs `process` on every file, `threads` at a time when they write files of their own, and
// prints what each says in the order of the files.
int run_all(const options& o) {
    const size_t n = o.files.size();
    std::vector<file_report> reports(n);
    std::vector<char> done(n, 0);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    const bool parallel = o.file_threads > 1 && n > 1 && !o.to_stdout &&
                          std::find(o.files.begin(), o.files.end(), "-") == o.files.end();
    // Threads left to a file's own parse when files are not worked on side by side.
    options each = o;
    each.m89.threads = parallel ? 1 : static_cast<uint32_t>(o.file_threads);
    auto run_one = [&](size_t i, bool show_progress) {
        progress_meter meter(show_progress && !o.quiet, o.verbose > 0 && !o.quiet);
        try {
            process(each, o.files[i], reports[i], meter);
        } catch (const std::bad_alloc&) {
            reports[i].messages.clear();
            reports[i].list_rows.clear();
            error(reports[i], o.files[i] == "-" ? "(stdin)" : o.files[i], "out of memory");
        }
    };
    auto work = [&]() {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            // A name given twice is worked on in turn, as it would be without threads. The
            // earlier one was taken first, so waiting for it cannot wait for ourselves.
            {
                std::unique_lock<std::mutex> hold(lock);
                finished.wait(hold, [&] {
                    for (size_t j = 0; j < i; ++j)
                        if (o.files[j] == o.files[i] && done[j] == 0) return false;
                    return true;
                });
            }
            run_one(i, false);
            std::lock_guard<std::mutex> hold(lock);
            done[i] = 1;
            finished.notify_all();
        }
    };
    std::vector<std::thread> pool;
    if (parallel) {
        // At most 64 at once: each holds an output file the signal handler may have to remove.
        const size_t count = std::min<size_t>({static_cast<size_t>(o.file_threads), n, 64});
        for (size_t t = 0; t < count; ++t) pool.emplace_back(work);
    }
    int status = 0;
    list_totals totals;
    size_t listed = 0;
    for (size_t i = 0; i < n; ++i) {
        if (parallel) {
            std::unique_lock<std::mutex> hold(lock);
            finished.wait(hold, [&] { return done[i] != 0; });
        } else {
            run_one(i, true);
        }
        file_report& r = reports[i];
        if (!r.list_rows.empty()) {
            std::fputs(r.list_rows.c_str(), stdout);
            std::fflush(stdout);
            totals.add(r.totals);
            ++listed;
        }
        if (!r.messages.empty()) std::fputs(r.messages.c_str(), stderr);
        if (r.status == 1 || (r.status == 2 && status == 0)) status = r.status;
    }
    for (std::thread& t : pool) t.join();
    if (o.op == mode::list && (listed > 1 || totals.streams > listed)) {
        std::fputs(list_total_row(totals, o.verbose > 0).c_str(), stdout);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse_args(argc, argv);
    install_output_cleanup();
    if (o.op == mode::list) std::fputs(list_header(o.verbose > 0).c_str(), stdout);
    std::fflush(stdout);
    return run_all(o);
}
