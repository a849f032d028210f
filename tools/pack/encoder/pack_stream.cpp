#include "pack/encoder/pack_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "pack/encoder/lz_encoder.h"
#include "pack/encoder/method89_tuning.h"
#include "pack/encoder/range_encoder.h"
#include "packed/method89_model.h"

using namespace method89;

namespace {

// Input read at a time beyond what the parse holds, and the coded bytes gathered before they go
// to the sink.
constexpr uint32_t read_block = 128u << 10;
constexpr size_t drain_size = 64u << 10;
// The coder may still drop trailing zero bytes when it finishes; these stay until then.
constexpr size_t drain_keep = 16;
// Bytes behind a position that a symbol there may read: the window and a little slack.
constexpr uint32_t history_slack = 16;
// Re-tune planning decides its open points and codes the planned stream after at most this
// much input, so that the symbols it holds stay bounded.
constexpr uint32_t default_tune_block = 4u << 20;
// Segments of a stream parsed on several threads: at most max_segment long, at least
// min_segment; the match finder of each learns up to max_preload bytes of the input before it
// (half the window at most), so that a segment's matches reach back nearly as far as a
// single parse's would.
constexpr uint32_t max_segment = 6u << 20;
constexpr uint32_t max_preload = 3u << 20;
constexpr uint32_t min_segment = 256u << 10;

struct segment_plan {
    uint32_t length;    // bytes per segment
    uint32_t preload;   // bytes before a segment its match finder learns
    uint32_t shortest;  // a round is cut into segments of at least this length
};

// Segments for `threads` threads over a stream of `size` bytes (pack_size_unknown: not known):
// rounds of one segment per thread, of equal length when the size is known, so that the last
// round is as full as the others.
segment_plan plan_segments(uint32_t window, uint32_t threads, uint64_t size) {
    segment_plan p;
    p.preload = std::min(max_preload, window / 2);
    // A small window (none of the levels has one) allows short segments.
    const uint32_t shortest = std::min(min_segment, window / 2);
    p.length = std::max(std::min(max_segment, window - p.preload), shortest);
    if (size != pack_size_unknown && size != 0) {
        const uint64_t per_round = uint64_t{p.length} * threads;
        const uint64_t rounds = (size + per_round - 1) / per_round;
        const uint64_t even = (size + rounds * threads - 1) / (rounds * threads);
        p.length = static_cast<uint32_t>(std::clamp<uint64_t>(even, shortest, p.length));
    }
    p.shortest = shortest;
    return p;
}

std::string error_text() {
    return std::strerror(errno);
}

// The input of one stream as far as it has been read. buf[0] holds stream position `base`;
// bytes beyond the stream's end (the next stream's) may follow.
struct input_buffer {
    const pack_reader* read = nullptr;
    std::vector<uint8_t> buf;
    uint32_t base = 0;
    size_t fill = 0;
    bool eof = false;
    uint64_t taken = 0;  // bytes read from the reader in all
    std::string error;
    const std::function<void(const uint8_t*, size_t)>* on_input = nullptr;
    uint32_t reported = 0;  // stream position up to which on_input has seen the bytes
};

// Reads until the buffer is full or the input ends.
bool buffer_read(input_buffer& b) {
    while (!b.eof && b.fill < b.buf.size()) {
        const ptrdiff_t n = (*b.read)(b.buf.data() + b.fill, b.buf.size() - b.fill);
        if (n < 0) {
            b.error = error_text();
            return false;
        }
        if (n == 0) b.eof = true;
        b.fill += static_cast<size_t>(n);
        b.taken += static_cast<uint64_t>(n);
    }
    return true;
}

// Drops the bytes before stream position `from` and reads more.
bool buffer_slide(input_buffer& b, uint32_t from) {
    const size_t shift = std::min<size_t>(from - b.base, b.fill);
    if (b.on_input != nullptr && *b.on_input && b.base + shift > b.reported) {
        (*b.on_input)(b.buf.data() + (b.reported - b.base), b.base + shift - b.reported);
        b.reported = static_cast<uint32_t>(b.base + shift);
    }
    std::memmove(b.buf.data(), b.buf.data() + shift, b.fill - shift);
    b.fill -= shift;
    b.base += static_cast<uint32_t>(shift);
    return buffer_read(b);
}

// The buffer indexed by stream position. The pointer itself may lie before the buffer; only
// positions the buffer holds are ever read through it.
const uint8_t* buffer_data(const input_buffer& b) {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(b.buf.data()) - b.base);
}

