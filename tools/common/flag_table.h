// A program's flags as one table. The program writes its flags once, as an
// X-macro QY_FLAG_TABLE(X) whose rows, one a line, are X(type, name, default,
// help) with a gflags type (bool, int32, int64, uint32, uint64, double,
// string), e.g. X(int32, opt, 2, "Optimization level 1 or 2"), and then
// expands QY_DEFINE_FLAGS(QY_FLAG_TABLE).
//
// QY_DEFINE_FLAGS defines the gflags (at global scope, in the program's own
// source: gflags files each flag under the source that expands the table);
// QY_FLAG_NAMES lists the names, for the program's help.
#ifndef QY_TOOLS_COMMON_FLAG_TABLE_H_
#define QY_TOOLS_COMMON_FLAG_TABLE_H_

#include <gflags/gflags.h>

#include <string>
#include <vector>

#define QY_FLAG_DEFINE_ROW(type, name, value, help) DEFINE_##type(name, value, help);
#define QY_FLAG_NAME_ROW(type, name, value, help) #name,

#define QY_DEFINE_FLAGS(table) table(QY_FLAG_DEFINE_ROW)
#define QY_FLAG_NAMES(table) (std::vector<std::string>{table(QY_FLAG_NAME_ROW)})

namespace qy_flags {

// Whether the command line (or a flag file) set the flag `name`; false for
// a flag nobody defines.
inline bool given(const char* name) {
  gflags::CommandLineFlagInfo info;
  return gflags::GetCommandLineFlagInfo(name, &info) && !info.is_default;
}

}  // namespace qy_flags

#endif  // QY_TOOLS_COMMON_FLAG_TABLE_H_
