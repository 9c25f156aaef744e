// Channel shuffle of grouped convolution networks: input channel
// i * (C / group) + j becomes output channel j * group + i.
#ifndef QYLANG_SHUFFLE_CHANNEL_BUILDER_H_
#define QYLANG_SHUFFLE_CHANNEL_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class ShuffleChannelBuilder : public IRBuilder {
 public:
  ShuffleChannelBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                        int group);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  int group_;
};

}  // namespace qylang

#endif  // QYLANG_SHUFFLE_CHANNEL_BUILDER_H_
