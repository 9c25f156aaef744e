// QY5180Scale: the chip generates no scale layer; one reaching code generation
// would leave its output unwritten, so the compile stops naming it.
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_scalelayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY5180Scale : public qycompiler_scalelayer {
 public:
  void global_layer_proc() override { stop("global_layer_proc"); }
  void qytpu_forward_local() override { stop("qytpu_forward_local"); }

 private:
  [[noreturn]] void stop(const char* hook) const {
    QY_FATAL_NO_TRACE(
        "QY5180Scale::%s: QYNET_SCALE layer of output \"%s\" has no QY5180 form", hook,
        out_tensors.empty() ? "?" : net_graph->get_tensor_name(out_tensors[0]).c_str());
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY5180_ScaleLayer() {
  return std::make_shared<QY5180Scale>();
}
REGISTER_QYCOMPILER_LAYER(QY5180, QYNET_SCALE, Creator_QY5180_ScaleLayer);

}  // namespace qycompiler