uint64_t buffer_end(const input_buffer& b) {
    return uint64_t{b.base} + b.fill;
}

// Where the stream ends, as far as the buffer shows: `limit` bytes at most.
void stream_extent(const input_buffer& b, uint32_t limit, method89_input& in) {
    in.data = buffer_data(b);
    in.end = static_cast<uint32_t>(std::min<uint64_t>(buffer_end(b), limit));
    in.final = b.eof || buffer_end(b) >= limit;
}

// Packed bytes of one stream on their way to the sink. Until the stream's size is known the
// header cannot be written, and the bytes are held.
struct stream_output {
    const pack_sink* write = nullptr;
    bool header_done = false;
    std::vector<uint8_t> held;
    uint64_t written = 0;
    std::string error;

    bool put(const uint8_t* p, size_t n) {
        if (n == 0 || !error.empty()) return error.empty();
        if (!header_done) {
            held.insert(held.end(), p, p + n);
            return true;
        }
        if (!(*write)(p, n)) {
            error = error_text();
            return false;
        }
        written += n;
        return true;
    }

    // Writes the header and whatever was held behind it.
    bool start(const std::vector<uint8_t>& header) {
        header_done = true;
        std::vector<uint8_t> body;
        body.swap(held);
        return put(header.data(), header.size()) && put(body.data(), body.size());
    }
};

// Moves all but the last few coded bytes of `rc` to `out`.
void drain(range_encoder& rc, stream_output& out) {
    if (rc.out.size() < drain_size + drain_keep) return;
    const size_t n = rc.out.size() - drain_keep;
    out.put(rc.out.data(), n);
    rc.out.erase(rc.out.begin(), rc.out.begin() + static_cast<ptrdiff_t>(n));
}

// A fresh probability table for a stream of layout `l`.
std::vector<uint16_t> fresh_table(const method89_layout& l) {
    std::vector<uint16_t> probs(table_entries(l.lc, l.lp));
    for (uint32_t e = 0; e < probs.size(); ++e)
        probs[e] = static_cast<uint16_t>(initial_entry(l.variant, l.flags, e));
    return probs;
}

// The coding side of one method 0x89 stream. The plain coder codes the symbols as parsed; with
// re-tune planning a second coder codes them again under the planned re-tunes, lagging behind
// by up to tune_block bytes. While the whole stream stays within that, both results are kept
// and the smaller one wins; once the planned coder has had to move on mid-stream, it alone
// makes the output.
struct stream_coder {
    method89_layout l;
    stream_output& out;
    std::vector<uint16_t> plain_probs;
    range_encoder plain;
    lz_state plain_st;       // the plain coder's model state, when it codes parsed symbols
    bool plain_live = true;  // the plain coder's bytes may still become the output

    bool tune = false;
    retune_planner planner;
    std::vector<uint16_t> tuned_probs;
    range_encoder tuned;
    lz_state tuned_st;
    uint32_t tuned_pos = 0;
    std::vector<method89_op> pending;  // symbols from tuned_pos on
    bool committed = false;            // the planned coder makes the output
    uint32_t tune_block;

