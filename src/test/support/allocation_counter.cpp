// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/allocation_counter.h"

#include <dlfcn.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

// Stands in front of C library functions by defining the same names in the executable: a wrapper
// adds one to the calling thread's tally for its kind of call, then passes the arguments unchanged
// to the real function. Malloc's kin reach it through glibc's __libc_ entry points, the others
// through a pointer that dlsym finds and a slot keeps. Armed, in the header, zeroes the tally and
// sets this flag on its own thread; while the flag is false the wrappers still forward but count
// nothing. With TOBRELUND_NO_INTERPOSE defined, these two variables are all that is left.
thread_local bool ALLOCATIONS_ARMED = false;
// Being per thread, the tally needs no atomics. It keeps its values after an Armed ends, until the
// next one on that thread zeroes it, so two Armed objects must not overlap on one thread.
thread_local CallCounts COUNTED_CALLS;

#ifndef TOBRELUND_NO_INTERPOSE
namespace {

// The interposed functions but malloc's kin, whose next definitions are looked up once.
// By hand: clang-format 14 lays this list out anew at every pass.
// clang-format off
#define TOBRELUND_INTERPOSED(X)                                                                                        \
    X(pthread_mutex_lock) X(pthread_mutex_trylock) X(pthread_mutex_timedlock) X(pthread_mutex_clocklock)               \
    X(pthread_rwlock_rdlock) X(pthread_rwlock_tryrdlock) X(pthread_rwlock_timedrdlock) X(pthread_rwlock_clockrdlock)   \
    X(pthread_rwlock_wrlock) X(pthread_rwlock_trywrlock) X(pthread_rwlock_timedwrlock) X(pthread_rwlock_clockwrlock)   \
    X(pthread_spin_lock) X(pthread_spin_trylock) X(sem_trywait)                                                        \
    X(pthread_cond_wait) X(pthread_cond_timedwait) X(pthread_cond_clockwait)                                           \
    X(sem_wait) X(sem_timedwait) X(sem_clockwait) X(syscall)                                                           \
    X(write) X(writev) X(fwrite) X(fputs) X(puts) X(vfprintf)                                                          \
    X(nanosleep) X(clock_nanosleep) X(usleep) X(sleep) X(poll) X(ppoll) X(select) X(pselect)
// clang-format on

#define TOBRELUND_SLOT(name) std::atomic<void*> next_##name{};
// The slots are constant-initialized to null before any constructor runs, so a call made very
// early finds null and does its own lookup instead of reading garbage.
TOBRELUND_INTERPOSED(TOBRELUND_SLOT)

// The next definition, looked up when the executable starts: dlsym takes the
// dynamic loader's lock, which a dlopen on another thread may hold while it
// waits for a lock this call is about to take. A call before that (another
// library's constructor) looks it up itself; a race gives the same result.
template <class F>
F next(std::atomic<void*>& slot, const char* name) {
    void* found = slot.load(std::memory_order_acquire);
    if (!found) {
        found = dlsym(RTLD_NEXT, name);
        // A name with no further definition stops the program here. As lookUpAll asks for every
        // listed name, that happens at start-up, even if no test calls the function.
        if (!found) std::abort();
        slot.store(found, std::memory_order_release);
    }
    return reinterpret_cast<F>(found);
}

// Inside a wrapper, name is the wrapper itself, declared just like the real function, so decltype
// gives the pointer its exact type.
#define TOBRELUND_NEXT(name) const auto real = next<decltype(&name)>(next_##name, #name)

#define TOBRELUND_LOOK_UP(name) next<void*>(next_##name, #name);
// Priorities up to 100 are reserved for the implementation, so 101 is the earliest a program may
// take: the slots are filled before the executable's ordinary static constructors run.
__attribute__((constructor(101))) void lookUpAll() { TOBRELUND_INTERPOSED(TOBRELUND_LOOK_UP) }

// Wrappers call this before forwarding, so a call that then fails or blocks is counted all the
// same.
void counted(unsigned long CallCounts::*kind) {
    if (ALLOCATIONS_ARMED) ++(COUNTED_CALLS.*kind);
}

bool isFutexWait(long op) {
    // The mask strips the flag bits: FUTEX_WAIT_PRIVATE is 128, the private flag, plus FUTEX_WAIT,
    // 0, and so matches the first case.
    switch (op & FUTEX_CMD_MASK) {
        case FUTEX_WAIT:
        case FUTEX_WAIT_BITSET:
        case FUTEX_LOCK_PI:
        case FUTEX_LOCK_PI2:
        case FUTEX_WAIT_REQUEUE_PI:
            return true;
        default:
            return false;
    }
}

// A null timeout waits without limit and counts; {0, 0} returns at once and does not; {0, 1}
// counts.
bool blocksFor(const timespec* t) { return !t || t->tv_sec || t->tv_nsec; }

}  // namespace

