// The tensor-array layers: an array is a list of element tensors that the
// network writes and reads one element at a time. All bookkeeping happens on the
// host at compile time; at generation the elements alias device memory and
// only gather and concat emit commands (one concatenation each).
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_TENSORARRAY_LAYERS_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_TENSORARRAY_LAYERS_H_

#include <memory>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

// Every tensor-array layer is a global layer of a dynamic subnet; its flow
// and shape outputs get no device memory.
class qycompiler_tensorarray_base : public qycompiler_layer {
 public:
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool must_dynamic_run(int layer_id) const override { return true; }
  bool need_alloc_global_memory(int tensor_id) override;

 protected:
  // Gather and concat: the concatenation record of one generation, owned
  // from global_layer_setParam to the end of global_layer_proc.
  void make_concat_record();
  void concat_elements();

  std::unique_ptr<layer_param> concat_record_;
};

// (layer type, operation): the class is qycompiler_<operation>layer.
#define QY_TENSOR_ARRAY_LAYER_CLASSES(X) \
  X(QYNET_TENSOR_ARRAY, tensorarray)     \
  X(QYNET_TA_WRITE, tawrite)             \
  X(QYNET_TA_READ, taread)               \
  X(QYNET_TA_GATHER, tagather)           \
  X(QYNET_TA_SCATTER, tascatter)         \
  X(QYNET_TA_SIZE, tasize)               \
  X(QYNET_TA_SPLIT, tasplit)             \
  X(QYNET_TA_CONCAT, taconcat)

#define QY_DECLARE_TENSOR_ARRAY_LAYER(cls, extra)            \
  class cls : public qycompiler_tensorarray_base {           \
   public:                                                   \
    std::string get_layer_name(int layer_id) const override; \
    bool tensor_inference(int layer_id) override;            \
    void global_layer_proc() override;                       \
    extra                                                    \
  };

QY_DECLARE_TENSOR_ARRAY_LAYER(qycompiler_tensorarraylayer, )
QY_DECLARE_TENSOR_ARRAY_LAYER(
    qycompiler_tawritelayer, bool is_share_mem_layer(int layer_id) override { return true; })
QY_DECLARE_TENSOR_ARRAY_LAYER(
    qycompiler_tareadlayer, bool is_share_mem_layer(int layer_id) override { return true; })
QY_DECLARE_TENSOR_ARRAY_LAYER(qycompiler_tagatherlayer,
                              void global_layer_setParam(Context* ctx, int layer_id) override;)
QY_DECLARE_TENSOR_ARRAY_LAYER(qycompiler_tascatterlayer, )
QY_DECLARE_TENSOR_ARRAY_LAYER(qycompiler_tasizelayer, )
QY_DECLARE_TENSOR_ARRAY_LAYER(qycompiler_tasplitlayer, )
QY_DECLARE_TENSOR_ARRAY_LAYER(qycompiler_taconcatlayer,
                              void global_layer_setParam(Context* ctx, int layer_id) override;)

#undef QY_DECLARE_TENSOR_ARRAY_LAYER

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_TENSORARRAY_LAYERS_H_
