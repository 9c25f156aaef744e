// QY7102 classes of layers that run whole on this chip: reshape (the
// base class's global form), interpolation and the two ROI poolings.
#include <memory>

#include "cmd_gen/qy7102_global_layer_ctrl.h"
#include "layers/qycompiler_interplayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_reshapelayer.h"
#include "layers/qycompiler_roilayers.h"

namespace qycompiler {

class QY7102Reshape : public qycompiler_reshapelayer {
 public:
  // A reshape inside a group moves nothing.
  void qytpu_forward_local() override {}
};

class QY7102Interp : public qycompiler_interplayer {
 public:
  void global_layer_proc() override {
    qy7102_global_interp_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

class QY7102RoiPooling : public qycompiler_roipoolinglayer {
 public:
  void global_layer_proc() override {
    qy7102_global_roipooling_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

class QY7102PSRoiPooling : public qycompiler_psroipoolinglayer {
 public:
  void global_layer_proc() override {
    qy7102_global_psroipooling_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

#define QY7102_DATA_CLASS(suffix, type)                                \
  std::shared_ptr<qycompiler_layer> Creator_QY7102_##suffix##Layer() { \
    return std::make_shared<QY7102##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7102, type, Creator_QY7102_##suffix##Layer);
QY7102_DATA_CLASS(Reshape, QYNET_RESHAPE)
QY7102_DATA_CLASS(Interp, QYNET_INTERP)
QY7102_DATA_CLASS(RoiPooling, QYNET_ROIPOOLING)
QY7102_DATA_CLASS(PSRoiPooling, QYNET_PSROIPOOLING)
#undef QY7102_DATA_CLASS

}  // namespace qycompiler
