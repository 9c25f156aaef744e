#include "cmd_gen/qy7104_global_layer_ctrl.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

namespace {

struct nchw {
  int n, c, h, w;
};

nchw tensor_nchw(const NetGraph* g, int id) {
  return {g->get_tensor_nums(id), g->get_tensor_channels(id),
          g->get_tensor_height(id, GROUP_NORMAL), g->get_tensor_width(id, GROUP_NORMAL)};
}

std::string shape_text(const nchw& s) {
  std::ostringstream os;
  os << "[" << s.n << "," << s.c << "," << s.h << "," << s.w << "]";
  return os.str();
}

// (source, destination, source n c h w, destination n c h w, source mode,
// destination mode, command-id node)
using reshape_fix8b_fn = void(uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int,
                              void*);

void reshape_fix8b(uint64_t src, uint64_t dst, const nchw& s, const nchw& d, int src_mode,
                   int dst_mode, Context* ctx) {
  call_backend<reshape_fix8b_fn>("nodechip_reshape_fix8b", src, dst, s.n, s.c, s.h, s.w, d.n, d.c,
                                 d.h, d.w, src_mode, dst_mode,
                                 static_cast<void*>(ctx->get_cmd_id_node()));
}

}  // namespace

void qy7104_global_reshape_fix8b_ctrl(NetGraph* graph, Context* ctx,
                                      const std::vector<int>& in_tensors,
                                      const std::vector<int>& out_tensors,
                                      const layer_param* param) {
  QYLOG(4) << "net_compiler qycompiler reshape";
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  const DATA_TYPE_T in_data_type = graph->get_tensor_data_type(in);
  const DATA_TYPE_T out_data_type = graph->get_tensor_data_type(out);
  QY_ASSERT(in_data_type == DTYPE_INT8 || in_data_type == DTYPE_UINT8,
            "in_data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", in_data_type);
  QY_ASSERT(out_data_type == in_data_type, "out_data_type:%d not be euqal to in_data_type:%d",
            out_data_type, in_data_type);
  const int in_tensor_global_store_mode = graph->get_tensor_global_store_mode(in);
  const int out_tensor_global_store_mode = graph->get_tensor_global_store_mode(out);
  QY_ASSERT(
      in_tensor_global_store_mode == STORE_MODE_1N || in_tensor_global_store_mode == STORE_MODE_4N,
      "in_tensor_global_store_mode: %d should be STORE_MODE_1N: 0 or STORE_MODE_4N: 2",
      in_tensor_global_store_mode);
  QY_ASSERT(out_tensor_global_store_mode == STORE_MODE_1N ||
                out_tensor_global_store_mode == STORE_MODE_4N,
            "out_tensor_global_store_mode: %d should be STORE_MODE_1N: 0 or STORE_MODE_4N: 2",
            out_tensor_global_store_mode);

  const uint64_t in_addr = graph->get_tensor_global_mem(in)->address;
  const uint64_t out_addr = graph->get_tensor_global_mem(out)->address;
  QYLOG(4) << "tensor ids: [in,out]=" << in << "," << out << "]";
  QYLOG(4) << "store modes: [in,out]=["
           << get_tensor_store_mode_short_string(in_tensor_global_store_mode) << ","
           << get_tensor_store_mode_short_string(out_tensor_global_store_mode) << "]";
  QYLOG(4) << "tensor addrs: [in,out]=" << in_addr << "," << out_addr
           << "]: " << (in_addr == out_addr ? "same" : "diff");
  if (in_addr == out_addr) {
    QYLOG(4) << "do nothing!";
    return;
  }
  const nchw is = tensor_nchw(graph, in);
  const nchw os = tensor_nchw(graph, out);
  QYLOG(4) << "input shape=" << shape_text(is) << "; output shape=" << shape_text(os);
  if (in_tensor_global_store_mode != out_tensor_global_store_mode) {
    reshape_fix8b(in_addr, out_addr, is, os, in_tensor_global_store_mode,
                  out_tensor_global_store_mode, ctx);
    return;
  }
  // Both 4N with another batch: leave the interleaved layout through the
  // scratch buffer, then interleave again at the output.
  // Only a 4N batch change is re-laid out here; the reshape hook hands
  // over nothing else.
  QY_ASSERT(in_tensor_global_store_mode == STORE_MODE_4N && is.n != os.n,
            "same store mode %d and batch %d: nothing to re-lay out", in_tensor_global_store_mode,
            is.n);
  // All bits one means no buffer was allocated, like 0.
  const uint64_t buf_addr = param->global_buffer_addr == UINT64_MAX ? 0 : param->global_buffer_addr;
  const uint64_t buf_size = param->global_buffer_size;
  QY_ASSERT(buf_addr, "buf_addr is NULL");
  const int n = is.n, c = is.c, h = is.h, w = is.w;
  QY_ASSERT(buf_size >= (uint64_t)(n * c * h * w), "buf_size:%llu is less than (n*c*h*w): %llu",
            static_cast<unsigned long long>(buf_size),
            static_cast<unsigned long long>(static_cast<uint64_t>(n * c * h * w)));
  reshape_fix8b(in_addr, buf_addr, is, os, STORE_MODE_4N, STORE_MODE_1N, ctx);
  reshape_fix8b(buf_addr, out_addr, os, os, STORE_MODE_1N, STORE_MODE_4N, ctx);
}

