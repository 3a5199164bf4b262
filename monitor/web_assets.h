// The web page's files (monitor/web/), built into the program as byte arrays
// (cmake/embed-web-files.cmake): nothing is read from disk, nothing fetched.
#ifndef MONITOR_WEB_ASSETS_H
#define MONITOR_WEB_ASSETS_H

#include <cstddef>
#include <string_view>

namespace monitor {

struct WebAsset {
    std::string_view path;          // as requested: "/", "/app.js"
    std::string_view content_type;
    const unsigned char* data;
    std::size_t size;
    std::string_view etag;          // a quoted hash of the content
};

// The file served at path, or null.
const WebAsset* find_web_asset(std::string_view path);

}  // namespace monitor

#endif
