// QY7104XBatchMatmul: batched matrix product; runs in layer groups for
// 8/16-bit operands of equal rank.
#include <algorithm>
#include <string>

#include "batch_matmul_limits.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/conv/qycompiler_batchmatmullayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// Maps a batched matrix product onto the chip's global and local kernels. When layers are grouped,
// if_set_to_global_layer first refuses the forms neither kernel takes, then decides whether the
// layer may join a group. Execution and IR writing fill their records through the same
// common_assign, so both carry the same parameters; the local record adds the offset of a work
// buffer whose size get_local_buffer_size computes. Queries given a layer id call set_layer_id
// first, because param and the tensor lists they read belong to the current layer.
class QY7104XBatchMatmul : public qycompiler_batchmatmullayer, public dynamic_layer {
 public:
  // The kernels take no left zero point: an 8-bit layer must have the
  // constant 0. Refused when the layers are grouped, before any code
  // (refuse_left_zero_point); asserted again wherever the record is filled,
  // so neither execution nor a dynamic subnet's IR can drop one.
  void refuse_left_zero_point(int layer_id) const {
    // Reads the currently set layer, so the caller must have run set_layer_id; the id passed in
    // serves only the message.
    const batch_matmul_layer_param& lp = param->layer_param_u.batch_matmul_param;
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    // A stored value of 0 is not enough: with L_zp_is_const unset the zero point is not known to
    // be 0, and an 8-bit layer is refused.
    if ((t != DTYPE_INT8 && t != DTYPE_UINT8) || (lp.L_zp_is_const && lp.L_zp_const_val == 0))
      return;
    const std::string zp = lp.L_zp_is_const
                               ? "the left zero point " + std::to_string(lp.L_zp_const_val)
                               : std::string("left zero points not given as the constant 0");
    QY_FATAL_NO_TRACE(
        "%s: an 8-bit batch matmul with %s has no QY7104X kernel: the chip's kernels subtract "
        "zero points from the right operand only",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), zp.c_str());
  }
  // Fills the part shared by the global and the local record, for execution and for IR alike; a
  // field added to the record needs setting here once.
  void common_assign(batch_matmul_common_spec& p) const {
    const batch_matmul_layer_param& lp = param->layer_param_u.batch_matmul_param;
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    if (t == DTYPE_INT8 || t == DTYPE_UINT8) {
      QY_ASSERT(lp.L_zp_is_const && lp.L_zp_const_val == 0,
                "BatchMatmul do not support L zp now\n");
    }
    p.output_dtype = net_graph->get_tensor_data_type(out_tensors.at(0));
    p.L_trans = lp.L_trans;
    p.R_trans = lp.R_trans;
    p.R_zp_is_const = lp.R_zp_is_const;
    p.R_zp_const_val = lp.R_zp_const_val;
    p.has_bias = lp.has_bias;
    p.treat_h_as_batch = lp.hdim_is_batch;
    p.requant_mode = lp.requant_mode;
    p.mul_val = lp.reserved_i32;  // the fused requantisation's multiplier
    p.shift_val = lp.shift_val;
    p.offset_val = lp.offset_val;
    p.round_mode = lp.reserved_tail;  // and its rounding mode
  }
  void spec_assign(batch_matmul_local_spec& p) {
    common_assign(p.common);
    p.buffer_addr = qy7104x_work_buffer_offset(*this, -1);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<batch_matmul_common_spec>(
        *this, backend_entry::batch_matmul_global, false,
        [&](batch_matmul_common_spec& p) { common_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<batch_matmul_local_spec>(
        *this, backend_entry::batch_matmul_local, true,
        [&](batch_matmul_local_spec& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<batch_matmul_common_spec>(
        buffer, [&](batch_matmul_common_spec& p) { common_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<batch_matmul_local_spec>(
        buffer, [&](batch_matmul_local_spec& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_BATCH_MATMUL); }

  // A dynamic graph gets no local form, which makes if_set_to_global_layer answer true for its
  // layers once the refusals have passed.
  bool has_local_layer(int) const override { return !net_graph->dynamic(); }
  bool if_set_to_global_layer(int layer_id) override {
    // The refusals come ahead of the early returns, so a layer that ends up global is checked as
    // well.
    set_layer_id(layer_id);
    // Asked when the layers are grouped, before any code: neither kernel
    // has a form of a transposed left operand alone.
    refuse_left_zero_point(layer_id);
    const batch_matmul_layer_param& lp = param->layer_param_u.batch_matmul_param;
    if (!batch_matmul_limits::trans_fits(lp.L_trans != 0, lp.R_trans != 0))
      QY_FATAL_NO_TRACE(
          "%s: a batch matmul of a transposed left operand by an untransposed right one has no "
          "QY7104X kernel: the chip's kernels transpose the left operand only beside the right",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str());
    const bool fp32 = net_graph->get_tensor_data_type(in_tensors.at(0)) == DTYPE_FP32;
    if (fp32 && !batch_matmul_limits::fp32_form_fits(lp.L_trans != 0, lp.hdim_is_batch != 0))
      QY_FATAL_NO_TRACE(
          "%s: an FP32 batch matmul of a transposed left operand or of the h axis as batch has "
          "no QY7104X kernel: the chip's FP32 kernel multiplies plain matrices, the right one "
          "transposed or not",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str());
    // Both kernels give wrong 16-bit products of a transposed left operand
    // unless the h axis is the batch (x.transpose(-1, -2) @ y.transpose(-1, -2)
    // off in most elements); the transpose folding keeps that transpose.
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    if ((t == DTYPE_FP16 || t == DTYPE_BFP16) && lp.L_trans && !lp.hdim_is_batch)
      QY_FATAL_NO_TRACE(
          "%s: a 16-bit batch matmul of a transposed left operand has no QY7104X kernel unless "
          "the h axis is the batch: transpose the left operand first",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str());
    if (!has_local_layer(layer_id)) return true;
    if (fp32) return true;
    const int dims0 = net_graph->get_tensor_param(in_tensors.at(0)).dims;
    const int dims1 = net_graph->get_tensor_param(in_tensors.at(1)).dims;
    // Grouping needs a batch axis apart from the matrix axes: n for rank 3, or n and h for rank 4
    // with hdim_is_batch. A rank 4 product without that flag stays global, as does rank 2 or a
    // pair of unequal ranks.
    const bool batched =
        dims0 == 3 || (dims0 == 4 && param->layer_param_u.batch_matmul_param.hdim_is_batch);
    return !(batched && dims0 == dims1);
  }
  bool allow_data_split(int layer_id, int dim) override {
    set_layer_id(layer_id);
    // Slices may cut batch axes alone. Cutting c, or h where it is no batch, would split a matrix:
    // for a rank 3 operand {4, 64, 128}, dims 1 and 2 are both refused.
    if (dim == 0) return true;
    return dim == 2 && net_graph->get_tensor_param(in_tensors.at(0)).dims == 4 &&
           param->layer_param_u.batch_matmul_param.hdim_is_batch;
  }

  // shapes: the slices {n, c, h, w} of the left and the right operand.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const batch_matmul_layer_param& lp = param->layer_param_u.batch_matmul_param;
    const int* L = shapes[0];
    const int* R = shapes[1];
    const bool T = lp.hdim_is_batch != 0;
    const DATA_TYPE_T in_t = net_graph->get_tensor_data_type(in_tensors.at(0));
    const int itl = get_type_len(in_t);
    const int rtl = get_type_len(net_graph->get_tensor_data_type(in_tensors.at(1)));
    const int otl = get_type_len(net_graph->get_tensor_data_type(out_tensors.at(0)));
    const int npu = chip().get_npu_num();
    const int eu = chip().get_eu_num(in_t);
    // Areas are sized for a single batch, n = 1, whatever the slice's n.
    auto size = [this](int c, int h, int w, int type_len) {
      const int shape[4] = {1, c, h, w};
      return get_tensor_local_size(chip(), shape, type_len, STORE_MODE_1N, true);
    };
    // Extents of the product for one batch: oc goes along c, the other extent along w when h is
    // the batch and along h otherwise, leaving the unused one at 1.
    int oc = 1, oh = 1, ow = 1;
    if (!lp.L_trans && !lp.R_trans) {
      oc = L[1];
      (T ? ow : oh) = T ? R[3] : R[2];
    } else if (!lp.L_trans) {
      oc = L[1];
      (T ? ow : oh) = R[1];
    } else {
      // With both operands transposed the product equals the transpose of R x L, so the extents
      // are those of R x L: L {1, 64, 1, 32} and R {1, 16, 1, 64} with h as batch give oc = 16 and
      // ow = 32.
      oc = R[1];
      (T ? ow : oh) = T ? L[3] : L[2];
    }
    // With no h batch, or one of size 1, the operands need no area; space is reserved just for
    // 4-byte intermediates when 8-bit input goes to an output that is not 4 bytes wide.
    if (!T || L[2] == 1) {
      if (itl != 1 || otl == 4) return 0;
      // The summed dimension; untransposed, it lies in h or in w with the other being 1, hence the
      // product.
      const int g = lp.L_trans ? L[1] : L[2] * L[3];
      // Past this threshold one row of lanes is enough. If eu were 64, g = 256 and 256 output
      // columns give 4 * 64 = 256, so oc is capped at npu; 128 columns give 4 * 32 = 128 and oc
      // stays whole.
      if (ceiling_func(g, eu) * ceiling_func(oh * ow, 4) > 200) oc = std::min(oc, npu);
      return size(oc, oh, ow, 4);
    }
    // The same threshold for the h-batch case, where the summed dimension is L[1] or L[3].
    const bool big = ceiling_func(lp.L_trans ? L[1] : L[3], eu) * ceiling_func(ow, 4) > 200;
    int bytes = 0;
    // The left operand goes without a copy only if its width is a multiple of 64 elements and its
    // c fits the lanes, or the product is big and untransposed. A width of 100 leaves 36 over, so
    // one L[1] x 1 x L[3] matrix is reserved.
    if (!(L[3] % 64 == 0 && (npu >= L[1] || (!lp.L_trans && big))))
      bytes += size(L[1], 1, L[3], itl);
    // Mirror of the left test: under transposition the right operand takes the leading role, so
    // the big exemption passes to it.
    if (!(R[3] % 64 == 0 && (npu >= R[1] || (lp.L_trans && big))))
      bytes += size(R[1], 1, R[3], rtl);
    // Capped after the operand areas, which use the full c extents; from here on it affects the
    // output area alone, and a big product can no longer meet oc > npu below.
    if (big) oc = std::min(oc, npu);
    if (itl == 1 && otl != 4) {
      // 8-bit input with a narrower output than 4 bytes needs its 4-byte intermediates even when
      // the output itself is aligned.
      bytes += size(oc, oh, ow, 4);
    } else if (oc > npu || (ow * otl) % 64 != 0) {
      // Other types need an output area if c exceeds the lanes or a row is not a multiple of 64
      // bytes: at 2 bytes, 96 columns make 192 and pass, 100 make 200 and do not.
      bytes += size(oc, oh, ow, otl);
    }
    // The areas add up because they are held side by side; 0 means the operands and the output are
    // used in place.
    return bytes;
  }
};

REGISTER_QY7104X_LAYER(BatchMatmul, QYNET_BATCH_MATMUL);

}  // namespace qycompiler
