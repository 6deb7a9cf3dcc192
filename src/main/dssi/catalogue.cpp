// The catalogue entries and the claim rule; the directory scan that feeds it is scan.cpp.
#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <sys/stat.h>

#include "dssi/plugin.h"
#include "util/util.h"

// The catalogue is the plug-in's face to the host, so its lines carry the plug-in's name.
static const Log LOG TOBRELUND_LOGGER_PRIORITY("plugin");

DefaultProgramInfo::DefaultProgramInfo(sizex index, const char* label)
    : ProgramInfo(index, nullptr), _label((boost::format("%02X %s") % index % label).str()) {
    _descriptor.Name = _label.c_str();
}

ProgramInfoImpl::ProgramInfoImpl(sizex index, const boost::filesystem::path& tmpPath, const std::string& tmpName)
    : ProgramInfo(index, nullptr), _path(tmpPath), _name(tmpName) {
    _descriptor.Name = _name.c_str();
}

std::time_t ProgramInfoImpl::lastWriteTime(std::time_t error) const {
    boost::system::error_code ec;
    const std::time_t t = boost::filesystem::last_write_time(_path, ec);
    return ec ? error : t;
}

FileStamp ProgramInfoImpl::stamp(const FileStamp& error) const {
    struct stat status;
    if (::stat(_path.c_str(), &status) != 0) return error;
    return FileStamp{std::int64_t(status.st_mtim.tv_sec), std::int64_t(status.st_mtim.tv_nsec),
                     std::uintmax_t(status.st_size)};
}

void ProgramInfos::claim(sizex index, const boost::filesystem::path& path, const std::string& moduleName) {
    if (index < size()) {
        if (_infos[index]->isReal()) {
            TOBRELUND_ERROR("[%s] Program index %u already taken!", moduleName.c_str(), index);
            _infos[index] = std::make_unique<DefaultProgramInfo>(index, "CONFLICT");
        } else if (static_cast<const DefaultProgramInfo&>(*_infos[index]).isConflict()) {
            // Letting a third claimant win would make the result depend on directory order.
            TOBRELUND_ERROR("[%s] Program index %u already taken!", moduleName.c_str(), index);
        } else {
            _infos[index] = std::make_unique<ProgramInfoImpl>(index, path, moduleName);
        }
        return;
    }
    while (size() < index) _infos.push_back(std::make_unique<DefaultProgramInfo>(size(), "EMPTY"));
    _infos.push_back(std::make_unique<ProgramInfoImpl>(index, path, moduleName));
}
