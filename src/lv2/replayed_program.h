// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A host's own memory of a program's number, against a state that found the
// program by its module's name. Hosts that remember a track's last Program
// Change send it again when a session loads (Ardour's Restore Patch, on by
// default), after the state was restored: when the module was renumbered
// meanwhile, that number is an empty slot or another module. So after such a
// restore, until the first note-on or the first Program Change, a Program
// Change to the number the host remembers selects the restored program at its
// new number. The host's number stays known with the program it stands for,
// and goes into the state, so that later sessions expect the same number
// again; any other selection forgets it.
//
// restored, forget and remembered on host control threads; programChange and
// noteOn on the audio thread. Atomics only: no lock, no allocation.

#include <atomic>
#include <cstdint>
#include <optional>

class ReplayedProgram {
public:
    // A state restored program now, which the host knows as number hosts; false, and all is
    // forgotten, when there is nothing to redirect (the same number, or none a Program Change sends).
    bool restored(std::uint32_t hosts, std::uint32_t now) {
        const std::uint32_t pair = hosts < 128 && now < LIMIT && hosts != now ? hosts << 16 | now : NONE;
        _known.store(pair, std::memory_order_relaxed);
        _armed.store(pair, std::memory_order_relaxed);
        return pair != NONE;
    }
    // A selection by another way, or a restore that selected the program by its number.
    void forget() {
        _armed.store(NONE, std::memory_order_relaxed);
        _known.store(NONE, std::memory_order_relaxed);
    }
    // A Program Change to number: the number to select.
    std::uint32_t programChange(std::uint32_t number) {
        const std::uint32_t armed =
            _armed.load(std::memory_order_relaxed) == NONE ? NONE : _armed.exchange(NONE, std::memory_order_relaxed);
        if (armed != NONE && armed >> 16 == number) return armed & 0xffff;
        if (_known.load(std::memory_order_relaxed) != NONE) _known.store(NONE, std::memory_order_relaxed);
        return number;
    }
    // A note plays: what the host sends from now on is the user's.
    void noteOn() {
        if (_armed.load(std::memory_order_relaxed) != NONE) _armed.store(NONE, std::memory_order_relaxed);
    }
    // The number the host knows the selected program by, when it is not its own.
    std::optional<std::uint32_t> remembered(std::uint32_t selected) const {
        const std::uint32_t known = _known.load(std::memory_order_relaxed);
        if (known == NONE || (known & 0xffff) != selected) return std::nullopt;
        return known >> 16;
    }
    // Whether a Program Change would still be taken as the host's replay.
    bool armed() const { return _armed.load(std::memory_order_relaxed) != NONE; }

private:
    static constexpr std::uint32_t NONE = ~0u;
    static constexpr std::uint32_t LIMIT = 0x10000;
    std::atomic<std::uint32_t> _armed{NONE};  // the host's number << 16 | the program's, while a replay may come
    std::atomic<std::uint32_t> _known{NONE};  // the same, while that program stays selected
};
