// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/loader.h"

#include <pthread.h>

#include <boost/format.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "programs/frame_worker.h"
#include "programs/module.h"
#include "programs/default_program.h"
#include "programs/module_program.h"
#include "py/python.h"
#include "util/futex.h"
#include "util/image_hold.h"

TOBRELUND_LOGGER("program");

namespace {

std::atomic<int> STILL_RUNNING{0};

}  // namespace

Loader::Loader(const Config& config, std::unique_ptr<const CatalogueFeed> owned, const CatalogueFeed& catalogue,
               const Python& python)
    : _python(python),
      _ownedCatalogue(std::move(owned)),
      _catalogue(catalogue),
      _slotCount(catalogue.live() ? sizex(ProgramInfos::INDEX_BOUNDS.max() + 1) : catalogue.first().size()),
      _defaultProgram(std::make_shared<DefaultProgram>(config)),
      _programs(new std::atomic<Program*>[_slotCount]),
      _owned(new ProgramRef[_slotCount]),
      _marks(new FileStamp[_slotCount]),
      _wanted(new std::atomic<int>[_slotCount]),
      _followed(catalogue.live() ? &catalogue.current() : &catalogue.first()),
      _retriedSlots(catalogue.live() ? 0 : catalogue.first().failed().size(), SIZEX_NEG) {
    // The scan has said why each failed: it is tried again only once changed.
    if (!catalogue.live())
        for (const auto& failed : catalogue.first().failed()) _retriedMarks.push_back(failed->scanned());
    for (sizex i = _slotCount - 1; i != SIZEX_NEG; --i) {
        _owned[i] = _defaultProgram;
        _programs[i].store(_defaultProgram.get());
        _marks[i] = FileStamp{};
        _wanted[i].store(UNWANTED);
    }
    _flag = true;
    // The library's one watch of the modules directory says when a pass may find something to load.
    if (catalogue.live() || catalogue.watched())
        _published = catalogue.subscribe(
            [this](std::uint64_t) {
                {
                    std::lock_guard<std::mutex> lock(_pauseMutex);
                    _followPending = true;
                }
                _pauseCut.notify_all();
                _passBell.fetch_add(1);
                Futex::wake(_passBell);
            },
            CatalogueFeed::Told::FILES);
}

std::shared_ptr<Loader> Loader::start(const Config& config, const Module& module, const Python& python,
                                      const CatalogueFeed& catalogue) {
    return start(config, module, python, nullptr, catalogue);
}

std::shared_ptr<Loader> Loader::start(const Config& config, const Module& module, const Python& python,
                                      const ProgramInfos& programInfos) {
    auto fed = std::make_unique<const CatalogueFeed>(programInfos);
    const CatalogueFeed& catalogue = *fed;
    return start(config, module, python, std::move(fed), catalogue);
}

std::shared_ptr<Loader> Loader::start(const Config& config, const Module& module, const Python& python,
                                      std::unique_ptr<const CatalogueFeed> owned, const CatalogueFeed& catalogue) {
    std::shared_ptr<Loader> loader(new Loader(config, std::move(owned), catalogue, python));
    loader->_thread = std::thread([held = loader, &config, &module]() mutable {
        std::shared_ptr<Loader> self = std::move(held);
        void* const image = self->poll(config, module);
        const bool left = image != nullptr;
        self.reset();  // the last hold, when stop() left it running
        if (left) STILL_RUNNING.fetch_sub(1);
        letGoOfOwnImage(image);
    });
    pthread_setname_np(loader->_thread.native_handle(), "tobrelund-load");
    // While a scan's import holds Python's lock in one long call, the pass cannot begin: nothing to wait for.
    if (ProgramInfos::scansLeft()) return loader;
    std::unique_lock<std::mutex> lock(loader->_pauseMutex);
    for (sizex tried = SIZEX_NEG; !loader->_firstPassDone && tried != loader->_firstPassTried;) {
        tried = loader->_firstPassTried;
        loader->_firstPass.wait_for(lock, FIRST_PASS_WAIT,
                                    [&] { return loader->_firstPassDone || tried != loader->_firstPassTried; });
    }
    return loader;
}

