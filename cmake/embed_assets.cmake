# Writes a C++ source implementing src/page/assets.hpp from every file below a folder
# (the built user interface), so the executable serves its page without files beside it.
# Run as a script: cmake -DUI_DIR=<folder> -DOUTPUT=<cpp> -P embed_assets.cmake
# Hidden files (a leading "." in any part of the path) are left out.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${UI_DIR}" "${UI_DIR}/*")
list(FILTER files EXCLUDE REGEX "(^|/)\\.")
# Sorted, so find_asset can search by halves.
list(SORT files)

function(mime_of path out)
  string(TOLOWER "${path}" lower)
  string(REGEX MATCH "\\.[a-z0-9]+$" ext "${lower}")
  set(text "; charset=utf-8")
  if(ext STREQUAL ".html" OR ext STREQUAL ".htm")
    set(mime "text/html${text}")
  elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
    set(mime "text/javascript${text}")
  elseif(ext STREQUAL ".css")
    set(mime "text/css${text}")
  elseif(ext STREQUAL ".svg")
    set(mime "image/svg+xml${text}")
  elseif(ext STREQUAL ".json" OR ext STREQUAL ".map")
    set(mime "application/json${text}")
  elseif(ext STREQUAL ".png")
    set(mime "image/png")
  elseif(ext STREQUAL ".woff2")
    set(mime "font/woff2")
  elseif(ext STREQUAL ".woff")
    set(mime "font/woff")
  elseif(ext STREQUAL ".ico")
    set(mime "image/x-icon")
  elseif(ext STREQUAL ".txt")
    set(mime "text/plain${text}")
  else()
    set(mime "application/octet-stream")
  endif()
  set(${out} "${mime}" PARENT_SCOPE)
endfunction()

string(REPEAT "[0-9a-f]" 32 line_pattern)
set(arrays "")
set(table "")
set(index 0)
foreach(path IN LISTS files)
  file(READ "${UI_DIR}/${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Sixteen bytes a line (CMake's regular expressions have no repetition counts).
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPLACE "\n" "\n  " bytes "${bytes}")
  # One byte more than the file: an empty file still makes a legal array.
  string(APPEND arrays "// ${path}\nconstexpr unsigned char kAsset${index}[] = {\n  ${bytes}0x00};\n\n")
  mime_of("${path}" mime)
  string(REPLACE "\\" "\\\\" literal "${path}")
  string(REPLACE "\"" "\\\"" literal "${literal}")
  string(APPEND table "    {\"${literal}\", \"${mime}\", {kAsset${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${UI_DIR} by cmake/embed_assets.cmake; edit those files, not this one.
#include \"page/assets.hpp\"

#include <algorithm>

namespace velmora {

namespace {

${arrays}constexpr Asset kAssets[] = {
${table}    {\"\", \"\", {}},  // keeps the table legal when the folder is empty
};

}  // namespace

std::span<const Asset> all_assets() { return std::span(kAssets).first(std::size(kAssets) - 1); }

const Asset* find_asset(std::string_view path) {
  auto assets = all_assets();
  auto it = std::ranges::lower_bound(assets, path, {}, &Asset::path);
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

}  // namespace velmora
")
# Leave the output untouched when nothing changed, so dependants are not rebuilt.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
