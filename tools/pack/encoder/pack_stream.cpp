#include "pack/encoder/pack_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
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
// Segments of a stream parsed on several threads: segment_length long, but for the last
// stretch of at most one segment per thread, which is cut into pieces that shrink toward the
// end so that the threads finish together; at least min_segment unless the stream is shorter. The
// match finder of each learns up to max_preload bytes of the input before its segment (half the
// window at most), so that its matches reach back into the segments before it; it learns them with
// two thirds of the parse's search depth, which saves about a sixth of the threads' work at the
// default level for under 0.1% in size.
constexpr uint32_t segment_length = 4u << 20;
constexpr uint32_t max_preload = 3u << 20;
constexpr uint32_t min_segment = 256u << 10;
// Each thread holds a match finder of its own; more than this would only run out of memory.
constexpr uint32_t max_parse_threads = 256;

struct segment_plan {
    uint32_t length;    // bytes per segment
    uint32_t preload;   // bytes before a segment its match finder learns
    uint32_t shortest;  // the last stretch is cut into pieces of at least this length
    uint32_t last;      // the last stretch: at most this long
    uint32_t ahead;     // segments made but not yet coded, at most
};

segment_plan plan_segments(uint32_t window, uint32_t threads) {
    segment_plan p;
    p.preload = std::min(max_preload, window / 2);
    // A small window (none of the levels has one) allows short segments.
    p.shortest = std::min(min_segment, window / 2);
    p.length = std::max(std::min(segment_length, window - p.preload), p.shortest);
    p.last = p.length * threads;
    // Room for each thread to go on while the oldest segment is still parsed.
    p.ahead = threads + 2;
    return p;
}

std::string error_text() {
    return std::strerror(errno);
}

// The input of one stream as far as it has been read. buf[0] holds stream position `base`;
// bytes beyond the stream's end (the next stream's) may follow.
struct input_buffer {
    const pack_reader* read = nullptr;
    // Grows as input arrives up to `cap`, within memory reserved for that at the start, so
    // that short input takes only the memory it fills and the bytes never move as it grows.
    std::vector<uint8_t> buf;
    size_t cap = 0;
    uint32_t base = 0;
    size_t fill = 0;
    bool eof = false;
    uint64_t taken = 0;  // bytes read from the reader in all
    std::string error;
    const std::function<void(const uint8_t*, size_t)>* on_input = nullptr;
    uint32_t reported = 0;  // stream position up to which on_input has seen the bytes
};

// Makes room for up to `cap` bytes.
void buffer_start(input_buffer& b, size_t cap) {
    b.cap = std::max<size_t>(cap, 1);
    b.buf.reserve(b.cap);
}

