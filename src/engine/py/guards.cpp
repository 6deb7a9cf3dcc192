#include "py/guards.h"

#include "py/compiled_source.h"
#include "py/py.h"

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
                  ('pthread_sigmask', "it would change the signals of the host's own thread")):
    for module in (_signal, sys.modules.get('signal')):
        if module is not None and hasattr(module, name):
            setattr(module, name, _refused(name, why))
)");

}  // namespace

void Guards::install(const std::string& stdlibExtensions) {
    const PyRef allowed = PyUnicode_DecodeFSDefaultAndSize(stdlibExtensions.data(), Py_ssize_t(stdlibExtensions.size()));
    const PyRef globals = PyDict_New();
    if (!allowed || !globals || PyDict_SetItemString(globals, "allowed", allowed) < 0 ||
        !PyRef(GUARDS.run(globals)))
        PyRef::printError();
}
