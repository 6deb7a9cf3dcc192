// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Counts the calls one thread makes, while an Armed lives, that a real-time
// thread must not make: allocations (malloc and its kin, operator new), locks
// and waits (pthread mutexes, read-write locks, spin locks, condition
// variables, semaphores), futex waits made through syscall(2) (as
// std::atomic::wait does), writes (write, writev, and stdio's fwrite, fputs,
// puts, printf, fprintf, vfprintf) and sleeps
// (nanosleep, clock_nanosleep, usleep, sleep, poll, select). They are
// interposed in the executable that links allocation_counter.cpp (exported by
// interposed.list) and count only while the calling thread arms them, so other
// tests and other threads are unaffected. What libc does inside itself (the
// futex under a mutex it takes for its own use) goes by no symbol and is not
// seen: a lock is counted where it is asked for. The sanitizers own these
// functions: under them nothing is interposed and TOBRELUND_NO_INTERPOSE is defined.

#include <ostream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOBRELUND_NO_INTERPOSE 1
#endif

struct CallCounts {
    unsigned long allocations = 0, locks = 0, futexWaits = 0, writes = 0, sleeps = 0;

    unsigned long all() const { return allocations + locks + futexWaits + writes + sleeps; }
    CallCounts& operator+=(const CallCounts& more) {
        allocations += more.allocations, locks += more.locks, futexWaits += more.futexWaits;
        writes += more.writes, sleeps += more.sleeps;
        return *this;
    }
    friend std::ostream& operator<<(std::ostream& out, const CallCounts& c) {
        return out << c.allocations << " allocation(s), " << c.locks << " lock(s), " << c.futexWaits
                   << " futex wait(s), " << c.writes << " write(s), " << c.sleeps << " sleep(s)";
    }
};

extern thread_local bool ALLOCATIONS_ARMED;
extern thread_local CallCounts COUNTED_CALLS;

class Armed {
public:
    Armed() { COUNTED_CALLS = {}, ALLOCATIONS_ARMED = true; }
    ~Armed() { ALLOCATIONS_ARMED = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    // The allocations so far.
    unsigned long count() const { return COUNTED_CALLS.allocations; }
    CallCounts counts() const { return COUNTED_CALLS; }
};
