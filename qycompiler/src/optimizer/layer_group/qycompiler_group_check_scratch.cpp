/*
 * Keeps the live scratch objects as a stack, so they must be destroyed in reverse order of
 * construction.
 */
#include "optimizer/layer_group/qycompiler_group_check_scratch.h"

namespace qycompiler {

GroupCheckScratch* GroupCheckScratch::innermost_ = nullptr;

GroupCheckScratch::GroupCheckScratch() : outer_(innermost_) { innermost_ = this; }

GroupCheckScratch::~GroupCheckScratch() { innermost_ = outer_; }

}  // namespace qycompiler