    stream_coder(const method89_layout& layout, const method89_parse_settings& s, uint32_t block,
                 stream_output& o)
        : l(layout), out(o), tune_block(block) {
        plain_probs = fresh_table(l);
        range_encoder_start(plain, l.variant, l.flags, plain_probs.data(), nullptr);
        tune = adaptive(l.variant) && s.tune_reach != 0;
        if (tune) {
            method89_tuning tuning;
            tuning.reach = s.tune_reach;
            retune_planner_start(planner, l, tuning);
            tuned_probs = fresh_table(l);
            range_encoder_start(tuned, l.variant, l.flags, tuned_probs.data(), &planner.plan);
        }
    }

    // Plans and codes the pending symbols under the planned re-tunes.
    void code_pending(const uint8_t* data) {
        retune_planner_feed(planner, data, pending.data(), pending.size());
        retune_planner_settle(planner);
        for (const method89_op op : pending)
            tuned_pos += code_op(tuned, l, tuned_st, data, tuned_pos, op);
        pending.clear();
    }

    // Called between pieces of the parse at position `pos`; `data` holds the pending symbols'
    // input.
    void step(const uint8_t* data, uint32_t pos) {
        if (tune && pos - tuned_pos >= tune_block) {
            code_pending(data);
            committed = true;
            plain_live = false;
            plain.out.clear();
        }
        if (!plain_live) plain.out.clear();
        if (committed) drain(tuned, out);
        if (!tune) drain(plain, out);
    }

    // Oldest position the coders may still read.
    uint32_t oldest(uint32_t pos) const {
        const uint32_t from = tune ? std::min(pos, tuned_pos) : pos;
        return from;
    }

    // Finishes the stream: codes what is pending and hands over the smaller result.
    void finish(const uint8_t* data) {
        if (tune) {
            code_pending(data);
            range_encoder_finish(tuned);
        }
        std::vector<uint8_t>* result = &plain.out;
        if (plain_live) {
            range_encoder_finish(plain);
            if (tune && tuned.out.size() < plain.out.size()) result = &tuned.out;
        } else {
            result = &tuned.out;
        }
        out.put(result->data(), result->size());
    }
};

// Symbol `op`, parsed from a fresh model state that has since become `seg` (before the
// symbol), as a symbol of the stream whose state is `real`: the same bytes from the same
// distance, by a repeat distance of the real state where one matches.
method89_op translate(const lz_state& seg, const lz_state& real, method89_op op) {
    if (op.code == op_literal) return op;
    const uint32_t dist =
        op.code > op_match_base ? op.code - op_match_base : seg.rep[op.code - op_repeat0];
    uint32_t index = 4;
    for (uint32_t i = 0; i < 4; ++i) {
        if (real.rep[i] == dist) {
            index = i;
            break;
        }
    }
    if (op.len == 1) return index == 0 ? op : method89_op{1, op_literal};
    if (index < 4) return {op.len, index + op_repeat0};
    return {op.len, dist + op_match_base};
}

struct segment {
    uint32_t start = 0, end = 0;
    std::vector<method89_op> ops;
    std::exception_ptr failure;
};

// Parses one segment on its own model; only its symbols are kept.
void parse_segment(segment& seg, const uint8_t* data, const method89_layout& l,
                   const method89_parse_settings& s, uint32_t preload) {
    try {
        std::vector<uint16_t> probs = fresh_table(l);
        range_encoder rc;
        range_encoder_start(rc, l.variant, l.flags, probs.data(), nullptr);
        method89_parse_job job;
        job.in = {data, seg.end, true};
        job.start = seg.start;
        job.preload = std::min(preload, seg.start);
        job.span = seg.end;
        seg.ops.reserve((seg.end - seg.start) / 4);
        method89_parse_stream(job, l, s, rc, &seg.ops, {});
    } catch (...) {
        seg.failure = std::current_exception();
    }
}

struct stream_job {
    const method89_options& o;
    method89_layout l;
    method89_parse_settings s;
    uint32_t threads;
    uint32_t limit;  // bytes this stream may take
    uint32_t tune_block;
    uint64_t progress_base;
    uint64_t progress_total;
};

