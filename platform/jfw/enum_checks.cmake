# Rewrites a generated schema header so that enumeration setters check their
# value in every build (the generated code asserts only where NDEBUG is unset).
file(READ ${HEADER} text)
string(REPLACE "  assert(::jfw::" "  JFW_PB_ENUM_CHECK(::jfw::" text "${text}")
string(REPLACE "#include <limits>\n" "#include <limits>\n#include \"jfw/pb_check.hpp\"\n" text "${text}")
file(WRITE ${HEADER} "${text}")
