# Writes a C++ source that defines `uvo::runtime::bridge_scripts()` from the given script files:
#   cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.js|b.js|...> -P embed_text.cmake
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(body "")
set(index 0)
foreach(input ${INPUTS})
  file(READ "${input}" text)
  string(APPEND body "constexpr std::string_view kScript${index} = R\"uvo_js(${text})uvo_js\";\n")
  math(EXPR index "${index} + 1")
endforeach()
set(list "")
math(EXPR last "${index} - 1")
foreach(i RANGE ${last})
  string(APPEND list "kScript${i}, ")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the bridge scripts; do not edit.
#include \"runtime/bridge_scripts.hpp\"

namespace uvo::runtime {
namespace {
${body}}  // namespace

std::vector<std::string_view> bridge_scripts() { return {${list}}; }

}  // namespace uvo::runtime
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
