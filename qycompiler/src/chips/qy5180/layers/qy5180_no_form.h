// The QY5180 layer classes whose kind the chip does not generate: a layer
// of such a kind that reaches code generation would leave its output
// unwritten, so both hooks stop the compile naming it.
#ifndef QYCOMPILER_LAYERS_QY5180_QY5180_NO_FORM_H_
#define QYCOMPILER_LAYERS_QY5180_QY5180_NO_FORM_H_

#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

// kName names the class (QY5180<Op>).
template <class Generic, const char* kName>
class QY5180NoForm : public Generic {
 public:
  void global_layer_proc() override { stop("global_layer_proc"); }
  void qytpu_forward_local() override { stop("qytpu_forward_local"); }

 private:
  [[noreturn]] void stop(const char* hook) const {
    QY_FATAL_NO_TRACE(
        "%s::%s: %s layer of output \"%s\" has no QY5180 form", kName, hook,
        get_layer_type_display_name(static_cast<int>(this->param->layer_type), QY5180).c_str(),
        this->out_tensors.empty() ? "?"
                                  : this->net_graph->get_tensor_name(this->out_tensors[0]).c_str());
  }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY5180_QY5180_NO_FORM_H_
