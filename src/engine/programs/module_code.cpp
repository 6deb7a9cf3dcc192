// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/module_code.h"

#include <marshal.h>

#include "py/compiled_source.h"
#include "py/py_ref.h"

namespace {

// Python's own loaders for a directory, its source loader replaced by one whose
// get_code (C, so that no frame of ours stands between the import machinery's
// frames, which Python leaves out of an import's traceback) asks the store.
constinit const CompiledSource CACHED_LOADERS(R"(
import _frozen_importlib_external as _external, sys
class _KeptCodeLoader(_external.SourceFileLoader):
    get_code = get_code
loaders = [(_KeptCodeLoader if loader is _external.SourceFileLoader else loader, suffixes)
           for loader, suffixes in _external._get_supported_file_loaders()]
for d in dirs:
    sys.path_importer_cache[d] = _external.FileFinder(d, *loaders)
)");

PyMethodDef GET_CODE = {"get_code", nullptr, METH_FASTCALL, "The module's code, compiled once a version."};

// A version that no file has: the file system could not tell.
const FileStamp UNKNOWN{-2, 0, 0, 0};

// The calling thread's pin, if any (ModuleCode::Pin).
thread_local const boost::filesystem::path* pinnedPath = nullptr;  // the pin's, which outlives it
thread_local FileStamp pinnedStamp;

}  // namespace

void ModuleCode::install(const std::vector<boost::filesystem::path>& dirs) const {
    GET_CODE.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ModuleCode::getCode));
    const PyRef capsule = PyCapsule_New(const_cast<ModuleCode*>(this), nullptr, nullptr);
    const PyRef function = capsule ? PyCFunction_New(&GET_CODE, capsule) : nullptr;
    const PyRef method = function ? PyInstanceMethod_New(function) : nullptr;
    const PyRef list = PyList_New(0);
    const PyRef globals = PyDict_New();
    bool ok = method && list && globals;
    for (const boost::filesystem::path& dir : dirs) {
        if (!ok || dir.empty()) continue;
        // As Interpreter adds it to sys.path, which is what the finders are kept by.
        const PyRef entry = PyUnicode_DecodeFSDefaultAndSize(dir.c_str(), Py_ssize_t(dir.native().size()));
        ok = entry && PyList_Append(list, entry) == 0;
    }
    if (!ok || PyDict_SetItemString(globals, "get_code", method) < 0 ||
        PyDict_SetItemString(globals, "dirs", list) < 0 || !PyRef(CACHED_LOADERS.run(globals)))
        PyRef::printError();
}

PyObject* ModuleCode::getCode(PyObject* capsule, PyObject* const* args, Py_ssize_t count) {
    const auto* const self = static_cast<const ModuleCode*>(PyCapsule_GetPointer(capsule, nullptr));
    if (!self) return nullptr;
    if (count != 2) {
        PyErr_SetString(PyExc_TypeError, "get_code(fullname)");
        return nullptr;
    }
    return self->code(args[0], args[1]);
}

PyObject* ModuleCode::code(PyObject* loader, PyObject* fullname) const {
    const PyRef path = PyObject_CallMethod(loader, "get_filename", "O", fullname);
    const PyRef bytes = path ? PyUnicode_EncodeFSDefault(path) : nullptr;
    if (!bytes) return nullptr;
    PyObject* const encoded = bytes;
    const std::string file(PyBytes_AS_STRING(encoded), std::size_t(PyBytes_GET_SIZE(encoded)));
    if (pinnedPath && pinnedPath->native() == file)
        if (const auto good = findGood(file, pinnedStamp))
            return PyMarshal_ReadObjectFromString(good->data(), Py_ssize_t(good->size()));
    const ModuleFile moduleFile(file);
    const FileStamp stamp = moduleFile.stamp(UNKNOWN);
    if (stamp != UNKNOWN)
        if (const auto kept = find(file, stamp))
            return PyMarshal_ReadObjectFromString(kept->data(), Py_ssize_t(kept->size()));
    // Python's own steps, so that a syntax error reads as it always has.
    const PyRef source = PyObject_CallMethod(loader, "get_data", "O", path.operator PyObject*());
    PyObject* const code = source ? PyObject_CallMethod(loader, "source_to_code", "OO", source.operator PyObject*(),
                                                        path.operator PyObject*())
                                  : nullptr;
    // Kept only when the file did not change while it was read.
    if (code && stamp != UNKNOWN && moduleFile.stamp(UNKNOWN) == stamp) keep(file, stamp, code);
    return code;
}

std::shared_ptr<const std::string> ModuleCode::find(const std::string& path, const FileStamp& stamp) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto at = _kept.find(path);
    return at != _kept.end() && at->second.stamp == stamp ? at->second.code : nullptr;
}

std::shared_ptr<const std::string> ModuleCode::findGood(const std::string& path, const FileStamp& stamp) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto at = _good.find(path);
    return at != _good.end() && at->second.stamp == stamp ? at->second.code : nullptr;
}

void ModuleCode::keepGood(const boost::filesystem::path& path, const FileStamp& stamp) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto at = _kept.find(path.string());
    // Not kept when the file changed while it was read: a later version is, and will be said good itself.
    if (at != _kept.end() && at->second.stamp == stamp) _good[path.string()] = at->second;
}

ModuleCode::Pin::Pin(const boost::filesystem::path& path, const FileStamp& stamp) {
    pinnedPath = &path;
    pinnedStamp = stamp;
}

ModuleCode::Pin::~Pin() { pinnedPath = nullptr; }

void ModuleCode::keep(const std::string& path, const FileStamp& stamp, PyObject* code) const {
    const PyRef bytes = PyMarshal_WriteObjectToString(code, Py_MARSHAL_VERSION);
    if (!bytes) return PyErr_Clear();  // compiled again next time
    PyObject* const marshalled = bytes;
    auto kept =
        std::make_shared<const std::string>(PyBytes_AS_STRING(marshalled), std::size_t(PyBytes_GET_SIZE(marshalled)));
    const std::lock_guard<std::mutex> lock(_mutex);
    _kept[path] = Kept{stamp, std::move(kept)};
}

std::size_t ModuleCode::size() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _kept.size();
}

bool ModuleCode::holds(const boost::filesystem::path& path) const {
    const FileStamp stamp = ModuleFile(path).stamp(UNKNOWN);
    return stamp != UNKNOWN && find(path.string(), stamp);
}
