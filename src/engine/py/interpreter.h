// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One Python sub-interpreter and the discipline for entering it: every use
// takes the interpreter lock with this sub-interpreter's thread state and
// gives it back before returning, leaving no current thread state.
//
// A sub-interpreter is ended on the thread that created it: Python 3.11 hangs
// ending one elsewhere once `threading` was imported in it. The destructor
// refuses (and logs) rather than hang; the sub-interpreter then stays alive and
// Python is not finalised at unload. Python code cannot start threads in it
// (nor fork): it is created isolated from both, so ending it never waits for
// a thread of its own.
//
// Creating and ending hold the heavy-work gate, so that audio-thread frames
// never wait for them.

#include <boost/filesystem/path.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "py/py_ref.h"
#include "py/watchdog.h"

class Python;

class Interpreter {
public:
    // Creates the sub-interpreter and runs init inside it, lock held. PRECONDITION: python is usable.
    // what names the code it runs in log lines, such as a module or a file.
    Interpreter(const Python& python, const std::function<void()>& init, std::string what = "");
    // The same, appending first and then second to sys.path as string values;
    // an empty path (which would mean the working directory) is not appended.
    Interpreter(const boost::filesystem::path& first, const boost::filesystem::path& second, const Python& python,
                std::string what = "");
    virtual ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Runs task inside this sub-interpreter, lock held; any Python error the
    // task leaves pending is cleared before the lock is released. Python code
    // still running after budget is interrupted, named by kind in the ERROR line.
    void runTask(const std::function<void()>& task) const;
    void runTask(const std::function<void()>& task, Watchdog::Clock::duration budget, const char* kind) const;

    // PRECONDITION for both: the lock is held with a sub-interpreter's thread state.
    // The named module, or null (its error cleared, unreported) when the import fails.
    static PyRef import(const char* module);
    // As import, but a failure's error stays pending, for PyRef::printError.
    static PyRef importKeepingError(const char* module);
    // Runs code as the main module's statements; an uncaught exception is printed.
    static void execute(const std::string& code);

    // Holds the interpreter lock with this sub-interpreter's thread state for a
    // scope and clears any Python error left at its end. Unlike runTask it
    // allocates nothing, for the audio thread.
    class Entered {
    public:
        explicit Entered(const Interpreter& interpreter);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
    };

    // Python code run within this scope is interrupted once it is past budget
    // (or expired), named by kind in the ERROR line. PRECONDITION: the lock is
    // held with this sub-interpreter's thread state for the whole scope.
    // Allocates nothing, for the audio thread. consequence follows in the ERROR line.
    class Guarded : public Watchdog::Section {
    public:
        Guarded(const Interpreter& interpreter, Watchdog::Clock::duration budget, const char* kind,
                const char* consequence = "") noexcept;
    };

protected:
    const std::string& what() const { return _what; }

private:
    // PRECONDITION: the lock is held, and the watchdog's interrupting() while _spare may be in use.
    void deleteSpare();

    const Python& _python;
    const std::string _what;
    PyThreadState* _state;
    PyThreadState* _spare = nullptr;  // the watchdog's way in
    PyObject* _streams = nullptr;     // owned: its sys.stdout and sys.stderr, see LogStreams
    const std::thread::id _creator;
};
