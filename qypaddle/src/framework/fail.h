// The front end's own fatal path: one line on standard output, then status
// 255. Model files, the reference process and the framework's errors all
// end a compile this way.
#ifndef QYPADDLE_FRAMEWORK_FAIL_H_
#define QYPADDLE_FRAMEWORK_FAIL_H_

#include <string>

namespace qy {
namespace pd {

[[noreturn]] void fail(const std::string& line);

}  // namespace pd
}  // namespace qy

#endif  // QYPADDLE_FRAMEWORK_FAIL_H_
