#include "layers/qycompiler_axesslicelayer.h"

#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_axesslicelayer::calc_slice_param(std::vector<GraphEdge*>& ins,
                                                 const axes_slice_layer_param_t& lp,
                                                 std::vector<int>& begin, std::vector<int>& end,
                                                 std::vector<int>& stride, int& begin_mask,
                                                 int& end_mask) {
  QY_ASSERT((ins[1]->get_elem_num()) == (lp.axis_num),
            "ins[1]->get_elem_num()=%d vs lp.axis_num=%d", ins[1]->get_elem_num(), lp.axis_num);
  QY_ASSERT((ins[2]->get_elem_num()) == (lp.axis_num),
            "ins[2]->get_elem_num()=%d vs lp.axis_num=%d", ins[2]->get_elem_num(), lp.axis_num);
  QY_ASSERT(ins[1]->has_host_data());
  QY_ASSERT(ins[2]->has_host_data());
  // The axis list is read from the record: it must stay inside its array.
  QY_ASSERT(lp.axis_num >= 0 && lp.axis_num <= 8, "axis_num=%d is out of [0, 8]", lp.axis_num);
  const int dims = ins[0]->get_shape_size();
  begin.assign(dims, 0);
  end.assign(dims, 0);
  stride.assign(dims, 1);
  begin_mask = -1;
  end_mask = -1;
  const int32_t* starts = ins[1]->param.host_mem.int_data();
  const int32_t* ends = ins[2]->param.host_mem.int_data();
  for (int p = 0; p < lp.axis_num; ++p) {
    int axis = lp.axes[p];
    if (axis < 0) axis += dims;
    QY_ASSERT(axis >= 0 && axis < dims, "axes[%d]=%d is outside the %d dimensions", p, lp.axes[p],
              dims);
    begin_mask &= ~(1 << axis);
    end_mask &= ~(1 << axis);
    begin[axis] = starts[p];
    end[axis] = ends[p];
  }
}

}  // namespace qycompiler
