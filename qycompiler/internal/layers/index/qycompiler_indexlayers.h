// INDEX_SELECT, INDEX_PUT, GATHER_ND_TF, EMBEDDING_BAG and GRID_SAMPLE: layers
// reading data at computed positions. These classes check the inputs and
// infer the outputs; the chip classes generate all code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_INDEXLAYERS_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_INDEXLAYERS_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

// Slices of input 0 along `dim`, picked by the index tensor (input 1).
class qycompiler_indexselectlayer : public virtual qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_INDEX_SELECT"; }
  bool tensor_inference(int layer_id) override;
  void local_layer_proc() override;
};

// A copy of input 0 with the rows named by input 1 replaced by input 2's.
class qycompiler_indexputlayer : public virtual qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_INDEX_PUT"; }
  bool tensor_inference(int layer_id) override;
};

// TensorFlow's gather_nd; the builder sets the output shape.
class qycompiler_gatherndtflayer : public qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_GATHER_ND_TF"; }
  bool tensor_inference(int layer_id) override;
  void local_layer_proc() override;
};

// Bags of rows of the embedding table (input 0) reduced to one row each.
class qycompiler_embeddingbaglayer : public virtual qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_EMBEDDING_BAG"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;
};

// A 4-D input sampled at the positions of an FP32 grid [N, H_out, W_out, 2].
class qycompiler_gridsamplelayer : public qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_GRID_SAMPLE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;
  void local_layer_proc() override;
  void global_layer_proc() override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_INDEXLAYERS_H_