Loader::~Loader() {
    // The thread has put the default program back into every slot.
    _published = {};
    for (sizex i = _slotCount - 1; i != SIZEX_NEG; --i) _owned[i].reset();
}

int Loader::stillRunning() { return STILL_RUNNING.load() + FrameWorker::stillRunning(); }

void Loader::stop(bool mayLeave) {
    if (!_thread.joinable()) return;
    TOBRELUND_DEBUG("Notifying loader thread.");
    {
        std::lock_guard<std::mutex> lock(_pauseMutex);
        _flag = false;
    }
    _pauseCut.notify_all();
    _passBell.fetch_add(1);
    Futex::wake(_passBell);
    // An import still running stops at its module's next line; a loop that
    // never reaches another line is interrupted from outside after a while.
    std::unique_lock<std::mutex> lock(_pauseMutex);
    if (!_finishedCut.wait_for(lock, STOP_WAIT, [this] { return _finished; }) && _python)
        _python.watchdog().expireThread(_thread.get_id(), ModuleProgram::STILL_RUNNING_AT_CLEANUP);
    // What it waits for now may be Python, held by another instance's import.
    if (mayLeave && !_finishedCut.wait_for(lock, STOP_BOUND - STOP_WAIT, [this] { return _finished; }) &&
        (_image = holdOwnImage())) {
        STILL_RUNNING.fetch_add(1);
        lock.unlock();
        _thread.detach();
        TOBRELUND_WARN("Loader thread still busy after %d ms: left to end by itself.", int(STOP_BOUND.count()));
        return;
    }
    lock.unlock();
    _thread.join();
    TOBRELUND_DEBUG("Loader thread has terminated.");
}

void* Loader::poll(const Config& config, const Module& module) {
    TOBRELUND_DEBUG("Loader thread running.");
    while (_flag) {
        // Before the slots' marks are read: a want after this look rings for another pass.
        _passRung = _passBell.load();
        if (_catalogue.live()) follow(_catalogue.current());
        for (sizex i = _followed->size() - 1; i != SIZEX_NEG && _flag; --i) {
            // A slot never wanted costs nothing: its module loads the version then current when it is.
            if (!looked(i)) continue;
            // A pass that only a want woke looks at no file that has not changed: only at the wanted.
            if (!_filesTold && _wanted[i].load() != WANTED) continue;
            if (!reload(i)) {
                settle(i);
                continue;
            }
            // The version the watcher accepted, even when the file was saved broken since.
            std::optional<ModuleCode::Pin> pin;
            if (_catalogue.live()) pin.emplace(static_cast<const ProgramInfoImpl&>((*_followed)[i]).path(), _marks[i]);
            auto program = std::make_shared<ModuleProgram>(config, module, _python, (*_followed)[i], &_flag,
                                                           _owned[i].get() != _defaultProgram.get());
            if (*program) {
                publish(i, std::move(program));
                TOBRELUND_DEBUG("New program ready.");
                // At once, not at the pass's end: fewer sub-interpreters alive
                // side by side leave Python's memory less scattered.
                bury();
            }
            // Otherwise it ends here, with its sub-interpreter.
            settle(i);
            if (!_firstPassDone) {
                std::lock_guard<std::mutex> lock(_pauseMutex);
                ++_firstPassTried;
                _firstPass.notify_all();
            }
        }
        if (!_firstPassDone) {
            std::lock_guard<std::mutex> lock(_pauseMutex);
            _firstPassDone = true;
            _firstPass.notify_all();
        }
        for (sizex i = 0; i < _retriedMarks.size() && _flag; ++i) retry(i, config, module);
        bury();
        // Slots wanted beyond the entries followed (a live catalogue that shrank) have nothing to wait for.
        for (sizex i = _followed->size(); i < _slotCount; ++i) settle(i);
        if (!pauseForNextPass()) break;
    }
    releaseAll();
    std::lock_guard<std::mutex> lock(_pauseMutex);
    _finished = true;
    _finishedCut.notify_all();
    return std::exchange(_image, nullptr);
}

