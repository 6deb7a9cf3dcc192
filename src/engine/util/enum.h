// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A view over records that lie one after another in memory and carry
// consecutive ordinals, such as the members of a class that lists them.

#include "util/buf.h"

template <typename T>
class Values {
public:
    // limit is the ordinal that would follow the last record.
    Values(T* first, sizex limit) : _first(first), length(limit - first->ordinal()) {}

    // The i-th record from the first, whatever its ordinal; no bound check.
    T* operator[](sizex i) const { return _first + i; }

private:
    T* const _first;

public:
    const sizex length;
};
