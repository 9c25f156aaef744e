/*
 * Converts LSTM and GRU layers with PyTorch's blob layout into a single core call, in float only.
 * kind_ holds the names, the gate count and the LSTM flag, and a subclass adds the test of the
 * layer's class. add_layer_fp32 first checks counts and shapes, then packs all weights,
 * transposed, into one buffer and all biases into a second, and passes both to the core.
 * gen_test_layer_param writes its blobs in the order the packing reads, so the two must change
 * together.
 */
#include "packed_recurrent.h"

#include <glog/logging.h>

#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "jfw/common.hpp"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// a * b, or -1 once any factor is negative or the product passes 2^62.
long long checked_product(long long a, long long b) {
  // Dividing the limit tests the product without forming it, since signed overflow is undefined. A
  // negative factor gives -1 even against zero, so a failure in an inner call survives nesting.
  if (a < 0 || b < 0 || (b != 0 && a > (1LL << 62) / b)) return -1;
  return a * b;
}

}  // namespace

// Has no 8-bit form: the constant 0 makes the check fail on every call, and the message tells the
// user which layer setting to use.
int PackedRecurrent::add_layer_fix8b(void*, const Blobs&, const Blobs&) {
  QYNETU_CHECK(Stop::packed_recurrent_0, 0)
      << "qynetu: " << kind_.log_name << "::add_layer_fix8b(): layer-name=" << name()
      << ": this layer should be set with forward_with_float=true.";
  return 0;
}

