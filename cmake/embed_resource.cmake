# Writes a C++ source that defines one std::string_view holding the bytes of a
# file, so the program carries the file without needing it beside itself.
#
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DHEADER=<declaring header>
#         -DNAMESPACE=<namespace> -DSYMBOL=<name> -P embed_resource.cmake
#
# Every byte is written as a hexadecimal escape, so no byte of the file can end
# the literal or be read as anything but itself.
foreach(argument INPUT OUTPUT HEADER NAMESPACE SYMBOL)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "embed_resource.cmake needs -D${argument}=...")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")

# 32 bytes to a line of the literal.
string(REPEAT "[0-9a-f]" 64 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
string(REGEX REPLACE "\n$" "" escaped "${escaped}")
string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")

file(WRITE "${OUTPUT}.part"
  "// Generated from ${INPUT} by embed_resource.cmake; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "const std::string_view ${SYMBOL}{\n    \"${escaped}\",\n    ${byte_count}};\n\n"
  "}  // namespace ${NAMESPACE}\n")
# Renamed into place, so that a build stopped halfway never compiles half a file.
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
