// Record builders behind the flat interface: each `qycompiler_net_inf_<op>`
// turns vectors and strings into one layer record with its named input and
// output tensor records and hands them to the network's graph, which binds
// the names to tensors. The helpers here fill the tensor lists.
#ifndef QYCOMPILER_NET_INTERFACE_H_
#define QYCOMPILER_NET_INTERFACE_H_

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "layers/qycompiler_layer_type.h"
#include "qycompiler_defs.h"
#include "qycompiler_shape_limits.h"

namespace qycompiler {

struct tensor_param;
struct layer_param;
class qycompiler_net;

// (name, description) per input or output, in the layer's order.
using tensor_list_t = std::vector<std::pair<std::string, tensor_param>>;

// ---- C-array conversion

void common_proc_tensor_info(std::vector<int>& shape_out, std::string& name_out, const int* shape,
                             int dims, const char* name);
void common_proc_io_info(std::vector<int>& in_shape, std::vector<int>& out_shape,
                         std::string& in_name, std::string& out_name, const int* in_dims_arr,
                         int in_dims, const char* in_name_c, const int* out_dims_arr, int out_dims,
                         const char* out_name_c);

// ---- tensor lists

// The graph's own description of the latest tensor of that name, or null.
tensor_param* try_to_get_existed_tensor_param(const char* name, qycompiler_net* net);
// Kind QYNET_NEURON_FC when fc_flag is non-zero, else QYNET_NEURON.
void insert_neuron_tensor(tensor_list_t& list, const std::vector<int>& shape,
                          const std::string& name, DATA_TYPE_T dtype, int fc_flag);

// Adds a layer with one neuron input and one neuron output.
void add_neuron_io_layer(layer_param& param, const std::vector<int>& input_shape,
                         const std::string& input_name, DATA_TYPE_T input_dtype,
                         const std::vector<int>& output_shape, const std::string& output_name,
                         DATA_TYPE_T output_dtype, qycompiler_net* net);
// dims < 0, dtype -1 or fc_flag -1: a name-only entry.
void insert_neuron_tensor_c(tensor_list_t& list, const char* name, const int* shape, int dims,
                            DATA_TYPE_T dtype, int fc_flag);
// A copy of *param, or a name-only entry when param is null; returns the
// appended entry's description.
tensor_param* common_insert_tensor(tensor_list_t& list, const std::string& name,
                                   const tensor_param* param);
// kind: 1 coefficient-neuron, 2 fully-connected coefficient, 3 neuron
// constant, 4 Winograd coefficient, anything else plain coefficient. The
// data are copied; null data leave the entry without host data.
void insert_coefficient_tensor(tensor_list_t& list, const std::vector<int>& shape,
                               const std::string& name, DATA_TYPE_T dtype, int kind,
                               const void* data);
// The same with host data that `fill` writes in place (all of the shape's
// elements), for a weight rearranged on its way in without a staging copy.
void insert_coefficient_tensor(tensor_list_t& list, const std::vector<int>& shape,
                               const std::string& name, DATA_TYPE_T dtype, int kind,
                               const std::function<void(void*)>& fill);
void insert_coeff_tensor(tensor_list_t& list, const std::vector<int>& shape,
                         const std::string& name, DATA_TYPE_T dtype, const void* data);
void insert_coeff_neuron_tensor(tensor_list_t& list, const std::vector<int>& shape,
                                const std::string& name, DATA_TYPE_T dtype, const void* data);
void insert_coeff_neuron_tensor_c(tensor_list_t& list, const char* name, const int* shape, int dims,
                                  DATA_TYPE_T dtype, const void* data);
void insert_neuron_const_tensor(tensor_list_t& list, const std::vector<int>& shape,
                                const std::string& name, DATA_TYPE_T dtype, void* data);
void insert_coeff_winograd_tensor(tensor_list_t& list, const std::vector<int>& shape,
                                  const std::string& name, DATA_TYPE_T dtype, void* data);
// An existing shape tensor of that name is reused as it is; otherwise a new
// shape-tensor entry holding the data.
tensor_param* insert_shape_tensor(tensor_list_t& list, const char* name, const void* data,
                                  const int* shape, int dims, qycompiler_net* net,
                                  DATA_TYPE_T dtype, bool const_flag);
// The name must exist; returns the graph's description, not the copy.
tensor_param* insert_existed_tensor(tensor_list_t& list, const char* name, qycompiler_net* net);

// ---- values

int get_data_num_in_32bit(DATA_TYPE_T dtype);
void qy_memcpy(void* dst, const void* src, int count, DATA_TYPE_T dtype);
void qy_prompt_int_to_float(float* out, const void* in, DATA_TYPE_T dtype);
int gcd(int a, int b);
int lcm(int a, int b);

// ---- generic builders: every name is a name-only entry

template <typename T>
void qycompiler_net_inf_common(layer_type type, const std::vector<T>& ins,
                               const std::vector<T>& outs, qycompiler_net* net,
                               layer_param* param = nullptr);
template <typename T>
void qycompiler_net_inf_common(layer_type type, std::initializer_list<T> ins,
                               std::initializer_list<T> outs, qycompiler_net* net,
                               layer_param* param = nullptr) {
  qycompiler_net_inf_common<T>(type, std::vector<T>(ins), std::vector<T>(outs), net, param);
}
extern template void qycompiler_net_inf_common<const char*>(layer_type,
                                                            const std::vector<const char*>&,
                                                            const std::vector<const char*>&,
                                                            qycompiler_net*, layer_param*);
extern template void qycompiler_net_inf_common<std::string>(layer_type,
                                                            const std::vector<std::string>&,
                                                            const std::vector<std::string>&,
                                                            qycompiler_net*, layer_param*);

void _qycompiler_net_inf_forward(layer_type type, const char* in, const char* out,
                                 qycompiler_net* net);
void qycompiler_net_inf_identity(const char* in, const char* out, qycompiler_net* net);
// An OUTPUT layer from name to name + "@out".
void qycompiler_net_inf_output_v2(const char* name, qycompiler_net* net);

// ---- constant and shape-reference records

// INT32 data make a SHAPE_CONST layer (input name + "_in"), other types a
// COEFF_LAYER. Both return true, adding nothing, when the name exists.
bool qycompiler_net_inf_coeff_layer(const char* name, const int* shape, const void* data, int dims,
                                    DATA_TYPE_T dtype, qycompiler_net* net);
bool qycompiler_net_inf_const_data_layer_v2(const char* name, const int* shape, const void* data,
                                            int dims, DATA_TYPE_T dtype, qycompiler_net* net);
void qycompiler_net_inf_const_data_layer(const char* in_name, const char* out_name,
                                         const int* shape, const void* data, int dims,
                                         DATA_TYPE_T dtype, qycompiler_net* net);
// The shape of `in` as the shape tensor `out`; folded into a SHAPE_CONST
// when `in` is a coefficient or force_const is set.
void qycompiler_net_inf_shape_ref(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                                  const char* out, qycompiler_net* net, bool force_const);
void qycompiler_net_inf_sizeslice(const std::vector<std::string>& ins,
                                  const std::vector<std::string>& outs, unsigned slice_mask,
                                  qycompiler_net* net);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_INTERFACE_H_
