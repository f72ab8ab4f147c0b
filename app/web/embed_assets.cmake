# Writes OUTPUT: a C++ source holding every file of ASSETS as a byte array, looked up by file name
# (web::web_asset). Run at build time, so an edited page is rebuilt in.
file(GLOB ASSETS ${ASSET_DIR}/*)
list(SORT ASSETS)
set(body "")
set(table "")
set(index 0)
foreach(asset ${ASSETS})
    get_filename_component(name ${asset} NAME)
    get_filename_component(extension ${asset} LAST_EXT)
    if(extension STREQUAL ".html")
        set(type "text/html; charset=utf-8")
    elseif(extension STREQUAL ".js")
        set(type "text/javascript; charset=utf-8")
    elseif(extension STREQUAL ".css")
        set(type "text/css; charset=utf-8")
    elseif(extension STREQUAL ".svg")
        set(type "image/svg+xml")
    else()
        set(type "application/octet-stream")
    endif()
    file(READ ${asset} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "const char asset_${index}[] = {${bytes} 0};\n")
    string(APPEND table "        {\"${name}\", {\"${type}\", std::string_view(asset_${index}, sizeof asset_${index} - 1)}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Made by app/web/embed_assets.cmake from app/web/static/: do not edit.
#include <map>
#include \"app/web/web_assets.h\"

namespace web {
namespace {
${body}
}  // namespace

const WebAsset* web_asset(std::string_view name) {
    static const std::map<std::string_view, WebAsset> assets = {
${table}    };
    auto found = assets.find(name);
    return found == assets.end() ? nullptr : &found->second;
}

}  // namespace web
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
