// Helpers of the layer-class tests: a class object bound to a test graph,
// and a hand-filled time-step table with the slices of a group.
#ifndef QYCOMPILER_LAYER_HOOK_FIXTURE_H_
#define QYCOMPILER_LAYER_HOOK_FIXTURE_H_

#include <memory>

#include "general_layer_fixture.h"
#include "qycompiler_net_timestep.h"

namespace qytest {

// A fresh object of the class, bound to the test graph.
template <typename T>
std::shared_ptr<T> bind(GeneralGraph& gg) {
  auto o = std::make_shared<T>();
  o->setParam(gg.net.get());
  return o;
}

// A local-memory buffer of a tensor (from step 1) or of a layer's work
// area (from `layer_step`), alive to step 4.
inline void put_buffer(NetTimeStep& ts, int id, int offset, int layer_step = -1) {
  mem_buffer_key key;
  key.start_ts = layer_step >= 0 ? layer_step : 1;
  key.id = id;
  key.is_layer_imm = layer_step >= 0 ? 1 : 0;
  mem_buffer_value v;
  v.end_ts = 4;
  v.local_mem_offset = offset;
  v.local_mem_size = 0x100;
  ts.get_lmem_buffer()[key] = v;
}

// The group slice of a tensor: n from 0, one depth, h and w as given.
inline void set_slice(GraphEdge* t, int n, int hi, int hl, int wi, int wl) {
  t->param.n_idx = 0;
  t->param.n_slice = n;
  t->param.d_idx = 0;
  t->param.d_slice = 1;
  t->param.h_idx = hi;
  t->param.h_slice = hl;
  t->param.w_idx = wi;
  t->param.w_slice = wl;
}

}  // namespace qytest

#endif  // QYCOMPILER_LAYER_HOOK_FIXTURE_H_
