#include "node.h"

template <typename T>
Node<T>::Node(const char* label, const State& state) : _cursor(DSSI::CURSOR_MAX), _buf(label, 0), _state(state) {}

template <typename T>
Node<T>::~Node() = default;

template <typename T>
View<T> Node<T>::render(DSSI::cursor newCursor) {
    if (newCursor > _cursor)
        Node<T>::catchUp(newCursor);
    else
        writeSkipped();
    return _buf;
}

template class Node<int>;
template class Node<float>;
