// SPDX-License-Identifier: GPL-2.0-or-later
// Python's raw allocations (its interpreter and thread states, and every
// object block over 512 bytes) from one heap of our own that every thread
// shares. glibc gives each new thread a malloc arena of its own, and free
// memory in one arena serves no other: with a loader thread per instance
// making and ending sub-interpreters, the free memory scattered over dozens of
// arenas grew the host's heap for minutes. Limiting the arenas would change
// the allocator of the whole host; this heap is Python's alone.
//
// The heap is a best-fit allocator with coalescing (Boost.Interprocess's) over
// segments mapped from the system, behind one lock held only for the call. A
// block from elsewhere (one malloc made before the heap was installed, or a
// request too large for a segment, which goes to malloc) is told apart by its
// address and handed to malloc's own free. This image is never unloaded
// (-z nodelete): Python keeps calling it after the plug-in that installed it
// is gone, and any copy of the plug-in loaded later finds it by its soname.
#include <Python.h>
#include <malloc.h>
#include <sys/mman.h>

#include <boost/interprocess/mem_algo/rbtree_best_fit.hpp>
#include <boost/interprocess/sync/mutex_family.hpp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

using Algorithm = boost::interprocess::rbtree_best_fit<boost::interprocess::null_mutex_family, void*>;

// Address space only: pages are backed once used.
constexpr std::size_t SEGMENT = std::size_t(64) << 20;
constexpr int MAX_SEGMENTS = 64;
// Larger requests go to malloc, which maps each alone and unmaps it when freed.
constexpr std::size_t LARGEST = std::size_t(4) << 20;

class Heap {
public:
    void* allocate(std::size_t n) {
        if (n == 0) n = 1;  // as Python's own: a unique pointer
        if (n <= LARGEST) {
            const std::lock_guard<std::mutex> lock(_mutex);
            for (int i = 0; i < _count; ++i)
                if (void* const p = _segments[i].algorithm->allocate(n)) return p;
            if (Segment* const added = add())
                if (void* const p = added->algorithm->allocate(n)) return p;
        }
        return std::malloc(n);
    }

    void release(void* p) {
        if (!p) return;
        if (Segment* const segment = owner(p)) {
            const std::lock_guard<std::mutex> lock(_mutex);
            segment->algorithm->deallocate(p);
            return;
        }
        std::free(p);
    }

    void* resize(void* p, std::size_t n) {
        if (!p) return allocate(n);
        if (n == 0) n = 1;
        Segment* const segment = owner(p);
        if (!segment && n > LARGEST) return std::realloc(p, n);
        std::size_t usable;
        if (segment) {
            const std::lock_guard<std::mutex> lock(_mutex);
            usable = segment->algorithm->size(p);
        } else {
            usable = malloc_usable_size(p);
        }
        if (n <= usable && n >= usable / 2) return p;
        void* const q = allocate(n);
        if (!q) return nullptr;
        std::memcpy(q, p, n < usable ? n : usable);
        release(p);
        return q;
    }

private:
    struct Segment {
        char* base;
        Algorithm* algorithm;
    };

    // The segment a block lies in, or null. Segments are only ever added, each
    // published by the count after it is complete, so no lock is needed to look.
    Segment* owner(const void* p) {
        const char* const at = static_cast<const char*>(p);
        const int count = __atomic_load_n(&_count, __ATOMIC_ACQUIRE);
        for (int i = 0; i < count; ++i)
            if (at >= _segments[i].base && at < _segments[i].base + SEGMENT) return &_segments[i];
        return nullptr;
    }

    // PRECONDITION: _mutex is held.
    Segment* add() {
        if (_count == MAX_SEGMENTS) return nullptr;
        void* const memory =
            mmap(nullptr, SEGMENT, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        Segment& segment = _segments[_count];
        segment.base = static_cast<char*>(memory);
        segment.algorithm = new (memory) Algorithm(SEGMENT, 0);
        __atomic_store_n(&_count, _count + 1, __ATOMIC_RELEASE);
        return &segment;
    }

    std::mutex _mutex;
    Segment _segments[MAX_SEGMENTS] = {};
    int _count = 0;  // written under _mutex, read without it
};

Heap HEAP;

void* heapMalloc(void*, std::size_t n) { return HEAP.allocate(n); }
void* heapCalloc(void*, std::size_t count, std::size_t size) {
    if (size && count > std::size_t(-1) / size) return nullptr;
    const std::size_t n = count * size != 0 ? count * size : 1;
    void* const p = HEAP.allocate(n);
    if (p) std::memset(p, 0, n);
    return p;
}
void* heapRealloc(void*, void* p, std::size_t n) { return HEAP.resize(p, n); }
void heapFree(void*, void* p) { HEAP.release(p); }

}  // namespace

// Installs the heap as Python's raw allocator, unless it is already. Called
// before Python's initialisation, on the loading thread.
extern "C" __attribute__((visibility("default"))) void tobrelund_python_heap_install() {
    PyMemAllocatorEx current{};
    PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &current);
    if (current.malloc == heapMalloc) return;
    PyMemAllocatorEx ours{nullptr, heapMalloc, heapCalloc, heapRealloc, heapFree};
    PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &ours);
}