extern "C" {
// Malloc's kin cannot use next: dlsym may allocate, which would lead back into the wrapper while
// its slot is still empty.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    counted(&CallCounts::allocations);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    counted(&CallCounts::allocations);
    return __libc_calloc(n, size);
}
// Counted even when the block shrinks or stays in place, since the caller cannot know that
// beforehand.
void* realloc(void* p, size_t n) {
    counted(&CallCounts::allocations);
    return __libc_realloc(p, n);
}

// Locks and waits, try-locks among them: a real-time thread asks for none.
#define TOBRELUND_LOCK(name, params, args) \
    int name params noexcept {             \
        counted(&CallCounts::locks);       \
        TOBRELUND_NEXT(name);              \
        return real args;                  \
    }
// Without noexcept, unlike TOBRELUND_LOCK: these waits are cancellation points, which glibc
// declares as able to unwind, and a definition's exception specification must match its
// declaration.
#define TOBRELUND_WAIT(name, params, args) \
    int name params {                      \
        counted(&CallCounts::locks);       \
        TOBRELUND_NEXT(name);              \
        return real args;                  \
    }
TOBRELUND_LOCK(pthread_mutex_lock, (pthread_mutex_t * m), (m))
TOBRELUND_LOCK(pthread_mutex_trylock, (pthread_mutex_t * m), (m))
TOBRELUND_LOCK(pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec* t), (m, t))
TOBRELUND_LOCK(pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const timespec* t), (m, c, t))
TOBRELUND_LOCK(pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
TOBRELUND_LOCK(pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
TOBRELUND_LOCK(pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const timespec* t), (l, t))
TOBRELUND_LOCK(pthread_rwlock_clockrdlock, (pthread_rwlock_t * l, clockid_t c, const timespec* t), (l, c, t))
TOBRELUND_LOCK(pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
TOBRELUND_LOCK(pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
TOBRELUND_LOCK(pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const timespec* t), (l, t))
TOBRELUND_LOCK(pthread_rwlock_clockwrlock, (pthread_rwlock_t * l, clockid_t c, const timespec* t), (l, c, t))
TOBRELUND_LOCK(pthread_spin_lock, (pthread_spinlock_t * l), (l))
TOBRELUND_LOCK(pthread_spin_trylock, (pthread_spinlock_t * l), (l))
TOBRELUND_LOCK(sem_trywait, (sem_t * s), (s))
TOBRELUND_WAIT(pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
TOBRELUND_WAIT(pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const timespec* t), (c, m, t))
TOBRELUND_WAIT(pthread_cond_clockwait, (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const timespec* t),
               (c, m, k, t))
TOBRELUND_WAIT(sem_wait, (sem_t * s), (s))
TOBRELUND_WAIT(sem_timedwait, (sem_t * s, const timespec* t), (s, t))
TOBRELUND_WAIT(sem_clockwait, (sem_t * s, clockid_t c, const timespec* t), (s, c, t))

// The futex waits that go through syscall(2), as std::atomic::wait's do; a wake is no wait.
long syscall(long number, ...) noexcept {
    va_list args;
    va_start(args, number);
    long a[6];
    // A Linux system call takes at most six arguments, so six are passed on whatever the number;
    // for a futex call a[1] is the operation.
    for (long& arg : a) arg = va_arg(args, long);
    va_end(args);
    if (number == SYS_futex && isFutexWait(a[1])) counted(&CallCounts::futexWaits);
    TOBRELUND_NEXT(syscall);
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

ssize_t write(int fd, const void* data, size_t size) {
    counted(&CallCounts::writes);
    TOBRELUND_NEXT(write);
    return real(fd, data, size);
}
ssize_t writev(int fd, const iovec* parts, int count) {
    counted(&CallCounts::writes);
    TOBRELUND_NEXT(writev);
    return real(fd, parts, count);
}
size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
    counted(&CallCounts::writes);
    TOBRELUND_NEXT(fwrite);
    return real(data, size, count, file);
}
int fputs(const char* text, FILE* file) {
    counted(&CallCounts::writes);
    TOBRELUND_NEXT(fputs);
    return real(text, file);
}
int puts(const char* text) {
    counted(&CallCounts::writes);
    TOBRELUND_NEXT(puts);
    return real(text);
}
// Also counts for printf and fprintf below, which call it and add nothing themselves, so one
// printf is one write.
int vfprintf(FILE* file, const char* format, va_list args) {
    counted(&CallCounts::writes);
    TOBRELUND_NEXT(vfprintf);
    return real(file, format, args);
}
// A variadic function cannot hand its arguments to another variadic one, hence the va_list and
// vfprintf; this needs no slot of its own.
int fprintf(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vfprintf(file, format, args);
    va_end(args);
    return n;
}
int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vfprintf(stdout, format, args);
    va_end(args);
    return n;
}

// Sleeps, and the waits of poll and select unless they only look.
int nanosleep(const timespec* t, timespec* left) {
    counted(&CallCounts::sleeps);
    TOBRELUND_NEXT(nanosleep);
    return real(t, left);
}
int clock_nanosleep(clockid_t c, int flags, const timespec* t, timespec* left) {
    counted(&CallCounts::sleeps);
    TOBRELUND_NEXT(clock_nanosleep);
    return real(c, flags, t, left);
}
// Counted whatever the length, so usleep(0) is a sleep here, while poll with a timeout of 0 is
// not.
int usleep(useconds_t us) {
    counted(&CallCounts::sleeps);
    TOBRELUND_NEXT(usleep);
    return real(us);
}
unsigned sleep(unsigned s) {
    counted(&CallCounts::sleeps);
    TOBRELUND_NEXT(sleep);
    return real(s);
}
int poll(pollfd* fds, nfds_t n, int timeout) {
    // A negative timeout waits without limit and is nonzero, so it counts as well.
    if (timeout) counted(&CallCounts::sleeps);
    TOBRELUND_NEXT(poll);
    return real(fds, n, timeout);
}
int ppoll(pollfd* fds, nfds_t n, const timespec* t, const sigset_t* mask) {
    if (blocksFor(t)) counted(&CallCounts::sleeps);
    TOBRELUND_NEXT(ppoll);
    return real(fds, n, t, mask);
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, timeval* t) {
    // Tested before the real call because Linux's select writes the time left back into t. The
    // timeval holds microseconds, so blocksFor, which takes a timespec, does not fit.
    if (!t || t->tv_sec || t->tv_usec) counted(&CallCounts::sleeps);
    TOBRELUND_NEXT(select);
    return real(n, r, w, e, t);
}
int pselect(int n, fd_set* r, fd_set* w, fd_set* e, const timespec* t, const sigset_t* mask) {
    if (blocksFor(t)) counted(&CallCounts::sleeps);
    TOBRELUND_NEXT(pselect);
    return real(n, r, w, e, t, mask);
}
}

// Every form of new ends in this one or in malloc.
void* operator new(size_t n) {
    counted(&CallCounts::allocations);
    // Goes straight to __libc_malloc, as calling malloc would count the allocation twice. A size
    // of 0 becomes 1 because malloc(0) may return null, which would be taken for failure and
    // throw.
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Pairs with the operator new above, whose memory comes from __libc_malloc. Releasing memory is
// not counted.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
#endif
