// QY7104XTile and QY7104XExpand: both run the tile kernels, tile with the
// layer's repeat counts, expand with counts that broadcast the input to the
// target shape. Static-only; a global layer gets a scratch buffer when more
// than one dimension repeats.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "data_move_records.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/movement/qycompiler_expandlayer.h"
#include "layers/movement/qycompiler_tilelayer.h"
#include "layers/shape_layer_util.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "tile_limits.h"

namespace qycompiler {

namespace {

// Scratch bytes of a tile of `shape` by `repeat`: none unless at least two
// dimensions repeat, else the output without its largest repeat.
uint64_t tile_scratch_bytes(const int* shape, const int* repeat, int dims, DATA_TYPE_T t) {
  // The sum is kept in 64 bits and each extent is widened before it is multiplied, because the
  // output of a large tile can have more elements than an int holds.
  int64_t total = 1;
  int repeated = 0;
  int largest = 1;
  for (int i = 0; i < dims; ++i) {
    total *= static_cast<int64_t>(shape[i]) * repeat[i];
    if (repeat[i] > 1) ++repeated;
    // Starting from 1 keeps the later division defined even when no count is above zero.
    largest = std::max(largest, repeat[i]);
  }
  if (repeated <= 1) return 0;
  // The division comes before the scaling to bytes and leaves no remainder, since the largest
  // repeat is itself a factor of the total. Shape {2, 3} with repeats {2, 4} has 48 output
  // elements; 48 / 4 leaves 12, so a 4-byte type needs 48 bytes.
  return static_cast<uint64_t>(total / largest * get_type_len(t));
}

}  // namespace

// The global path reads the whole input from its graph edge and hands the kernel a scratch
// address. The local path works from offsets and shapes already held in members, and its record is
// given no scratch address.
class QY7104XTile : public qycompiler_tilelayer {
 public:
  void global_layer_proc() override {
    const GraphEdge* in = net_graph->get_layer_input_edges(layer_id).at(0);
    int shape[8] = {0};
    const int dims = in->get_dim(shape, 0);
    const std::vector<int> r = repeat_counts(layer_id, dims);
    qy7104x_call_entry<tile_global_param_t>(
        *this, backend_entry::tile_global, false, [&](tile_global_param_t& p) {
          p.input_addr = net_graph->get_tensor_global_mem(in_tensors.at(0))->address;
          // The scratch address matters only when get_global_buffer_size reported a size above
          // zero, that is when two or more dimensions repeat.
          p.buffer_addr = param->global_buffer_addr;
          p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
          for (int i = 0; i < dims && i < 8; ++i) p.input_shape[i] = shape[i];
          fill_counts(p.tile_coeff, r);
          p.input_dims = dims;
          p.type = param->layer_param_u.tile_param.type;
          p.dtype = in->get_data_type();
        });
  }
  void qytpu_forward_local() override {
    // A tile with a second input has been sent global by if_set_to_global_layer, so the counts
    // found here are the fixed ones from the layer's parameters.
    const std::vector<int> r = repeat_counts(layer_id, input_dims);
    qy7104x_call_entry<tile_local_param_t>(*this, backend_entry::tile_local, true,
                                           [&](tile_local_param_t& p) {
                                             p.input_addr = input_offset;
                                             p.output_addr = output_offset;
                                             for (int i = 0; i < 8; ++i)
                                               p.input_shape[i] = input_shape[i];
                                             fill_counts(p.tile_coeff, r);
                                             p.input_dims = input_dims;
                                             p.type = param->layer_param_u.tile_param.type;
                                             p.dtype = input_dtype;
                                           });
  }
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    // The reset clears whatever the caller's record held, so the size set below is the only
    // request this layer makes.
    info = intermedia_buf_info_st();
    const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
    int shape[8] = {0};
    const int dims = in->get_dim(shape, 0);
    const std::vector<int> r = repeat_counts(id, dims);
    info.size = tile_scratch_bytes(shape, r.data(), dims, in->get_data_type());
  }
  // The local kernel repeats each element in a row only along one axis of
  // extent 1: other repeats run global.
  bool if_set_to_global_layer(int id) override {
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
    // Leaving here first means the count lookup below runs only for single-input tiles, whose
    // counts have to be fixed: without a second input, repeat_counts asserts on counts that are
    // not.
    if (ins.size() == 2 || ins.at(0)->get_shape_size() > 4) return true;
    int shape[8] = {0};
    const int dims = ins.at(0)->get_dim(shape, 0);
    const std::vector<int> r = repeat_counts(id, dims);
    return !tile_limits::local_fits(net_graph->get_layer_param(id).layer_param_u.tile_param.type,
                                    shape, r.data(), dims);
  }
  bool allow_data_split(int id, int dim) override {
    const tile_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.tile_param;
    // Counts that come from an input are not consulted here, so no axis of such a tile may be
    // split.
    if (lp.coeff_is_fixed == 0) return false;
    // An axis with repeat 1 can be cut because each output slice depends on the same slice of the
    // input. With repeat 2, the row a b becomes a b a b, while tiling its halves separately would
    // give a a b b. Layers of type 1 are exempt from this test and may be split along any axis.
    return (dim >= 0 && dim < 8 && lp.tile_coeff[dim] == 1) || lp.type == 1;
  }

