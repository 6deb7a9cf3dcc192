// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/node.h"

#include <limits>
#include <stdexcept>
#include <string>

// Until start sets the cursor to 0 it stands at its maximum, so a render asked for earlier finds
// no progress and takes no step.
template <typename T>
Node<T>::Node(const char* label, const Registers& registers)
    : _cursor(Frames::CURSOR_MAX), _buf(label, 0), _registers(registers) {}

template <typename T>
Node<T>::~Node() = default;

template <typename T>
View<T> Node<T>::render(Frames::cursor newCursor) {
    if (newCursor > _cursor) step(newCursor - _cursor);
    else writeSkipped();
    return _buf;
}

template <typename T>
void Node<T>::step(Frames::cursor count) {
    // The count stays 64-bit up to here: cut to 32 bits it would render the wrong span.
    if (count > Frames::cursor(SIZEX_NEG)) throw std::length_error(std::string(_buf.label()) + ": step too long");
    _buf.setLimit(sizex(count));
    renderImpl();
    // Moved on last: renderImpl works out its inputs' target from the old position, and if it
    // throws, the cursor stays where it was.
    _cursor += count;
}

template <typename T>
const Runs<T>& RunNode<T>::renderRuns(Frames::cursor newCursor) {
    if (newCursor <= this->_cursor) {
        _runs.begin(0);
        return _runs;
    }
    const Frames::cursor count = newCursor - this->_cursor;
    // Positions in a block of runs are ints.
    if (count > Frames::cursor(std::numeric_limits<int>::max()))
        throw std::length_error(std::string(this->_buf.label()) + ": step too long for runs");
    _runs.begin(sizex(count));
    renderRunsImpl(sizex(count));
    this->_cursor = newCursor;
    // The samples of this block are now owed: _buf still holds an older block until writeSkipped
    // expands the runs or a sample step replaces them.
    _runsUnwritten = true;
    return _runs;
}

template <typename T>
void RunNode<T>::writeSkipped() {
    if (!_runsUnwritten) return;
    _runsUnwritten = false;
    this->_buf.setLimit(_runs.length());
    _runs.expand(this->_buf.begin(0));
}

// The member templates are defined in this source file, so each value type in use has to be
// instantiated here; a node of another type would fail to link.
template class Node<int>;
template class Node<float>;
template class RunNode<int>;
template class RunNode<float>;
