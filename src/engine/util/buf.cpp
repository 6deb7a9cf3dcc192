// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/buf.h"

#include <cstdlib>
#include <new>

#include "util/log.h"

// Manages the storage behind the sample arrays with malloc, realloc and free, so elements move as
// raw bytes and new ones stay indeterminate until filled. The templates are defined here, so the
// instantiations at the end provide them to other sources.
TOBRELUND_LOGGER("buf");

template <typename T>
View<T>::View(const char* label, sizex limit) : _limit(limit) {
    TOBRELUND_DEBUG("Creating Buffer: %s", label);
    _data = static_cast<T*>(std::malloc(bytes(limit)));
    // malloc(0) may return null, so null counts as failure only when elements were asked for.
    if (!_data && limit) throw std::bad_alloc();
}

template <typename T>
Buffer<T>::Buffer(const char* label, sizex limit) : View<T>(label, limit), _capacity(limit), _label(label) {}

template <typename T>
Buffer<T>::~Buffer() {
    TOBRELUND_DEBUG("Destroying Buffer: %s", _label);
    std::free(static_cast<void*>(this->_data));
}

template <typename T>
void Buffer<T>::grow(sizex limit) {
    TOBRELUND_DEBUG("Resizing %s to: %d", _label, int(limit));
    // On failure the buffer keeps its storage, limit and capacity.
    T* const data = static_cast<T*>(std::realloc(static_cast<void*>(this->_data), View<T>::bytes(limit)));
    if (!data) throw std::bad_alloc();
    this->_data = data;
    _capacity = limit;
}

template <typename T>
void Buffer<T>::pad(sizex left, sizex right, T value) {
    const sizex mid = this->_limit;
    // May move the storage and overwrites _limit, hence mid is saved before and _data read after.
    setLimit(left + right + mid);
    // The old content moves before the padding overwrites its place: pad(2, 1, 0) turns 5 6 7 into
    // 0 0 5 6 7 0.
    this->fill(left, left + mid, this->_data);
    this->fill(0, left, value);
    this->fill(left + mid, this->_limit, value);
}

#define TOBRELUND_BUFFER_TYPES(X) X(int) X(float) X(float*) X(double) X(std::complex<double>)
#define TOBRELUND_INSTANTIATE(T) \
    template class View<T>;      \
    template class Buffer<T>;
TOBRELUND_BUFFER_TYPES(TOBRELUND_INSTANTIATE)
