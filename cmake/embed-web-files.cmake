# cmake -DOUTPUT=FILE.cpp -DSOURCE_DIR=DIR -DFILES=NAME=PATH,... -P embed-web-files.cmake
#
# Writes the web page's files as byte arrays in one C++ source, with the
# path each is served at, its type by its ending and a hash of its content
# as its ETag (monitor/web_assets.h). A step of the build, cmake alone.
set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_svg "image/svg+xml")
set(arrays "")
set(table "")
set(index 0)
string(REPLACE "," ";" FILES "${FILES}")
foreach(entry IN LISTS FILES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 path)
  get_filename_component(ending "${name}" LAST_EXT)
  string(SUBSTRING "${ending}" 1 -1 ending)
  if(NOT DEFINED types_${ending})
    message(FATAL_ERROR "embed-web-files: no type for ${name}")
  endif()
  file(READ "${SOURCE_DIR}/${name}" hex HEX)
  file(SHA256 "${SOURCE_DIR}/${name}" hash)
  string(SUBSTRING "${hash}" 0 16 hash)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${name}\nconst unsigned char k${index}[] = {\n    ${bytes}\n};\n")
  string(APPEND table "    {\"${path}\", \"${types_${ending}}\", k${index}, sizeof k${index}, \"\\\"${hash}\\\"\"},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}" "// Made by cmake/embed-web-files.cmake from monitor/web/; not to be edited.
#include \"monitor/web_assets.h\"

namespace monitor {
namespace {

${arrays}
const WebAsset kAssets[] = {
${table}};

}  // namespace

const WebAsset* find_web_asset(std::string_view path)
{
    for (const WebAsset& asset : kAssets) {
        if (asset.path == path) {
            return &asset;
        }
    }
    return nullptr;
}

}  // namespace monitor
")
