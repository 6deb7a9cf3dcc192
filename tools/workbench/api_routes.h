// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The workbench's API: the patches of the folder and the examples, reading,
// saving and copying them, and the render. JSON in, JSON out; a refusal is a
// 4xx with {"error": "..."}.

#include <string>

namespace httplib {
class Server;
}
class PatchFolder;
class RenderRunner;

void addApiRoutes(httplib::Server& server, const PatchFolder& folder, const PatchFolder* examples,
                  RenderRunner& renderer);
