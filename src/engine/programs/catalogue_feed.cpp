// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/catalogue_feed.h"

#include <pthread.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <map>
#include <utility>

#include "config/config.h"
#include "programs/module.h"
#include "py/gate.h"
#include "py/interpreter.h"
#include "py/python.h"
#include "py/yielding.h"

TOBRELUND_LOGGER("program");

namespace {

// How the watchdog names an import that the end of the feed interrupted.
constexpr const char* STILL_RUNNING_AT_UNLOAD = "Import still running at unload";

// A module's import for the watcher: heavy work that lets frames in between its
// lines, as a loader's reload does, and stops at its next line once carryOn turns false.
class ProbeInterpreter : public Interpreter {
public:
    using Interpreter::Interpreter;

    void runImport(const std::function<void()>& task, const std::atomic<bool>* carryOn) const {
        const HeavyPythonWork heavy;
        runTask([&] {
            const Guarded guarded(*this, Watchdog::NO_DEADLINE, STILL_RUNNING_AT_UNLOAD);
            const YieldingToFrames yielding(what().c_str(), carryOn, guarded);
            task();
        });
    }
};

}  // namespace

struct CatalogueFeed::Listeners {
    struct Registered {
        std::uint64_t id;
        Listener listener;
        bool files;  // told of changed files too
    };
    std::recursive_mutex mutex;  // held while they are called: a listener may end its own subscription
    std::vector<Registered> registered;
    std::uint64_t nextId = 1;
};

CatalogueFeed::Subscription::Subscription(Subscription&& other) noexcept
    : _listeners(std::move(other._listeners)), _id(other._id) {}

CatalogueFeed::Subscription& CatalogueFeed::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        end();
        _listeners = std::move(other._listeners);
        _id = other._id;
    }
    return *this;
}

CatalogueFeed::Subscription::~Subscription() { end(); }

void CatalogueFeed::Subscription::end() {
    if (!_listeners) return;
    {
        const std::lock_guard<std::recursive_mutex> lock(_listeners->mutex);
        std::erase_if(_listeners->registered, [this](const Listeners::Registered& one) { return one.id == _id; });
    }
    _listeners.reset();
}

CatalogueFeed::CatalogueFeed(const ProgramInfos& fixed)
    : _first(fixed), _current(&fixed), _listeners(std::make_shared<Listeners>()) {}

CatalogueFeed::CatalogueFeed(const Config& config, const Module& module, const Python& python, bool live,
                             std::chrono::nanoseconds poll)
    : _config(&config),
      _module(&module),
      _python(&python),
      _scanned(std::make_unique<const ProgramInfos>(config, module, python, &_record)),
      _first(*_scanned),
      _live(live && python),  // without Python nothing could be read
      _poll(poll),
      _current(_scanned.get()),
      _listeners(std::make_shared<Listeners>()) {
    if (!python) return;
    if (_live) {
        // The scan has logged its double claims already.
        std::vector<std::string> conflicts;
        (void)ProgramInfos(_record.modules, 0, &conflicts);
        _conflicts.insert(conflicts.begin(), conflicts.end());
        for (ScannedModule& scanned : _record.modules)
            if (scanned.outcome == ScannedModule::CLAIMS) {
                scanned.good = scanned.stamp;
                module.code().keepGood(scanned.path, scanned.stamp);
            }
        recordVersions();
    } else {
        for (const ScannedModule& scanned : _record.modules) _stamps.emplace(scanned.path, scanned.stamp);
        _record = {};
    }
    _running = true;
    _thread = std::thread([this] { watch(); });
    pthread_setname_np(_thread.native_handle(), "tobrelund-files");
}

