#include "chip/node.h"

#include <stdexcept>
#include <string>

template <typename T>
Node<T>::Node(const char* label, const State& state) : _cursor(Frames::CURSOR_MAX), _buf(label, 0), _state(state) {}

template <typename T>
Node<T>::~Node() = default;

template <typename T>
View<T> Node<T>::render(Frames::cursor newCursor) {
    if (newCursor > _cursor)
        step(newCursor - _cursor);
    else
        writeSkipped();
    return _buf;
}

template <typename T>
void Node<T>::step(Frames::cursor count) {
    // The count stays 64-bit up to here: cut to 32 bits it would render the wrong span.
    if (count > Frames::cursor(SIZEX_NEG)) throw std::length_error(std::string(_buf.label()) + ": step too long");
    _buf.setLimit(sizex(count));
    renderImpl();
    _cursor += count;
}

template class Node<int>;
template class Node<float>;
