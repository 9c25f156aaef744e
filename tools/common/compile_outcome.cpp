/*
 * Turns facts about a target chip and the counts of a comparison into one-line messages, and
 * prints nothing itself. An empty result from the backend check or the passed line means there is
 * nothing to report.
 */
#include "common/compile_outcome.h"

#include <cstdlib>
#include <cstring>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_targets.h"

namespace qy_outcome {

// False for an unknown chip name too, so false alone does not prove that a C model exists.
bool lacks_cmodel(const std::string& target) {
  return qycompiler_is_target(target.c_str()) && !qycompiler_target_has_cmodel(target.c_str());
}

std::string backend_problem(const std::string& target) {
  // An unknown name also gives "", so this check cannot stand in for validating the target.
  if (!qycompiler_is_target(target.c_str()) || qycompiler::target_backend_installed(target))
    return "";
  const std::string installed = qycompiler::installed_target_names();
  // The hint takes the text before the first comma; with a single name find gives npos and substr
  // keeps it whole.
  const std::string tail = installed.empty()
                               ? "no chip's backend library is installed: reinstall the tool chain"
                               : "the chips compiled for here are " + installed +
                                     ": give --target=" + installed.substr(0, installed.find(','));
  return "--target=" + target + ": the backend library of this chip is not installed here; " + tail;
}

std::string refusal_line(const std::string& target) {
  return "--cmp=true needs the C model of the target chip, and " + target +
         " has none here: no result can be compared (use --target=QY7104X or --cmp=false)";
}

std::string no_comparison_line(const std::string& target) {
  return "no comparison was made: " + target + " has no C model here";
}

std::string passed_line(uint64_t tensors, uint64_t elements, const std::string& framework) {
  // Zero elements never count as a pass, even when tensors is above 0.
  if (elements == 0) return "";
  return "comparison passed on the C model: " + std::to_string(elements) + " elements of " +
         std::to_string(tensors) + " tensor(s) agree with " + framework + "'s values";
}

std::string nothing_compared_line(size_t references, const std::string& what) {
  // The statistics mode of the dynamic check carries references on in place
  // of the chip's results and counts nothing as compared.
  static const bool statistics = [] {
    // Read once, on the first call; later changes to the variable have no effect, and only the
    // exact text "1" counts.
    const char* v = std::getenv("QYCOMPILER_STAT_ERR");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  if (statistics)
    return "no comparison was made: QYCOMPILER_STAT_ERR=1 printed error statistics in place of "
           "the check";
  return "no comparison was made: no compiled result has one of the " + std::to_string(references) +
         " " + what;
}

}  // namespace qy_outcome
