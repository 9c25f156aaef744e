// What a compile program may say about its run: whether the target chip
// can check results at all, and what a check compared.
#ifndef QY_TOOLS_COMMON_COMPILE_OUTCOME_H_
#define QY_TOOLS_COMMON_COMPILE_OUTCOME_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace qy_outcome {

// The chips whose backend in this tree is a recording stand-in: it runs no
// command, and its comparison entries compare nothing. Only the QY7104X's
// backend carries the C model that a result check needs.
bool lacks_cmodel(const std::string& target);

// The line refusing a compile for a chip the tool chain knows whose backend
// library is not installed here, or empty when a compile can use it.
std::string backend_problem(const std::string& target);

// The one line refusing a result check the user asked for on such a chip.
std::string refusal_line(const std::string& target);
// Said after a compile on such a chip when the check was on by default.
std::string no_comparison_line(const std::string& target);
// Said after a check that compared `elements` elements of `tensors` tensors
// on the C model; empty when nothing was compared (then nothing passed).
std::string passed_line(uint64_t tensors, uint64_t elements, const std::string& framework);
// Said after a check that compared nothing: why, for `references`
// reference tensors named by `what` ("PyTorch reference tensor(s)").
std::string nothing_compared_line(size_t references, const std::string& what);

}  // namespace qy_outcome

#endif  // QY_TOOLS_COMMON_COMPILE_OUTCOME_H_
