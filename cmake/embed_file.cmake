# Writes a C++ source that holds one file's bytes and a function answering them.
# Run as a script: cmake -DINPUT=<file> -DOUTPUT=<cpp> -DHEADER=<include> -DFUNCTION=<qualified name> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Sixteen bytes a line (CMake's regular expressions have no repetition counts).
string(REPEAT "[0-9a-f]" 32 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPLACE "\n" "\n  " bytes "${bytes}")
cmake_path(GET INPUT FILENAME input_name)
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNCTION}")
set(namespace "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${input_name}; edit that file, not this one.
#include \"${HEADER}\"

namespace ${namespace} {

namespace {
constexpr unsigned char kBytes[${size}] = {
  ${bytes}
};
}  // namespace

std::span<const unsigned char> ${name}() { return kBytes; }

}  // namespace ${namespace}
")
# Leave the output untouched when nothing changed, so dependants are not rebuilt.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