// Packs one stream on one thread: the parse codes as it goes, through the plain coder.
void pack_single(const stream_job& j, input_buffer& b, stream_coder& c, uint32_t span) {
    method89_parse_job job;
    stream_extent(b, j.limit, job.in);
    job.span = span;
    job.progress_base = j.progress_base;
    job.progress_total = j.progress_total;
    const uint32_t window = j.s.window;
    // The coders also move on at least every read block, when the input is all there.
    job.in.call_at = read_block;
    job.refill = [&](uint32_t pos, method89_input& in) {
        c.step(in.data, pos);
        in.call_at = pos + read_block;
        if (!c.out.error.empty()) {
            in.final = true;  // nothing more can be written
            return;
        }
        if (in.final) return;
        const uint32_t oldest = c.oldest(pos);
        const uint32_t keep = oldest > window + history_slack ? oldest - window - history_slack : 0;
        if (!buffer_slide(b, std::max(keep, b.base))) {
            // Parse what is there; the error is reported afterwards.
            in.final = true;
            return;
        }
        stream_extent(b, j.limit, in);
        in.call_at = pos + read_block;
    };
    method89_parse_stream(job, j.l, j.s, c.plain, c.tune ? &c.pending : nullptr, j.o.progress);
}

// Joins the threads when it goes, also when an exception leaves early.
struct joiner {
    std::vector<std::thread> threads;
    ~joiner() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
};

// Codes the symbols of parsed segments in order; `real` is the stream's model state.
void code_segments(std::vector<segment>& segs, const uint8_t* data, const method89_layout& l,
                   stream_coder& c, lz_state& real, uint32_t& pos) {
    for (segment& seg : segs) {
        lz_state seg_st;
        for (const method89_op op : seg.ops) {
            const method89_op t = seg.start == 0 ? op : translate(seg_st, real, op);
            method89_apply_op(seg_st, op);
            method89_apply_op(real, t);
            if (c.plain_live) code_op(c.plain, l, c.plain_st, data, pos, t);
            if (c.tune) c.pending.push_back(t);
            pos += t.len;
        }
        seg.ops = {};
    }
}

// Packs one stream with its parse split over threads. Each round hands one segment to each
// thread; while a round is parsed, the symbols of the round before are coded in order.
void pack_threaded(const stream_job& j, input_buffer& b, stream_coder& c, uint64_t size) {
    const uint32_t window = j.s.window;
    const segment_plan plan = plan_segments(window, j.threads, size);
    const uint64_t round_max = uint64_t{plan.length} * j.threads;
    lz_state real;
    uint32_t coded = 0;   // symbols are coded up to here
    uint32_t parsed = 0;  // segments are handed out up to here
    std::vector<segment> ready, next;
    for (;;) {
        method89_input in;
        stream_extent(b, j.limit, in);
        if (!in.final && in.end - parsed < round_max) {
            // Room for the next round, keeping the window behind what is still to be coded.
            const uint32_t oldest = c.oldest(coded);
            const uint32_t keep =
                oldest > window + history_slack ? oldest - window - history_slack : 0;
            if (!buffer_slide(b, std::max(keep, b.base))) return;
            stream_extent(b, j.limit, in);
        }
        // The next round: equal shares of what is there, each at most plan.length and, unless
        // the rest is short, at least min_segment.
        next.clear();
        if (parsed < in.end) {
            const uint32_t round =
                static_cast<uint32_t>(std::min<uint64_t>(in.end - parsed, round_max));
            const uint32_t count = std::clamp<uint32_t>(round / plan.shortest, 1, j.threads);
            const uint32_t share = round / count;
            next.resize(count);
            for (uint32_t k = 0; k < count; ++k) {
                next[k].start = parsed + k * share;
                next[k].end = k + 1 == count ? parsed + round : parsed + (k + 1) * share;
            }
            parsed += round;
        }
        {
            joiner workers;
            for (segment& seg : next)
                workers.threads.emplace_back(parse_segment, std::ref(seg), in.data, std::cref(j.l),
                                             std::cref(j.s), plan.preload);
            code_segments(ready, in.data, j.l, c, real, coded);
            c.step(in.data, coded);
        }
        for (const segment& seg : next)
            if (seg.failure) std::rethrow_exception(seg.failure);
        if (!c.out.error.empty()) return;
        if (j.o.progress && !ready.empty()) j.o.progress(j.progress_base + coded, j.progress_total);
        if (next.empty()) break;
        ready.swap(next);
    }
}

