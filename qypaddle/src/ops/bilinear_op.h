// The strided slice both resize families use to cut a shape tensor.
#ifndef QYPADDLE_OPS_BILINEAR_OP_H_
#define QYPADDLE_OPS_BILINEAR_OP_H_

#include <string>
#include <vector>

namespace qy {
namespace ops {

// Slices input_name (of input_shape) into output_name: along axes[k] from
// starts[k] up to ends[k], every other axis whole. An end of INT_MAX means
// the axis's end and is replaced in `ends`.
void interp_slice(void* handle, std::vector<int>& axes, std::vector<int>& starts,
                  std::vector<int>& ends, std::string& input_name, std::string& output_name,
                  std::vector<int>& input_shape);

// The resize method code of a bilinear resize: align_corners keeps the
// corner rule (`corner_code`), else "align_mode" 0 is the half-pixel rule
// (4) and 1 the asymmetric one (1).
int bilinear_code(bool align_corners, int align_mode, int corner_code);

}  // namespace ops
}  // namespace qy

#endif  // QYPADDLE_OPS_BILINEAR_OP_H_
