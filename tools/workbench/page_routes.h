// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The bundled page: index.html at /?token=..., which sets the token's cookie,
// and the files under assets/, only from inside the page's folder.

#include <string>

namespace httplib {
class Server;
}

void addPageRoutes(httplib::Server& server, const std::string& webDir, const std::string& token);
