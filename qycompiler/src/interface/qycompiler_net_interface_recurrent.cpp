// Recurrent layers: the sequence LSTM with explicit gate weights, and the
// multi-layer GRU and LSTM whose packed weights follow the PyTorch modules.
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
#include "qycompiler_net_interface_layers.h"

namespace qycompiler {

namespace {

// Entry 2 of a [layers * directions, batch, size] state or a
// [seq, batch, feature] input; shorter shapes are outside the contract.
int feature_size(const std::vector<int>& shape, const char* what, const std::string& layer) {
  // The check must come before the read of index 2, which would run past the end of a shorter
  // vector. The strings what and layer serve the error message alone.
  QY_ASSERT(shape.size() >= 3, "%s: the %s has %zu dims, at least 3 needed", layer.c_str(), what,
            shape.size());
  return shape[2];
}

// The GRU (3 gates) and the PyTorch-style LSTM (4 gates): every tensor of
// type T, the weight [D, gates * S, H] and the bias [N, D, 2 * gates, H].
void add_packed_recurrent(layer_type type, int gates, const shape_list_t& in_shapes,
                          const name_list_t& in_names, const shape_list_t& out_shapes,
                          const name_list_t& out_names, const float* weight, const float* bias,
                          bool bidirectional, bool batch_first, int num_layers,
                          const std::string& layer_name, qycompiler_net* net, DATA_TYPE_T dtype) {
  // Both layer kinds fill the same pytorch_lstm_param struct, so the type set here is what tells a
  // GRU from an LSTM. The gate count is not written to the parameters; it shows up only in the
  // sizes of the weight and bias tensors.
  layer_param param(type);
  pytorch_lstm_layer_param& r = param.layer_param_u.pytorch_lstm_param;
  // This flag must agree with the optional bias tensor added further down. Both depend on the same
  // null test, so a null bias gives flag 0 and one input fewer.
  r.bias = bias != nullptr ? 1 : 0;
  r.bidirection = bidirectional ? 1 : 0;
  r.batch_first = batch_first ? 1 : 0;
  r.num_layers = num_layers;
  const int d = bidirectional ? 2 : 1;
  // Index 2 holds the feature width whether batch_first is set or not, because [seq, batch,
  // feature] and [batch, seq, feature] differ only in their first two axes.
  const int i = feature_size(in_shapes[0], "input", layer_name);
  // The hidden width is taken from the second input shape, so callers must put the initial hidden
  // state right after the input. A cell state placed there would be measured instead.
  const int h = feature_size(in_shapes[1], "initial hidden state", layer_name);
  // The input-plus-hidden widths of all layers: later layers read D * H.
  const int s = i + h + (num_layers - 1) * (d * h + h);
  // Operand order is fixed by the order of the inserts: the runtime inputs as the caller lists
  // them, then the weight, then the bias if there is one.
  tensor_list_t ins;
  tensor_list_t outs;
  // The loop runs over the names and uses the same index for the shapes, so both lists need equal
  // length. The two callers in this namespace pass matching lists, two entries for the GRU and
  // three for the LSTM.
  for (size_t k = 0; k < in_names.size(); ++k) {
    insert_neuron_tensor(ins, in_shapes[k], in_names[k], dtype, 0);
  }
  for (size_t k = 0; k < out_names.size(); ++k) {
    insert_neuron_tensor(outs, out_shapes[k], out_names[k], dtype, 0);
  }
  // These three numbers make up the coefficient shapes below, so they are checked before either
  // coefficient is inserted.
  check_sizes({{"layer count", num_layers}, {"input size", i}, {"hidden size", h}}, layer_name);
  // With input size 10, hidden size 20, two layers and both directions, s is 10 + 20 + 1 * (40 +
  // 20) = 90. A GRU weight is then [2, 270, 20], or 10800 floats, and an LSTM weight [2, 360, 20].
  // The buffer must hold all layers of one direction before the next direction starts, since
  // direction is the outermost axis.
  insert_coeff_tensor(ins, {d, gates * s, h}, layer_name + "_weight", dtype, weight);
  if (bias != nullptr) {
    // There are 2 * gates rows because the PyTorch modules keep separate input-to-hidden and
    // hidden-to-hidden biases for each gate: 6 rows for a GRU, 8 for an LSTM. Unlike in the
    // weight, the layer is the outermost axis here and the direction comes second.
    insert_coeff_tensor(ins, {num_layers, d, 2 * gates, h}, layer_name + "_bias", dtype, bias);
  }
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

}  // namespace

// Builds the layer's inputs in a fixed order: the caller's tensors, a generated cont tensor if
// user_define_cont is 0, then wx, bx, wh and, if requested, wx_static. Take care with the
// parameter list, where wx_static stands before wh: both are const float*, so the compiler accepts
// them swapped.
void qycompiler_net_inf_lstm(const shape_list_t& input_shapes, const shape_list_t& output_shapes,
                             const name_list_t& input_names, const name_list_t& output_names,
                             const std::string& layer_name, int input_n, int seq_len, int input_dim,
                             int output_dim, int user_define_cont, int with_input_static,
                             int expose_hidden, const float* wx, const float* bx,
                             const float* wx_static, const float* wh, qycompiler_net* net) {
  // The loops below walk the names and index the shapes with the same counter, so a shape list
  // shorter than its name list would be read out of bounds.
  QY_ASSERT(
      input_shapes.size() == input_names.size() && output_shapes.size() == output_names.size(),
      "lstm '%s': %zu input shapes for %zu inputs, %zu output shapes for %zu outputs",
      layer_name.c_str(), input_shapes.size(), input_names.size(), output_shapes.size(),
      output_names.size());
  layer_param param(QYNET_LSTM);
  lstm_layer_param& r = param.layer_param_u.lstm_param;
  r.input_n = input_n;
  r.seq_len = seq_len;
  r.input_dim = input_dim;
  r.output_dim = output_dim;
  r.user_define_cont = user_define_cont;
  r.with_input_static = with_input_static;
  r.expose_hidden = expose_hidden;
  tensor_list_t ins;
  tensor_list_t outs;
  for (size_t k = 0; k < input_names.size(); ++k) {
    insert_neuron_tensor(ins, input_shapes[k], input_names[k], DTYPE_FP32, 0);
  }
  // With a nonzero user_define_cont no continuation tensor is made here, and the caller's input
  // list goes in as it stands.
  if (user_define_cont == 0) {
    const std::vector<std::vector<int>>& bottom_shape_ = input_shapes;
    // Exactly one caller input is accepted in this mode, which places the generated cont tensor
    // second among the inputs.
    QY_ASSERT(bottom_shape_.size() == 1, "bottom_shape_.size():%d",
              static_cast<int>(bottom_shape_.size()));
    // Both numbers are checked before they size the vector, because a negative value converted to
    // size_t would become a huge length.
    check_sizes({{"seq_len", seq_len}, {"input_n", input_n}}, "lstm '" + layer_name + "'");
    // 0 at time step 0, 1 at every later step: the state carries over.
    std::vector<float> cont(static_cast<size_t>(seq_len) * input_n, 1.0f);
    // The layout is [seq_len, input_n], so the first input_n entries are time step 0. For seq_len
    // 3 and input_n 2 the result is 0 0 1 1 1 1. The seq_len test keeps the loop from writing into
    // an empty vector.
    for (int n = 0; n < input_n && seq_len > 0; ++n) cont[n] = 0.0f;
    insert_coeff_tensor(ins, {seq_len, input_n}, "cont", DTYPE_FP32, cont.data());
  }
  for (size_t k = 0; k < output_names.size(); ++k) {
    insert_neuron_tensor(outs, output_shapes[k], output_names[k], DTYPE_FP32, 0);
  }
  // Here gates is a width, four gates times output_dim, not a gate count as in
  // add_packed_recurrent. With input_dim 64 and output_dim 128 it is 512, so wx is [64, 1, 1,
  // 512], bx [1, 1, 1, 512] and wh [128, 1, 1, 512].
  const int gates = 4 * output_dim;
  check_sizes({{"input_dim", input_dim}, {"output_dim", output_dim}}, "lstm '" + layer_name + "'");
  insert_coeff_tensor(ins, {input_dim, 1, 1, gates}, layer_name + "_wx", DTYPE_FP32, wx);
  insert_coeff_tensor(ins, {1, 1, 1, gates}, layer_name + "_bx", DTYPE_FP32, bx);
  insert_coeff_tensor(ins, {output_dim, 1, 1, gates}, layer_name + "_wh", DTYPE_FP32, wh);
  // The static weight has the same shape as wx and goes in last, so the positions of the other
  // inputs do not depend on it. For any value but 1 the wx_static pointer is not used.
  if (with_input_static == 1) {
    insert_coeff_tensor(ins, {input_dim, 1, 1, gates}, layer_name + "_wx_static", DTYPE_FP32,
                        wx_static);
  }
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_gru(const std::vector<int>& input_shape, const std::string& input_name,
                            const std::vector<int>& hx_shape, const std::string& hx_name,
                            const std::vector<int>& output_shape, const std::string& output_name,
                            const std::vector<int>& hy_shape, const std::string& hy_name,
                            const float* weight, const float* bias, bool bidirectional,
                            bool batch_first, int num_layers, const std::string& layer_name,
                            qycompiler_net* net, DATA_TYPE_T dtype) {
  // A GRU has no cell state, so it passes two inputs and two outputs. The initial hidden state
  // comes second because the helper reads the hidden size from there.
  add_packed_recurrent(QYNET_GRU, 3, {input_shape, hx_shape}, {input_name, hx_name},
                       {output_shape, hy_shape}, {output_name, hy_name}, weight, bias,
                       bidirectional, batch_first, num_layers, layer_name, net, dtype);
}

void qycompiler_net_inf_pytorch_lstm(
    const std::vector<int>& input_shape, const std::string& input_name,
    const std::vector<int>& h0_shape, const std::string& h0_name, const std::vector<int>& c0_shape,
    const std::string& c0_name, const std::vector<int>& output_shape,
    const std::string& output_name, const std::vector<int>& hy_shape, const std::string& hy_name,
    const std::vector<int>& cy_shape, const std::string& cy_name, const float* weight,
    const float* bias, bool bidirectional, bool batch_first, int num_layers,
    const std::string& layer_name, qycompiler_net* net, DATA_TYPE_T dtype) {
  // The cell state follows the hidden state on both sides, giving three inputs and three outputs.
  // Keeping h0 second matters for the helper's hidden size, and the 4 sets the weight and bias row
  // counts.
  add_packed_recurrent(QYNET_PYTORCH_LSTM, 4, {input_shape, h0_shape, c0_shape},
                       {input_name, h0_name, c0_name}, {output_shape, hy_shape, cy_shape},
                       {output_name, hy_name, cy_name}, weight, bias, bidirectional, batch_first,
                       num_layers, layer_name, net, dtype);
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

void add_lstm_layer(void* handle, int input_num, const int* const* input_shapes,
                    const int* input_shape_dims, const char* const* input_names, int output_num,
                    const int* const* output_shapes, const int* output_shape_dims,
                    const char* const* output_names, const char* layer_name, int input_n,
                    int seq_len, int input_dim, int output_dim, int user_define_cont,
                    int with_input_static, int expose_hidden, const float* wx, const float* bx,
                    const float* wh, const float* wx_static) {
  const char* entry = "add_lstm_layer";
  // The lambda captures by reference, so the converted lists and the caller's raw pointers are
  // used within this call. The entry name goes to each conversion helper along with a label for
  // the argument.
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t in_shapes, out_shapes;
    name_list_t in_names, out_names;
    flat_tensor_list(input_num, input_shapes, input_shape_dims, input_names, in_shapes, in_names,
                     "input", entry);
    flat_tensor_list(output_num, output_shapes, output_shape_dims, output_names, out_shapes,
                     out_names, "output", entry);
    // The last pointers change places here: this C entry takes wh before wx_static, while the C++
    // function expects wx_static first. Reordering either signature means changing this call too.
    qycompiler_net_inf_lstm(in_shapes, out_shapes, in_names, out_names,
                            flat_layer_name(handle, layer_name, entry), input_n, seq_len, input_dim,
                            output_dim, user_define_cont, with_input_static, expose_hidden, wx, bx,
                            wx_static, wh, net);
  });
}

void add_gru_layer(void* handle, const int* input_shape, int input_dims, const char* input_name,
                   const int* hx_shape, int hx_dims, const char* hx_name, const int* output_shape,
                   int output_dims, const char* output_name, const int* hy_shape, int hy_dims,
                   const char* hy_name, const float* weight, const float* bias, bool bidirectional,
                   bool batch_first, int num_layers, const char* layer_name) {
  const char* entry = "add_gru_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // The data type is fixed to DTYPE_FP32 for this entry, while the C++ function lets its caller
    // choose. Weight and bias pass through unconverted, and a null bias means a GRU without bias.
    qycompiler_net_inf_gru(flat_shape(input_shape, input_dims, "input shape", entry),
                           flat_string(input_name, "input name", entry),
                           flat_shape(hx_shape, hx_dims, "hidden shape", entry),
                           flat_string(hx_name, "hidden name", entry),
                           flat_shape(output_shape, output_dims, "output shape", entry),
                           flat_string(output_name, "output name", entry),
                           flat_shape(hy_shape, hy_dims, "final hidden shape", entry),
                           flat_string(hy_name, "final hidden name", entry), weight, bias,
                           bidirectional, batch_first, num_layers,
                           flat_layer_name(handle, layer_name, entry), net, DTYPE_FP32);
  });
}

