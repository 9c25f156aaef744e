// The kinds without local-memory sizes: NEURON_SHAPE, NEURON_ARRAY,
// NEURON_FLOW and CPU_CONST.
#include "graph/qycompiler_tensor_factory.h"
#include "tensors/qycompiler_tensor_internal.h"

namespace qycompiler {

QY_TENSOR_CREATOR(Creator_qycompiler_neuron_shapeTensor, qycompiler_neuron_shapetensor,
                  "QYNET_NEURON_SHAPE")
QY_TENSOR_CREATOR(Creator_qycompiler_neuron_arrayTensor, qycompiler_neuron_arraytensor,
                  "QYNET_NEURON_ARRAY")
QY_TENSOR_CREATOR(Creator_qycompiler_neuron_flowTensor, qycompiler_neuron_flowtensor,
                  "QYNET_NEURON_FLOW")
QY_TENSOR_CREATOR(Creator_qycompiler_cpu_constTensor, qycompiler_cpu_consttensor, "QYNET_CPU_CONST")

REGISTER_QYCOMPILER_TENSOR(QYNET_NEURON_SHAPE, Creator_qycompiler_neuron_shapeTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_NEURON_ARRAY, Creator_qycompiler_neuron_arrayTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_NEURON_FLOW, Creator_qycompiler_neuron_flowTensor);
REGISTER_QYCOMPILER_TENSOR(QYNET_CPU_CONST, Creator_qycompiler_cpu_constTensor);

}  // namespace qycompiler
