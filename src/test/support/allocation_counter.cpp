/*
 * Replaces malloc, calloc, realloc and operator new; each adds one to the calling thread's count
 * while it is armed, then hands the request to glibc's own allocator. The deletes give memory back
 * to that same heap and count nothing.
 */
#include "support/allocation_counter.h"

#include <cstdlib>
#include <new>

thread_local bool ALLOCATIONS_ARMED = false;
thread_local unsigned long ALLOCATIONS = 0;

#ifndef TOBRELUND_NO_INTERPOSE
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (ALLOCATIONS_ARMED) ++ALLOCATIONS;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (ALLOCATIONS_ARMED) ++ALLOCATIONS;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (ALLOCATIONS_ARMED) ++ALLOCATIONS;
    return __libc_realloc(p, n);
}
}

// Every form of new ends in this one or in malloc.
void* operator new(size_t n) {
    if (ALLOCATIONS_ARMED) ++ALLOCATIONS;
    // Calls __libc_malloc directly, so one new counts once; zero bytes become one.
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
#endif
