// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/guards.h"

#include "py/compiled_source.h"
#include "py/py_ref.h"

namespace {

// Every extension module is created through _imp.create_dynamic, also one a
// loader is asked for directly; _signal's functions are what signal exports.
constinit const CompiledSource GUARDS(R"(
import _imp, _signal, sys
def _extensions(create):
    def create_dynamic(spec, *args):
        origin = getattr(spec, 'origin', None)
        if not isinstance(origin, str) or origin.rpartition('/')[0] != allowed:
            name = getattr(spec, 'name', '?')
            raise ImportError(
                f'C extension module {name} is refused: only the standard library\'s own are known to work '
                f'in the sub-interpreters that patches run in, and another can crash the host ({origin})',
                name=name, path=origin)
        return create(spec, *args)
    return create_dynamic
_imp.create_dynamic = _extensions(_imp.create_dynamic)
def _refused(name, why):
    def refused(*args, **kwargs):
        raise RuntimeError(f'signal.{name} is refused in patches: {why}')
    return refused
for name, why in (('alarm', 'its signal would end the host'), ('setitimer', 'its signal would end the host'),
                  ('pthread_sigmask', "it would change the signals of the host's own thread"),
                  ('signal', "it would replace the host's own handler"),
                  ('siginterrupt', "it would change how the host's system calls meet signals")):
    for module in (_signal, sys.modules.get('signal')):
        if module is not None and hasattr(module, name):
            setattr(module, name, _refused(name, why))
# What belongs to the host's process: its working directory, its file mode mask,
# its standard descriptors and its signal handlers.
import posix, faulthandler
def _process(module, name, why):
    def refused(*args, **kwargs):
        raise RuntimeError(f'{module}.{name} is refused in patches: {why}')
    return refused
_STANDARD = frozenset((0, 1, 2))
def _descriptor(fd):
    return isinstance(fd, int) and fd in _STANDARD
def _closes(close):
    def guarded(fd, *args, **kwargs):
        if _descriptor(fd):
            raise RuntimeError(f'os.close({fd}) is refused in patches: the host\'s standard descriptors are its own')
        return close(fd, *args, **kwargs)
    return guarded
def _closes_range(closerange):
    def guarded(low, high, *args, **kwargs):
        if isinstance(low, int) and isinstance(high, int) and low <= 2 and high > 0:
            raise RuntimeError('os.closerange over 0 to 2 is refused in patches: the host\'s standard descriptors are its own')
        return closerange(low, high, *args, **kwargs)
    return guarded
def _replaces(dup2):
    def guarded(fd, fd2, *args, **kwargs):
        if _descriptor(fd2):
            raise RuntimeError(f'os.dup2 onto {fd2} is refused in patches: the host\'s standard descriptors are its own')
        return dup2(fd, fd2, *args, **kwargs)
    return guarded
def _opens(open_):
    def guarded(file, mode='r', buffering=-1, encoding=None, errors=None, newline=None, closefd=True, opener=None):
        if _descriptor(file) and closefd:
            raise RuntimeError(f'open({file}) is refused in patches: closing it would close the host\'s standard '
                               'descriptor (closefd=False keeps it)')
        return open_(file, mode, buffering, encoding, errors, newline, closefd, opener)
    return guarded
os = sys.modules.get('os')
for module in (posix, os):
    if module is None:
        continue
    for name, why in (('chdir', "the working directory is the host's"), ('fchdir', "the working directory is the host's"),
                      ('umask', "the file mode mask is the host's")):
        if hasattr(module, name):
            setattr(module, name, _process('os', name, why))
    module.close = _closes(posix.close)
    module.closerange = _closes_range(posix.closerange)
    module.dup2 = _replaces(posix.dup2)
import builtins, io, _io
_open = _opens(_io.open)
for module in (builtins, io, _io):
    module.open = _open
for name in ('enable', 'register'):
    setattr(faulthandler, name, _process('faulthandler', name, "it would replace the host's own signal handlers"))
del os
)");

}  // namespace

// Runs the GUARDS source once in the current sub-interpreter, where it swaps module attributes for
// wrappers that hold the original functions in closures. Code that took a direct reference to an
// original before this call would keep it, so the Interpreter constructor calls this before it
// extends sys.path and runs init. A second call in the same sub-interpreter would wrap the
// wrappers, and an extension module would then have to match the directory of both calls.
void Guards::install(const std::string& stdlibExtensions) {
    // Decoded the way Python decodes file names, so that bytes outside the encoding still compare
    // equal to a module's origin. The comparison is exact on the text before the last slash: with
    // /usr/lib/py/lib-dynload here, /usr/lib/py/lib-dynload/_json.so is accepted, while
    // /usr/lib/py/lib-dynload/sub/x.so is refused. A trailing slash here would therefore refuse
    // them all.
    const PyRef allowed =
        PyUnicode_DecodeFSDefaultAndSize(stdlibExtensions.data(), Py_ssize_t(stdlibExtensions.size()));
    // A new dictionary for each call, since the functions that GUARDS defines look up their
    // globals when they are called, long after this returns. They keep the dictionary alive once
    // our reference is dropped, and each sub-interpreter has its own.
    const PyRef globals = PyDict_New();
    // The key must stay the name that create_dynamic reads, and be set before the source runs. The
    // tests stop at the first failure, so no null reaches PyDict_SetItemString, which takes its
    // own reference to the value. The caller is not told of a failure: the error is printed and
    // the sub-interpreter's creation goes on, with whatever replacements the source made before it
    // stopped.
    if (!allowed || !globals || PyDict_SetItemString(globals, "allowed", allowed) < 0 || !PyRef(GUARDS.run(globals)))
        PyRef::printError();
}
