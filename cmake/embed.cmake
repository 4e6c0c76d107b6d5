# Turns a file into a C++ source that returns its bytes. Called at build time with
# INPUT, OUTPUT and FUNCTION (a qualified function name returning std::string_view).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
"// Generated from ${INPUT_NAME}; do not edit.
#include <string_view>
namespace {
const char data[] = {${bytes} '\\0'};
}
namespace tarnwick {
std::string_view ${FUNCTION}() { return std::string_view(data, ${size}); }
}
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