// Runs in three stages: check blobs, names and parameters; check every weight and bias blob; then
// pack and call the core. The packing relies on the earlier stages and tests nothing itself.
int PackedRecurrent::add_layer_fp32(void* handle, const Blobs& bottom, const Blobs& top) {
  const std::string k = kind_.log_name;
  QYNETU_LOG(INFO, Stop::packed_recurrent_log_qynetu)
      << "qynetu: " << k << "::add_layer_fp32(): layer-name=" << name();
  jfw::Layer<float>* p = layer().get();
  // The subclass does the cast, as PytorchLSTM does for its layer class; after it, the base
  // pointer is enough because only the blobs are needed from it.
  QYNETU_CHECK_TEXT(Stop::packed_recurrent_is_kind_layer, is_kind_layer(), "p")
      << "dynamic_cast fail";
  // Appended to the fixed messages: the fatal line names the layer.
  const std::string at_layer = " (layer '" + name() + "', " + type() + ")";
  // These counts come before any indexing: an LSTM reads bottom[2] and top[2] for its cell state,
  // a GRU stops at index 1.
  if (kind_.lstm) {
    QYNETU_CHECK(Stop::packed_recurrent_bottom_size_eq_3, bottom.size() == 3)
        << "LSTM layer must have 3 and only 3 bottoms!" << at_layer;
    QYNETU_CHECK(Stop::packed_recurrent_top_size_eq_3, top.size() == 3)
        << "LSTM layer must have3 and only 3 tops!" << at_layer;
  } else {
    QYNETU_CHECK(Stop::packed_recurrent_bottom_size_ge_2, bottom.size() >= 2)
        << "GRU layer must have 2 and only 2 bottoms!" << at_layer;
    QYNETU_CHECK(Stop::packed_recurrent_top_size_ge_2, top.size() >= 2)
        << "GRU layer must have 2 and only 2 tops!" << at_layer;
  }
  const jfw::LayerParameter& lp = param();
  const size_t used = kind_.lstm ? 3 : 2;
  // The names live in the layer parameter, apart from the blob lists, so their number is tested
  // separately before the core call reads them.
  QYNETU_REFUSE_UNLESS(lp.bottom_size() >= static_cast<int>(used) &&
                       lp.top_size() >= static_cast<int>(used))
      << "layer '" << name() << "' (" << type() << "): " << lp.bottom_size() << " bottom and "
      << lp.top_size() << " top names for " << used << " each";
  for (size_t i = 0; i < bottom.size(); ++i) {
    QYNETU_LOG(INFO, Stop::packed_recurrent_log_bottom)
        << "bottom[" << i << "]: name=" << lp.bottom(static_cast<int>(i))
        << ", shape=" << get_shape_string(bottom[i]->shape(), "[", "]");
  }
  for (size_t i = 0; i < top.size(); ++i) {
    QYNETU_LOG(INFO, Stop::packed_recurrent_log_top)
        << "top[" << i << "]: name=" << lp.top(static_cast<int>(i))
        << ", shape=" << get_shape_string(top[i]->shape(), "[", "]");
  }
  // dim 2 of x and h0 is read below.
  for (size_t i = 0; i < 2; ++i) {
    QYNETU_REFUSE_UNLESS(bottom[i]->num_axes() == 3)
        << "layer '" << name() << "' (" << type() << "): bottom[" << i << "] has shape "
        << get_shape_string(bottom[i]->shape(), "[", "]") << ", rank 3 expected";
  }
  // Features sit in the last dimension whether or not batch comes first, so x of {1,125,512} gives
  // 512 in either layout.
  const long long input_size = bottom[0]->shape()[2];
  const long long hidden_size = lp.recurrent_param().num_output();
  // The hidden size is stated twice, as num_output and as the width of h0; the weight layout is
  // computed from the first, so the two must agree.
  QYNETU_CHECK_OP(Stop::packed_recurrent_hidden_size_eq_bottom_1, hidden_size, ==,
                  bottom[1]->shape()[2])
      << "hidden_size dose not match!" << at_layer;
  const jfw::RecurrentParameter& rp = lp.recurrent_param();
  const bool has_bias = rp.bias(), is_bidirection = rp.bidirection();
  const bool is_expose_hidden = rp.expose_hidden(), is_batch_first = rp.batch_first();
  const long long num_layers = rp.num_layers();
  QYNETU_LOG(INFO, Stop::packed_recurrent_log) << k << " layer parameters: ";
  QYNETU_LOG(INFO, Stop::packed_recurrent_log_hidden_size) << " - hidden_size=" << hidden_size;
  QYNETU_LOG(INFO, Stop::packed_recurrent_log_has_bias) << " - has_bias=" << (has_bias ? 1 : 0);
  QYNETU_LOG(INFO, Stop::packed_recurrent_log_is_bidirection)
      << " - is_bidirection=" << (is_bidirection ? 1 : 0);
  QYNETU_LOG(INFO, Stop::packed_recurrent_log_is_expose_hidden)
      << " - is_expose_hidden=" << (is_expose_hidden ? 1 : 0);
  QYNETU_LOG(INFO, Stop::packed_recurrent_log_is_batch_first)
      << " - is_batch_first=" << (is_batch_first ? 1 : 0);
  QYNETU_LOG(INFO, Stop::packed_recurrent_log_num_layers) << " - num_layers=" << num_layers;
  const long long num_blobs = static_cast<long long>(p->blobs().size());
  const long long d = is_bidirection ? 2 : 1;
  if (kind_.lstm) {
    // Zero layers would expect zero blobs, so a layer without blobs would pass the count check
    // below.
    QYNETU_REFUSE_UNLESS(num_layers >= 1)
        << "layer '" << name() << "' (" << type() << "): num_layers is 0";
    // Each layer and direction has one matrix for the input and one for the hidden state, each
    // with a bias vector if has_bias is set. Two layers, both directions, with bias: 2 * 2 * 2 * 2
    // = 16 blobs.
    QYNETU_CHECK_TEXT(Stop::packed_recurrent_num_blobs_eq_d_has,
                      num_blobs == d * (has_bias ? 2 : 1) * 2 * num_layers,
                      "num_blobs == (is_bidirection ? 2 : 1) * (has_bias ? 2 : 1) * 2 * num_layers")
        << "num of blobs=" << num_blobs << " is not correct!" << at_layer;
  } else {
    // With one layer the term for later layers in the weight formula is zero.
    QYNETU_CHECK(Stop::packed_recurrent_num_layers_eq_1, num_layers == 1)
        << "num_layers>1 is not tested yet!" << at_layer;
    QYNETU_CHECK_TEXT(Stop::packed_recurrent_num_blobs_eq_d_has_2,
                      num_blobs == d * (has_bias ? 2 : 1) * 2,
                      "num_blobs == (is_bidirection? 2 : 1) * (has_bias? 2 : 1) * 2")
        << "num of blobs=" << num_blobs << " is not correct!" << at_layer;
  }
  for (long long b = 0; b < num_blobs; ++b) {
    QYNETU_LOG(INFO, Stop::packed_recurrent_log_blob)
        << "blob[" << b
        << "]: shape=" << get_shape_string(p->blobs()[static_cast<size_t>(b)]->shape(), "[", "]");
  }
  // W = G * H * D * (H + I + (D + 1) * H * (L - 1)); the GRU has L = 1.
  const long long g = kind_.gates;
  // Each later layer reads D * H outputs of the layer before plus its own H hidden values, hence
  // (D + 1) * H. With G = 4, H = 256, I = 512, D = 2 and L = 2 this is 768, and the total is 2048
  // * (256 + 512 + 768) = 3145728.
  const long long later = checked_product(checked_product(d + 1, hidden_size), num_layers - 1);
  weight_count_ = later < 0 ? -1
                            : checked_product(checked_product(g * d, hidden_size),
                                              hidden_size + input_size + later);
  // With bias the blobs alternate weight, bias, so half of them are weights; without it all are.
  const long long n_w = has_bias ? num_blobs / 2 : num_blobs;
  // Maps the j-th weight to its blob: with bias, weight 3 is blob 6 and its bias is blob 7;
  // without bias it is blob 3.
  const auto weight_blob = [&](long long j) {
    return p->blobs()[static_cast<size_t>(has_bias ? 2 * j : j)].get();
  };
  // Every blob is checked before any is read: the buffer is filled blindly.
  long long total_weight_count = 0;
  for (long long j = 0; j < n_w; ++j) total_weight_count += weight_blob(j)->count();
  // Also catches a product that went out of range: weight_count_ is then -1, which no sum of
  // counts equals, so it never gets to size the buffer.
  QYNETU_CHECK_OP(Stop::packed_recurrent_total_weight_count_eq_weight, total_weight_count, ==,
                  weight_count_)
      << "weight size does not match!" << at_layer;
  const std::vector<long long> weight_shape = {g, hidden_size};
  for (long long j = 0; j < n_w; ++j) {
    const jfw::Blob<float>* w = weight_blob(j);
    // A matching total doesn't prove each matrix right. The transpose below splits the rows into G
    // groups of H and takes the column count from shape()[1], so both the rank and the row count
    // must hold.
    QYNETU_CHECK_TEXT(Stop::packed_recurrent_w_num_axes_eq_2,
                      w->num_axes() == 2 && w->shape()[0] == weight_shape[0] * weight_shape[1],
                      "p->blobs()[blob_idx]->shape()[0] == weight_shape[0] * weight_shape[1]")
        << "weight blob shape is not expected!" << at_layer;
  }
  if (has_bias) {
    for (long long j = 0; j < n_w; ++j) {
      const jfw::Blob<float>* b = p->blobs()[static_cast<size_t>(2 * j + 1)].get();
      // Biases are joined end to end with no offsets kept, so one of the wrong length would
      // displace all that follow. For G = 4 and H = 256 each holds 1024 values.
      QYNETU_REFUSE_UNLESS(b->count() == g * hidden_size)
          << "layer '" << name() << "' (" << type() << "): bias blob " << 2 * j + 1 << " has shape "
          << get_shape_string(b->shape(), "[", "]") << ", " << g * hidden_size
          << " values expected";
    }
  }
  std::vector<float> weight(static_cast<size_t>(weight_count_));
  std::vector<float> bias;
  // Where the next matrix starts in `weight`; it ends equal to weight_count_, as the total was
  // checked.
  size_t at = 0;
  for (long long j = 0; j < n_w; ++j) {
    jfw::Blob<float>* w = weight_blob(j);
    // Views a (G * H) by C matrix as {G, H, C} and writes it as {G, C, H}, keeping the gates
    // apart. With {4,256,512}, row 257 and column 3 is gate 1, unit 1, and lands at (1 * 512 + 3)
    // * 256 + 1 = 131841 within this matrix's part.
    int shape[3] = {static_cast<int>(g), static_cast<int>(hidden_size), w->shape()[1]};
    int order[3] = {0, 2, 1};
    transpose(w->mutable_cpu_data<float>(), 3, shape, order, weight.data() + at);
    at += static_cast<size_t>(w->count());
  }
  // Bias vectors are copied as they are, in the same layer and direction order as the weights.
  if (has_bias) {
    for (long long j = 0; j < n_w; ++j) {
      const jfw::Blob<float>* b = p->blobs()[static_cast<size_t>(2 * j + 1)].get();
      const float* v = b->cpu_data<float>();
      bias.insert(bias.end(), v, v + b->count());
    }
  }
  // Named copies keep the shape arrays alive for the whole core call, which gets raw pointers to
  // them.
  const std::vector<int> x = bottom[0]->shape(), h0 = bottom[1]->shape();
  const std::vector<int> y = top[0]->shape(), hn = top[1]->shape();
  const auto rank = [](const std::vector<int>& s) { return static_cast<int>(s.size()); };
  // An empty vector's data() need not be null, so the missing bias is made an explicit null.
  const float* bias_data = has_bias ? bias.data() : nullptr;
  if (kind_.lstm) {
    // Only the LSTM has a cell state; its shapes are read inside this branch because a GRU need
    // not have a third blob.
    const std::vector<int> c0 = bottom[2]->shape(), cn = top[2]->shape();
    add_pytorch_lstm_layer(
        handle, x.data(), rank(x), lp.bottom(0).c_str(), h0.data(), rank(h0), lp.bottom(1).c_str(),
        c0.data(), rank(c0), lp.bottom(2).c_str(), y.data(), rank(y), lp.top(0).c_str(), hn.data(),
        rank(hn), lp.top(1).c_str(), cn.data(), rank(cn), lp.top(2).c_str(), weight.data(),
        bias_data, is_bidirection, is_batch_first, static_cast<int>(num_layers), name().c_str());
  } else {
    add_gru_layer(handle, x.data(), rank(x), lp.bottom(0).c_str(), h0.data(), rank(h0),
                  lp.bottom(1).c_str(), y.data(), rank(y), lp.top(0).c_str(), hn.data(), rank(hn),
                  lp.top(1).c_str(), weight.data(), bias_data, is_bidirection, is_batch_first,
                  static_cast<int>(num_layers), name().c_str());
  }
  return 0;
}

