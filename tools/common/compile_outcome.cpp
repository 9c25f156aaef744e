#include "common/compile_outcome.h"

namespace qy_outcome {

bool lacks_cmodel(const std::string& target) {
  return target == "QY7102" || target == "QY7104" || target == "QY5180" || target == "Corvid2";
}

std::string refusal_line(const std::string& target) {
  return "--cmp=true needs the C model of the target chip, and " + target +
         " has none here: no result can be compared (use --target=QY7104X or --cmp=false)";
}

std::string no_comparison_line(const std::string& target) {
  return "no comparison was made: " + target + " has no C model here";
}

std::string passed_line(uint64_t tensors, uint64_t elements, const std::string& framework) {
  if (elements == 0) return "";
  return "comparison passed on the C model: " + std::to_string(elements) + " elements of " +
         std::to_string(tensors) + " tensor(s) agree with " + framework + "'s values";
}

}  // namespace qy_outcome
