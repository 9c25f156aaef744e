// The net name of the save mode begins the unified model's file name in the
// output folder: the names that cannot do so.
#ifndef QY_TOOLS_COMMON_NET_FILE_NAME_H_
#define QY_TOOLS_COMMON_NET_FILE_NAME_H_

#include <string>

namespace qy {

// The line refusing `net_name` as the start of a file name in `outdir` (a
// path, a line break, a leading dash), empty when it can be one.
std::string net_file_name_problem(const std::string& net_name, const std::string& outdir);

}  // namespace qy

#endif  // QY_TOOLS_COMMON_NET_FILE_NAME_H_