// Not generated yet: stopping here keeps a compile from succeeding with the
// layer's computation missing.
void qy7104_global_pooling_tf_ctrl(NetGraph*, Context*, const std::vector<int>&,
                                   const std::vector<int>&, const layer_param*) {
  QY_FATAL_NO_TRACE("qy7104_global_pooling_tf_ctrl: QYNET_POOLTF on QY7104 is not built yet");
}

void qy7104_global_adaptivepooling_ctrl(NetGraph*, Context*, const std::vector<int>&,
                                        const std::vector<int>&, const layer_param*) {
  QY_FATAL_NO_TRACE(
      "qy7104_global_adaptivepooling_ctrl: QYNET_ADAPTIVEPOOLING on QY7104 is not built yet");
}

#define QY7104_PENDING_GLOBAL_CTRL(NAME, TYPE)                                     \
  void NAME(NetGraph*, Context*, const std::vector<int>&, const std::vector<int>&, \
            const layer_param*) {                                                  \
    QY_FATAL_NO_TRACE(#NAME ": " TYPE " on QY7104 is not built yet");              \
  }
QY7104_GENERIC_GLOBAL_CTRLS(QY7104_PENDING_GLOBAL_CTRL)
QY7104_SLICE_FAMILY_GLOBAL_CTRLS(QY7104_PENDING_GLOBAL_CTRL)

void qy7104_global_sequence_gen_ctrl(NetGraph*, Context*, const std::vector<int>&,
                                     const std::vector<int>&) {
  QY_FATAL_NO_TRACE(
      "qy7104_global_sequence_gen_ctrl: QYNET_SEQUENCE_GEN on QY7104 is not built yet");
}

void qy7104_stride_calculate_forward_local(DATA_TYPE_T, DATA_TYPE_T, DATA_TYPE_T,
                                           const layer_param*, uint32_t, uint32_t, uint32_t,
                                           uint32_t, int*, int*, int*, uint32_t*, uint32_t*,
                                           uint32_t*, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_stride_calculate_forward_local: local QYNET_STRIDECALC on QY7104 is not built yet");
}

void qy7104_fc_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int, int, int*,
                             int, int, int, int, float, void*) {
  QY_FATAL_NO_TRACE("qy7104_fc_forward_local: local QYNET_FC on QY7104 is not built yet");
}

void qy7104_permute_forward_local(DATA_TYPE_T, const layer_param*, int, int, int*, int*, void*) {
  QY_FATAL_NO_TRACE("qy7104_permute_forward_local: local QYNET_PERMUTE on QY7104 is not built yet");
}

void qy7104_interleave_forward_local(DATA_TYPE_T, const layer_param*, unsigned, unsigned, unsigned,
                                     unsigned*, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_interleave_forward_local: local QYNET_INTERLEAVE on QY7104 is not built yet");
}

void qy7104_eltwise_binary_ex_forward_local(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                            uint32_t*, int, int, int, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_eltwise_binary_ex_forward_local: QYNET_ELTWISE_BINARY_EX on QY7104 is not built yet");
}

void qy7104_global_eltwise_binary_ex_ctrl(NetGraph*, Context*, const std::vector<int>&,
                                          const std::vector<int>&, const layer_param*) {
  QY_FATAL_NO_TRACE(
      "qy7104_global_eltwise_binary_ex_ctrl: QYNET_ELTWISE_BINARY_EX on QY7104 is not built yet");
}

void qy7104_arithshift_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int*,
                                     int*, int, int, int, int, int*, int, int, void*) {
  QY_FATAL_NO_TRACE(
      "qy7104_arithshift_forward_local: QYNET_ARITH_SHIFT on QY7104 is not built yet");
}

void qy7104_global_arithshift_ctrl(NetGraph*, Context*, const std::vector<int>&,
                                   const std::vector<int>&, const layer_param*) {
  QY_FATAL_NO_TRACE("qy7104_global_arithshift_ctrl: QYNET_ARITH_SHIFT on QY7104 is not built yet");
}

void qy7104_bitwise_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int*, int*,
                                  int, int, int, int, void*) {
  QY_FATAL_NO_TRACE("qy7104_bitwise_forward_local: QYNET_BITWISE on QY7104 is not built yet");
}

void qy7104_global_bitwise_ctrl(NetGraph*, Context*, const std::vector<int>&,
                                const std::vector<int>&, const layer_param*) {
  QY_FATAL_NO_TRACE("qy7104_global_bitwise_ctrl: QYNET_BITWISE on QY7104 is not built yet");
}

QY7104_NORM_SELECT_GLOBAL_CTRLS(QY7104_PENDING_GLOBAL_CTRL)
QY7104_ROI_DETECT_GLOBAL_CTRLS(QY7104_PENDING_GLOBAL_CTRL)

void qy7104_global_multiregion_ctrl(NetGraph* graph, Context*, const std::vector<int>& in_tensors,
                                    const std::vector<int>&, const layer_param*) {
  if (graph->get_tensor_data_type(in_tensors.at(0)) != DTYPE_FP32) {
    QYLOG(0) << "does not support global multiregion fix8b";
    exit(-1);
  }
  QY_FATAL_NO_TRACE("qy7104_global_multiregion_ctrl: QYNET_MULTIREGION on QY7104 is not built yet");
}

void qy7104_lrn_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, const int*, int, bool,
                              void*, void*) {
  QY_FATAL_NO_TRACE("qy7104_lrn_forward_local: local QYNET_LRN on QY7104 is not built yet");
}

}  // namespace qycompiler