// Reads until the buffer is full or the input ends.
bool buffer_read(input_buffer& b) {
    while (!b.eof) {
        if (b.fill == b.buf.size()) {
            if (b.buf.size() >= b.cap) break;
            b.buf.resize(std::min(b.cap, std::max<size_t>(2 * b.buf.size(), read_block)));
        }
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

// A segment of the stream and its parse. Its input is a copy of its own, so that the stream's
// buffer can move on while it is parsed.
struct segment {
    uint32_t start = 0, end = 0;
    uint32_t preload = 0;        // bytes before `start` in `input`
    std::vector<uint8_t> input;  // stream positions start - preload to end
    std::vector<method89_op> ops;
    std::exception_ptr failure;
    bool parsed = false;
};

// Parses one segment on its own model; only its symbols are kept.
void parse_segment(segment& seg, const method89_layout& l, const method89_parse_settings& s) {
    try {
        std::vector<uint16_t> probs = fresh_table(l);
        range_encoder rc;
        range_encoder_start(rc, l.variant, l.flags, probs.data(), nullptr);
        method89_parse_job job;
        const uint32_t first = seg.start - seg.preload;
        job.in = {
            reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(seg.input.data()) - first),
            seg.end, true};
        job.start = seg.start;
        job.preload = seg.preload;
        job.preload_depth = std::max<uint32_t>(s.depth * 2 / 3, 1);
        job.span = seg.end;
        seg.ops.reserve((seg.end - seg.start) / 8);
        method89_parse_stream(job, l, s, rc, &seg.ops, {});
    } catch (...) {
        seg.failure = std::current_exception();
    }
}

// Segments made and not yet coded, in stream order, shared by the threads that parse them and
// the one that codes them.
struct segment_queue {
    std::mutex lock;
    std::condition_variable work;    // a segment is there to parse, or closing is set
    std::condition_variable parsed;  // a segment has been parsed
    std::deque<std::unique_ptr<segment>> segs;
    size_t taken = 0;  // segments at the front of segs that a thread has taken
    bool closing = false;
};

void parse_segments(segment_queue& q, const method89_layout& l, const method89_parse_settings& s) {
    for (;;) {
        segment* seg;
        {
            std::unique_lock<std::mutex> g(q.lock);
            q.work.wait(g, [&q] { return q.closing || q.taken < q.segs.size(); });
            if (q.closing) return;
            seg = q.segs[q.taken++].get();
        }
        parse_segment(*seg, l, s);
        {
            std::lock_guard<std::mutex> g(q.lock);
            seg->parsed = true;
        }
        q.parsed.notify_all();
    }
}

// The threads parsing segments; they finish the segments they have taken and stop when it
// goes, also when an exception leaves early.
struct segment_workers {
    segment_queue& q;
    std::vector<std::thread> threads;
    ~segment_workers() {
        {
            std::lock_guard<std::mutex> g(q.lock);
            q.closing = true;
        }
        q.work.notify_all();
        for (std::thread& t : threads) t.join();
    }
};

// Codes the symbols of a parsed segment; `real` is the stream's model state.
void code_segment(segment& seg, const uint8_t* data, const method89_layout& l, stream_coder& c,
                  lz_state& real, uint32_t& pos) {
    lz_state seg_st;
    for (const method89_op op : seg.ops) {
        const method89_op t = seg.start == 0 ? op : translate(seg_st, real, op);
        method89_apply_op(seg_st, op);
        method89_apply_op(real, t);
        if (c.plain_live) code_op(c.plain, l, c.plain_st, data, pos, t);
        if (c.tune) c.pending.push_back(t);
        pos += t.len;
    }
}

// Packs one stream with its parse split over threads. The stream is cut into segments, which
// the threads take in order as they become free; this thread reads the input, makes the
// segments and codes their symbols in order as they are parsed. Where the segments begin
// depends only on the input, so the stream does not depend on timing.
void pack_threaded(const stream_job& j, input_buffer& b, stream_coder& c) {
    const uint32_t window = j.s.window;
    const segment_plan plan = plan_segments(window, j.threads);
    lz_state real;
    uint32_t coded = 0;  // symbols are coded up to here
    uint32_t made = 0;   // segments are made up to here
    bool all_made = false;
    uint32_t least = 0;  // shortest piece of the last stretch, once it has begun
    segment_queue q;
    segment_workers workers{q, {}};
    // Makes a segment from `from` to `to`, which the buffer holds with its preload.
    auto make = [&](const method89_input& in, uint32_t from, uint32_t to) {
        auto seg = std::make_unique<segment>();
        seg->start = from;
        seg->end = to;
        seg->preload = std::min(plan.preload, from);
        seg->input.assign(in.data + (from - seg->preload), in.data + to);
        {
            std::lock_guard<std::mutex> g(q.lock);
            q.segs.push_back(std::move(seg));
        }
        q.work.notify_one();
        // A thread per segment up to j.threads, so that short input starts no more than it uses.
        if (workers.threads.size() < j.threads)
            workers.threads.emplace_back(parse_segments, std::ref(q), std::cref(j.l),
                                         std::cref(j.s));
    };
    for (;;) {
        // Segments ahead while there is room. Whether the last stretch has come is decided on
        // more than plan.last bytes ahead or the end, so that the cut does not depend on how
        // much the buffer happened to hold.
        while (!all_made && q.segs.size() < plan.ahead) {
            method89_input in;
            stream_extent(b, j.limit, in);
            if (!in.final && in.end - made <= plan.last) {
                const uint32_t oldest = c.oldest(coded);
                const uint32_t keep =
                    oldest > window + history_slack ? oldest - window - history_slack : 0;
                if (!buffer_slide(b, std::max(keep, b.base))) return;
                stream_extent(b, j.limit, in);
                if (!in.final && in.end - made <= plan.last) break;  // room after coding
            }
            if (in.final && in.end - made <= plan.last) {
                // The last stretch: each piece a thread's share of what is left, so that the
                // pieces shrink and the threads that come free last get the shortest; none
                // shorter than half a segment (or a thread's share of the whole stretch) so
                // that the preloads stay few.
                const uint32_t rest = in.end - made;
                if (least == 0)
                    least = std::max(plan.shortest, std::min(plan.length / 2, rest / j.threads));
                uint32_t piece = std::min(std::max(rest / j.threads, least), rest);
                if (rest - piece < least) piece = rest;
                if (piece != 0) make(in, made, made + piece);
                made += piece;
                all_made = made == in.end;
            } else {
                make(in, made, made + plan.length);
                made += plan.length;
            }
        }
        if (q.segs.empty()) break;
        std::unique_ptr<segment> seg;
        {
            std::unique_lock<std::mutex> g(q.lock);
            q.parsed.wait(g, [&q] { return q.segs.front()->parsed; });
            seg = std::move(q.segs.front());
            q.segs.pop_front();
            --q.taken;
        }
        if (seg->failure) std::rethrow_exception(seg->failure);
        code_segment(*seg, buffer_data(b), j.l, c, real, coded);
        seg.reset();
        c.step(buffer_data(b), coded);
        if (!c.out.error.empty()) return;
        if (j.o.progress) j.o.progress(j.progress_base + coded, j.progress_total);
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
            pack_threaded(j, b, c);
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
    buffer_start(b, lz_max_input + 1);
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
    if (threads == 0) threads = std::max(std::thread::hardware_concurrency(), 1u);
    return std::min(threads, max_parse_threads);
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
    if (threads > 1) {
        // The segments made ahead of the coder, the last stretch ahead of them and the tuned
        // coder lagging up to a segment beyond its block.
        const segment_plan plan = plan_segments(s.window, threads);
        cap += uint64_t{plan.length} * (plan.ahead + 1) + plan.last;
    } else
        cap += method89_lookahead + read_block;
    if (opt.size != pack_size_unknown) cap = std::min<uint64_t>(cap, opt.size + 1);
    input_buffer b;
    b.read = &read;
    b.on_input = &opt.on_input;
    buffer_start(b, static_cast<size_t>(cap));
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
