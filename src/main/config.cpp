#include "config.h"

#include <cmath>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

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

float Config::naiveRate() const { return float(_atomSize) * _nominalClock / float(YM2149_ATOM_SIZE); }

int Config::evenEmpiricalOrder(double transition) {
    const double order = 4.0 / transition;
    return 2 * int(std::round(order * .5));
}

double Config::cutoff(double stopband, double transition) { return .5 - stopband - .5 * transition; }