CatalogueFeed::~CatalogueFeed() {
    if (!_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(_pauseMutex);
        _running = false;
    }
    _pauseCut.notify_all();
    // An import in progress stops at its module's next line; one that reaches none is interrupted.
    std::unique_lock<std::mutex> lock(_pauseMutex);
    if (!_finishedCut.wait_for(lock, STOP_WAIT, [this] { return _finished; }))
        _python->watchdog().expireThread(_thread.get_id(), STILL_RUNNING_AT_UNLOAD);
    lock.unlock();
    _thread.join();
}

CatalogueFeed::Subscription CatalogueFeed::subscribe(Listener listener, Told told) const {
    const std::lock_guard<std::recursive_mutex> lock(_listeners->mutex);
    const std::uint64_t id = _listeners->nextId++;
    _listeners->registered.push_back({id, std::move(listener), told == Told::FILES});
    return Subscription(_listeners, id);
}

FileStamp CatalogueFeed::version(const boost::filesystem::path& path) const {
    const std::lock_guard<std::mutex> lock(_versionsMutex);
    const auto at = _versions.find(path);
    return at == _versions.end() ? FileStamp{} : at->second;
}

void CatalogueFeed::notify(std::uint64_t generation, bool published) const {
    Listeners& listeners = *_listeners;
    const std::lock_guard<std::recursive_mutex> lock(listeners.mutex);
    std::vector<std::uint64_t> ids;
    for (const Listeners::Registered& one : listeners.registered)
        if (published || one.files) ids.push_back(one.id);
    for (const std::uint64_t id : ids) {
        // One that an earlier listener's call ended is skipped; a copy, since a call may end its own.
        const auto at = std::find_if(listeners.registered.begin(), listeners.registered.end(),
                                     [id](const Listeners::Registered& one) { return one.id == id; });
        if (at == listeners.registered.end()) continue;
        const Listener listener = at->listener;
        listener(generation);
    }
}

void CatalogueFeed::watch() {
    TOBRELUND_DEBUG("Catalogue watcher running.");
    while (pause(_poll)) {
        const Change change = _live ? rescan() : restat();
        if (change != Change::NONE) notify(current().generation(), change == Change::CATALOGUE);
    }
    std::lock_guard<std::mutex> lock(_pauseMutex);
    _finished = true;
    _finishedCut.notify_all();
}

CatalogueFeed::Change CatalogueFeed::restat() {
    std::map<boost::filesystem::path, FileStamp> now;
    boost::system::error_code error;
    std::string name;
    for (boost::filesystem::directory_iterator it(_config->modulesDir, error), end; !error && it != end;
         it.increment(error))
        if (ProgramInfos::moduleNameOf(it->path().filename().string(), name))
            now.emplace(it->path(), ModuleFile(it->path()).stamp({}));
    // A directory that cannot be read now changes nothing a loader could load.
    if (error || now == _stamps) return Change::NONE;
    _stamps = std::move(now);
    return Change::FILES;
}

bool CatalogueFeed::recordVersions() {
    std::map<boost::filesystem::path, FileStamp> versions;
    for (const ScannedModule& scanned : _record.modules)
        if (scanned.outcome == ScannedModule::CLAIMS) versions.emplace(scanned.path, scanned.good);
    const std::lock_guard<std::mutex> lock(_versionsMutex);
    if (versions == _versions) return false;
    _versions = std::move(versions);
    return true;
}

