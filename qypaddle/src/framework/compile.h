// The compile driver: a PaddlePaddle inference model directory to a compiled
// model (mode 0) or a jmodel (mode 1), with the framework's values as the
// reference data. One compilation per process. The inputs are generated from
// the descriptions and the seed, each replaced by input<i>.npy of
// `input_folder` where the folder has one; the framework and the compile
// both take those values.
#ifndef QYPADDLE_FRAMEWORK_COMPILE_H_
#define QYPADDLE_FRAMEWORK_COMPILE_H_

#include <string>
#include <vector>

#include "common/data.h"
#include "qynetpaddle_export.h"

namespace qy {

QYNETPADDLE_API void compile(const std::string& model_dir, int model_mode,
                             const std::string& net_name, const std::string& target,
                             const std::string& outdir, const std::vector<std::vector<int>>& shapes,
                             bool cmp, bool dyn, qy::Mode mode, const std::string& descs,
                             unsigned int seed, int opt, bool enable_profile,
                             const std::vector<std::string>& output_names,
                             const std::string& input_folder = "");

// A generated input's element type to the core's DATA_TYPE_T; false (after
// a line) for a number beyond the types.
bool ConvertDtype(qy::Dtype type, int* result);

}  // namespace qy

#endif  // QYPADDLE_FRAMEWORK_COMPILE_H_
