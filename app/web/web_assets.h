#pragma once

#include <string_view>

namespace web {

/// A page, script or style built into the program from app/web/static/.
struct WebAsset {
    std::string_view content_type;
    std::string_view content;
};

/// The built-in file named `name` ("fleet.html", "console.js", ...); nullptr for any other name, so no request
/// path ever reaches the file system.
const WebAsset* web_asset(std::string_view name);

}  // namespace web
