// SORT_PER_DIM: sorts a tensor along one axis; output 0 the indices (INT32),
// output 1 the sorted values unless only the indices are asked for. It runs
// only globally and only in dynamically run subnets.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SORTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SORTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_sortlayer : public qycompiler_layer {
 public:
  qycompiler_sortlayer() = default;
  ~qycompiler_sortlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SORT_PER_DIM"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool must_dynamic_run(int layer_id) const override { return true; }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SORTLAYER_H_
