// QY7104X shape-tensor classes. The generic classes compute shapes on the
// host when their inputs are known; in a dynamic subnet the firmware does,
// from the parameter blocks written here. The reorder also computes its
// result on the host during code generation.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/general/general_attr_util.h"
#include "layers/shape/qycompiler_shape_layers.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Classes whose block is empty: both the size query and the write give 0.
class QY7104XShapeRef : public qycompiler_shapereflayer, public dynamic_layer {
 public:
  int write_global_ir_param(void* buffer) override { return 0; }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_REF); }
};

class QY7104XShapeAssign : public qycompiler_shapeassignlayer, public dynamic_layer {
 public:
  // The result is 0 with or without a buffer, and the buffer is never touched.
  int write_global_ir_param(void* buffer) override { return 0; }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_ASSIGN); }
};

// The input's static shape and type, then the constant's host bytes.
class QY7104XShapeConst : public qycompiler_shapeconstlayer, public dynamic_layer {
 public:
  // Serves two calls: with a null buffer it only returns the size, otherwise it writes that many
  // bytes. The caller's buffer must hold at least the size returned by the query.
  int write_global_ir_param(void* buffer) override {
    const GraphEdge* in = net_graph->get_tensor_by_id(in_tensors.at(0));
    const GraphEdge* out = net_graph->get_tensor_by_id(out_tensors.at(0));
    // The payload length comes from the output's host memory, while the header describes the
    // input, so the output's constant must already be in place at the size query.
    const uint64_t data_len = out->param.host_mem.mem_size();
    // The size is returned as an int, so header and data together may reach INT32_MAX but not pass
    // it. The check also makes the later narrowing of data_len to 32 bits lossless, and it runs
    // for the size query too.
    QY_ASSERT(data_len <= static_cast<uint64_t>(INT32_MAX) - sizeof(shape_const_block_t),
              "layer_id=%d: a shape constant of %llu bytes", layer_id,
              static_cast<unsigned long long>(data_len));
    const int bytes = static_cast<int>(sizeof(shape_const_block_t) + data_len);
    if (buffer == nullptr) return bytes;
    // The header is built in a local record and then copied bytewise, so the buffer needs no
    // particular alignment.
    const shape_const_block_t head =
        qy7104x_make_record<shape_const_block_t>([&](shape_const_block_t& b) {
          int s[8] = {0};
          const int dims = in->get_shape(s, 0, false);
          b.dims = dims;
          for (int i = 0; i < std::min(dims, 8); ++i) b.shape[i] = s[i];
          b.data_type = in->get_data_type();
          b.data_len = static_cast<int32_t>(data_len);
        });
    std::memcpy(buffer, &head, sizeof(head));
    // An empty constant writes the header alone. The guard also keeps memcpy from being given a
    // null source, which is undefined even for zero bytes.
    if (data_len > 0) {
      std::memcpy(static_cast<uint8_t*>(buffer) + sizeof(head), out->param.host_mem.data(),
                  data_len);
    }
    return bytes;
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_CONST); }
};

class QY7104XShapeOp : public qycompiler_shapeoplayer, public dynamic_layer {
 public:
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<shape_op_block_t>(buffer, [&](shape_op_block_t& b) {
      // Only the operation code is written; the operands themselves are not described in the
      // block.
      b.binary_op = param->layer_param_u.shape_op_param.binary_op;
    });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_OP); }
};

