// Layer classes of the QY7102, QY7104 and QY5180: each binds one layer type
// to its chip's command generators on top of the chip-independent class of
// that type, which infers shapes and gathers the slice parameters.
//
// The chips' global and local generators are outside libraries not built
// here: until a class gets its generators, its code-generation hooks (and
// every operation its generic class leaves to the chip) end the compile
// with "<class>::<hook>: QYNET_<TYPE> on <chip> is not built yet".
#ifndef QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_LAYER_H_
#define QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_LAYER_H_

#include "layers/qycompiler_layer.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// Ends the compile for a hook of an older-chip class not built yet.
[[noreturn]] void older_chip_hook_not_built(qytpu_arch chip, int layer_type, const char* suffix,
                                            const char* hook);

// What a generic class may leave to the chip class (kLeft, a mask).
enum OlderChipLeft : unsigned {
  kLeavesNothing = 0,
  kLeavesGlobalBuffer = 1,  // get_global_buffer_size
  kLeavesLocalProc = 2,     // local_layer_proc
  kLeavesPlacement = 4,     // if_set_to_global_layer
};

// kSuffix names the class: QY<chip><suffix>.
template <class Generic, qytpu_arch kChip, int kType, const char* kSuffix, unsigned kLeft>
class OlderChipLayer : public Generic {
 public:
  void global_layer_proc() override { stop("global_layer_proc"); }
  void get_global_buffer_size(int layer_id,
                              qycompiler_layer::intermedia_buf_info_st& info) override {
    if constexpr ((kLeft & kLeavesGlobalBuffer) != 0) {
      stop("get_global_buffer_size");
    } else {
      Generic::get_global_buffer_size(layer_id, info);
    }
  }
  bool if_set_to_global_layer(int layer_id) override {
    if constexpr ((kLeft & kLeavesPlacement) != 0) {
      stop("if_set_to_global_layer");
    } else {
      return Generic::if_set_to_global_layer(layer_id);
    }
  }
  void local_layer_proc() override {
    if constexpr ((kLeft & kLeavesLocalProc) != 0) {
      stop("local_layer_proc");
    } else {
      Generic::local_layer_proc();
    }
  }
  // The local generator hooks of the generic classes (the padding class's
  // takes its slice as arguments; the stride-slice class has a global one).
  void qytpu_forward_local() { stop("qytpu_forward_local"); }
  void qytpu_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int, int,
                           int (*)[2], int, float, void*) {
    stop("qytpu_forward_local");
  }
  void qytpu_forward_global() { stop("qytpu_forward_global"); }

 private:
  [[noreturn]] static void stop(const char* hook) {
    older_chip_hook_not_built(kChip, kType, kSuffix, hook);
  }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_OLDER_CHIPS_OLDER_CHIP_LAYER_H_
