// What the attribute-function units of the general layer share: the query
// matching rule, the registration row, and the graph edits every inference
// path is made of (moving inputs across the host boundary, setting the
// output, folding into a constant, turning into a shape layer).
#ifndef QYCOMPILER_GENERAL_ATTR_UTIL_H_
#define QYCOMPILER_GENERAL_ATTR_UTIL_H_

#include <cstring>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_general_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

// One registration row: a creator named after type and chip that builds a
// general layer from the row, and its registrar g_Creator_f_<arch>_<type>.
// The display name of every general layer is its type's enumerator.
#define QY_GENERAL_LAYER_ROW(arch, type, local_func, global_func, attr_func)                 \
  static std::shared_ptr<::qycompiler::qycompiler_layer> Creator_##type##_##arch##_Layer() { \
    return std::make_shared<::qycompiler::qycompiler_general_layer>(#type, local_func,       \
                                                                    global_func, attr_func); \
  }                                                                                          \
  REGISTER_QYCOMPILER_LAYER(arch, type, Creator_##type##_##arch##_Layer);

namespace qycompiler {
namespace general {

// A block runs for a null or empty query and for its own name.
inline bool query_is(const char* query, const char* name) {
  return query == nullptr || query[0] == '\0' || strcmp(query, name) == 0;
}

// Exactly this query (for blocks that a null or empty query must not run).
inline bool query_exactly(const char* query, const char* name) {
  return query != nullptr && strcmp(query, name) == 0;
}

// The layer reads ins[k] on the device (or the host) from now on.
inline GraphEdge* move_to_device(NetGraph* net, std::vector<GraphEdge*>& ins, size_t k, int id) {
  ins[k] = net->insert_host2device_layer_for_input(ins[k], id);
  return ins[k];
}
inline GraphEdge* move_to_host(NetGraph* net, std::vector<GraphEdge*>& ins, size_t k, int id) {
  ins[k] = net->insert_device2host_layer_for_input(ins[k], id);
  return ins[k];
}

inline void set_output(GraphEdge* out, TENSOR_TYPE_T type, DATA_TYPE_T dtype, const int* shape,
                       int dims) {
  out->set_type(type);
  out->set_data_type(dtype);
  out->set_shape(shape, dims);
}

// Copies the int32 host values of a shape input into a record array of
// `capacity` entries; returns the count. More values than fit is fatal.
inline int copy_host_ints(const GraphEdge* src, int32_t* dst, int capacity, int layer_id) {
  const HostMem& mem = src->param.host_mem;
  QY_ASSERT(mem.data() != nullptr, "layer_id:%d, input %s holds no host values", layer_id,
            src->name.c_str());
  const int count = static_cast<int>(mem.mem_size() / sizeof(int32_t));
  QY_ASSERT(count <= capacity, "layer_id:%d, input %s holds %d values, at most %d fit", layer_id,
            src->name.c_str(), count, capacity);
  memcpy(dst, mem.data(), count * sizeof(int32_t));
  return count;
}

// The layer becomes a coefficient layer whose output carries its host values.
inline void fold_to_const(NetGraph* net, int id, GraphEdge* in0, GraphEdge* out) {
  out->set_type(in0->get_type());
  net->get_layer_by_id(id)->remove_input(0);
  net->get_layer_param(id).layer_type = QYNET_COEFF_LAYER;
}

// The layer becomes the given (shape) layer type and is inferred as such.
inline bool turn_into(NetGraph* net, int id, layer_type type) {
  net->get_layer_param(id).layer_type = type;
  return net->layer_inference(id);
}

// The shape cast's attribute function; the QY7104X's dynamic class of the
// shape cast answers through it too.
void sc_attr_func(NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query);

}  // namespace general
}  // namespace qycompiler

#endif  // QYCOMPILER_GENERAL_ATTR_UTIL_H_
