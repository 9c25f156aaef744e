// The generic detection layer classes (NMS, prior box, multi-region, region
// proposal) and the multi-input masked select: their answers, inference,
// global scratch sizes per chip against hand-computed tables, and every
// dispatch and fatal text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "general_layer_fixture.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/index/qycompiler_multimaskedselectlayer.h"
#include "layers/detect/qycompiler_multiregionlayer.h"
#include "layers/detect/qycompiler_nmslayer.h"
#include "layers/detect/qycompiler_priorboxlayer.h"
#include "layers/detect/qycompiler_rpnproposallayer.h"
#include "layers/qycompiler_unknownlayer.h"

namespace qytest {
namespace {

template <typename T>
std::shared_ptr<T> bound_to(GeneralGraph& gg) {
  auto obj = std::make_shared<T>();
  obj->setParam(gg.net.get());
  return obj;
}

// A layer whose outputs are already described (as the builders leave them).
GraphNode* described(GeneralGraph& gg, layer_type type, const std::vector<GraphEdge*>& ins,
                     const std::vector<std::vector<int>>& out_shapes,
                     DATA_TYPE_T out_type = DTYPE_FP32) {
  std::vector<GraphEdge*> outs;
  for (size_t i = 0; i < out_shapes.size(); ++i)
    outs.push_back(gg.neuron("out" + std::to_string(i), out_shapes[i], out_type));
  layer_param lp(type);
  return gg.g->add_layer(lp, ins, outs);
}

// ---------------------------------------------------------------------------
TEST(DetectionLayers, AnswersOfTheFourClasses) {
  GeneralGraph gg("QY7104");
  auto nms = bound_to<qycompiler_nmslayer>(gg);
  auto prior = bound_to<qycompiler_priorboxlayer>(gg);
  auto region = bound_to<qycompiler_multiregionlayer>(gg);
  auto rpn = bound_to<qycompiler_rpnproposallayer>(gg);
  const std::vector<qycompiler_layer*> all = {nms.get(), prior.get(), region.get(), rpn.get()};
  for (qycompiler_layer* l : all) {
    EXPECT_FALSE(l->has_local_layer(0));
    EXPECT_TRUE(l->if_set_to_global_layer(0));
  }
  EXPECT_EQ(nms->get_layer_name(0), "QYNET_NMS");
  EXPECT_EQ(prior->get_layer_name(0), "QYNET_PRIORBOX");
  EXPECT_EQ(region->get_layer_name(0), "QYNET_MULTIREGION");
  EXPECT_EQ(rpn->get_layer_name(0), "QYNET_RPN");
  // Dynamic outputs go to dynamic subnets; prior boxes and proposals keep
  // height and width fixed in a dynamic net.
  EXPECT_TRUE(nms->output_shape_is_dynamic(0));
  EXPECT_FALSE(prior->output_shape_is_dynamic(0));
  EXPECT_FALSE(region->output_shape_is_dynamic(0));
  EXPECT_TRUE(rpn->output_shape_is_dynamic(0));
  EXPECT_TRUE(nms->get_h_w_dynamic(0));
  EXPECT_FALSE(prior->get_h_w_dynamic(0));
  EXPECT_TRUE(region->get_h_w_dynamic(0));
  EXPECT_FALSE(rpn->get_h_w_dynamic(0));

  // NMS infers nothing and asks for no scratch memory.
  GraphNode* n = gg.layer(layer_param(QYNET_NMS),
                          {gg.neuron("boxes", {1, 10, 4}), gg.neuron("scores", {1, 2, 10})});
  EXPECT_FALSE(nms->tensor_inference(n->id));
  EXPECT_FALSE(n->outs[0]->is_valid());
  qycompiler_layer::intermedia_buf_info_st info;
  info.size = info.size2 = 5;
  info.use_arm_reserved = true;
  nms->get_global_buffer_size(n->id, info);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(info.size2, 0u);
  EXPECT_FALSE(info.use_arm_reserved);
  // The multi-region layer keeps the base's inference.
  GraphNode* r = gg.layer(layer_param(QYNET_MULTIREGION), {gg.neuron("x", {1, 255, 13, 13})});
  EXPECT_FALSE(region->tensor_inference(r->id));
}

TEST(DetectionLayers, EveryChipResolvesNmsMultiregionAndMultiMaskedSelect) {
  for (const char* chip : {"QY7102", "QY7104", "QY5180", "QY7104X"}) {
    SCOPED_TRACE(chip);
    GeneralGraph gg(chip);
    EXPECT_NE(
        dynamic_cast<qycompiler_nmslayer*>(qycompiler_layer::get_qycompiler_layer(QYNET_NMS).get()),
        nullptr);
    EXPECT_NE(dynamic_cast<qycompiler_multiregionlayer*>(
                  qycompiler_layer::get_qycompiler_layer(QYNET_MULTIREGION).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<qycompiler_multimaskedselectlayer*>(
                  qycompiler_layer::get_qycompiler_layer(QYNET_MULTI_MASKED_SELECT).get()),
              nullptr);
  }
}

// The region proposal has a QY7104 class only: the QY7102's compile takes
// the unknown layer for it, never the generic class.
TEST(DetectionLayers, RegionProposalHasNoQy7102Class) {
  GeneralGraph gg("QY7102");
  EXPECT_NE(dynamic_cast<qycompiler_unknownlayer*>(
                qycompiler_layer::get_qycompiler_layer(QYNET_RPN).get()),
            nullptr);
}

TEST(PriorboxLayer, OutputMemoryOnlyInDynamicNetsAndNoCommands) {
  for (bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "dynamic" : "static");
    GeneralGraph gg("QY7104");
    gg.net->set_dynamic(dynamic);
    GraphNode* l =
        described(gg, QYNET_PRIORBOX, {gg.neuron("feat", {1, 512, 19, 19})}, {{1, 2, 8664}});
    auto obj = bound_to<qycompiler_priorboxlayer>(gg);
    EXPECT_TRUE(obj->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{1, 2, 8664}));
    EXPECT_EQ(obj->need_alloc_global_memory(l->outs[0]->id), dynamic);
    // Both steps only log; with no context any command would crash.
    obj->global_layer_proc_with_param(nullptr, l->id);
    obj->local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, false, false, false, nullptr,
                              nullptr, nullptr, nullptr, GROUP_NORMAL);
    obj->local_layer_proc();
  }
}

