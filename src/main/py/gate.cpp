#include "py/gate.h"

namespace {

// Built before and destroyed after every object that enters Python, like the loggers.
std::shared_mutex GATE __attribute__((init_priority(101)));

}  // namespace

HeavyPythonWork::HeavyPythonWork() { GATE.lock(); }
HeavyPythonWork::~HeavyPythonWork() { GATE.unlock(); }

LightPythonWork::LightPythonWork() : _held(GATE.try_lock_shared()) {}
LightPythonWork::~LightPythonWork() {
    if (_held) GATE.unlock_shared();
}
