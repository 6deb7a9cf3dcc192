// SPDX-License-Identifier: GPL-2.0-or-later
// The catalogue entries and the claim rule; the directory scan that feeds it is scan.cpp.
#include <boost/format.hpp>
#include <cmath>
#include <cstring>

#include "programs/catalogue.h"
#include "py/py_ref.h"
#include "util/log.h"

// Turns module claims into a dense list of entries and compares two such lists. Each claim goes
// through claim(), which fills gaps with placeholders and turns double claims into conflicts, so
// an entry's position in _infos equals its index. claimedIndex() produces the index from a Python
// value, and bounded() makes a module's own text fit to list. Entries hand out C strings that
// point into their own members, so those strings last only as long as the entry.
TOBRELUND_LOGGER("program");

DefaultProgramInfo::DefaultProgramInfo(sizex index, Kind kind, std::string claimants)
    : ProgramInfo(index, kind),
      _label((boost::format("%02X %s") % index % (kind == CONFLICT ? "CONFLICT" : "EMPTY")).str()),
      _claimants(std::move(claimants)) {
    // The base's _label pointer, hidden here by the string of the same name, stays null, so
    // label() falls back to this text as well.
    ProgramInfo::_name = _label.c_str();
}

ProgramInfoImpl::ProgramInfoImpl(sizex index, const boost::filesystem::path& tmpPath, const std::string& tmpName,
                                 const ProgramNaming& naming)
    : ProgramInfo(index, MODULE), _file(tmpPath), _name(tmpName), _naming(naming) {
    ProgramInfo::_name = _name.c_str();
    // Empty naming leaves the pointer null, which makes label() return the module name and
    // family() an empty string.
    if (!_naming.name.empty()) ProgramInfo::_label = _naming.name.c_str();
    if (!_naming.family.empty()) ProgramInfo::_family = _naming.family.c_str();
}

std::string ProgramNaming::bounded(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character below.
        const auto lead = static_cast<unsigned char>(text[at]);
        // A character's length by its lead byte; a stray continuation byte counts alone.
        const std::size_t length = lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // A character that doesn't fit whole is dropped: with 63 bytes kept, a two-byte one would
        // make 65, so the result stays at 63. Leading spaces count towards the limit, since
        // trimming comes last.
        if (out.size() + length > MOST) break;
        if (lead < 0x20 || lead == 0x7f) {
            out += ' ';
        } else {
            // append stops at the end of text, so a character cut short there is copied as far as
            // it goes.
            out.append(text, at, length);
        }
        at += length;
    }
    const auto first = out.find_first_not_of(' ');
    // Text that is empty or all spaces ends here; substr would throw on npos.
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

ProgramInfos::ProgramInfos(const std::vector<ScannedModule>& modules, std::uint64_t generation,
                           std::vector<std::string>* conflicts)
    : _generation(generation) {
    for (const ScannedModule& scanned : modules)
        if (scanned.outcome == ScannedModule::CLAIMS)
            claim(scanned.index, scanned.path, scanned.name, conflicts, scanned.naming);
}

bool ProgramInfos::sameEntries(const ProgramInfos& other) const {
    if (size() != other.size()) return false;
    for (sizex i = 0; i < size(); ++i) {
        const ProgramInfo& mine = *_infos[i];
        const ProgramInfo& theirs = other[i];
        // Equal kinds are established first, because the casts below rely on both entries having
        // the same derived type.
        if (mine.kind() != theirs.kind() || std::strcmp(mine.name(), theirs.name()) != 0 ||
            std::strcmp(mine.label(), theirs.label()) != 0 || std::strcmp(mine.family(), theirs.family()) != 0)
            return false;
        if (mine.isReal() &&
            static_cast<const ProgramInfoImpl&>(mine).path() != static_cast<const ProgramInfoImpl&>(theirs).path())
            return false;
        // A conflict's label names no claimant: the claimants tell two apart.
        if (mine.kind() == ProgramInfo::CONFLICT && static_cast<const DefaultProgramInfo&>(mine).claimants() !=
                                                        static_cast<const DefaultProgramInfo&>(theirs).claimants())
            return false;
    }
    return true;
}

void ProgramInfos::claim(sizex index, const boost::filesystem::path& path, const std::string& moduleName,
                         std::vector<std::string>* conflicts, const ProgramNaming& naming) {
    if (index < size()) {
        const ProgramInfo& taken = *_infos[index];
        const auto& placeholder = static_cast<const DefaultProgramInfo&>(taken);
        if (taken.isReal() || placeholder.isConflict()) {
            // Letting a third claimant win would make the result depend on directory order.
            const std::string holders = taken.isReal() ? taken.name() : placeholder.claimants();
            if (conflicts) {
                conflicts->push_back(
                    (boost::format("[%s] Program index %u already taken by %s!") % moduleName % index % holders).str());
            } else {
                TOBRELUND_ERROR("[%s] Program index %u already taken by %s!", moduleName.c_str(), index,
                                holders.c_str());
            }
            // For modules a, b and c claiming 5 in turn, the claimants become "a and b", then "a
            // and b and c". The assignment destroys the old entry, so taken and placeholder must
            // not be read after it.
            _infos[index] =
                std::make_unique<DefaultProgramInfo>(index, ProgramInfo::CONFLICT, holders + " and " + moduleName);
        } else {
            _infos[index] = std::make_unique<ProgramInfoImpl>(index, path, moduleName, naming);
        }
        return;
    }
    while (size() < index) _infos.push_back(std::make_unique<DefaultProgramInfo>(size(), ProgramInfo::EMPTY));
    // The size now equals index: a claim on 5 in a list of 2 adds EMPTY at 2, 3 and 4, then lands
    // at 5.
    _infos.push_back(std::make_unique<ProgramInfoImpl>(index, path, moduleName, naming));
}

int ProgramInfos::claimedIndex(const PyRef& index, std::string* refusal) {
    // Rounded half away from zero: 2.5 claims 3. Anything else is refused in its own words.
    const std::optional<double> value = index.numberValue();
    if (value && std::isfinite(*value)) {
        const double rounded = std::round(*value);
        // The range applies to the rounded value: 255.4 claims 255, while 255.5 rounds to 256 and
        // is refused. Checking before the cast matters, as converting an out-of-range double to
        // int is undefined.
        if (rounded >= INDEX_BOUNDS.min() && rounded <= INDEX_BOUNDS.max()) return int(rounded);
    }
    std::string given = "an object whose repr() fails";
    if (const PyRef repr = PyObject_Repr(index); repr) {
        Py_ssize_t size = 0;
        if (const char* const text = PyUnicode_AsUTF8AndSize(repr, &size)) {
            constexpr Py_ssize_t SHOWN = 60;  // enough to recognise, short enough for one line
            given = size > SHOWN ? std::string(text, SHOWN) + "..." : std::string(text, size);
        }
    }
    // A failed repr() or UTF-8 conversion leaves a Python exception set; the refusal travels as
    // text, so none may stay pending for later Python calls.
    PyErr_Clear();
    *refusal = (boost::format("program.index must be a number from %d to %d, not %s") % INDEX_BOUNDS.min() %
                INDEX_BOUNDS.max() % given)
                   .str();
    return -1;
}
