// A small world for the group-slicing and scheduling tests: layer and tensor
// classes with chosen answers (scratch sizes, forbidden split axes, cycle
// charges) and a tensor size rule the tests derive expected values from.
// Convolution and pooling use the library's own slicing rules.
#ifndef QYCOMPILER_GROUP_SLICING_FIXTURE_H_
#define QYCOMPILER_GROUP_SLICING_FIXTURE_H_

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend_stub_record.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "layers/conv/qycompiler_convlayer.h"
#include "layers/pool/qycompiler_poolinglayer.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {

using namespace qycompiler;

// What the test classes were asked and what they charge.
struct SliceWorld {
  std::set<std::pair<int, int>> forbid;                    // (layer id, split axis)
  std::map<int, int> imm;                                  // scratch bytes by layer id
  std::vector<std::vector<std::array<int, 5>>> imm_calls;  // shapes per scratch query
  std::set<int> backslice_support;                         // layer ids
  std::map<int, int> bdc_cycles, gdma_side;                // charged to the two nodes by layer id
  std::map<int, int> move_cycles;                          // charged per move by tensor id
  std::set<std::pair<int, int>> l2_inputs;                 // (layer id, input index)
  // An entry here wins over bdc_cycles for the same layer. With bdc_cycles[7] = 80 and an entry of
  // 50 for layer 7 at n slice 2, a slice of 2 costs 50 and a slice of 4 costs 80.
  std::map<std::pair<int, int>, int> bdc_by_nslice;        // (layer id, n slice of output 0)
  int refuse_nslice = -1;  // tensors with this n slice fail the slice check
  std::set<int> global_only;  // layer ids that cannot run in a group
};

// The static local in an inline function gives one object for the whole test program, shared by
// the layer and tensor classes and the test bodies. It outlives each test, so SetUp assigns a
// fresh SliceWorld to it, and references to it stay valid.
inline SliceWorld& world() {
  static SliceWorld w;
  return w;
}

// Adds cycles to a counting node of the bound recording stub.
inline void charge(void* node, int cycles) {
  // The stub's function is found by name at run time and cast without a type check, so
  // stub_charge_cycles_fn has to match the stub's real signature.
  reinterpret_cast<stub_charge_cycles_fn>(QYFunc::get_func_ptr_check("stub_charge_cycles"))(node,
                                                                                            cycles);
}

// The answers every test class shares.
template <typename Base>
class Answering : public Base {
 public:
  // A pair that is absent from the set may be split, so an empty world permits each axis.
  bool allow_data_split(int id, int dim) override { return world().forbid.count({id, dim}) == 0; }
  int get_local_buffer_size(int id, const int** shapes) override {
    std::vector<std::array<int, 5>> seen;
    // The shapes pointer carries no length, so the count comes from the layer's inputs in the
    // graph. The caller must supply one row of at least five ints per input.
    const size_t n =
        this->net_graph->get_basic_graph()->must_get_layer_by_id(id)->get_input_tensors().size();
    for (size_t i = 0; i < n; ++i) {
      std::array<int, 5> s;
      for (int k = 0; k < 5; ++k) s[k] = shapes[i][k];
      seen.push_back(s);
    }
    // Each query is kept in call order, repeats included, and holds copied values instead of the
    // caller's pointers. A layer without an imm entry then answers 0, because operator[] inserts a
    // zero.
    world().imm_calls.push_back(seen);
    return world().imm[id];
  }
  bool is_backslice_optimize_support_layer(int id) override {
    return world().backslice_support.count(id) != 0;
  }
  bool local_layer_input_l2mem(int id, int index) const override {
    return world().l2_inputs.count({id, index}) != 0;
  }
  // Charges cycles to the two nodes where a real layer would emit work. The layer needs at least
  // one output, because the n slice is read from output 0. Layers with no cycle entry charge 0.
  void local_layer_proc() override {
    const GraphNode* l = this->net_graph->get_basic_graph()->must_get_layer_by_id(this->layer_id);
    const int nslice = l->get_output_tensors()[0]->get_param().n_slice;
    auto it = world().bdc_by_nslice.find({this->layer_id, nslice});
    charge(this->bdc_id_node,
           it != world().bdc_by_nslice.end() ? it->second : world().bdc_cycles[this->layer_id]);
    charge(this->gdma_id_node, world().gdma_side[this->layer_id]);
  }
};

// Answering is layered on top of this class to form TestLayer, which SetUp registers for layer
// types other than convolution and pooling.
class PlainLayer : public qycompiler_layer {
 public:
  bool if_set_to_global_layer(int id) override { return world().global_only.count(id) != 0; }
};
// The empty forward emits nothing, while slicing methods not overridden here or in Answering still
// come from the library class. Cycles come from Answering's local_layer_proc.
class ConvRules : public qycompiler_convlayer {
 public:
  void qytpu_forward_local() override {}
};
class PoolRules : public qycompiler_poolinglayer {
 public:
  void qytpu_forward_local() override {}
};

using TestLayer = Answering<PlainLayer>;
using TestConv = Answering<ConvRules>;
using TestPool = Answering<PoolRules>;

