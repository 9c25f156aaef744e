// Building blocks of the QY7102 and QY7104 classes of the layer kinds whose
// generic class serves every chip but for the chip's command generators.
// The chip folders derive a named class from the generic one and register
// it for their chip; the generic class keeps the refusal of a chip without
// a generator.
#ifndef QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_CLASSES_H_
#define QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_CLASSES_H_

#include <memory>

#include "graph/qycompiler_layer.h"
#include "layers/qycompiler_layer_factory.h"

namespace qycompiler {

// `Base` whose whole-layer form is the chip's `generator`, called with the
// graph, the context, the layer's tensors and its record.
template <typename Base, auto generator>
class GlobalGeneratorClass : public Base {
 public:
  void global_layer_proc() override {
    generator(this->net_graph, this->ctx, this->in_tensors, this->out_tensors, this->param);
  }
};

// `Base` on a chip whose kernel of the kind needs no scratch, or that has
// no kernel of the kind (its refusal comes later, at code generation).
template <typename Base>
class NoScratchClass : public Base {
 public:
  void get_global_buffer_size(int, qycompiler_layer::intermedia_buf_info_st& info) override {
    info = qycompiler_layer::intermedia_buf_info_st();
  }
};

// `Base` on a chip whose consumers read the layer's input in place: the
// whole-layer form emits nothing.
template <typename Base>
class NoCommandsClass : public Base {
 public:
  void global_layer_proc() override {}
};

// The layer registry's creator of a chip class.
template <typename Class>
std::shared_ptr<qycompiler_layer> create_chip_class() {
  return std::make_shared<Class>();
}

// Registers `Class` as the chip's class of `type`.
#define REGISTER_OLDER_CHIP_CLASS(arch, type, Class) \
  REGISTER_QYCOMPILER_LAYER(arch, type, ::qycompiler::create_chip_class<Class>)

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_CLASSES_H_
