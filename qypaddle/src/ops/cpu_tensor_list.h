// The tensors of one host CPU layer, gathered in order with their shapes
// and data types, then handed to the core in one call.
#ifndef QYPADDLE_OPS_CPU_TENSOR_LIST_H_
#define QYPADDLE_OPS_CPU_TENSOR_LIST_H_

#include <string>
#include <vector>

#include "qycompiler_if_shape.h"

namespace qy {
namespace ops {

struct CpuTensorList {
  std::vector<std::string> names;
  std::vector<std::vector<int>> shapes;
  std::vector<int> dtypes;

  void add(const std::string& name, const std::vector<int>& shape, int dtype) {
    names.push_back(name);
    shapes.push_back(shape);
    dtypes.push_back(dtype);
  }
  std::vector<const char*> c_names() const {
    std::vector<const char*> r;
    for (const std::string& n : names) r.push_back(n.c_str());
    return r;
  }
  std::vector<const int*> c_shapes() const {
    std::vector<const int*> r;
    for (const std::vector<int>& s : shapes) r.push_back(s.data());
    return r;
  }
  std::vector<int> dims() const {
    std::vector<int> r;
    for (const std::vector<int>& s : shapes) r.push_back(static_cast<int>(s.size()));
    return r;
  }
  int size() const { return static_cast<int>(names.size()); }
};

// One CPU layer of `kind` with the record's bytes.
inline void add_cpu_layer(void* handle, const CpuTensorList& ins, const CpuTensorList& outs,
                          int kind, const void* record, int record_size) {
  const std::vector<const char*> in_names = ins.c_names(), out_names = outs.c_names();
  const std::vector<const int*> in_shapes = ins.c_shapes(), out_shapes = outs.c_shapes();
  const std::vector<int> in_dims = ins.dims(), out_dims = outs.dims();
  add_cpu_layer_v2(handle, ins.size(), in_names.data(), in_shapes.data(), in_dims.data(),
                   ins.dtypes.data(), outs.size(), out_names.data(), out_shapes.data(),
                   out_dims.data(), outs.dtypes.data(), kind, record, record_size);
}

}  // namespace ops
}  // namespace qy

#endif  // QYPADDLE_OPS_CPU_TENSOR_LIST_H_
