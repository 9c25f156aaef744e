// Process-wide optimisation switches of the compile driver.
#ifndef QYCOMPILER_NET_CONFIG_H_
#define QYCOMPILER_NET_CONFIG_H_

namespace qycompiler {

// Concat layers handled in local memory.
extern bool concat_local_layer_optimize;
// Width slicing of layer groups; also lets coefficients be held in local memory.
extern bool use_w_split_optimize;

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_CONFIG_H_