TEST(RpnLayer, PlaceholderOutputsTakeTheBatchAndTypeOfInputZero) {
  struct Row {
    std::vector<int> in0;
    DATA_TYPE_T type;
    int outputs;
  };
  const Row rows[] = {
      {{2, 18, 38, 50}, DTYPE_FP32, 1},
      {{3, 18, 7, 9}, DTYPE_INT8, 2},
      {{1, 6, 4, 4}, DTYPE_FP16, 2},
  };
  for (const Row& r : rows) {
    GeneralGraph gg("QY7104");
    tensor_param o;
    o.dims = -1;
    std::vector<GraphEdge*> outs;
    for (int i = 0; i < r.outputs; ++i)
      outs.push_back(gg.g->add_tensor("o" + std::to_string(i), o));
    layer_param lp(QYNET_RPN);
    std::vector<int> in1 = r.in0;
    in1[1] *= 2;
    GraphNode* l = gg.g->add_layer(lp,
                                   {gg.neuron("score", r.in0, r.type),
                                    gg.neuron("delta", in1, r.type), gg.neuron("info", {1, 3})},
                                   outs);
    ASSERT_TRUE(bound_to<qycompiler_rpnproposallayer>(gg)->tensor_inference(l->id));
    for (const GraphEdge* out : l->outs) {
      EXPECT_EQ(shape_of(out), (std::vector<int>{r.in0[0], 5, 1, 1}));
      EXPECT_EQ(out->get_data_type(), r.type);
      EXPECT_EQ(out->get_type(), QYNET_NEURON);
    }
  }
}

