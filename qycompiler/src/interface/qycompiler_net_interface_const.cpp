// Constant layers made from data known at build time, the shape reference
// and the size slice.
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"

namespace qycompiler {

namespace {

// A caller's shape array, checked before it is read.
std::vector<int> const_shape(const int* shape, int dims, const char* name) {
  QY_ASSERT(dims >= 0 && dims <= MAX_SHAPE_DIMS,
            "tensor '%s' has %d dims, expected 0 to MAX_SHAPE_DIMS:8", name, dims);
  QY_ASSERT(dims == 0 || shape != nullptr, "tensor '%s' has invalid shape", name);
  std::vector<int> values(shape, shape + dims);
  // Reported on the caller's tensor, not on the input derived from it.
  check_extents(values, "shape", std::string("constant '") + name + "'");
  return values;
}

// kind 1: coefficient neuron, kind 3: neuron constant; INT32 data always
// become a shape constant.
bool add_const_layer(const char* name, const int* shape, const void* data, int dims,
                     DATA_TYPE_T dtype, qycompiler_net* net, int kind) {
  if (try_to_get_existed_tensor_param(name, net) != nullptr) return true;
  tensor_list_t ins;
  tensor_list_t outs;
  if (dtype == DTYPE_INT32) {
    // A negative size is reported on the caller's tensor, not on the derived
    // input; the dims checks stay with the shape tensors.
    if (dims >= 0 && dims <= MAX_SHAPE_DIMS && shape != nullptr) {
      check_extents(std::vector<int>(shape, shape + dims), "shape",
                    std::string("constant '") + name + "'");
    }
    layer_param param(QYNET_SHAPE_CONST);
    insert_shape_tensor(ins, (std::string(name) + "_in").c_str(), data, shape, dims, net, dtype,
                        true);
    insert_shape_tensor(outs, name, data, shape, dims, net, dtype, false);
    net->net_graph_add_layer(param, ins, outs);
    return false;
  }
  layer_param param(QYNET_COEFF_LAYER);
  std::vector<int> values = const_shape(shape, dims, name);
  if (kind == 1) {
    insert_coeff_neuron_tensor(outs, values, name, dtype, data);
  } else {
    insert_coefficient_tensor(outs, values, name, dtype, kind, data);
  }
  // The copy of the data moves into the graph: a large weight is not held
  // twice while it is added.
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
  return false;
}

}  // namespace

bool qycompiler_net_inf_coeff_layer(const char* name, const int* shape, const void* data, int dims,
                                    DATA_TYPE_T dtype, qycompiler_net* net) {
  return add_const_layer(name, shape, data, dims, dtype, net, 1);
}

bool qycompiler_net_inf_const_data_layer_v2(const char* name, const int* shape, const void* data,
                                            int dims, DATA_TYPE_T dtype, qycompiler_net* net) {
  return add_const_layer(name, shape, data, dims, dtype, net, 3);
}

void qycompiler_net_inf_const_data_layer(const char* in_name, const char* out_name,
                                         const int* shape, const void* data, int dims,
                                         DATA_TYPE_T dtype, qycompiler_net* net) {
  std::vector<int> values = const_shape(shape, dims, in_name);
  layer_param param(QYNET_RESHAPE);
  // The count stays 0: the shape is the data's own, nothing to resolve.
  for (int i = 0; i < dims; ++i) param.layer_param_u.reshape_param.new_shape[i] = values[i];
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_const_tensor(ins, values, in_name, dtype, const_cast<void*>(data));
  insert_neuron_tensor(outs, values, out_name, dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_shape_ref(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                                  const char* out, qycompiler_net* net, bool force_const) {
  if (force_const || net->get_net_graph()->is_existed_coeff(in)) {
    // The shape is known now: fold it into a constant shape tensor.
    const int count[1] = {dims};
    qycompiler_net_inf_coeff_layer(out, count, shape, 1, DTYPE_INT32, net);
    return;
  }
  layer_param param(QYNET_SHAPE_REF);
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, in, shape, dims, dtype, 0);
  common_insert_tensor(outs, out, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_sizeslice(const std::vector<std::string>& ins,
                                  const std::vector<std::string>& outs, unsigned slice_mask,
                                  qycompiler_net* net) {
  layer_param param(QYNET_SLICE);
  param.layer_param_u.slice_param.slice_mask = slice_mask;
  qycompiler_net_inf_common<std::string>(QYNET_SLICE, ins, outs, net, &param);
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

bool add_coeff_layer(void* handle, const char* name, const int* shape, const void* data, int dims) {
  const char* entry = "add_coeff_layer";
  return flat_call(entry, [&] {
    qycompiler_net* net = flat_handle(handle, entry)->get_qycompiler_net();
    return qycompiler_net_inf_coeff_layer(flat_string(name, "tensor name", entry), shape, data,
                                          dims, DTYPE_FP32, net);
  });
}

void add_const_data_layer(void* handle, const char* in_name, const char* out_name, const int* shape,
                          const void* data, int dims) {
  const char* entry = "add_const_data_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_handle(handle, entry)->get_qycompiler_net();
    qycompiler_net_inf_const_data_layer(flat_string(in_name, "input name", entry),
                                        flat_string(out_name, "output name", entry), shape, data,
                                        dims, DTYPE_FP32, net);
  });
}

}  // extern "C"