class QY7104XShapeSlice : public qycompiler_shapeslicelayer, public dynamic_layer {
 public:
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<shape_slice_param_t>(buffer, [&](shape_slice_param_t& b) {
      const stride_slice_layer_param& lp = param->layer_param_u.stride_slice_param;
      // Each copy is sized by the block's array, not by shape_size, so whole arrays are copied,
      // and the layer's arrays must be at least as long as the block's.
      std::memcpy(b.begin_index, lp.begin_index, sizeof(b.begin_index));
      std::memcpy(b.end_index, lp.end_index, sizeof(b.end_index));
      std::memcpy(b.stride, lp.stride, sizeof(b.stride));
      b.shape_size = lp.shape_size;
      // The masks are passed on unchanged and are not applied to the begin and end indices here.
      b.begin_mask = lp.begin_mask;
      b.end_mask = lp.end_mask;
      b.shrink_axis_mask = lp.shrink_axis_mask;
      b.new_axis_mask = lp.new_axis_mask;
      b.ellipsis_mask = lp.ellipsis_mask;
      // Set when there is any input besides the first. The static indices above are written in
      // either case.
      b.has_spec_inputs = in_tensors.size() > 1 ? 1 : 0;
    });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_SLICE); }
};

class QY7104XShapePack : public qycompiler_shapepacklayer, public dynamic_layer {
 public:
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<shape_pack_param_t>(buffer, [&](shape_pack_param_t& b) {
      // One input gives 0, two or more give 1; the exact number is not recorded.
      b.multi_input = in_tensors.size() > 1 ? 1 : 0;
      // Copied as it stands, so a negative axis is not normalised here.
      b.axis = param->layer_param_u.shape_pack_param.axis;
    });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_PACK); }
};

class QY7104XShapeReorder : public qycompiler_shapereorderlayer, public dynamic_layer {
 public:
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<shape_reorder_spec_t>(buffer, [&](shape_reorder_spec_t& b) {
      const shape_reorder_layer_param& lp = param->layer_param_u.shape_reorder_param;
      b.order_num = lp.order_num;
      // Copies at most 8 entries, the same bound that global_layer_proc asserts for this count.
      for (int i = 0; i < std::min(lp.order_num, 8); ++i) b.order[i] = lp.order[i];
    });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_REORDER); }

  // The reordered shape computed on the host from the input's values.
  void global_layer_proc() override {
    const shape_reorder_layer_param& lp = param->layer_param_u.shape_reorder_param;
    // The values are needed on the host, so everything below reads the tensor returned here rather
    // than the layer's original input.
    GraphEdge* in = net_graph->insert_device2host_layer_for_input(
        net_graph->get_tensor_by_id(in_tensors.at(0)), layer_id);
    GraphEdge* out = net_graph->get_tensor_by_id(out_tensors.at(0));
    const std::string name = net_graph->get_layer_by_id(layer_id)->get_name();
    // The order is read into a fixed array and picks input elements.
    QY_ASSERT(lp.order_num >= 0 && lp.order_num <= 8,
              "layer %s (layer_id=%d): order_num %d is outside [0, 8]", name.c_str(), layer_id,
              lp.order_num);
    // Relies on the check above: the count is compared with an unsigned size, where a negative one
    // would turn into a huge number. Both the element count and the bytes held must suffice; an
    // order_num of 4 needs 16 bytes.
    QY_ASSERT(lp.order_num <= in->get_elem_num() &&
                  in->param.host_mem.mem_size() >= sizeof(int32_t) * lp.order_num,
              "layer %s (layer_id=%d): order_num %d exceeds the input's %d host elements",
              name.c_str(), layer_id, lp.order_num, in->get_elem_num());
    out->set_shape(in->param.shape, in->param.dims);
    out->set_type(in->get_type());
    out->set_data_type(in->get_data_type());
    // No source data is given, as the loop below writes the elements. This must precede fetching
    // dst, which points into the memory set up here.
    out->param.host_mem.raw_assign(nullptr, lp.order_num, DTYPE_INT32);
    const int32_t* src = in->param.host_mem.int_data();
    int32_t* dst = out->param.host_mem.int_data();
    // Output i takes the input element named by order[i]: with order {0, 2, 3, 1}, input {1, 3,
    // 224, 200} becomes {1, 224, 200, 3}. Each index is checked before it is used, which keeps the
    // read inside the elements verified above. Repeated indices pass, so {0, 0} gives the first
    // element twice. An order_num of 0 writes nothing.
    for (int i = 0; i < lp.order_num; ++i) {
      // clang-format off
      QY_ASSERT(lp.order[i]<lp.order_num && lp.order[i]>=0);
      // clang-format on
      dst[i] = src[lp.order[i]];
    }
  }
};

