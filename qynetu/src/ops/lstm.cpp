// Sequence LSTM layers (time steps first), computed in float: the layer's
// blobs go unchanged to one flat-interface layer, which makes the
// continuation input itself unless the model gives it.
#include <glog/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "interface/qycompiler_if.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

// Lowers a sequence LSTM to a single add_lstm_layer call, on the float road only. That road checks
// axes, blobs and names first, then gathers shapes and names into parallel arrays, derives the
// sizes and compares each blob it will pass with the count those sizes demand. Only after that are
// the blob pointers handed over. The 8-bit method does no such work and ends in a failing check.
class LSTM : public BaseOp {
 public:
  explicit LSTM(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs&, const Blobs&) override {
    // The constant 0 makes this check fail whenever the method is reached.
    QYNETU_CHECK(Stop::lstm_0, 0) << "qynetu: LSTM::add_layer_fix8b(): layer-name=" << name()
                                  << ": this layer should be set with forward_with_float=true.";
    return 0;
  }

  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::lstm_log_qynetu_add_layer_fp32_layer)
        << "qynetu: LSTM::add_layer_fp32(): layer-name=" << name();
    auto* p = held_layer<jfw::LSTMLayer<float>>(*this, Stop::lstm_p);
    const jfw::RecurrentParameter rp = param().recurrent_param();
    const jfw::LayerParameter& lp = param();
    // Blobs 0-2 and the time and batch extents of bottom 0 are read below.
    QYNETU_REFUSE_UNLESS(!bottoms.empty() && bottoms[0]->num_axes() >= 2)
        << "layer '" << name() << "' (LSTM): bottom 0 needs a time and a batch axis";
    QYNETU_REFUSE_UNLESS(p->blobs().size() >= 3)
        << "layer '" << name() << "' (LSTM): " << p->blobs().size() << " blobs, at least 3 needed";
    // Names are looked up by blob index below, so there must be at least one for each blob; extra
    // names are allowed and ignored.
    QYNETU_REFUSE_UNLESS(lp.bottom_size() >= static_cast<int>(bottoms.size()) &&
                         lp.top_size() >= static_cast<int>(tops.size()))
        << "layer '" << name() << "' (LSTM): fewer bottom or top names than blobs";
    // These vectors own the extents that the pointer arrays refer to, so they must stay alive and
    // unchanged until add_lstm_layer returns.
    std::vector<std::vector<int>> bottom_shapes, top_shapes;
    std::vector<const int*> bottom_shape_ptrs, top_shape_ptrs;
    std::vector<int> bottom_ranks, top_ranks;
    std::vector<const char*> bottom_names, top_names;
    for (size_t i = 0; i < bottoms.size(); ++i) bottom_shapes.push_back(bottoms[i]->shape());
    for (size_t i = 0; i < tops.size(); ++i) top_shapes.push_back(tops[i]->shape());
    for (size_t i = 0; i < bottoms.size(); ++i) {
      bottom_shape_ptrs.push_back(bottom_shapes[i].data());
      bottom_ranks.push_back(static_cast<int>(bottom_shapes[i].size()));
      bottom_names.push_back(lp.bottom(static_cast<int>(i)).c_str());
    }
    for (size_t i = 0; i < tops.size(); ++i) {
      top_shape_ptrs.push_back(top_shapes[i].data());
      top_ranks.push_back(static_cast<int>(top_shapes[i].size()));
      top_names.push_back(lp.top(static_cast<int>(i)).c_str());
    }
    const jfw::Blob<float>& x = *bottoms[0];
    // The axes after time and batch are folded into one size: [10, 2, 4, 5] gives 4 * 5 = 20, and
    // a rank-2 bottom gives 1.
    const int input_dim = x.num_axes() <= 2 ? 1 : static_cast<int>(x.count(2));
    const int seq_len = x.shape()[0], input_n = x.shape()[1];
    const size_t n_blobs = p->blobs().size();
    const bool cont = rp.user_define_cont();
    // Blob 3 is the static input's weight only in these two cases. With four blobs and no
    // continuation from the model, it is neither checked nor passed.
    const bool with_input_static = (n_blobs == 4 && cont) || (n_blobs == 5 && !cont);
    // The core copies 4 x num_output rows of input_dim (blobs 0 and 3),
    // one of num_output (blob 2) and one of 4 x num_output values (blob 1).
    const int64_t rows = 4 * static_cast<int64_t>(rp.num_output());
    // With num_output 8 and input_dim 20, rows is 32 and the wanted counts are 640, 32, 256 and
    // 640. rows is 64 bits wide so that these products do not overflow an int.
    const std::vector<int64_t> want = {rows * input_dim, rows, rows * rp.num_output(),
                                       rows * input_dim};
    // Stops at three without a static input, because a fourth blob may not exist then.
    for (size_t k = 0; k < (with_input_static ? 4u : 3u); ++k) {
      QYNETU_REFUSE_UNLESS(p->blobs()[k]->count() == want[k])
          << "layer '" << name() << "' (LSTM): blob " << k << " has shape "
          << get_shape_string(p->blobs()[k]->shape(), "[", "]") << ", " << want[k]
          << " values expected";
    }
    float* static_weight = with_input_static ? p->blobs()[3]->mutable_cpu_data<float>() : nullptr;
    // The batch size goes before the sequence length here, the reverse of their order in bottom
    // 0's shape. static_weight is null when the flag for a static input is 0.
    add_lstm_layer(handle, static_cast<int>(bottoms.size()), bottom_shape_ptrs.data(),
                   bottom_ranks.data(), bottom_names.data(), static_cast<int>(tops.size()),
                   top_shape_ptrs.data(), top_ranks.data(), top_names.data(), name().c_str(),
                   input_n, seq_len, input_dim, static_cast<int>(rp.num_output()), cont ? 1 : 0,
                   with_input_static ? 1 : 0, rp.expose_hidden() ? 1 : 0,
                   p->blobs()[0]->mutable_cpu_data<float>(),
                   p->blobs()[1]->mutable_cpu_data<float>(),
                   p->blobs()[2]->mutable_cpu_data<float>(), static_weight);
    return 0;
  }
};

static OpReg qy_register_LSTM("LSTM", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new LSTM(layer));
});

}  // namespace qynetu
