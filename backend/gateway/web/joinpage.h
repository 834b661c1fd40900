#pragma once

#include "gateway/http/message.h"

#include <string>

namespace korvi::gw {
class Gateway;
}

namespace korvi::gw::web {

// The public web join page for external guests, served the way the public web host serves it:
// /join/ and its bundled files from one folder, plus config.json telling the page which
// backend and key to use.
struct JoinPageOptions
{
    std::string dir;     // the bundle (index.html, app.js, app.css)
    std::string apiUrl;  // the backend base URL as browsers reach it
    std::string anonKey; // public by design: the page calls as anon
};

Response serveJoinPage(const JoinPageOptions &options, const Request &req, const std::string &rest);

// KORVI_WEB_DIR, else the build tree's bundle.
JoinPageOptions joinPageOptionsFromEnvironment(const std::string &apiUrl,
                                               const std::string &anonKey);
void mount(Gateway &gateway);

} // namespace korvi::gw::web