TEST(RpnLayer, ScratchSizesPerChipMatchTheHandTable) {
  struct Row {
    const char* chip;
    std::vector<int> in1;
    bool four_n;
    uint64_t size;
    bool arm;
  };
  const Row rows[] = {
      {"QY7104", {1, 36, 38, 50}, true, 1 * 36 * 38 * 50 * 4, true},  // 273600
      {"QY7104", {1, 36, 38, 50}, false, 0, true},
      // ceil(5 / 4) = 2 batch groups of 2 x 3 x 4 words
      {"QY7104X", {5, 2, 3, 4}, true, 2 * 2 * 3 * 4 * 4, true},
      {"QY5180", {4, 2, 3, 4}, true, 1 * 2 * 3 * 4 * 4, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.chip) + (r.four_n ? " 4N" : " 1N"));
    GeneralGraph gg(r.chip);
    GraphNode* l = described(gg, QYNET_RPN,
                             {gg.neuron("score", {r.in1[0], 18, 38, 50}),
                              gg.neuron("delta", r.in1, DTYPE_INT8), gg.neuron("info", {1, 3})},
                             {{r.in1[0], 5, 1, 1}});
    l->ins[1]->param.global_store_mode = r.four_n ? STORE_MODE_4N : STORE_MODE_1N;
    qycompiler_layer::intermedia_buf_info_st info;
    info.size = info.size2 = 9;
    bound_to<qycompiler_rpnproposallayer>(gg)->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, r.size);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_EQ(info.use_arm_reserved, r.arm);
  }
}

// ---------------------------------------------------------------------------
TEST(MultiMaskedSelect, ScratchSizesPerChipMatchTheHandTable) {
  struct Input {
    std::vector<int> shape;
    DATA_TYPE_T type;
  };
  struct Row {
    const char* name;
    const char* chip;
    std::vector<Input> data;
    std::vector<std::vector<int>> outs;
    Input mask;
    bool mask4n;
    int bcast;
    uint64_t size, size2;
  };
  const Row rows[] = {
      // Two FP16 inputs: the reference stays INT8 (1 byte, 4N). N 24,
      // wD = max(24, 24), wM = max(24, 24 / 6), cap 96.
      {"fp16 pair",
       "QY7104",
       {{{4, 6}, DTYPE_FP16}, {{4, 6}, DTYPE_FP16}},
       {{4, 6}, {4, 6}},
       {{4, 6}, DTYPE_INT8},
       false,
       0,
       24 + 24,
       96},
      // FP32 makes the reference 4 bytes; the largest input is input 1
      // (N 30); the 4N mask of fewer dims adds its 15 elements and counts
      // as 1N: wD = 120 / 5, wM = max(15, 30 / 5), cap 120. No QY7104X branch.
      {"4n mask of fewer dims",
       "QY7104X",
       {{{3, 5}, DTYPE_FP32}, {{2, 3, 5}, DTYPE_INT8}},
       {{3, 5}, {2, 3, 5}},
       {{3, 5}, DTYPE_UINT8},
       true,
       0,
       15 + 4 * 30 + 30,
       120},
      // Broadcast from the beginning: nothing extra; N 3 from the output,
      // wD = max(count4 = 32, 3), wM = max(32, 3), cap 12.
      {"bcast from begin",
       "QY5180",
       {{{2, 8}, DTYPE_INT8}},
       {{3}},
       {{2, 8}, DTYPE_INT8},
       true,
       1,
       3 + 3,
       32},
      // Equal counts keep input 0 (its output gives N 8, input 1's would
      // give 5): wD = 32 / 4, wM = 32 / largest(D) = 8, cap 32.
      {"tie keeps the first",
       "QY7104",
       {{{2, 4}, DTYPE_INT32}, {{8}, DTYPE_UINT32}, {{4, 2}, DTYPE_FP16}},
       {{2, 4}, {5}, {4, 2}},
       {{2, 4}, DTYPE_FP32},
       false,
       0,
       4 * 8 + 4 * 8,
       32},
      // The 8-bit reference of fewer dims than the mask adds D's 15
      // elements and counts as 1N: wD = max(15, 1 / 5), wM = max(30, 0), cap 4.
      {"reference of fewer dims",
       "QY7104",
       {{{3, 5}, DTYPE_INT8}},
       {{1}},
       {{2, 3, 5}, DTYPE_INT8},
       false,
       0,
       15 + 1 + 1,
       30},
      {"same, bcast from begin",
       "QY7104",
       {{{3, 5}, DTYPE_INT8}},
       {{1}},
       {{2, 3, 5}, DTYPE_INT8},
       false,
       1,
       1 + 1,
       30},
      // A mask of no elements: 24 / 0 gives 0; wM = max(0, 6 / 3), cap 24.
      {"empty mask",
       "QY7104",
       {{{2, 3}, DTYPE_FP32}},
       {{2, 3}},
       {{0}, DTYPE_INT8},
       false,
       0,
       4 * 6 + 6,
       24},
      {"nothing on QY7102",
       "QY7102",
       {{{4, 6}, DTYPE_FP32}},
       {{4, 6}},
       {{4, 6}, DTYPE_INT8},
       false,
       0,
       0,
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GeneralGraph gg(r.chip);
    std::vector<GraphEdge*> ins;
    for (size_t i = 0; i < r.data.size(); ++i)
      ins.push_back(gg.neuron("d" + std::to_string(i), r.data[i].shape, r.data[i].type));
    ins.push_back(gg.neuron("mask", r.mask.shape, r.mask.type));
    ins.back()->param.global_store_mode = r.mask4n ? STORE_MODE_4N : STORE_MODE_1N;
    GraphNode* l = described(gg, QYNET_MULTI_MASKED_SELECT, ins, r.outs);
    gg.net->get_layer_param(l->id).layer_param_u.multi_masked_select_param.bcast_from_begin =
        static_cast<uint8_t>(r.bcast);
    auto obj = chip_class<qycompiler_multimaskedselectlayer>(QYNET_MULTI_MASKED_SELECT);
    obj->setParam(gg.net.get());
    qycompiler_layer::intermedia_buf_info_st info;
    info.size = info.size2 = 77;
    obj->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, r.size);
    EXPECT_EQ(info.size2, r.size2);
    EXPECT_FALSE(info.use_arm_reserved);
    EXPECT_TRUE(obj->output_shape_is_dynamic(l->id));
    EXPECT_TRUE(obj->if_set_to_global_layer(l->id));
    EXPECT_FALSE(obj->has_local_layer(l->id));
    EXPECT_EQ(obj->get_layer_name(l->id), "QYNET_MULTI_MASKED_SELECT");
  }
}