void Loader::follow(const ProgramInfos& next) {
    if (&next == _followed) return;
    // Where each module had its slot; a renamed file is another module (its module name changed).
    std::map<boost::filesystem::path, sizex> wasAt;
    for (sizex i = 0; i < _followed->size(); ++i)
        if (const ProgramInfo& entry = (*_followed)[i]; entry.isReal())
            wasAt.emplace(static_cast<const ProgramInfoImpl&>(entry).path(), i);
    std::vector<ProgramRef> programs(_slotCount, _defaultProgram);
    std::vector<FileStamp> marks(_slotCount);
    for (sizex i = 0; i < next.size(); ++i) {
        if (!next[i].isReal()) continue;
        const auto at = wasAt.find(static_cast<const ProgramInfoImpl&>(next[i]).path());
        if (at == wasAt.end()) continue;
        // Its mark too: a file changed since (to claim its new index, mostly) loads again at this pass.
        programs[i] = _owned[at->second];
        marks[i] = _marks[at->second];
    }
    // Taken from the arrays above before any slot changes, so that a program may move to a slot published earlier.
    for (sizex i = 0; i < _slotCount; ++i) {
        _marks[i] = marks[i];
        if (programs[i] != _owned[i]) publish(i, std::move(programs[i]));
    }
    _followed = &next;
    bury();
}

bool Loader::reload(sizex index) {
    const ProgramInfo& info = (*_followed)[index];
    if (!info.isReal()) return false;
    const ProgramInfoImpl& entry = static_cast<const ProgramInfoImpl&>(info);
    if (!_catalogue.live()) return changed(entry.file(), _marks[index], info.name());
    // The watcher's verdict: it has read every version, and waited for it to settle; a broken one is not loaded.
    const FileStamp version = _catalogue.version(entry.path());
    if (version == _marks[index] || version == FileStamp{}) return false;
    _marks[index] = version;
    return true;
}

bool Loader::changed(const ModuleFile& file, FileStamp& mark, const char* moduleName) {
    // A file that cannot be queried (deleted, say) keeps its mark, and its slot its program.
    const FileStamp stamp = file.stamp(mark);
    if (stamp == mark) return false;
    // Written a moment ago, it may be an editor's save caught half-way: read it
    // once it has stood still, or at a later pass if it changes meanwhile.
    if (const auto unsettled = file.unsettledFor(stamp); unsettled.count() > 0) {
        if (!pause(unsettled) || file.stamp(mark) != stamp) return false;
    }
    mark = stamp;
    // The version that others could have written is passed over; the program that plays stays.
    return file.trusted(moduleName);
}

void Loader::retry(sizex i, const Config& config, const Module& module) {
    const ProgramInfoImpl& info = _catalogue.first().failed()[i]->info();
    const char* const name = info.name();
    if (!changed(info.file(), _retriedMarks[i], name)) return;
    auto program = std::make_shared<ModuleProgram>(config, module, _python, info, &_flag);
    if (!*program) return;  // it has said why
    // Once it plays, it stays in its slot, as a scanned module does whatever index it claims later.
    sizex slot = _retriedSlots[i];
    if (slot == SIZEX_NEG) {
        std::string whyNot;
        slot = placeFor(*program, &whyNot);
        if (slot == SIZEX_NEG) {
            TOBRELUND_WARN("[%s] Loaded after its fix, but cannot play: %s.", name, whyNot.c_str());
            return;
        }
        _retriedSlots[i] = slot;
        TOBRELUND_INFO(
            "[%s] Loaded after its fix: plays as program %u; DSSI hosts show its name after they load "
            "the plug-in again.",
            name, slot);
    }
    publish(slot, std::move(program));
    bury();
}