// Packs the next stream of the input with method 0x89.
bool pack_method89_stream(const method89_options& o, input_buffer& b, uint64_t total,
                          uint32_t limit, uint32_t tune_block, const pack_sink& write,
                          uint64_t progress_base, pack_stream_result& r) {
    stream_job j{o,
                 method89_make_layout(o.variant, method89_flags(o), o.lc, o.lp, o.pb),
                 method89_settings(o),
                 pack_thread_count(o.threads),
                 limit,
                 tune_block,
                 progress_base,
                 total == pack_size_unknown ? 0 : total};
    stream_output out;
    out.write = &write;
    // The stream's size when it is known now: from the caller, or because the input ends
    // within what has been read.
    uint64_t size = pack_size_unknown;
    if (total != pack_size_unknown) {
        size = std::min<uint64_t>(total - std::min(total, progress_base), limit);
        j.limit = static_cast<uint32_t>(size);
    } else {
        method89_input in;
        stream_extent(b, limit, in);
        if (in.final) size = in.end;
    }
    std::vector<uint8_t> header;
    if (size != pack_size_unknown) {
        if (const char* bad = method89_check_options(o, size)) return r.error = bad, false;
        write_method89_head(header, static_cast<uint32_t>(size), o);
        if (!out.start(header)) return r.error = out.error, r.output_failed = true, false;
        if (size == 0) {
            r.out += out.written;
            return true;
        }
    }
    {
        stream_coder c(j.l, j.s, j.tune_block, out);
        const uint32_t span = size != pack_size_unknown ? static_cast<uint32_t>(size) : limit;
        if (j.threads > 1)
            pack_threaded(j, b, c, size);
        else
            pack_single(j, b, c, span);
        if (!out.error.empty()) return r.error = out.error, r.output_failed = true, false;
        if (!b.error.empty()) return r.error = b.error, false;
        method89_input in;
        stream_extent(b, j.limit, in);
        if (size != pack_size_unknown && in.end != size)
            return r.error = "input changed size while it was packed", false;
        c.finish(in.data);
        size = in.end;
    }
    if (!out.header_done) {
        if (const char* bad = method89_check_options(o, size)) return r.error = bad, false;
        header.clear();
        write_method89_head(header, static_cast<uint32_t>(size), o);
        out.start(header);
    }
    r.out += out.written;
    if (!out.error.empty()) return r.error = out.error, r.output_failed = true, false;
    // The next stream starts where this one ended.
    buffer_slide(b, static_cast<uint32_t>(size));
    b.base = 0;
    b.reported = 0;
    return b.error.empty() || (r.error = b.error, false);
}

pack_stream_result pack_lz_stream(const pack_reader& read, const pack_sink& write,
                                  const pack_stream_options& opt) {
    pack_stream_result r;
    input_buffer b;
    b.read = &read;
    b.buf.resize(lz_max_input + 1);
    if (!buffer_read(b)) return r.error = b.error, r;
    r.in = b.fill;
    if (b.fill == 0 && !opt.empty_ok) return r.error = "empty input", r;
    if (b.fill > lz_max_input) {
        r.error = "input larger than 8 MiB, the most this method holds";
        return r;
    }
    std::vector<uint8_t> out;
    if (!pack_lz(opt.method, b.buf.data(), b.fill, opt.m.level, out, opt.m.progress)) {
        r.error = b.fill == 0 ? "empty input" : "packing failed";
        return r;
    }
    if (opt.on_input) opt.on_input(b.buf.data(), b.fill);
    if (!write(out.data(), out.size())) return r.error = error_text(), r.output_failed = true, r;
    r.out = out.size();
    r.streams = 1;
    if (opt.on_stream_end && !opt.on_stream_end()) r.error = "stopped";
    return r;
}

}  // namespace

