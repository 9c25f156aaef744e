// QY7104Xcumsum: cumulative sum along one axis; global only. The tensor is
// seen as [outer, steps, inner]: the outer items go to the lanes as
// channels, in as many calls as the kernel's local memory needs.
#include <algorithm>
#include <cstdint>
#include <string>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "cumsum_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/index/qycompiler_cumsumlayer.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "softmax_cumsum_records.h"

namespace qycompiler {

class QY7104Xcumsum : public qycompiler_cumsumlayer {
 public:
  cumsum_limits::plan plan() const {
    const tensor_param& t = net_graph->get_tensor_param(in_tensors.at(0));
    const int dims = t.dims;
    int axis = param->layer_param_u.cumsum_param.dim;
    if (axis < 0) axis += dims;
    const int bytes = TPUInfo::get_data_byte_size(t.data_type);
    return cumsum_limits::plan_of(t.shape, dims, axis, bytes);
  }

  // Every step stays resident in one lane and a step's row is one move:
  // what no call holds is refused here, before any code is made. A sum
  // over one step is its input and always has a plan.
  void refuse_what_does_not_fit() const {
    const cumsum_limits::plan p = plan();
    if (p.fits || p.length == 1) return;
    const std::string label = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (p.inner > cumsum_limits::kMaxColumns && p.length <= p.max_length)
      QY_FATAL_NO_TRACE(
          "%s: a running sum over %lld elements (%lld after the axis) has no QY7104X plan: a "
          "step's row of %lld elements is wider than a move command's %lld columns",
          label.c_str(), static_cast<long long>(p.length), static_cast<long long>(p.inner),
          static_cast<long long>(p.inner), static_cast<long long>(cumsum_limits::kMaxColumns));
    QY_FATAL_NO_TRACE(
        "%s: a running sum over %lld elements (%lld after the axis) has no QY7104X plan: the "
        "kernel keeps every step in one lane's %lld bytes, at most %lld steps of that size",
        label.c_str(), static_cast<long long>(p.length), static_cast<long long>(p.inner),
        static_cast<long long>(cumsum_limits::kLocalBytes), static_cast<long long>(p.max_length));
  }

  bool if_set_to_global_layer(int id) override {
    set_layer_id(id);
    refuse_what_does_not_fit();
    return qycompiler_cumsumlayer::if_set_to_global_layer(id);
  }

  void global_layer_proc() override {
    refuse_what_does_not_fit();
    const cumsum_limits::plan p = plan();
    const int in = in_tensors.at(0);
    const uint64_t x = net_graph->get_tensor_global_mem(in)->address;
    const uint64_t y = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    const DATA_TYPE_T dtype = net_graph->get_tensor_data_type(in);
    const int bytes = TPUInfo::get_data_byte_size(dtype);
    // One call: `c` items of `h` steps of `w` elements from element `at` on.
    auto call = [&](int64_t at, int64_t c, int64_t h, int64_t w) {
      const uint64_t offset = static_cast<uint64_t>(at) * static_cast<uint64_t>(bytes);
      qy7104x_call_entry<cumsum_param_t>(*this, backend_entry::cumsum, false,
                                         [&](cumsum_param_t& r) {
                                           r.input_addr = x + offset;
                                           r.output_addr = y + offset;
                                           r.axis = 2;
                                           r.n = 1;
                                           r.c = static_cast<int32_t>(c);
                                           r.h = static_cast<int32_t>(h);
                                           r.w = static_cast<int32_t>(w);
                                           r.dtype = dtype;
                                         });
    };
    if (p.length == 1) {
      // The output is the input: moved as flat rows whatever the shape,
      // the last call taking what is left of a row.
      const int64_t total = p.outer * p.inner;
      const int64_t width = std::min(total, cumsum_limits::kFlatColumns);
      const int64_t rows = cumsum_limits::flat_rows_per_call(bytes);
      for (int64_t at = 0; at < total;) {
        const int64_t c = std::min(rows, (total - at) / width);
        if (c == 0) {
          call(at, 1, 1, total - at);
          break;
        }
        call(at, c, 1, width);
        at += c * width;
      }
      return;
    }
    const int64_t item = p.length * p.inner;
    for (int64_t start = 0; start < p.outer; start += p.per_call)
      call(start * item, std::min(p.per_call, p.outer - start), p.length, p.inner);
  }
};

REGISTER_QY7104X_LAYER(cumsum, QYNET_CUMSUM);

}  // namespace qycompiler
