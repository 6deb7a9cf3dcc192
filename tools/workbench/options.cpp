// SPDX-License-Identifier: GPL-2.0-or-later
#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "../dssi-render/error.h"

// Turns argv into a WorkbenchOptions in one getopt_long pass, then fills in the paths that are
// still empty. The render-child, help and version options return from inside the loop, before any
// default is worked out, so they need neither HOME nor the installed files. Bad input throws
// UserError, which main prints before it exits with status 1.
const char* const WORKBENCH_USAGE =
    "Usage: tobrelund-workbench [--folder DIR] [--port N] [--web DIR] [--examples DIR]\n"
    "Serves the patch workbench, a web page for writing Tobrelund patches: it lists\n"
    "and edits the patches of a folder, plays a phrase through the patch being\n"
    "written with the plug-in's own engine, and shows the chip's registers at every\n"
    "frame and the errors at their lines. It prints one URL with a secret token:\n"
    "open it in a browser on this machine. It serves on 127.0.0.1 only, until\n"
    "interrupted (Ctrl-C).\n"
    "\n"
    "  --folder DIR    the patch folder, where the plug-in reads its patches\n"
    "                  (default ~/.tobrelund, created if missing)\n"
    "  --port N        the port (default: one the system chooses)\n"
    "  --web DIR       the page's files (default: the installed ones)\n"
    "  --examples DIR  the example patches to copy from (default: the installed ones)\n"
    "  -h, --help      show this help\n"
    "  -V, --version   show the version\n"
    "\n"
    "Only requests carrying the token, addressed to 127.0.0.1 or localhost and\n"
    "coming from the page itself are answered; only files NAME.py directly in the\n"
    "folder are read or written. A save goes through a temporary file, so a host\n"
    "playing the patch reloads it whole at its next note.\n";

namespace {

namespace fs = std::filesystem;

// The installed share/tobrelund/WHAT beside the bin directory of this executable.
std::string installed(const char* what) {
    // With the executable at /usr/bin/tobrelund-workbench, "patches" gives
    // /usr/share/tobrelund/patches: one parent_path drops the file name, the next drops bin. When
    // the link cannot be read the result is empty, not an exception.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (self.parent_path().parent_path() / "share" / "tobrelund" / what).string();
}

// An empty HOME is refused like an unset one: joined to ".tobrelund" it would give a relative
// path, and so a folder wherever the program was started. The path is only worked out here, not
// created.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw UserError("no --folder given and HOME is not set");
    return (fs::path(home) / ".tobrelund").string();
}

}  // namespace

WorkbenchOptions parseWorkbenchOptions(int argc, char** argv) {
    // These start above the range of a char, so no long option's value can equal 'h', 'V', ':' or
    // '?'.
    enum { FOLDER = 256, PORT, WEB, EXAMPLES, RENDER_CHILD };
    static const option LONG[] = {
        {"folder", required_argument, nullptr, FOLDER},
        {"port", required_argument, nullptr, PORT},
        {"web", required_argument, nullptr, WEB},
        {"examples", required_argument, nullptr, EXAMPLES},
        {"render-child", no_argument, nullptr, RENDER_CHILD},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    WorkbenchOptions o;
    // Keeps getopt from printing its own messages; the throws below word the errors instead.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading ':' makes a missing value come back as ':' and not as '?', which gives it a
        // message of its own.
        const int c = getopt_long(argc, argv, ":hV", LONG, nullptr);
        if (c == -1) break;
        const std::string arg = optarg ? optarg : "";
        switch (c) {
            case FOLDER:
                o.folder = arg;
                break;
            case PORT: {
                char* end = nullptr;
                errno = 0;
                const long port = std::strtol(arg.c_str(), &end, 10);
                // "80x" leaves end at the x, and a number too large for a long sets errno, which
                // is why errno is cleared first. An empty argument needs its own test, since end
                // then points at the terminator as it does after a good number. 0 passes and
                // leaves the choice to the system.
                if (arg.empty() || *end || errno || port < 0 || port > 65535)
                    throw UserError("bad port '" + arg + "': expected a whole number from 0 to 65535");
                o.port = int(port);
                break;
            }
            case WEB:
                o.web = arg;
                break;
            case EXAMPLES:
                o.examples = arg;
                break;
            case RENDER_CHILD:
                o.renderChild = true;
                return o;
            case 'h':
                o.help = true;
                return o;
            case 'V':
                o.version = true;
                return o;
            case ':':
                throw UserError(std::string("option ") + argv[optind - 1] + " needs a value");
            default:
                throw UserError(std::string("unknown option ") + argv[optind - 1] + " (see --help)");
        }
    }
    if (optind < argc) throw UserError(std::string("unexpected argument ") + argv[optind] + " (see --help)");
    // Empty stands for "not given", so --folder "" also takes the default. web and examples can
    // stay empty when installed() fails.
    if (o.folder.empty()) o.folder = homeFolder();
    if (o.web.empty()) o.web = installed("workbench");
    if (o.examples.empty()) o.examples = installed("patches");
    return o;
}
