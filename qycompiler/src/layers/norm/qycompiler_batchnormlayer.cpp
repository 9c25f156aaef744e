#include "layers/norm/qycompiler_batchnormlayer.h"

#include "affine_inference.h"
#include "../layer_local_slice.h"

namespace qycompiler {

bool qycompiler_batchnormlayer::tensor_inference(int id) {
  const bool with_scale = net_graph->get_layer_param(id).if_scale != 0;
  return infer_affine_output(net_graph, id, with_scale ? 4 : 3,
                             with_scale ? "a batchnorm with scale (data, mean, variance, scale)"
                                        : "a batchnorm (data, mean, variance)");
}

void qycompiler_batchnormlayer::local_layer_proc() {
  get_tensor_slice_shape(net_graph, in_tensors.at(0), input_shape);
  if (param->if_scale) get_tensor_slice_shape(net_graph, in_tensors.at(3), scale_shape);
  qytpu_forward_local();
}

}  // namespace qycompiler
