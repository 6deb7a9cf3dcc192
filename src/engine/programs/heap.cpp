#include "programs/heap.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

#include "py/gate.h"

namespace {

bool limitArenas() {
    // glibc gives each new thread an arena of its own, up to eight a core, and
    // an arena's free memory serves no other: with a loader thread per instance,
    // each making and ending sub-interpreters, the free memory scattered over
    // dozens of arenas grew the heap for minutes. Their Python work runs one at
    // a time under the interpreter lock, so arenas of their own buy them
    // nothing. Process-wide and only in effect before glibc has settled its
    // limit (once more than eight arenas exist): threads made later share them.
    return mallopt(M_ARENA_MAX, int(Heap::ARENAS)) == 1;
}

}  // namespace

bool Heap::shareArenas() {
    static const bool shared = limitArenas();
    return shared;
}

void Heap::giveBackFreedMemory() {
    // An ended sub-interpreter leaves free pages scattered through the heap,
    // which a host that reloads for hours would otherwise keep: hand them back,
    // at most every 100 ms for the whole process (it walks every heap).
    static std::atomic<std::chrono::steady_clock::rep> last{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto seen = last.load();
    if (now - seen < std::chrono::steady_clock::duration(std::chrono::milliseconds(100)).count()) return;
    if (!last.compare_exchange_strong(seen, now)) return;
    const HeavyPythonWork heavy;
    malloc_trim(0);
}
