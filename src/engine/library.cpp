// SPDX-License-Identifier: GPL-2.0-or-later
#include "library.h"

#include <chrono>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

#include "synth.h"
#include "util/log.h"

TOBRELUND_LOGGER("plugin");

LoadedLibrary::LoadedLibrary(const LibraryOptions& options) {
    try {
        _library = std::make_unique<Library>(options);
    } catch (const std::exception& e) {
        TOBRELUND_ERROR("Failed to load the plug-in: %s", e.what());
    } catch (...) {
        TOBRELUND_ERROR("Failed to load the plug-in.");
    }
}

LoadedLibrary::~LoadedLibrary() {
    if (!_process.isThisOne()) {
        [[maybe_unused]] static const Library* volatile left;  // still reachable: no leak to report
        left = _library.release();
        return;
    }
    // A scan's import still inside one long call into C holds Python's lock:
    // nothing that needs it could end now, and the thread uses the library-wide
    // objects until it ends (its image hold keeps this from running at dlclose).
    if (ProgramInfos::scansLeft()) {
        TOBRELUND_ERROR("A module's import at load is still running at exit: the plug-in's objects are left in place.");
        (void)_library.release();
        return;
    }
    stopLoaders();
    // A loader thread that a cleanup left running holds the image, so this
    // runs with one still there only as the process exits: it uses the
    // library-wide objects until it ends.
    for (auto until = std::chrono::steady_clock::now() + Loader::STOP_BOUND;
         Loader::stillRunning() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const int left = Loader::stillRunning()) {
        TOBRELUND_ERROR(
            "%d thread(s) of ours (loaders, frame workers) still running at exit: the plug-in's objects "
            "are left in place.",
            left);
        (void)_library.release();
    }
}

Synth* LoadedLibrary::instantiate(unsigned long rate) {
    if (!_library) throw std::runtime_error("the plug-in did not load");
    if (rate > unsigned(std::numeric_limits<int>::max())) throw std::invalid_argument("sample rate too high");
    const Library& library = *_library;
    // Built outside the lock, so a slow construction holds up no other caller. If the insert
    // throws, the smart pointer still frees the instance; the caller owns it only from release()
    // on.
    auto instance = std::make_unique<Synth>(library.CONFIG, library.MODULE, library.PYTHON, library.CATALOGUE,
                                            int(rate), library.MINBLEPS);
    const std::lock_guard<std::mutex> lock(_mutex);
    _instances.insert(instance.get());
    return instance.release();
}

void LoadedLibrary::cleanup(Synth* instance) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Leaves the set before it is deleted, so stopLoaders cannot reach a dead instance.
        _instances.erase(instance);
    }
    delete instance;
}

void LoadedLibrary::stopLoaders() {
    const std::lock_guard<std::mutex> lock(_mutex);
    if (!_instances.empty()) TOBRELUND_WARN("%zu instance(s) not cleaned up at unload.", _instances.size());
    for (Synth* instance : _instances) instance->stopLoader();
}
