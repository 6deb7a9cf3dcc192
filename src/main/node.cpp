#include "node.h"

#include <stdexcept>
#include <string>

template <typename T>
Node<T>::Node(const char* label, const State& state) : _cursor(DSSI::CURSOR_MAX), _buf(label, 0), _state(state) {}

template <typename T>
Node<T>::~Node() = default;

template <typename T>
View<T> Node<T>::render(DSSI::cursor newCursor) {
    if (newCursor > _cursor)
        step(newCursor - _cursor);
    else
        writeSkipped();
    return _buf;
}

template <typename T>
void Node<T>::step(DSSI::cursor count) {
    // The count stays 64-bit up to here: cut to 32 bits it would render the wrong span.
    if (count > DSSI::cursor(SIZEX_NEG)) throw std::length_error(std::string(_buf.label()) + ": step too long");
    _buf.setLimit(sizex(count));
    renderImpl();
    _cursor += count;
}

template class Node<int>;
template class Node<float>;
