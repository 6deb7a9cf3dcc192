// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/image_hold.h"

#include <dlfcn.h>

void* holdOwnImage() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&holdOwnImage), &info) || !info.dli_fname) return nullptr;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

// A thread-local object with a destructor keeps the image mapped (the dynamic
// loader unloads no image whose thread-local destructors are still to run).
// ThreadSanitizer cannot see how the dynamic loader hands such a thread's
// storage on once it ends.
__attribute__((no_sanitize("thread"))) void letGoOfOwnImage(void* image) {
    static thread_local struct KeepMapped {
        volatile bool held = false;
        // Empty, yet not trivial: its registration is what holds the image.
        __attribute__((no_sanitize("thread"))) ~KeepMapped() {}
    } keep;
    keep.held = true;
    if (image) dlclose(image);
}