// Bytes of an n x c x d x h x w block: one byte per element per data byte.
inline int64_t block_bytes(int n, int c, int d, int h, int w, DATA_TYPE_T dtype) {
  // The cast comes first so that the whole product is computed in 64 bits: 1024 x 1024 x 1 x 64 x
  // 64 elements is already 2^32. A 2 x 3 x 1 x 4 x 4 block of a 4-byte type gives 96 * 4 = 384.
  return static_cast<int64_t>(n) * c * d * h * w * TPUInfo::get_data_byte_size(dtype);
}

// One instance serves every tensor of its kind, so it stores only the kind and looks up shapes,
// slices and move costs by tensor id.
class TestTensor : public qycompiler_tensor {
 public:
  TestTensor(TENSOR_TYPE_T kind) : qycompiler_tensor("test"), kind_(kind) {}
  // The store mode is ignored, so no alignment padding enters the sizes that tests derive.
  int64_t get_tensor_local_mem_size(int n, int c, int d, int h, int w, DATA_TYPE_T dtype,
                                    STORE_MODE_T) override {
    return block_bytes(n, c, d, h, w, dtype);
  }
  // The current slice's block (the whole tensor when it has no slice);
  // twice that when double buffered.
  int64_t get_tensor_local_mem_size(int id, int, bool double_buffer, group_type_t g) override {
    // The sign of n_slice alone selects the whole tensor or the slice, so the d, h and w slices
    // must be set whenever n_slice is. Channels are never cut. For 8 channels and slices n 2, d 1,
    // h 6, w 16 of a 4-byte type the size is 1536 * 4 = 6144, or 12288 when double buffered.
    const tensor_param& p = net_graph_->get_tensor_param(id);
    const int64_t b =
        p.n_slice < 0 ? block_bytes(p.N(), p.C(), p.D(g), p.H(g), p.W(g), p.data_type)
                      : block_bytes(p.n_slice, p.C(), p.d_slice, p.h_slice, p.w_slice, p.data_type);
    return double_buffer ? 2 * b : b;
  }
  bool is_shape() override { return kind_ == QYNET_NEURON_SHAPE; }
  bool check_tensor_slice(int id, int h, int w, group_type_t g) override {
    if (net_graph_->get_tensor_param(id).n_slice == world().refuse_nslice) return false;
    return qycompiler_tensor::check_tensor_slice(id, h, w, g);
  }
  bool is_coeff() override { return is_COEFF(kind_); }
  bool is_neuron() override { return is_NEURON(kind_); }
  // Coefficient kinds hand back the step they were given; other kinds answer -1.
  int generate_hold_coeff_tensor(int, int step) override { return is_COEFF(kind_) ? step : -1; }
  void load(Context*, void* node, int id, NetTimeStep*, int) override { charge_move(node, id); }
  void store(Context*, void* node, int id, NetTimeStep*, int) override { charge_move(node, id); }
  void move(Context*, void* node, int id, NetTimeStep*, int) override { charge_move(node, id); }
  void ld_g2l2(Context*, void* node, int id, NetTimeStep*, int) override { charge_move(node, id); }

 private:
  void charge_move(void* node, int id) { charge(node, world().move_cycles[id]); }
  TENSOR_TYPE_T kind_;
};

// The defaults let a test mention an existing tensor by name alone. On a first mention the shape
// matters, since an empty one creates a tensor with 0 dims.
struct TensorDesc {
  std::string name;
  std::vector<int> shape = {};
  TENSOR_TYPE_T kind = QYNET_NEURON;
  DATA_TYPE_T dtype = DTYPE_FP32;
};

// Builds a new net for each test and points the library's static layer and tensor tables at the
// test classes. Tests then add layers through layer() and form groups with group_of().
class GroupSlicingTest : public ::testing::Test {
 public:
  // SetUp calls this after construction has finished, so a derived fixture can override it to run
  // the same tests on another chip.
  virtual const char* chip() const { return "QY7104X"; }