// ---------------------------------------------------------------------------
// Fatal paths

struct Fatal {
  const char* name;
  const char* chip;
  const char* message;  // a regular expression over the log
  void (*run)(GeneralGraph&);
};

GraphNode* one_layer(GeneralGraph& gg, layer_type t, DATA_TYPE_T dt = DTYPE_FP32) {
  return described(gg, t, {gg.neuron("x", {1, 4, 3, 3}, dt), gg.neuron("y", {1, 8, 3, 3}, dt)},
                   {{1, 4, 3, 3}}, dt);
}

template <typename T>
void run_local(GeneralGraph& gg, GraphNode* l) {
  auto obj = chip_class<T>(l->param.layer_type);
  obj->setParam(gg.net.get());
  obj->local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, false, false, false, nullptr,
                            nullptr, nullptr, nullptr, GROUP_NORMAL);
  obj->count_only = true;
  obj->local_layer_proc();
}

template <typename T>
void run_global(GeneralGraph& gg, GraphNode* l) {
  auto obj = chip_class<T>(l->param.layer_type);
  obj->setParam(gg.net.get());
  obj->global_layer_proc_with_param(nullptr, l->id);
}

template <layer_type Type, typename T>
void local_of(GeneralGraph& gg) {
  run_local<T>(gg, one_layer(gg, Type));
}

template <layer_type Type, typename T, DATA_TYPE_T Dt = DTYPE_FP32>
void global_of(GeneralGraph& gg) {
  run_global<T>(gg, one_layer(gg, Type, Dt));
}

