// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Typed sample arrays: View<T> is a count and a pointer, Buffer<T> owns its
// storage, grows to the largest limit ever asked for and never shrinks.
// Exists for int, float, float*, double and complex<double>. Not thread-safe:
// one thread uses a buffer at a time. Growth may move the storage, so a view
// taken from a buffer is valid only until the buffer next grows or is padded.
// Creation and growth throw std::bad_alloc when the storage cannot be had.

#include <cassert>
#include <complex>
#include <concepts>
#include <cstdint>
#include <cstring>

using sizex = std::uint32_t;
inline constexpr sizex SIZEX_NEG = ~sizex(0);

template <typename T>
concept Numeric =
    std::same_as<T, int> || std::same_as<T, float> || std::same_as<T, double> || std::same_as<T, std::complex<double>>;

template <typename T>
class Buffer;
class FftwPlans;

template <typename T>
class View {
public:
    View(const View& that) = default;
    View& operator=(const View& that) = default;

    sizex limit() const { return _limit; }
    // limit elements from off on, which may reach past this view's limit into storage its owner keeps.
    View part(sizex off, sizex limit) const {
        View that = *this;
        that._data += off;
        that._limit = limit;
        return that;
    }
    void copyTo(T* to) const { copy(to, _data, _limit); }
    T at(sizex i) const { return _data[i]; }
    void put(sizex i, T value) { _data[i] = value; }
    void fill(sizex i, sizex j, T value) {
        for (; i < j; ++i) _data[i] = value;
    }
    // The ranges may overlap.
    void fill(sizex i, sizex j, const T* values) {
        assert(i <= j);
        if (j > i) std::memmove(_data + i, values, bytes(j - i));
    }
    void fill(T value) { fill(0, _limit, value); }
    void fill(const T* values) { copy(_data, values, _limit); }
    // Copies the first half onto the second half in reverse order.
    void mirror() {
        assert(_limit & 1);
        const sizex last = _limit - 1;
        for (sizex k = last / 2 - 1; k != SIZEX_NEG; --k) _data[last - k] = _data[k];
    }
    void zero() { zero(0, _limit); }
    void zero(sizex i, sizex j) {
        assert(i <= j);
        if (j > i) std::memset(static_cast<void*>(_data + i), 0, bytes(j - i));
    }
    const T* begin(sizex off) const {
        assert(off <= _limit);
        return _data + off;
    }
    const T* end(sizex off) const {
        assert(off <= _limit);
        return _data + _limit - off;
    }
    // Writable addresses, for code that fills a view in bulk.
    T* begin(sizex off) {
        assert(off <= _limit);
        return _data + off;
    }
    T* end(sizex off) {
        assert(off <= _limit);
        return _data + _limit - off;
    }

    template <typename U = T>  // a template, so that clang 14 instantiates it only when called
    void integrate() requires Numeric<U> {
        T sum{};
        for (sizex k = 0; k < _limit; ++k) _data[k] = sum += _data[k];
    }
    template <typename U = T>  // a template, so that clang 14 instantiates it only when called
    void differentiate(T context) requires Numeric<U> {
        for (sizex k = _limit - 1; k; --k) _data[k] -= _data[k - 1];
        _data[0] -= context;
    }
    template <typename U = T>  // a template, so that clang 14 instantiates it only when called
    void add(T value) requires Numeric<U> {
        for (sizex k = 0; k < _limit; ++k) _data[k] += value;
    }
    template <typename U = T>  // a template, so that clang 14 instantiates it only when called
    void mul(T value) requires Numeric<U> {
        for (sizex k = 0; k < _limit; ++k) _data[k] *= value;
    }
    template <typename U = T>  // a template, so that clang 14 instantiates it only when called
    void range() requires Numeric<U> {
        for (sizex k = 0; k < _limit; ++k) _data[k] = T(k);
    }
    template <typename U = T>  // a template, so that clang 14 instantiates it only when called
    void AND(const int* values) requires std::same_as<U, int> {
        for (sizex k = 0; k < _limit; ++k) _data[k] &= values[k];
    }
    template <typename U = T>  // a template, so that clang 14 instantiates it only when called
    void mul(sizex i, sizex j, T value) requires std::same_as<U, double> || std::same_as<U, std::complex<double>> {
        for (; i < j; ++i) _data[i] *= value;
    }
    template <typename U = T>  // a template, so that clang 14 instantiates it only when called
    void mul(const T* values) requires std::same_as<U, double> {
        for (sizex k = 0; k < _limit; ++k) _data[k] *= values[k];
    }

    // Signal processing and spectra, in double precision through FFTW; for
    // building tables while an instance is constructed, never while rendering.
    void sinc() requires std::same_as<T, double>;
    void blackman() requires std::same_as<T, double>;
    void fillAbs(const std::complex<double>* values) requires std::same_as<T, double>;
    void fillReal(const std::complex<double>* values) requires std::same_as<T, double>;
    void ln() requires std::same_as<T, double>;
    void fillWidening(const double* values) requires std::same_as<T, std::complex<double>>;
    void fillNarrowing(const double* values) requires std::same_as<T, float>;
    void exp() requires std::same_as<T, std::complex<double>>;
    // Forward transform, in place, unscaled.
    void fft() requires std::same_as<T, std::complex<double>>;
    // Inverse transform, in place, scaled by 1/N.
    void ifft() requires std::same_as<T, std::complex<double>>;
    // The same through plans made over exactly this view's elements.
    void fft(const FftwPlans& plans) requires std::same_as<T, std::complex<double>>;
    void ifft(const FftwPlans& plans) requires std::same_as<T, std::complex<double>>;
    // Both use fftAppliance, at this view's length, as the complex workspace;
    // with plans, made over it at that length, they plan nothing themselves.
    void rceps(Buffer<std::complex<double>>& fftAppliance, double addBeforeLog) requires std::same_as<T, double>;
    void rceps(Buffer<std::complex<double>>& fftAppliance, double addBeforeLog,
               const FftwPlans& plans) requires std::same_as<T, double>;
    void minPhaseFromRceps(Buffer<std::complex<double>>& fftAppliance) requires std::same_as<T, double>;
    void minPhaseFromRceps(Buffer<std::complex<double>>& fftAppliance,
                           const FftwPlans& plans) requires std::same_as<T, double>;

protected:
    View(const char* label, sizex limit);  // only Buffer's constructor uses it
    static std::size_t bytes(sizex count) { return std::size_t(count) * sizeof(T); }
    // Empty ranges may come with null pointers, which the C library must never see.
    static void copy(T* to, const T* from, sizex count) {
        if (count) std::memcpy(static_cast<void*>(to), from, bytes(count));
    }

    sizex _limit;
    T* _data;
};

template <typename T>
class Buffer : public View<T> {
public:
    Buffer(const char* label, sizex limit);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    sizex capacity() const { return _capacity; }
    const char* label() const { return _label; }

    void setLimit(sizex limit) { setLimit(limit, 0); }
    // The same, with storage for room elements past the limit, for a writer that may overrun it.
    void setLimit(sizex limit, sizex room) {
        if (_capacity < limit + room) grow(limit + room);
        this->_limit = limit;
    }
    void pad(sizex left, sizex right, T value);
    void snapshot(View<T> that) {
        setLimit(that.limit());
        View<T>::fill(that.begin(0));
    }

    // The whole buffer as a view, for consumers; stays valid until the buffer grows.
    View<T> view() const { return *this; }

private:
    void grow(sizex limit);

    sizex _capacity;
    const char* const _label;
};