void add_pytorch_lstm_layer(void* handle, const int* input_shape, int input_dims,
                            const char* input_name, const int* h0_shape, int h0_dims,
                            const char* h0_name, const int* c0_shape, int c0_dims,
                            const char* c0_name, const int* output_shape, int output_dims,
                            const char* output_name, const int* hy_shape, int hy_dims,
                            const char* hy_name, const int* cy_shape, int cy_dims,
                            const char* cy_name, const float* weight, const float* bias,
                            bool bidirectional, bool batch_first, int num_layers,
                            const char* layer_name) {
  const char* entry = "add_pytorch_lstm_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // Arguments go in shape and name pairs: input, h0, c0, then output, hy, cy. Hidden and cell
    // arguments have the same types, so a mix-up would compile; the labels in the helper calls
    // show which is which.
    qycompiler_net_inf_pytorch_lstm(flat_shape(input_shape, input_dims, "input shape", entry),
                                    flat_string(input_name, "input name", entry),
                                    flat_shape(h0_shape, h0_dims, "hidden shape", entry),
                                    flat_string(h0_name, "hidden name", entry),
                                    flat_shape(c0_shape, c0_dims, "cell shape", entry),
                                    flat_string(c0_name, "cell name", entry),
                                    flat_shape(output_shape, output_dims, "output shape", entry),
                                    flat_string(output_name, "output name", entry),
                                    flat_shape(hy_shape, hy_dims, "final hidden shape", entry),
                                    flat_string(hy_name, "final hidden name", entry),
                                    flat_shape(cy_shape, cy_dims, "final cell shape", entry),
                                    flat_string(cy_name, "final cell name", entry), weight, bias,
                                    bidirectional, batch_first, num_layers,
                                    flat_layer_name(handle, layer_name, entry), net, DTYPE_FP32);
  });
}

// No caller exists; kept so that the interface stays complete.
void add_dynamic_gru_layer(const void*, const void*, const void*, int, const void*, const void*,
                           const void*, const void*, const void*, const void*, const void*,
                           const void*, const void*, const void*, const void*, const void*,
                           const void*, const void*, const void*, const void*, const void*,
                           const void*, const void*, const void*, bool, bool) {}

}  // extern "C"
