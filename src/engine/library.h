// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What one loaded library holds for all its instances: the Python runtime, the
// configuration, the minBLEP table, the support module and the program catalogue. A front end
// holds one LoadedLibrary for its image, built as the image loads and ended
// as it unloads, and makes and ends its instances through it.

#include <memory>
#include <mutex>
#include <set>

#include "config/config.h"
#include "output/minbleps.h"
#include "programs/catalogue.h"
#include "programs/catalogue_feed.h"
#include "programs/module.h"
#include "py/python.h"
#include "util/loading_process.h"
#include "util/logqueue.h"

class Synth;

// What a front end asks of the library it loads.
struct LibraryOptions {
    // Where its plug-in format finds the configuration file.
    ConfigSearch configSearch = ConfigSearch::DSSI;
    // A program list that follows the modules directory while the library is
    // loaded (CATALOGUE), for hosts that ask for the list again when told it
    // changed; off, the list stays as the scan left it, as DSSI hosts expect.
    bool liveCatalogue = false;
};

// Built in this order, destroyed in reverse. Without a usable Python, CONFIG
// keeps its defaults and the catalogue stays empty.
struct Library {
    explicit Library(const LibraryOptions& options = {})
        : CONFIG{PYTHON, options.configSearch}, CATALOGUE(CONFIG, MODULE, PYTHON, options.liveCatalogue) {}

    // The log's own copies of standard output and error, taken before any patch runs.
    LogQueue::OwnDescriptors LOG_DESCRIPTORS;
    // The log level is the configuration's: the lines before it is read wait for it.
    LogQueue::Hold EARLY_LINES;
    Python PYTHON;
    Config CONFIG;
    const LogQueue::Hold::Release LEVEL_SET{EARLY_LINES};
    // One for every host rate, built as the library loads (a few milliseconds)
    // so that no instance builds one, not even the first.
    const std::shared_ptr<const MinBLEPTable> MINBLEPS{std::make_shared<const MinBLEPTable>(CONFIG)};
    Module MODULE{CONFIG};
    Bounds<int> PROGRAM_INDEX_BOUNDS{ProgramInfos::INDEX_BOUNDS};
    // The scan's catalogue and, when live, those that followed it; its watcher ends before the rest goes.
    CatalogueFeed CATALOGUE;
    // The scan's catalogue: the list as the library loaded, which a front end with a fixed list shows.
    const ProgramInfos& PROGRAM_INFOS{CATALOGUE.first()};
};

// A failure to build the library leaves it empty (false) rather than taking the host down.
class LoadedLibrary {
public:
    // The loading thread: the front end's first descriptor call, never inside dlopen (docs/threads.md).
    explicit LoadedLibrary(const LibraryOptions& options = {});
    // The unloading thread (dlclose, or the process's exit). In a forked child nothing is ended: none of it is
    // the child's (see LoadingProcess).
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Any thread, once built: what the library holds is fixed, or guards itself (the live catalogue).
    const Library* operator->() const { return _library.get(); }
    explicit operator bool() const { return bool(_library); }

    // An instance at the host's rate; throws when the library did not load or the rate cannot be served.
    // Host control threads (instantiate), several at once.
    Synth* instantiate(unsigned long rate);
    // Host control threads (cleanup), several at once, for instances instantiate made.
    void cleanup(Synth* instance);

private:
    // A host that exits without cleaning up leaves instances whose loader
    // threads would go on reading the library-wide objects as they go.
    void stopLoaders();

    const LoadingProcess _process;
    std::unique_ptr<Library> _library;
    std::mutex _mutex;            // the instances, touched by host control threads only
    std::set<Synth*> _instances;  // not cleaned up yet
};
