# Writes OUTPUT.h and OUTPUT.cpp, which hold the bytes of FILES in the namespace SPACE.
list(SORT FILES)
list(LENGTH FILES count)
foreach(file IN LISTS FILES)
  string(MAKE_C_IDENTIFIER "${file}" name)
  file(READ "${file}" hex HEX)
  file(SIZE "${file}" size)
  string(REGEX REPLACE "(..)" "\\\\x\\1" bytes "${hex}")
  string(APPEND declarations "extern const std::string_view ${name};\n")
  string(APPEND definitions "constexpr std::string_view ${name}{\"${bytes}\", ${size}};\n")
  string(APPEND entries "    {\"${file}\", ${name}},\n")
endforeach()

set(all "const std::array<EmbeddedFile, ${count}> all")
file(WRITE "${OUTPUT}.h" "#pragma once\n#include <array>\n#include \"base/embedded_file.h\"\n"
                         "namespace ${SPACE} {\n${declarations}extern ${all};\n}\n")
file(WRITE "${OUTPUT}.cpp" "#include \"embedded.h\"\n"
                           "namespace ${SPACE} {\n${definitions}${all}{{\n${entries}}};\n}\n")
