// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The per-instance program slots and the loader thread that refreshes them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "programs/catalogue.h"
#include "programs/catalogue_feed.h"
#include "programs/program.h"

class Module;
class ModuleProgram;
class Python;

// One program slot per catalogue entry, all holding the default program until
// a module's program replaces it, and the loader thread that refreshes them.
// Started and stopped on host control threads; stop() ends the thread's pause
// at once. The loader thread holds the Loader too, so that one that cannot
// end in time (its import waits for Python, which another instance's import
// holds) may outlive its instance's cleanup: it is left to end by itself,
// and the library's image stays mapped until it has (see stop).
//
// The slots are atomic pointers; the loader thread owns every program. The
// audio thread takes a slot's program at note-on with program(), which marks it
// in use; the loader thread ends a displaced program only once it is neither
// in a slot nor in use (why both stay sequentially consistent: docs/threads.md).
// Before the thread ends it releases every module program itself.
//
// A slot's module is loaded only once its program is wanted (want: the
// instance selected it), so that an instance's cost follows the programs it
// plays, not the library: a slot never wanted holds the default program and
// costs no sub-interpreter. want() may come from any thread, the audio thread
// included: it marks the slot and wakes the thread (an atomic and a futex, no
// lock). ready() says whether a wanted slot is settled (its module loaded, or
// tried and failed), and waitReady waits for that until a deadline, for the
// audio thread's bounded wait at a note-on (docs/threads.md).
//
// Construction waits for the thread's first pass, for the slots wanted by
// then (none, at an instance's start), each within FIRST_PASS_WAIT. While a
// scan's import the load gave up on still holds Python's lock
// (ProgramInfos::scansLeft), it does not wait.
//
// A module that failed at the scan is retried once its file changes: loaded,
// it plays in the slot of the index it claims when that entry is EMPTY and no
// other retried module took it, and is reloaded there at later changes.
//
// With a live catalogue there is a slot for every index a module may claim,
// and the thread follows each catalogue published (woken at once) before its
// next pass: a module's program and mark go with it to its new index, a slot
// whose entry is gone or another module's plays the default program until
// that module has loaded, and a displaced program ends as above. A module
// fixed after the scan comes with the catalogue that lists it: no retries then.
// Such a loader loads only the versions the catalogue's watcher accepted
// (CatalogueFeed::version): a broken save is reported and passed over there.
//
// Between passes the thread sleeps until the catalogue's watch tells of a
// changed file (the library's one look at the modules directory for all
// instances); with a feed that nobody watches it looks for itself once a second.
class Loader {
public:
    using ProgramRef = std::shared_ptr<Program>;
    static constexpr std::chrono::seconds FIRST_PASS_WAIT{2};
    // How long stop lets an import end by itself before interrupting it from outside.
    static constexpr std::chrono::milliseconds STOP_WAIT{500};
    // How long stop waits in all, when it may leave the thread running.
    static constexpr std::chrono::milliseconds STOP_BOUND = 2 * STOP_WAIT;

    // What the owner holds: stops the loader (leaving it running if need be) when it goes.
    class Hold {
    public:
        explicit Hold(std::shared_ptr<Loader> loader) : _loader(std::move(loader)) {}
        ~Hold() { _loader->stop(true); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Loader* operator->() const { return _loader.get(); }
        // The loader's frame mark, keeping the loader for as long as it is held (a frame worker left running).
        std::shared_ptr<std::atomic<const Program*>> frameMark() const { return {_loader, &_loader->frameMark()}; }

    private:
        const std::shared_ptr<Loader> _loader;  // the thread holds one too
    };

    // Starts the thread, which waits for the first pass (see above).
    static std::shared_ptr<Loader> start(const Config& config, const Module& module, const Python& python,
                                         const CatalogueFeed& catalogue);
    // The same, for a fixed catalogue.
    static std::shared_ptr<Loader> start(const Config& config, const Module& module, const Python& python,
                                         const ProgramInfos& programInfos);
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Stops the loader thread, which ends every module program first; idempotent.
    // With mayLeave (at an instance's cleanup) it returns within STOP_BOUND: a
    // thread still busy then is left to end by itself, holding the library's
    // image mapped (a dynamic-loader reference of its own, let go as it ends).
    // Without (at unload, where the image goes), it waits for the thread.
    void stop(bool mayLeave = false);

    // Loader threads left running by stop(), and frame workers left running by
    // theirs (FrameWorker::stop), that have not ended yet: both use the library's objects.
    static int stillRunning();

    // Slots for every index the catalogue has, or may have once live.
    sizex slotCount() const { return _slotCount; }