using Nms = qycompiler_nmslayer;
using Region = qycompiler_multiregionlayer;
using Rpn = qycompiler_rpnproposallayer;
using MultiSel = qycompiler_multimaskedselectlayer;

const Fatal kFatals[] = {
    {"nms local", "QY7104X", "layer id [0-9]+ unkown layer process!", local_of<QYNET_NMS, Nms>},
    {"nms QY7102", "QY7102", "not support QY7102 TPU", global_of<QYNET_NMS, Nms>},
    {"nms QY7104", "QY7104", "not support QY7104 TPU static compile", global_of<QYNET_NMS, Nms>},
    {"nms QY7104X", "QY7104X", "unkown QY TPU", global_of<QYNET_NMS, Nms>},
    {"multiregion local", "QY7104", "layer id [0-9]+ unkown layer process!",
     local_of<QYNET_MULTIREGION, Region>},
    {"multiregion QY7102", "QY7102", "Not implement QY7102 global multiregion",
     global_of<QYNET_MULTIREGION, Region>},
    {"multiregion QY7104 fp32", "QY7104",
     "qy7104_global_multiregion_ctrl: the backend binding is not the QY7104.s",
     global_of<QYNET_MULTIREGION, Region>},
    {"multiregion QY7104 int8", "QY7104", "does not support global multiregion fix8b",
     global_of<QYNET_MULTIREGION, Region, DTYPE_INT8>},
    {"multiregion QY5180", "QY5180", "unkown QY TPU", global_of<QYNET_MULTIREGION, Region>},
    {"rpn local", "QY7104", "layer id [0-9]+ unkown local layer process!",
     local_of<QYNET_RPN, Rpn>},
    {"rpn QY7104", "QY7104",
     "qy7104_global_rpn_ctrl: layer \"[^\"]*\" has 2 inputs and 1 outputs, 3 and 1 are needed",
     global_of<QYNET_RPN, Rpn>},
    {"rpn QY7104X", "QY7104X", "unkown QY TPU", global_of<QYNET_RPN, Rpn>},
    {"priorbox output", "QY7104", "layer->outs\\[0\\]->is_valid\\(\\)\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_PRIORBOX), {gg.neuron("f", {1, 3, 4, 4})});
       bound_to<qycompiler_priorboxlayer>(gg)->tensor_inference(l->id);
     }},
    {"multi masked select local", "QY7104X", "layer id [0-9]+ unkown local layer process!",
     local_of<QYNET_MULTI_MASKED_SELECT, MultiSel>},
    {"multi masked select global", "QY7104", "layer id [0-9]+ unkown global layer process!",
     global_of<QYNET_MULTI_MASKED_SELECT, MultiSel>},
    {"multi masked select inputs", "QY7104",
     "ASSERT info: layer_id:[0-9]+, 1 outputs need as many data inputs and a mask, got 3 inputs",
     [](GeneralGraph& gg) {
       GraphNode* l = described(
           gg, QYNET_MULTI_MASKED_SELECT,
           {gg.neuron("a", {2}), gg.neuron("b", {2}), gg.neuron("m", {2}, DTYPE_INT8)}, {{2}});
       qycompiler_layer::intermedia_buf_info_st info;
       bound_to<MultiSel>(gg)->get_global_buffer_size(l->id, info);
     }},
    {"roi pooling QY7102", "QY7102",
     "qy7102_global_roipooling_ctrl: the backend binding is not the QY7102.s",
     [](GeneralGraph&) { qy7102_global_roipooling_ctrl(nullptr, nullptr, {}, {}, nullptr); }},
    {"ps roi pooling QY7102", "QY7102",
     "qy7102_global_psroipooling_ctrl: the backend binding is not the QY7102.s",
     [](GeneralGraph&) { qy7102_global_psroipooling_ctrl(nullptr, nullptr, {}, {}, nullptr); }},
};

TEST(DetectionFatalsDeathTest, EveryDispatchTextEndsTheProcess) { expect_each_row_stops(kFatals); }

}  // namespace
}  // namespace qytest