sizex Loader::placeFor(const ModuleProgram& program, std::string* why) const {
    const int claimed = program.claimedIndex(why);
    if (claimed < 0) return SIZEX_NEG;
    const sizex index = sizex(claimed);
    const ProgramInfos& infos = _catalogue.first();  // fixed: retries are for a catalogue that never changes
    if (index >= infos.size()) {
        *why = (boost::format("program %u lies beyond the %u programs DSSI hosts were given; it plays once they "
                              "load the plug-in again") %
                index % infos.size())
                   .str();
        return SIZEX_NEG;
    }
    // A CONFLICT stays one: its claimants are still there, and the next scan would
    // find three. Only an EMPTY entry is free, and only for the first to claim it.
    const ProgramInfo& entry = infos[index];
    std::string holder;
    if (entry.isReal()) {
        holder = entry.name();
    } else if (const auto& placeholder = static_cast<const DefaultProgramInfo&>(entry); placeholder.isConflict()) {
        holder = placeholder.claimants();
    } else {
        for (sizex i = 0; i < _retriedSlots.size() && holder.empty(); ++i)
            if (_retriedSlots[i] == index) holder = infos.failed()[i]->info().name();
    }
    if (holder.empty()) return index;
    *why = (boost::format("program index %u already taken by %s") % index % holder).str();
    return SIZEX_NEG;
}

void Loader::publish(sizex index, ProgramRef program) {
    _programs[index].store(program.get());
    std::swap(_owned[index], program);
    if (program != _defaultProgram) _displaced.push_back(std::move(program));
}

void Loader::bury() {
    // Out of its slot before this read of the mark, so program() can no longer take it.
    const Program* const inUse = _inUse.load();
    // Read after: the audio thread marks a frame's program before it can take another at a note-on.
    const Program* const frameInUse = _frameInUse.load();
    std::erase_if(_displaced, [inUse, frameInUse](const ProgramRef& program) {
        return program.get() != inUse && program.get() != frameInUse;
    });
}

void Loader::want(sizex index) const {
    int unwanted = UNWANTED;
    if (!_wanted[index].compare_exchange_strong(unwanted, WANTED)) return;
    _passBell.fetch_add(1);
    Futex::wake(_passBell);
}

bool Loader::waitReady(sizex index, std::chrono::steady_clock::time_point deadline) const {
    for (std::chrono::steady_clock::time_point now;
         !ready(index) && (now = std::chrono::steady_clock::now()) < deadline;) {
        const int rung = _settledBell.load();
        if (ready(index)) break;
        Futex::wait(_settledBell, rung, deadline - now);
    }
    return ready(index);
}

void Loader::settle(sizex index) {
    int wanted = WANTED;
    if (!_wanted[index].compare_exchange_strong(wanted, SETTLED)) return;
    _settledBell.fetch_add(1);
    Futex::wake(_settledBell);
}

void Loader::releaseAll() {
    for (sizex i = _slotCount - 1; i != SIZEX_NEG; --i) publish(i, _defaultProgram);
    const Program* const frameInUse = _frameInUse.load();  // before bury's look: it keeps what this finds
    bury();
    // The instance releases its current program before its loader; anything left is a fault, not a hang.
    // But for the program of a frame that its worker was left running in: it ends
    // here once the frame is back (its end waits for the gate, which the frame holds).
    ProgramRef frameProgram;
    for (ProgramRef& program : _displaced)
        if (program.get() == frameInUse) frameProgram = std::move(program);
    std::erase(_displaced, nullptr);
    if (!_displaced.empty()) TOBRELUND_ERROR("%zu program(s) still in use at the loader's end.", _displaced.size());
    if (frameProgram) {
        TOBRELUND_WARN("A frame is still running at the loader's end: its program ends once the frame is back.");
        frameProgram.reset();
    }
    _displaced.clear();
}

bool Loader::pause(std::chrono::nanoseconds duration) {
    std::unique_lock<std::mutex> lock(_pauseMutex);
    return !_pauseCut.wait_for(lock, duration, [this] { return !_flag; });
}

bool Loader::pauseForNextPass() {
    // On the pass bell, not the pause's condition: a want may come from the audio thread, which takes no lock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const int rung = _passBell.load();
        {
            std::lock_guard<std::mutex> lock(_pauseMutex);
            if (!_flag || _followPending || rung != _passRung) {
                _filesTold = _followPending;
                _followPending = false;
                return _flag;
            }
        }
        if (_published) {
            Futex::wait(_passBell, rung);
        } else {  // a feed nobody watches: look for itself once a second
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) return (_filesTold = true, _flag);
            Futex::wait(_passBell, rung, until - now);
        }
    }
}