CatalogueFeed::Change CatalogueFeed::rescan() {
    const boost::filesystem::path& dir = _config->modulesDir;
    // The module files, in directory order, as the scan reads them.
    std::vector<ScannedModule> listing;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        ScannedModule scanned;
        scanned.path = it->path();
        if (ProgramInfos::moduleNameOf(scanned.path.filename().string(), scanned.name))
            listing.push_back(std::move(scanned));
    }
    // A directory that cannot be read now keeps the list it gave: it may be back at the next look.
    if (error) {
        if (_record.listed)
            TOBRELUND_ERROR("Scan failed: cannot read the modules directory %s: %s", dir.c_str(),
                            error.message().c_str());
        _record.listed = false;
        return Change::NONE;
    }
    if (!_record.listed) TOBRELUND_INFO("Scanning: %s", dir.c_str());
    std::map<boost::filesystem::path, const ScannedModule*> before;
    for (const ScannedModule& scanned : _record.modules) before.emplace(scanned.path, &scanned);
    bool changed = !_record.listed;
    std::vector<ScannedModule> now;
    for (ScannedModule& scanned : listing) {
        const auto was = before.find(scanned.path);
        const ScannedModule* const old = was == before.end() ? nullptr : was->second;
        const ModuleFile file(scanned.path);
        scanned.stamp = file.stamp({});
        if (scanned.stamp == FileStamp{}) continue;  // gone since the listing
        if (old && old->stamp == scanned.stamp) {
            now.push_back(*old);
            continue;
        }
        // Written a moment ago, it may be an editor's save caught half-way: read
        // it once it has stood still, or at a later look if it changes meanwhile.
        if (const auto unsettled = file.unsettledFor(scanned.stamp); unsettled.count() > 0) {
            if (!pause(unsettled)) return Change::NONE;
            if (file.stamp({}) != scanned.stamp) {
                if (old) now.push_back(*old);
                continue;
            }
        }
        changed = true;
        if (file.trusted(scanned.name)) {
            probe(scanned);
        } else {
            scanned.outcome = ScannedModule::UNTRUSTED;
        }
        if (!_running) return Change::NONE;
        if (scanned.outcome == ScannedModule::CLAIMS) {
            scanned.good = scanned.stamp;
            _module->code().keepGood(scanned.path, scanned.stamp);  // what an instance made later loads
        } else if (old && old->outcome == ScannedModule::CLAIMS) {
            // A save that broke a module that plays: the version that loaded
            // plays on under its entry, as a loader's reload that fails leaves
            // its program; the probe has said why this one is not loaded.
            TOBRELUND_WARN("[%s] Program %u keeps its last version that loaded.", scanned.name.c_str(), old->index);
            scanned.outcome = ScannedModule::CLAIMS;
            scanned.index = old->index;
            scanned.naming = old->naming;
            scanned.good = old->good;
        }
        now.push_back(std::move(scanned));
    }
    if (now.size() != _record.modules.size()) changed = true;  // a module gone (the rest is in both)
    _record.modules = std::move(now);
    _record.listed = true;
    if (!changed) return Change::NONE;
    const bool newVersions = recordVersions();
    std::vector<std::string> lines;
    auto next = std::make_unique<const ProgramInfos>(_record.modules, current().generation() + 1, &lines);
    for (const std::string& line : lines)
        if (!_conflicts.count(line)) TOBRELUND_ERROR("%s", line.c_str());
    _conflicts = std::set<std::string>(lines.begin(), lines.end());
    if (next->sameEntries(current())) return newVersions ? Change::FILES : Change::NONE;
    publish(std::move(next));
    return Change::CATALOGUE;
}

void CatalogueFeed::probe(ScannedModule& scanned) const {
    {
        const ProbeInterpreter interpreter(_module->dir(), _config->modulesDir, *_python, scanned.name);
        interpreter.runImport(
            [&] {
                _module->code().install({_module->dir(), _config->modulesDir});
                scanned.outcome = ProgramInfos::probe(scanned.path, scanned.name, &scanned.index, &scanned.naming);
            },
            &_running);
    }
}

void CatalogueFeed::publish(std::unique_ptr<const ProgramInfos> next) {
    const ProgramInfos& published = *next;
    _published.push_back(std::move(next));
    _current.store(&published, std::memory_order_release);
    TOBRELUND_INFO("Program list changed: %u entries.", published.size());
}

bool CatalogueFeed::pause(std::chrono::nanoseconds duration) {
    std::unique_lock<std::mutex> lock(_pauseMutex);
    return !_pauseCut.wait_for(lock, duration, [this] { return !_running; });
}
