/*
 * Builds the configuration in two stages: defaults first, then the variables that a Python script
 * leaves in its __main__ module. A variable the script does not define leaves the matching default
 * alone, and an unusable one is logged, not treated as fatal. The functions at the end are plain
 * arithmetic for the clock rate and filter design.
 */
#include "config.h"

#include <cmath>
#include <optional>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "py/interpreter.h"
#include "py/main.h"

extern const char CONFIG_RAW[];

const Log Config::LOG TOBRELUND_LOGGER_PRIORITY(__FILE__);

namespace {

// Where Python's expanduser("~") would look: HOME, else the password database.
boost::filesystem::path userHome() {
    if (const char* home = std::getenv("HOME")) return home;
    if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir;
    return "";
}

}  // namespace

Config::Config() : _modulesDir(userHome() / ".tobrelund") {}

// Delegating to the default constructor sets _modulesDir first, so the early return still leaves a
// usable object.
Config::Config(const Python& python) : Config() {
    if (!python) return;  // Python has said why; the defaults stand
    const Interpreter interpreter(python, [] {}, "libtobrelund.py");
    interpreter.runTask([this] { readUserConfiguration(); });
}

// PRECONDITION: the lock is held with the configuration's sub-interpreter.
void Config::readUserConfiguration() {
    Interpreter::execute(CONFIG_RAW);
    const PyRef main = Interpreter::import("__main__");
    if (!main) return;
    if (const PyRef uniqueid = main.getAttr("uniqueid")) {
        // The range test applies to the rounded value: -0.4 rounds to zero and passes, -0.5 rounds
        // to -1 and is refused. NaN and infinities fail isfinite.
        const std::optional<double> value = uniqueid.numberValue();
        // Only a value that rounds into the unsigned 64-bit range converts soundly.
        if (value && std::isfinite(*value) && std::round(*value) >= 0 && std::round(*value) < 0x1p64) {
            _UniqueID = uniqueid.numberRoundToUnsignedLong();
        } else {
            TOBRELUND_WARN("uniqueid is not a number from 0 to 2**64-1, using 0.");
        }
    }
    TOBRELUND_DEBUG("UniqueID: %lu", (unsigned long) _UniqueID);
    if (const PyRef dcblock = main.getAttr("dcblock")) {
        const int truth = PyObject_IsTrue(dcblock);
        if (truth < 0) {
            PyRef::printError();
            TOBRELUND_WARN("dcblock has no truth value, leaving the DC blocker off.");
        }
        // An error result of -1 counts as off, just like 0.
        _dcBlock = truth > 0;
    }
    if (const PyRef modulesdir = main.getAttr("modulesdir")) {
        if (const PyRef bytes = modulesdir.toPathBytes()) {
            _modulesDir = bytes.unwrapBytes();
            return;
        }
        TOBRELUND_WARN("modulesdir is not a string, using %s", _modulesDir.c_str());
        // A modulesdir that exists but cannot be used still ends the search: userhome is consulted
        // only when modulesdir is absent.
        return;
    }
    const PyRef userhome = main.getAttr("userhome");
    const PyRef bytes = userhome ? userhome.toPathBytes() : PyRef(nullptr);
    if (bytes) {
        _modulesDir = boost::filesystem::path(bytes.unwrapBytes()) / ".tobrelund";
    } else {
        TOBRELUND_WARN("userhome is not a string, using %s", _modulesDir.c_str());
    }
}

float Config::naiveRate() const { return float(_atomSize) * _nominalClock / float(YM2149_ATOM_SIZE); }

// Rounding half the order and doubling it gives an even result: a transition of 0.03 gives 133.3,
// half of which rounds to 67, hence 134. The transition must be above zero.
int Config::evenEmpiricalOrder(double transition) {
    const double order = 4.0 / transition;
    return 2 * int(std::round(order * .5));
}

// The middle of the transition band, whose upper edge lies stopband below .5: with both arguments
// at .1 the band runs from .3 to .4 and the cutoff is .35.
double Config::cutoff(double stopband, double transition) { return .5 - stopband - .5 * transition; }
