// Helpers of the layer-class tests: a class object bound to a test graph, a
// hand-filled time-step table and the slice records of a group, for what the
// generic layer classes hand their chip hooks.
#ifndef QYCOMPILER_LAYER_HOOK_FIXTURE_H_
#define QYCOMPILER_LAYER_HOOK_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "layers/slice/qycompiler_slicelayer.h"
#include "layers/slice/qycompiler_strideslicelayer.h"
#include "python_oracle_util.h"
#include "qycompiler_net_timestep.h"

namespace qytest {

constexpr int kHookStep = 2;

// A local-memory buffer of a tensor (from step 1) or of a layer's work
// area (from `layer_step`), alive to `end_step`.
inline void put_buffer(NetTimeStep& ts, int id, int offset, int layer_step = -1, int end_step = 4) {
  mem_buffer_key key;
  key.start_ts = layer_step >= 0 ? layer_step : 1;
  key.id = id;
  key.is_layer_imm = layer_step >= 0 ? 1 : 0;
  mem_buffer_value v;
  v.end_ts = end_step;
  v.local_mem_offset = offset;
  v.local_mem_size = 0x100;
  ts.get_lmem_buffer()[key] = v;
}

// A tensor buffer alive around step kHookStep, or the layer's work buffer there.
inline void put_hook_buffer(NetTimeStep& ts, int id, int offset, bool layer_buffer = false) {
  put_buffer(ts, id, offset, layer_buffer ? kHookStep : -1, 3);
}

// The slice a group holds: (index, length) of n, h and w.
inline void set_hook_slice(GraphEdge* t, int ni, int nl, int hi, int hl, int wi, int wl) {
  t->param.n_idx = ni;
  t->param.n_slice = nl;
  t->param.d_idx = 0;
  t->param.d_slice = 1;
  t->param.h_idx = hi;
  t->param.h_slice = hl;
  t->param.w_idx = wi;
  t->param.w_slice = wl;
}

// The group slice of a tensor: n from 0, one depth, h and w as given.
inline void set_slice(GraphEdge* t, int n, int hi, int hl, int wi, int wl) {
  set_hook_slice(t, 0, n, hi, hl, wi, wl);
}

// A fresh object of the class, bound to the test graph.
template <typename T>
std::shared_ptr<T> bound_object(GeneralGraph& gg) {
  auto o = std::make_shared<T>();
  o->setParam(gg.net.get());
  return o;
}

// local_layer_proc of `obj` for layer `id` at step kHookStep.
inline void run_hook(qycompiler_layer& obj, int id, NetTimeStep* ts, bool h_split = false,
                     bool w_split = false) {
  int ext[2] = {0, 0};
  obj.local_layer_proc_with_param(nullptr, nullptr, id, ts, kHookStep, false, h_split, w_split, ext,
                                  ext, ext, ext, GROUP_NORMAL);
}

// 0, 1, 2, ... as floats.
inline std::vector<float> iota_floats(int n) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// The chip classes of SLICE and STRIDESLICE come later; these stand in.
class TestSlice : public qycompiler_slicelayer {
 public:
  void global_layer_proc() override {}
  void get_global_buffer_size(int, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
  }
};

class TestStrideSlice : public qycompiler_strideslicelayer {
 public:
  bool if_set_to_global_layer(int) override { return false; }
  void qytpu_forward_local() override { ++local_calls; }
  void qytpu_forward_global() override { ++global_calls; }
  std::vector<int> begins() const { return std::vector<int>(begin, begin + dims); }
  std::vector<int> ends() const { return std::vector<int>(end, end + dims); }
  std::vector<int> strides() const { return std::vector<int>(stride, stride + dims); }
  std::vector<int> shapes() const { return std::vector<int>(shape, shape + dims); }
  int local_calls = 0, global_calls = 0;
};

}  // namespace qytest

#endif  // QYCOMPILER_LAYER_HOOK_FIXTURE_H_