 private:
  // The layer's counts, or input 1's host values when they are not fixed;
  // the records take the same counts that sized the scratch buffer.
  std::vector<int> repeat_counts(int id, int dims) const {
    const tile_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.tile_param;
    // Fixed counts come back as all eight entries whatever dims is, while host values come back
    // for dims axes, so callers must bound their loops by dims and not by the vector's size.
    if (lp.coeff_is_fixed != 0) return std::vector<int>(lp.tile_coeff, lp.tile_coeff + 8);
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
    QY_ASSERT(ins.size() >= 2);
    shape_layers::check_record_count(dims, "tile dims", id);
    return shape_layers::int_values(ins[1], dims, id);
  }
  static void fill_counts(int32_t* out, const std::vector<int>& r) {
    for (size_t i = 0; i < r.size() && i < 8; ++i) out[i] = r[i];
  }
};

// The global path and the scratch size both go through plan, which aligns the input to the target.
// The local path skips plan and works out its repeats directly, which holds only while input and
// target have equal rank.
class QY7104XExpand : public qycompiler_expandlayer {
 public:
  void global_layer_proc() override {
    const broadcast b = plan(layer_id);
    qy7104x_call_entry<tile_global_param_t>(
        *this, backend_entry::tile_global, false, [&](tile_global_param_t& p) {
          p.input_addr = net_graph->get_tensor_global_mem(in_tensors.at(0))->address;
          p.buffer_addr = param->global_buffer_addr;
          p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
          for (int i = 0; i < b.dims; ++i) {
            p.input_shape[i] = b.shape[i];
            p.tile_coeff[i] = b.repeat[i];
          }
          p.input_dims = b.dims;
          p.dtype = net_graph->get_tensor_data_type(in_tensors.at(0));
        });
  }
  // Reached only when the target has the input's dimension count.
  void qytpu_forward_local() override {
    const expand_layer_param& lp = param->layer_param_u.expand_param;
    int s[8] = {0};
    const int d = net_graph->get_tensor_dim(in_tensors.at(0), s, 0, false);
    qy7104x_call_entry<tile_local_param_t>(
        *this, backend_entry::tile_local, true, [&](tile_local_param_t& p) {
          p.input_addr = input_offset;
          p.output_addr = output_offset;
          for (int i = 0; i < lp.output_dim && i < d && i < 8; ++i) {
            p.input_shape[i] = input_shape[i];
            // The target extent describes the whole tensor, so it is divided by the whole input
            // extent s and not by input_shape. For an input of 8 and a target of 8 the repeat is
            // 1; dividing by a slice of 4 would give 2. A negative target extent keeps the axis as
            // it is.
            p.tile_coeff[i] = lp.output_shape[i] < 0 ? 1 : quotient(lp.output_shape[i], s[i]);
          }
          p.input_dims = lp.output_dim;
          p.dtype = input_dtype;
        });
  }
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    const broadcast b = plan(id);
    // The aligned shape is used, so added leading axes count as repeats too: input {3} to target
    // {2, 3} repeats one axis and needs no scratch.
    info.size = tile_scratch_bytes(b.shape, b.repeat, b.dims,
                                   net_graph->get_layer_input_edges(id).at(0)->get_data_type());
  }
  bool if_set_to_global_layer(int id) override {
    const expand_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.expand_param;
    // The local path reads its target from the layer's parameters, so a target that arrives as an
    // input has to run global.
    if (lp.output_shape_is_fixed == 0) return true;
    const int d = net_graph->get_layer_input_edges(id).at(0)->get_shape_size();
    // The local path pairs input and target axes by the same index, so a difference in rank must
    // go global, as must any target of five or more axes.
    return lp.output_dim != d || lp.output_dim >= 5;
  }

 private:
  struct broadcast {
    int dims = 0;
    int shape[8] = {0};   // the input aligned to the target's dimension count
    int repeat[8] = {0};  // repeat per dimension
  };
  int quotient(int a, int b) const {
    // The check must precede the division, which would otherwise divide by zero for an empty axis.
    QY_ASSERT(b != 0, "layer_id:%d, expand of a dimension of extent 0", layer_id);
    return a / b;
  }
  // Target T of D dimensions: the layer's fixed shape or input 1's values.
  broadcast plan(int id) const {
    const expand_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.expand_param;
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
    std::vector<int> target;
    if (lp.output_shape_is_fixed != 0) {
      shape_layers::check_record_count(lp.output_dim, "expand output_dim", id);
      target.assign(lp.output_shape, lp.output_shape + lp.output_dim);
    } else {
      QY_ASSERT(ins.size() >= 2, "layer_id:%d, expand without a target shape input", id);
      const int64_t n = shape_layers::elem_count(ins[1]);
      // The arrays in broadcast hold eight entries and the loop below writes one per target
      // dimension, so the count is checked before it is used.
      shape_layers::check_record_count(static_cast<int>(n), "expand target dims", id);
      target = shape_layers::int_values(ins[1], n, id);
    }
    int s[8] = {0};
    const int d = ins.at(0)->get_dim(s, 0);
    broadcast b;
    b.dims = static_cast<int>(target.size());
    const int e = b.dims - d;
    // A target with fewer dimensions than the input is refused; the alignment below can add
    // leading axes but not drop them.
    QY_ASSERT(e >= 0, "layer_id:%d, expand of %d dims to %d", id, d, b.dims);
    // Axes are matched from the last one backwards. Input {3, 1} with a fixed target {2, 3, 4}
    // gives e = 1, shape {1, 3, 1} and repeats {2, 1, 4}.
    for (int i = 0; i < b.dims; ++i) {
      if (i < e) {
        b.shape[i] = 1;
        b.repeat[i] = target[i];
      } else {
        b.shape[i] = s[i - e];
        b.repeat[i] = lp.output_shape[i] < 0 ? 1 : quotient(target[i], s[i - e]);
      }
    }
    return b;
  }
};

REGISTER_QY7104X_LAYER(Tile, QYNET_TILE);
REGISTER_QY7104X_LAYER(Expand, QYNET_EXPAND);

}  // namespace qycompiler
