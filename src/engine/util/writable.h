// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Whether another user could have written a file, so that running it would run
// their code: a world-writable file, or one in a world-writable directory
// without the sticky bit (where anyone may replace it). Checks the directory as
// named and, through links, the file's real one. Only reads the file system:
// any thread may call it.

#include <boost/filesystem/path.hpp>
#include <string>

// True when path could have been written by another user; *why then says how,
// as a clause ("it is world-writable"). False when path cannot be examined:
// reading it will fail with its own message.
bool writableByOthers(const boost::filesystem::path& path, std::string* why);
