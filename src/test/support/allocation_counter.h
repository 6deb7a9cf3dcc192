#pragma once
// Counts the allocations one thread makes while an Armed lives: malloc and its
// kin are interposed in the executable that links allocation_counter.cpp, and
// count only while the calling thread arms them, so other tests and other
// threads are unaffected. The sanitizers own malloc: under them nothing is
// interposed and TOBRELUND_NO_INTERPOSE is defined.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOBRELUND_NO_INTERPOSE 1
#endif

extern thread_local bool ALLOCATIONS_ARMED;
extern thread_local unsigned long ALLOCATIONS;

class Armed {
public:
    Armed() { ALLOCATIONS = 0, ALLOCATIONS_ARMED = true; }
    ~Armed() { ALLOCATIONS_ARMED = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    unsigned long count() const { return ALLOCATIONS; }
};
