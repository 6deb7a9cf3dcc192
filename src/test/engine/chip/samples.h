// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Test helpers: a view's samples as a vector, and a node's next n samples.

#include <vector>

#include "chip/node.h"

template <typename T>
std::vector<T> samples(View<T> view) {
    std::vector<T> v(view.limit());
    for (sizex i = 0; i < view.limit(); ++i) v[i] = view.at(i);
    return v;
}

template <typename T>
std::vector<T> next(Node<T>& node, sizex n) {
    return samples(node.render(node.cursor() + n));
}
