// QY7104XSelect (per element, one of two operands by a condition) and
// QY7104XLut (table lookup). Static-only: one record serves both forms and
// its is_local field tells the entry which kernel to run.
#include <cstdint>
#include <string>

#include "chips/qy7104x/layers/qy7104x_bound_entry.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/active/qycompiler_lutlayer.h"
#include "layers/eltwise/qycompiler_selectlayer.h"
#include "lut_limits.h"
#include "qycompiler_context.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "select_lut_records.h"

namespace qycompiler {

// Fills parameter records for the selection and lookup kernels and hands them to the backend
// entries. Each class has a global path, which reads addresses, shapes and types from the graph,
// and a local path, which mostly reads offsets and slice shapes from inherited fields, so those
// must be set before qytpu_forward_local runs. The assign methods run as callbacks while a record
// is being made. Selection goes through the shared call helper, while the lookup builds its record
// and binds its entry itself. The lookup also refuses unsupported types and table sizes at
// grouping time and reports its scratch size.
class QY7104XSelect : public qycompiler_selectlayer {
 public:
  bool s0_const() const { return param->layer_param_u.select_param.s0_is_const != 0; }
  bool s1_const() const { return param->layer_param_u.select_param.s1_is_const != 0; }
  void value_assign(select_param_t& p) const {
    const select_layer_param& s = param->layer_param_u.select_param;
    // Any nonzero flag becomes exactly 1 in the record. The two values are copied even when the
    // operand is a tensor, so a reader has to look at the flag first.
    p.s0_is_const = s0_const() ? 1 : 0;
    p.s1_is_const = s1_const() ? 1 : 0;
    p.s0_value = s.s0_value;
    p.s1_value = s.s1_value;
  }
  // The tensor operands follow the condition in order: s0 first when it is
  // a tensor, then s1.
  void global_assign(select_param_t& p) const {
    const int cond = in_tensors.at(0), out = out_tensors.at(0);
    p.cond_addr = net_graph->get_tensor_global_mem(cond)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out)->address;
    // k counts the tensor operands used so far. With both as tensors, s0 is input 1 and s1 is
    // input 2; with s0 constant, k stays 1 and s1 is input 1. The s0 line must therefore run
    // before the s1 line.
    size_t k = 1;
    if (!s0_const()) p.s0_addr = net_graph->get_tensor_global_mem(in_tensors.at(k++))->address;
    if (!s1_const()) p.s1_addr = net_graph->get_tensor_global_mem(in_tensors.at(k))->address;
    value_assign(p);
    // The record's shape is the condition's; the operands' own shapes are not recorded.
    p.dims = net_graph->get_tensor_dim(cond, p.shape, 0, false);
    p.cond_dtype = net_graph->get_tensor_data_type(cond);
    p.output_dtype = net_graph->get_tensor_data_type(out);
    p.is_local = 0;
  }
  void local_assign(select_param_t& p) const {
    // The address fields hold local offsets here and global addresses in global_assign, so
    // is_local must always match the method that filled them.
    p.cond_addr = static_cast<uint32_t>(cond_offset);
    p.output_addr = static_cast<uint32_t>(output_offset);
    if (!s0_const()) p.s0_addr = static_cast<uint32_t>(true_offset);
    if (!s1_const()) p.s1_addr = static_cast<uint32_t>(false_offset);
    value_assign(p);
    // Depth is folded into n because the record has four axes here: n = 2 with a depth slice of 3
    // is passed as 6.
    p.shape[0] = shape[0] * net_graph->get_tensor_param(in_tensors.at(0)).d_slice;
    p.shape[1] = shape[1];
    p.shape[2] = shape[2];
    p.shape[3] = shape[3];
    p.dims = 4;
    p.cond_dtype = cond_dtype;
    p.output_dtype = output_dtype;
    p.is_local = 1;
  }
  void global_layer_proc() override {
    qy7104x_call_entry<select_param_t>(*this, backend_entry::select, false,
                                       [&](select_param_t& p) { global_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<select_param_t>(*this, backend_entry::select, true,
                                       [&](select_param_t& p) { local_assign(p); });
  }
  bool has_local_layer(int layer_id) const override { return true; }
};

class QY7104XLut : public qycompiler_lutlayer {
 public:
  static constexpr const char* kMissing = "can not find symbol: backend_api_lut";

  void global_assign(lut_param_t& p) const {
    const int in = in_tensors.at(0), table = in_tensors.at(1), out = out_tensors.at(0);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.table_addr = net_graph->get_tensor_global_mem(table)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out)->address;
    p.dims = net_graph->get_tensor_dim(in, p.shape, 0, false);
    // The length is the table's total element count, whatever its shape.
    p.table_len = net_graph->get_tensor_count(table);
    p.input_dtype = net_graph->get_tensor_data_type(in);
    p.table_dtype = net_graph->get_tensor_data_type(table);
    p.output_dtype = net_graph->get_tensor_data_type(out);
    p.is_local = 0;
  }
  void local_assign(lut_param_t& p) const {
    p.input_addr = static_cast<uint32_t>(input_offset);
    // Unlike the input and output offsets, the table's is looked up in the time step's memory plan
    // at ts_idx.
    p.table_addr =
        static_cast<uint32_t>(time_step->get_mem_buffer_offset(in_tensors.at(1), ts_idx));
    p.output_addr = static_cast<uint32_t>(output_offset);
    // The scratch area sized by get_local_buffer_size; only the local form sets this field.
    p.buffer_addr = imm_offset;
    p.shape[0] = input_shape[0] * net_graph->get_tensor_param(in_tensors.at(0)).d_slice;
    p.shape[1] = input_shape[1];
    p.shape[2] = input_shape[2];
    p.shape[3] = input_shape[3];
    p.dims = 4;
    p.table_len = table_len;
    p.input_dtype = input_dtype;
    p.table_dtype = table_dtype;
    p.output_dtype = output_dtype;
    p.is_local = 1;
  }
  void global_layer_proc() override {
    lut_param_t p = qy7104x_make_record<lut_param_t>([&](lut_param_t& r) { global_assign(r); });
    qy7104x_bind_entry(global_func, backend_entry::lut, false, kMissing)(
        &p, static_cast<int>(sizeof(p)), ctx->get_cmd_id_node());
  }
  void qytpu_forward_local() override {
    lut_param_t p = qy7104x_make_record<lut_param_t>([&](lut_param_t& r) { local_assign(r); });
    qy7104x_bind_entry(local_func, backend_entry::lut, false, kMissing)(
        &p, static_cast<int>(sizeof(p)), static_cast<cmd_id_node*>(bdc_id_node));
  }
  // Asked when the layers are grouped, before any code: integer indices of
  // 8 or 16 bits, and a table the global kernel holds in its two banks.
  bool if_set_to_global_layer(int id) override {
    // Must come first: the lines below read in_tensors and layer_id for this layer.
    set_layer_id(id);
    const DATA_TYPE_T it = net_graph->get_tensor_data_type(in_tensors.at(0)),
                      tt = net_graph->get_tensor_data_type(in_tensors.at(1));
    const int64_t len = net_graph->get_tensor_count(in_tensors.at(1));
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (is_float_type(it) || !lut_limits::index_bytes_fit(get_type_len(it)))
      QY_FATAL_NO_TRACE(
          "%s: a table lookup by %d-bit %s indices has no QY7104X kernel: the chip's lookup "
          "takes 8- and 16-bit integer indices",
          node.c_str(), 8 * get_type_len(it), is_float_type(it) ? "float" : "integer");
    // The limit is in bytes, so entry width matters as well as count: 256 entries of 4 bytes take
    // 1024 bytes.
    if (!lut_limits::table_fits(len, get_type_len(tt)))
      QY_FATAL_NO_TRACE(
          "%s: a lookup table of %lld entries has no QY7104X kernel: the chip's lookup keeps "
          "the table in %lld bytes",
          node.c_str(), static_cast<long long>(len),
          static_cast<long long>(lut_limits::kTableBytes));
    return !has_local_layer(id);
  }
  // Room to widen the table's values when they are not already as wide as
  // the output; a large plane is done in pieces of a fixed size.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in_tensors.at(1));
    const int t = get_type_len(dt);
    // Only widths are compared, so a signed 8-bit table with an unsigned 8-bit output needs no
    // buffer.
    if (t == get_type_len(net_graph->get_tensor_data_type(out_tensors.at(0)))) return 0;
    const int n = shapes[0][0], c = shapes[0][1], h = shapes[0][2], w = shapes[0][3];
    const int eu = chip().get_eu_num(dt);
    // The product is taken in 64 bits so that a huge plane cannot overflow the test; below the
    // bound, h * w also fits an int. A 256 x 256 plane is exactly 65536 and already takes the
    // fixed size.
    if (static_cast<int64_t>(h) * w < 65536) {
      // Channels are spread over the NPUs and each plane is rounded up to whole EU groups. With 64
      // NPUs, 16 EUs, n = 1, c = 70, a 10 x 10 plane and 1-byte entries: 1 * 2 * 112 * 1 = 224
      // bytes.
      return n * ceiling_func(c, chip().get_npu_num()) * (ceiling_func(h * w, eu) * eu) * t;
    }
    // This size does not depend on the input's shape: with 16 EUs and 2-byte entries it is 4092 *
    // 16 * 2 = 130944 bytes.
    return ceiling_func(65472, eu) * eu * t;
  }
};

REGISTER_QY7104X_LAYER(Select, QYNET_SELECT);
REGISTER_QY7104X_LAYER(Lut, QYNET_LUT);

}  // namespace qycompiler
