#include "layers/qycompiler_quantdivlayer.h"

#include "qycompiler_log.h"

namespace qycompiler {

// Code generation belongs to the chip class.
void qycompiler_quantdivlayer::local_layer_proc() { QY_ASSERT(0); }
void qycompiler_quantdivlayer::global_layer_proc() { QY_ASSERT(0); }

}  // namespace qycompiler
