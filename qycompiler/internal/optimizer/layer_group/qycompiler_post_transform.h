// Rewrites that need to know which layers share a group: a lone convolution
// covering its whole input becomes a fully connected layer; the QY7104's
// Winograd weights are re-laid out for the backend's output-channel split
// (lone convolutions) and for local concat lanes and double buffering
// (convolutions inside groups); 3-D weights take the chip's layout for
// global or local execution, and 8-bit per-channel coefficients in 3-D
// groups are repeated over the depth.
#ifndef QYCOMPILER_POST_TRANSFORM_H_
#define QYCOMPILER_POST_TRANSFORM_H_

#include <memory>
#include <string>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class NetGraph;
class NetTimeStep;

class GroupPostTransformPass : public LgPass {
 public:
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "GroupPostTransformPass"; }
  std::string brief() override {
    return "Some graph transform after layer groups are determinded.";
  }
};

class WinogradPostTransformPass : public LgPass {
 public:
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "WinogradPostTransformPass"; }
  std::string brief() override { return "Some transform for winograd weight"; }
};

std::unique_ptr<LgPass> CreateGroupPostTransformPass();
std::unique_ptr<LgPass> CreateWinogradPostTransformPass();

void layer_group_post_transform(NetGraph* graph, const std::vector<LgInfo>& groups);
void convert_conv_to_fc(NetGraph* graph, const std::vector<std::vector<int>>& layer_lists);
void update_global_winograd_weight(NetGraph* graph,
                                   const std::vector<std::vector<int>>& layer_lists);
void _3D_group_post_transform(const NetGraph* graph, const std::vector<LgInfo>& groups);
void conv3d_post_transform(const NetGraph* graph, int layer_id, bool local);
void deconv3d_post_transform(const NetGraph* graph, int layer_id, bool local);
void bnscale3d_post_transform(const NetGraph* graph, int layer_id, bool local);
void winograd_post_transform(NetGraph* graph, NetTimeStep* table, const LgInfo& group);
void update_local_winograd_weight(NetGraph* graph, NetTimeStep* table, const LgInfo& group);

}  // namespace qycompiler

#endif  // QYCOMPILER_POST_TRANSFORM_H_
