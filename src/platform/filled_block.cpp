// Blocks of 2 MiB and more get a mapping of their own, faulted in at once
// (MADV_POPULATE_WRITE): a page fault costs far more than the writes to a page, the more so in
// a virtual machine (about 2.7 us per 4 KiB page on the machines measured). They are asked for
// transparent huge pages, which need one page-table entry per 2 MiB and miss the TLB less on
// far reads (a decode into 4 KiB pages is up to 10% slower), while huge pages come quickly.
//
// A hypervisor that takes freed memory back (free page reporting, here on free blocks of
// 8 MiB) makes the next use of such memory cost a host fault on each of its 4 KiB pages: 5 to
// 10 ms per huge page instead of 0.1 ms. Memory freed in the last seconds is still at hand, so
// a block often finds a few quick huge pages and then slow ones; ordinary pages come from the
// fragments the system still holds (about 0.8 ms per 2 MiB). So the huge pages are faulted in
// one at a time, and from the first one that is slow on, the rest of the block and every later
// block of the process take ordinary pages.
#include "platform/filled_block.h"

#include <sys/mman.h>
#include <time.h>

#include <cstdlib>

namespace {

constexpr size_t huge_page = size_t{2} << 20;
// A huge page of memory at hand faults in within about 0.1 ms of processor time; one the
// hypervisor must give back takes 5 to 10 ms. Processor time rather than wall time, which other
// work on the same core would lengthen.
constexpr int64_t slow_huge_page_ns = 1'000'000;

// Set once a huge page was slow: the memory at hand is used up.
bool huge_pages_slow = false;

int64_t thread_time_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool populate(uint8_t* p, size_t len) {
#ifdef MADV_POPULATE_WRITE
    return madvise(p, len, MADV_POPULATE_WRITE) == 0;
#else
    (void)p;
    (void)len;
    return false;
#endif
}

}  // namespace

filled_block obtain_filled_block(size_t size) {
    if (size < huge_page) return {static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1)), 0};
    const size_t len = (size + huge_page - 1) & ~(huge_page - 1);
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {};
    auto* base = static_cast<uint8_t*>(p);
    size_t done = 0;
    if (!huge_pages_slow && madvise(base, len, MADV_HUGEPAGE) == 0) {
        while (done < len) {
            const int64_t start = thread_time_ns();
            if (!populate(base + done, huge_page)) break;
            done += huge_page;
            if (thread_time_ns() - start > slow_huge_page_ns) {
                huge_pages_slow = true;
                break;
            }
        }
    }
    if (done < len) {
        if (huge_pages_slow) madvise(base + done, len - done, MADV_NOHUGEPAGE);
        populate(base + done, len - done);
    }
    return {base, len};
}

void release_filled_block(filled_block& b) {
    if (b.mapped != 0)
        munmap(b.data, b.mapped);
    else
        std::free(b.data);
    b = filled_block{};
}
