// Included by the generated schema code: enumeration setters check their
// value in every build, not only where assertions are compiled in.
#pragma once

#include "jfw/jfw_export.h"

namespace jfw {
[[noreturn]] JFW_API void schema_assertion_failed(const char* text, const char* file, int line);
}

#define JFW_PB_ENUM_CHECK(condition) \
  ((condition) ? (void)0 : ::jfw::schema_assertion_failed(#condition, __FILE__, __LINE__))