  void SetUp() override {
    world() = SliceWorld();
    // The order here must match the indexes used in TearDown, both for these flags and for the two
    // methods below.
    saved_ = {use_d_split_optimize,        use_w_split_optimize,  use_backslice_optimize,
              concat_local_layer_optimize, use_software_pipeline, use_partial_coeff_reload};
    saved_method_ = {timestep_method, data_split_method};
    new TPUInfo(chip());
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    auto plain = std::make_shared<TestLayer>();
    plain->setParam(net.get());
    // The table is indexed by layer type. This assign replaces every slot with the shared plain
    // layer, so it must run before the convolution and pooling slots are set.
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, plain);
    auto conv = std::make_shared<TestConv>();
    conv->setParam(net.get());
    qycompiler_layer::qycompiler_layers_[QYNET_CONV] = conv;
    auto pool = std::make_shared<TestPool>();
    pool->setParam(net.get());
    qycompiler_layer::qycompiler_layers_[QYNET_POOL] = pool;
    qycompiler_tensor::qycompiler_tensors_.clear();
    // Entries are appended in enum order, so a tensor class sits at its type's distance from
    // QYNET_NEURON. Skipping a type would shift the ones after it.
    for (int type = QYNET_NEURON; type <= QYNET_COEFF_ALIGN; ++type) {
      auto t = std::make_shared<TestTensor>(static_cast<TENSOR_TYPE_T>(type));
      t->setParam(net.get());
      qycompiler_tensor::qycompiler_tensors_.push_back(t);
    }
  }
  void TearDown() override {
    // These options are globals, so a value changed by one test would otherwise carry over into
    // the next.
    use_d_split_optimize = saved_[0];
    use_w_split_optimize = saved_[1];
    use_backslice_optimize = saved_[2];
    concat_local_layer_optimize = saved_[3];
    use_software_pipeline = saved_[4];
    use_partial_coeff_reload = saved_[5];
    timestep_method = saved_method_[0];
    data_split_method = saved_method_[1];
    net.reset();
    qycompiler_layer::qycompiler_layers_.clear();
    qycompiler_tensor::qycompiler_tensors_.clear();
  }

  // A tensor is made on its first mention; later mentions reuse it.
  GraphEdge* tensor(const TensorDesc& d) {
    // For a name that already exists, the shape, kind and data type in the description are
    // ignored.
    if (GraphEdge* t = g->get_tensor_by_name(d.name)) return t;
    tensor_param p(d.kind, d.dtype);
    p.dims = static_cast<int>(d.shape.size());
    for (int i = 0; i < p.dims; ++i) p.shape[i] = p.shape_dyn[i] = d.shape[i];
    return g->add_tensor(d.name, p);
  }
  // Unnamed tensors already exist.
  GraphNode* layer(layer_param p, const std::vector<TensorDesc>& ins,
                   const std::vector<TensorDesc>& outs) {
    std::vector<GraphEdge*> in, out;
    for (const auto& d : ins) in.push_back(tensor(d));
    for (const auto& d : outs) out.push_back(tensor(d));
    return g->add_layer(p, in, out);
  }
  GraphEdge* E(const std::string& name) const { return g->get_tensor_by_name(name); }
  // The name must already exist, because the result of E is dereferenced without a check.
  int T(const std::string& name) const { return E(name)->get_id(); }

  // Kernel, stride, padding and dilation are the same for both axes and both sides. With k 3, s 1,
  // pad 1, a height of 8 stays (8 + 2 - 3) / 1 + 1 = 8; with dilation 2 the kernel spans 5 rows,
  // so keeping 8 takes pad 2.
  static layer_param conv(int k, int s, int pad, int dil = 1, int groups = 1) {
    layer_param p(QYNET_CONV);
    conv_layer_param& c = p.layer_param_u.conv_param;
    c.groups = groups;
    c.kh = c.kw = k;
    c.dh = c.dw = dil;
    c.stride_h = c.stride_w = s;
    c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = pad;
    return p;
  }
  static layer_param pool(int k, int s, int pad) {
    layer_param p(QYNET_POOL);
    pool_layer_param& c = p.layer_param_u.pool_param;
    c.kh = c.kw = k;
    c.stride_h = c.stride_w = s;
    c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = pad;
    c.dh = c.dw = 1;
    return p;
  }
  // With k 4, s 2, pad 1, a height of 8 grows to (8 - 1) * 2 - 2 + 4 = 16.
  static layer_param deconv(int k, int s, int pad) {
    layer_param p(QYNET_DECONV);
    deconv_layer_param& c = p.layer_param_u.deconv_param;
    c.groups = 1;
    c.kh = c.kw = k;
    c.dh = c.dw = 1;
    c.stride_h = c.stride_w = s;
    c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = pad;
    return p;
  }
  // Only axes 2 and 3 get the begin and stride; axes 0 and 1 keep stride 1. Begin 1 with stride 2
  // picks rows 1, 3, 5 and so on.
  static layer_param strided(int begin, int stride, int begin_mask = 0) {
    layer_param p(QYNET_STRIDESLICE);
    stride_slice_layer_param& c = p.layer_param_u.stride_slice_param;
    c.shape_size = 4;
    c.begin_mask = begin_mask;
    for (int i = 0; i < 4; ++i) c.stride[i] = 1;
    c.begin_index[2] = c.begin_index[3] = begin;
    c.stride[2] = c.stride[3] = stride;
    return p;
  }

  // The ids keep the order of the given list, so pass the layers in the order the group should
  // hold them.
  LgInfo group_of(const std::vector<GraphNode*>& layers, group_type_t type = GROUP_NORMAL) {
    LgInfo info;
    for (GraphNode* l : layers) info.ids.push_back(l->get_id());
    info.type = type;
    return info;
  }

  std::unique_ptr<NetGraph> net;
  // Borrowed from net, so it must not be used once TearDown has reset net.
  Graph* g = nullptr;

 private:
  std::vector<bool> saved_;
  std::vector<int> saved_method_;
};

}  // namespace qytest

#endif  // QYCOMPILER_GROUP_SLICING_FIXTURE_H_