class QY7104XShapeExpandNdims : public qycompiler_shapeexpandndimslayer, public dynamic_layer {
 public:
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<fw_shape_expand_ndims_layer_param_t>(
        buffer, [&](fw_shape_expand_ndims_layer_param_t& b) {
          // Both values come from expand_dim_param and are copied without a range check or
          // normalising.
          b.axis = param->layer_param_u.expand_dim_param.axis;
          b.ndims = param->layer_param_u.expand_dim_param.ndims;
        });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_EXPAND_NDIMS); }
};

class QY7104XShapeUnary : public qycompiler_shapeunarylayer, public dynamic_layer {
 public:
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<fw_shape_unary_layer_param_t>(
        buffer, [&](fw_shape_unary_layer_param_t& b) {
          // The block's method is the layer's active_type, passed on without translation.
          b.method = param->layer_param_u.shape_unary_param.active_type;
        });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_UNARY); }
};

// The range is computed by the run from its three one-value inputs.
class QY7104XShapeRange : public qycompiler_shaperangelayer, public dynamic_layer {
 public:
  // No block is written, so both the size query and the write give 0.
  int write_global_ir_param(void* buffer) override { return 0; }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_RANGE); }
};

// The shape cast, a general layer elsewhere, answers its inference through
// the general layer's attribute function; its dynamic form carries the
// output's data type for the run.
class QY7104XShapeCast : public qycompiler_shape_base_layer, public dynamic_layer {
 public:
  // The name is fixed and ignores the layer id.
  std::string get_layer_name(int) const override { return "QYNET_SHAPE_CAST"; }
  bool tensor_inference(int id) override {
    layer_attr_t attr;
    // The result comes back through attr: the "infer" request is answered in infer_ok, and any
    // nonzero value counts as success.
    general::sc_attr_func(net_graph, id, 0, &attr, "infer");
    return attr.infer_ok != 0;
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<fw_shape_cast_layer_param_t>(
        buffer, [&](fw_shape_cast_layer_param_t& b) {
          // The target type is read from the layer's parameters, not from the output tensor.
          b.dtype_o = param->layer_param_u.shape_cast_param.dtype_o;
        });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SHAPE_CAST); }
};

// Each registration pairs a class, named without its QY7104X prefix, with its layer type. A new
// class needs its own line here, and the type should agree with the one its get_fw_layer_type
// passes on.
REGISTER_QY7104X_LAYER(ShapeRef, QYNET_SHAPE_REF);
REGISTER_QY7104X_LAYER(ShapeConst, QYNET_SHAPE_CONST);
REGISTER_QY7104X_LAYER(ShapeOp, QYNET_SHAPE_OP);
REGISTER_QY7104X_LAYER(ShapeSlice, QYNET_SHAPE_SLICE);
REGISTER_QY7104X_LAYER(ShapePack, QYNET_SHAPE_PACK);
REGISTER_QY7104X_LAYER(ShapeAssign, QYNET_SHAPE_ASSIGN);
REGISTER_QY7104X_LAYER(ShapeReorder, QYNET_SHAPE_REORDER);
REGISTER_QY7104X_LAYER(ShapeExpandNdims, QYNET_SHAPE_EXPAND_NDIMS);
REGISTER_QY7104X_LAYER(ShapeUnary, QYNET_SHAPE_UNARY);
REGISTER_QY7104X_LAYER(ShapeRange, QYNET_SHAPE_RANGE);
REGISTER_QY7104X_LAYER(ShapeCast, QYNET_SHAPE_CAST);

}  // namespace qycompiler