// Uses fixed sizes rather than random ones, so each call describes the same layer for a given
// kind; the last flag is ignored.
void PackedRecurrent::gen_test_layer_param(
    jfw::LayerParameter& layer_param, std::vector<std::vector<int>>& bottom_shapes,
    std::vector<jfw::blob_data_type>& bottom_dtypes, std::vector<jfw::blob_type>& bottom_types,
    std::vector<std::shared_ptr<float>>& bottom_data, const std::string* layer_name,
    const std::vector<std::string>* bottom_names, const std::vector<std::string>* top_names, bool) {
  begin_test_layer(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_names);
  const int num = kind_.lstm ? 3 : 2;
  const int gates = kind_.gates, hidden = 256, batch = 1, seq_len = 125, input = 512;
  const bool expose_hidden = true, user_define_cont = false, with_input_static = false;
  const bool bidirection = true, batch_first = true;
  // Two LSTM layers exercise the wider input of later layers; the GRU keeps to the single layer
  // add_layer_fp32 accepts. With both directions the initial states are {4,1,256} for the LSTM and
  // {2,1,256} for the GRU.
  const int num_layers = kind_.lstm ? 2 : 1, d = bidirection ? 2 : 1;
  // The initial states hold one row per layer and direction, as the layer
  // reads them.
  const std::vector<int> x = {batch, seq_len, input}, h = {num_layers * d, batch, hidden};
  const std::string type = kind_.type;
  layer_param.set_type(type);
  layer_param.add_bottom(type + "_input_x");
  if (kind_.lstm) {
    layer_param.add_bottom(type + "_input_hidden_h");
    layer_param.add_bottom(type + "_input_hidden_c");
  } else {
    layer_param.add_bottom(type + "_input_hidden");
  }
  // Given names must number three for an LSTM and two for a GRU; otherwise they are built from the
  // type.
  if (top_names != nullptr) {
    const size_t num_tops = static_cast<size_t>(num);
    QYNETU_CHECK_TEXT(Stop::packed_recurrent_top_names_size_eq_num, top_names->size() == num_tops,
                      "top_names->size() == num_tops");
    for (const auto& t : *top_names) layer_param.add_top(t);
  } else if (kind_.lstm) {
    for (const char* s : {"_output_x", "_output_hidden_h", "_output_hidden_c"})
      layer_param.add_top(type + s);
  } else {
    for (const char* s : {"_output_x", "_output_hidden"}) layer_param.add_top(type + s);
  }
  // The first top's name is the fallback, so the tops must be added before this line.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  bottom_shapes.push_back(x);
  // h0, and c0 for an LSTM, share one shape.
  for (int i = 1; i < num; ++i) bottom_shapes.push_back(h);
  bottom_dtypes.assign(static_cast<size_t>(num), jfw::DTYPE_FP32);
  bottom_types.assign(static_cast<size_t>(num), jfw::BLOB_NEURON);
  QYNETU_CHECK(Stop::packed_recurrent_bottom_data_empty, bottom_data.empty());
  // One null entry per bottom keeps this list as long as the shapes and types, with no data
  // supplied.
  for (int i = 0; i < num; ++i) bottom_data.emplace_back();
  layer_param.clear_blobs();
  // Gates are stacked along the rows: 4 * 256 = 1024 for the LSTM.
  const int rows = gates * hidden;
  for (int l = 0; l < num_layers; ++l) {
    for (int k = 0; k < d; ++k) {
      // Layer 0 reads x, 512 wide; later layers read both directions of the one before, 256 * 2 =
      // 512. The order of input weight, bias, hidden weight, bias gives the alternation that
      // weight_blob expects.
      append_one_blob_to_a_layer(layer_param, {rows, l == 0 ? input : hidden * d}, jfw::DTYPE_FP32,
                                 0, nullptr);
      append_one_blob_to_a_layer(layer_param, {rows}, jfw::DTYPE_FP32, 0, nullptr);
      append_one_blob_to_a_layer(layer_param, {rows, hidden}, jfw::DTYPE_FP32, 0, nullptr);
      append_one_blob_to_a_layer(layer_param, {rows}, jfw::DTYPE_FP32, 0, nullptr);
    }
  }
  // Required for this layer, since add_layer_fix8b stops on it.
  layer_param.set_forward_with_float(true);
  layer_param.set_output_is_float(true);
  jfw::RecurrentParameter* rp = layer_param.mutable_recurrent_param();
  rp->set_num_output(hidden);
  rp->set_expose_hidden(expose_hidden);
  rp->set_user_define_cont(user_define_cont);
  rp->set_with_input_static(with_input_static);
  rp->set_bidirection(bidirection);
  rp->set_batch_first(batch_first);
  rp->set_num_layers(num_layers);
}

std::string PackedRecurrent::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>&, const std::vector<jfw::blob_type>&) {
  // Only x and h0 are printed, so two shapes suffice even for an LSTM.
  QYNETU_REFUSE_UNLESS(bottom_shapes.size() >= 2)
      << "layer '" << layer_param.name() << "' (" << kind_.type << "): " << bottom_shapes.size()
      << " bottom shapes, 2 needed";
  const jfw::RecurrentParameter& rp = layer_param.recurrent_param();
  const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  return "input_x_shape=" + get_shape_string(bottom_shapes[0], "[", "]") +
         ", hidden_shape=" + get_shape_string(bottom_shapes[1], "[", "]") +
         ", num_output=" + std::to_string(rp.num_output()) +
         ", expose_hidden=" + flag(rp.expose_hidden()) +
         ", user_define_cont=" + flag(rp.user_define_cont()) +
         ", with_input_static=" + flag(rp.with_input_static()) + ", bias=" + flag(rp.bias()) +
         ", bidirection=" + flag(rp.bidirection()) + ", batch_first=" + flag(rp.batch_first()) +
         ", num_layers=" + std::to_string(rp.num_layers());
}

}  // namespace qynetu
