// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The catalogue a library's instances and its front end read: the scan's,
// fixed, or (live, for a front end whose hosts follow a changing program
// list) the latest of the catalogues that a watcher thread publishes as the
// modules directory changes. The protocol is in docs/threads.md.
//
// Readers on any thread, the audio thread included, take current() with one
// atomic load and never a lock. Every catalogue published stays alive, unchanged,
// until the feed goes (with the library): what a reader holds is never freed
// under it, at the cost of one catalogue (its entries' names and paths, at
// most 256 of them) per change of the list the host sees; an edit that changes
// no entry publishes nothing.
//
// The watcher polls the directory once a POLL: a file's stamp (module_file.h),
// not its text, tells it what changed, and only a changed file is imported
// again, in a fresh sub-interpreter, as heavy work at the gate that lets frames
// in (py/gate.h). Removed, renamed, renumbered, new and mended modules give the
// catalogue a fresh scan would give, by the scan's rules and with its lines; a
// double claim's line is written when it appears, not at every catalogue that
// keeps it. A module that played and is saved broken (it no longer imports or
// claims, or others could write it) keeps its entry and its last good version
// (version()), which the loaders go on playing: its error is reported once,
// here, and only a version that loads is loaded by them.
//
// The library's feed is also the one watch of the modules directory for all
// instances: a fixed feed made by a scan stats the files once a POLL too, and
// tells the listeners that asked for FILES when any changed, so that the
// loaders pass only then instead of each polling.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "programs/catalogue.h"

class Config;
class Module;
class Python;

class CatalogueFeed {
public:
    // Told the new catalogue's generation, on the watcher thread, with no lock held that frames or loaders take.
    using Listener = std::function<void(std::uint64_t generation)>;
    // What a listener is told of: each catalogue published, or that and every
    // change of a module file a loader may load (a new good version, for a live feed).
    enum class Told { CATALOGUE, FILES };
    static constexpr std::chrono::seconds POLL{1};
    // How long the end of the feed lets an import stop by itself before the watchdog interrupts it.
    static constexpr std::chrono::milliseconds STOP_WAIT{500};

    struct Listeners;

    // A listener's registration; it ends (and the listener is called no more)
    // when this goes, before or after the feed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        // Waits for a call of the listener in progress, unless it is that call that ends it.
        ~Subscription();
        explicit operator bool() const { return bool(_listeners); }

    private:
        friend class CatalogueFeed;
        Subscription(std::shared_ptr<Listeners> listeners, std::uint64_t id)
            : _listeners(std::move(listeners)), _id(id) {}
        void end();
        std::shared_ptr<Listeners> _listeners;
        std::uint64_t _id = 0;
    };

    // A fixed feed of a catalogue its owner keeps alive longer.
    explicit CatalogueFeed(const ProgramInfos& fixed);
    // Scans config's modules directory; live: and watches it, every poll, until the feed goes.
    CatalogueFeed(const Config& config, const Module& module, const Python& python, bool live,
                  std::chrono::nanoseconds poll = POLL);
    // Stops the watcher, which an import in progress delays by at most about STOP_WAIT.
    ~CatalogueFeed();
    CatalogueFeed(const CatalogueFeed&) = delete;
    CatalogueFeed& operator=(const CatalogueFeed&) = delete;

    bool live() const { return _live; }
    // Whether a watcher tells FILES listeners of changed files; otherwise a loader looks for itself.
    bool watched() const { return _thread.joinable(); }
    // A live feed's verdict on the module at path: the version its entry plays
    // (the last that loaded), or none (seconds -1) for a module without an entry.
    FileStamp version(const boost::filesystem::path& path) const;
    // The scan's catalogue: the list as the library loaded.
    const ProgramInfos& first() const { return _first; }
    // The latest catalogue; lock-free, alive as long as the feed.
    const ProgramInfos& current() const { return *_current.load(std::memory_order_acquire); }
    std::uint64_t generation() const { return current().generation(); }

    // From any thread but the audio thread. Called once per catalogue published
    // after this returns; a listener must not wait for a thread that may be
    // ending its subscription.
    [[nodiscard]] Subscription subscribe(Listener listener, Told told = Told::CATALOGUE) const;

private:
    enum class Change { NONE, FILES, CATALOGUE };

    void watch();
    // One look at the directory, a live feed's: whether it published a catalogue or accepted a new version.
    Change rescan();
    // One look, a fixed feed's: whether any module file changed since the last.
    Change restat();
    // The versions of _record's claims, for version(); whether any changed.
    bool recordVersions();
    // Imports scanned's file in a sub-interpreter of its own and records what it claims.
    void probe(ScannedModule& scanned) const;
    void publish(std::unique_ptr<const ProgramInfos> next);
    void notify(std::uint64_t generation, bool published) const;
    // Waits up to duration; false once the feed is ending.
    bool pause(std::chrono::nanoseconds duration);

    const Config* const _config = nullptr;
    const Module* const _module = nullptr;
    const Python* const _python = nullptr;
    // Watcher thread only, once it runs (the scan fills it first): the directory as last read.
    ScanRecord _record;
    const std::unique_ptr<const ProgramInfos> _scanned;  // the scan's, when this feed made it
    const ProgramInfos& _first;
    const bool _live = false;
    const std::chrono::nanoseconds _poll{POLL};
    std::atomic<const ProgramInfos*> _current;
    // Watcher thread only, once it runs: every later catalogue, kept to the
    // end; the double claims' lines of the latest.
    std::vector<std::unique_ptr<const ProgramInfos>> _published;
    std::set<std::string> _conflicts;
    // A fixed feed's watcher only: each module file's stamp at the last look.
    std::map<boost::filesystem::path, FileStamp> _stamps;
    // The live feed's verdicts: written by the watcher, read by loader threads (never the audio thread).
    mutable std::mutex _versionsMutex;
    std::map<boost::filesystem::path, FileStamp> _versions;  // guarded by _versionsMutex

    // Registered from control threads, called by the watcher; never touched by
    // the audio thread. Shared with the subscriptions, which may outlive the feed.
    const std::shared_ptr<Listeners> _listeners;

    std::atomic<bool> _running{false};
    std::mutex _pauseMutex;  // between the watcher and the ending thread only
    std::condition_variable _pauseCut;
    bool _finished = false;  // guarded by _pauseMutex
    std::condition_variable _finishedCut;
    std::thread _thread;
};