uint32_t pack_thread_count(uint32_t threads) {
    if (threads != 0) return threads;
    const unsigned n = std::thread::hardware_concurrency();
    return n != 0 ? n : 1;
}

pack_stream_result pack_stream(const pack_reader& read, const pack_sink& write,
                               const pack_stream_options& opt) {
    if (opt.method != packed_format::method_rc89) return pack_lz_stream(read, write, opt);
    pack_stream_result r;
    const method89_options& o = opt.m;
    if (const char* bad = method89_check_options(o, 0)) return r.error = bad, r;
    const uint32_t limit = std::clamp<uint32_t>(opt.stream_limit, 1, varint_max);
    const method89_parse_settings s = method89_settings(o);
    const uint32_t threads = pack_thread_count(o.threads);
    // Room for the window behind the oldest position still to code, what re-tune planning
    // lets the planned coder lag, and what is read ahead: one segment per thread, or the
    // parse's look-ahead and a block.
    uint64_t cap = uint64_t{s.window} + history_slack + read_block;
    const uint32_t tune_block = opt.tune_block != 0 ? opt.tune_block : default_tune_block;
    if (s.tune_reach != 0) cap += tune_block + read_block;
    if (threads > 1)
        cap += 2 * uint64_t{plan_segments(s.window, threads, pack_size_unknown).length} * threads;
    else
        cap += method89_lookahead + read_block;
    if (opt.size != pack_size_unknown) cap = std::min<uint64_t>(cap, opt.size + 1);
    input_buffer b;
    b.read = &read;
    b.on_input = &opt.on_input;
    b.buf.resize(static_cast<size_t>(std::max<uint64_t>(cap, 1)));
    if (!buffer_read(b)) return r.error = b.error, r;
    if (b.fill == 0 && !opt.empty_ok) return r.error = "empty input", r;
    for (;;) {
        if (!pack_method89_stream(o, b, opt.size, limit, tune_block, write, r.in, r)) return r;
        ++r.streams;
        if (opt.on_stream_end && !opt.on_stream_end()) return r.error = "stopped", r;
        r.in = b.taken - b.fill;  // what is left in the buffer belongs to the next stream
        if (b.fill == 0 && b.eof) break;
        if (opt.size != pack_size_unknown && r.in >= opt.size) {
            r.error = "input changed size while it was packed";
            break;
        }
    }
    return r;
}

pack_reader pack_memory_reader(const uint8_t* data, size_t size) {
    size_t at = 0;
    return [data, size, at](uint8_t* buf, size_t cap) mutable -> ptrdiff_t {
        const size_t n = std::min(cap, size - at);
        if (n != 0) std::memcpy(buf, data + at, n);
        at += n;
        return static_cast<ptrdiff_t>(n);
    };
}

pack_reader pack_fd_reader(int fd) {
    return [fd](uint8_t* buf, size_t cap) -> ptrdiff_t {
        for (;;) {
            const ssize_t n = ::read(fd, buf, cap);
            if (n >= 0 || errno != EINTR) return n;
        }
    };
}

pack_sink pack_vector_sink(std::vector<uint8_t>& out) {
    return [&out](const uint8_t* data, size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
    };
}

pack_sink pack_fd_sink(int fd) {
    return [fd](const uint8_t* data, size_t size) {
        while (size != 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    };
}
