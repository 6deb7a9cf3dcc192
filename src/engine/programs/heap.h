#pragma once
// The heap that making and ending sub-interpreters scatters, for every thread
// that does (the loaders, the catalogue watcher).

class Heap {
public:
    // The malloc arenas the process keeps once such threads run (see shareArenas):
    // two kept the soak's heap flattest of the counts tried (two, four, eight).
    static constexpr unsigned ARENAS = 2;

    // Limits the process to ARENAS malloc arenas, once; true when glibc took it.
    // Called before such a thread starts.
    static bool shareArenas();

    // Hands freed heap pages back to the system, at most every 100 ms for the
    // whole process. Heavy work: it holds the allocator's locks while it walks
    // the heaps, so frames are turned away meanwhile rather than blocked.
    static void giveBackFreedMemory();
};
