// The padding of pad3d as the pad layer takes it.
#ifndef QYPADDLE_OPS_PAD3D_OP_H_
#define QYPADDLE_OPS_PAD3D_OP_H_

#include <vector>

namespace qy {
namespace ops {

// "paddings" lists (before, after) pairs from the innermost dimension
// outwards; the layer wants one pair per dimension of x in dimension order,
// the first two (batch and channel) 0. The output extents are x's with each
// pair's sum added. Needs (x.size() - 2) * 2 entries.
void pad3d_layout(const std::vector<int>& x, const std::vector<int>& paddings,
                  std::vector<int>* pairs, std::vector<int>* out_shape);

}  // namespace ops
}  // namespace qy

#endif  // QYPADDLE_OPS_PAD3D_OP_H_