    // SIZEX_NEG: the default program; otherwise the program in slot index (below
    // the slot count). What it returns stays alive until the next call or
    // release(). For the instance's audio thread alone: one reader at a time,
    // which runs the program's frames (or hands them to the frame worker).
    Program* program(sizex index) const {
        Program* program = index == SIZEX_NEG ? _defaultProgram.get() : _programs[index].load();
        // Marked in use, then read again: a program the loader displaced in between is not taken.
        for (;;) {
            _inUse.store(program);
            if (index == SIZEX_NEG) return program;
            Program* const again = _programs[index].load();
            if (again == program) return program;
            program = again;
        }
    }
    // Slot index (below the slot count) is to hold its module's program: the
    // first want of a slot wakes the thread, which loads it at its next pass.
    // From any thread; no lock, no allocation.
    void want(sizex index) const;
    // Whether the slot the index names plays what it will: the default program,
    // a slot never wanted, or one whose module has loaded or failed to.
    bool ready(sizex index) const { return index == SIZEX_NEG || _wanted[index].load() != WANTED; }
    // Waits until ready(index) or the deadline; whether it is ready. No lock, no allocation.
    bool waitReady(sizex index, std::chrono::steady_clock::time_point deadline) const;
    // Whether slot index holds its module's program, not the default one; from any thread.
    bool holdsModule(sizex index) const { return _programs[index].load() != _defaultProgram.get(); }

    // The instance no longer uses the program program() returned.
    void release() const { _inUse.store(nullptr); }
    // The program whose frame the instance's frame worker runs (FrameWorker), or null:
    // marked by the audio thread while the program is still marked in use, so kept as long;
    // cleared by the worker itself when it was left running in that frame.
    std::atomic<const Program*>& frameMark() const { return _frameInUse; }

private:
    Loader(const Config& config, std::unique_ptr<const CatalogueFeed> owned, const CatalogueFeed& catalogue,
           const Python& python);
    static std::shared_ptr<Loader> start(const Config& config, const Module& module, const Python& python,
                                         std::unique_ptr<const CatalogueFeed> owned, const CatalogueFeed& catalogue);
    // Returns the image reference that stop() took, if it left the thread running.
    void* poll(const Config& config, const Module& module);
    // Rearranges the slots by next, the catalogue published after the one followed.
    void follow(const ProgramInfos& next);
    // Whether slot index's file holds a version to load (see changed).
    bool reload(sizex index);
    // Whether file holds a version to load: changed since mark, settled, and trusted.
    bool changed(const ModuleFile& file, FileStamp& mark, const char* moduleName);
    // Loads failed module i once its file changes, and publishes it where it may play.
    void retry(sizex i, const Config& config, const Module& module);
    // The slot that program, a retried module's, may take, or SIZEX_NEG with *why not.
    sizex placeFor(const ModuleProgram& program, std::string* why) const;
    void publish(sizex index, ProgramRef program);
    // Ends the displaced programs that only the loader thread still holds.
    void bury();
    void releaseAll();
    // Whether the pass looks at slot index: wanted once, or holding a module's program.
    bool looked(sizex index) const { return _wanted[index].load() != UNWANTED || _owned[index] != _defaultProgram; }
    // A wanted slot's load is over (done or failed): note-ons waiting for it go on.
    void settle(sizex index);
    // Waits up to duration; returns early, false, once the loader is told to stop.
    bool pause(std::chrono::nanoseconds duration);
    // The pause between passes: until the catalogue's watch tells of a change, or (a feed without one) a second.
    bool pauseForNextPass();

    enum Want : int { UNWANTED, WANTED, SETTLED };

    const Python& _python;
    const std::unique_ptr<const CatalogueFeed> _ownedCatalogue;  // the fixed one start() was given, fed
    const CatalogueFeed& _catalogue;
    const sizex _slotCount;
    const ProgramRef _defaultProgram;
    const std::unique_ptr<std::atomic<Program*>[]> _programs;  // sequentially consistent, with _inUse
    const std::unique_ptr<ProgramRef[]> _owned;                // what each slot holds; loader thread only once it runs
    mutable std::atomic<const Program*> _inUse{nullptr};
    mutable std::atomic<const Program*> _frameInUse{nullptr};  // sequentially consistent too, read after _inUse
    const std::unique_ptr<FileStamp[]> _marks;
    const std::unique_ptr<std::atomic<int>[]> _wanted;  // per slot, a Want
    // Rung by want() (and by stop and the catalogue's listener) to wake the
    // thread's pause; and by the thread at each settled slot, for waitReady.
    mutable std::atomic<int> _passBell{0};
    mutable std::atomic<int> _settledBell{0};
    int _passRung = 0;              // the pass bell when the last pass began; loader thread only
    bool _filesTold = true;         // the pass may find changed files (not only wanted slots); loader thread only
    const ProgramInfos* _followed;  // what the slots hold programs of; loader thread only once it runs
    // Per failed module: the version last tried, and its slot once it plays; loader thread only.
    std::vector<FileStamp> _retriedMarks;
    std::vector<sizex> _retriedSlots;
    std::atomic<bool> _flag;
    std::vector<ProgramRef> _displaced;  // out of their slots, maybe still in use; loader thread only
    std::mutex _pauseMutex;              // only between the loader thread and the destroying thread
    std::condition_variable _pauseCut;
    bool _followPending = false;  // guarded by _pauseMutex: a catalogue was published, or a file changed
    bool _firstPassDone = false;  // guarded by _pauseMutex
    sizex _firstPassTried = 0;    // modules the first pass is done with; guarded by _pauseMutex
    std::condition_variable _firstPass;
    bool _finished = false;  // guarded by _pauseMutex
    void* _image = nullptr;  // guarded by _pauseMutex: held for the thread once stop() left it running
    std::condition_variable _finishedCut;
    std::thread _thread;
    CatalogueFeed::Subscription _published;  // first to go: it calls into the pause above
};
