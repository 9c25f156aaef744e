// Subnet records of the context: tensor descriptions, MERGE and SWITCH
// wiring, IR placement, ownership of CPU parameter blocks, and the records
// that the flow subnets of a split leave.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qycompiler_context.h"
#include "qycompiler_context_subnet.h"
#include "subnet_test_fixture.h"

namespace qytest {
namespace {

// Each test gets a fresh Context on top of the graph that the base fixture supplies, and adds
// records to it directly instead of compiling a whole net.
class SubnetRecordsTest : public SubnetTest {
 public:
  void SetUp() override {
    SubnetTest::SetUp();
    ctx = std::make_unique<Context>();
    // Records are kept per net, and these vectors are indexed by the current net. With two slots a
    // test can move to net 1 and check that net 0 stays empty.
    ctx->m_subnet_info_vec.resize(2);
    ctx->m_cur_subnet_num_vec.resize(2);
    ctx->m_ir_start_vec = {0, 0};
  }
  void TearDown() override {
    // The context and its records go first, while the base fixture's graph is still there.
    ctx.reset();
    SubnetTest::TearDown();
  }
  // One record of `mode` described with these tensors.
  SUBNET_INFO_T* record(int mode, const std::vector<std::string>& ins,
                        const std::vector<std::string>& outs) {
    std::vector<GraphEdge*> in, out;
    for (auto& n : ins) in.push_back(T(n));
    for (auto& n : outs) out.push_back(T(n));
    // subnet_add_flow appends the record and subnet_set_io_tensors then fills it in, so the two
    // calls must stay in this order. The id 7 and next id 8 are fixed values that the tests look
    // for again.
    ctx->subnet_add_flow(mode, 7, {8});
    ctx->subnet_set_io_tensors(ng, in, out);
    return ctx->m_subnet_info_vec[ctx->m_cur_net_idx].back();
  }
  GraphNode* conv(const std::string& in, const std::string& out, int use_3ic) {
    GraphNode* l = L(QYNET_CONV, {in}, {out});
    l->param.layer_param_u.conv_param.use_3ic_optimize = use_3ic;
    // The two paddings differ, so a test can tell which half of the packed padding word each one
    // went to.
    l->param.layer_param_u.conv_param.pad_h = 3;
    l->param.layer_param_u.conv_param.pad_h_after = 2;
    return l;
  }

  std::unique_ptr<Context> ctx;
};

TEST_F(SubnetRecordsTest, InputDescriptions) {
  // No layer reads this tensor, so there is no convolution to take a padding from.
  T("alone");
  conv("first3ic", "o1", 1);
  L(QYNET_ACTIVE, {"second3ic"}, {"o2"});
  conv("second3ic", "o3", 1);
  conv("plainconv", "o4", 0);
  L(QYNET_CPU, {"tocpu"}, {"o5"});
  // The CPU offset, data type and store mode are set on the last input, so the checks below look
  // at index 4.
  T("tocpu")->param.cpu_mem_offset = 0x40;
  T("tocpu")->param.data_type = DTYPE_INT8;
  T("tocpu")->param.global_store_mode = STORE_MODE_4N;
  T("alone")->param.global_mem.address = 0x1234;
  T("alone")->param.dims = 3;
  T("alone")->param.shape[2] = 5;

  SUBNET_INFO_T* r = record(0, {"alone", "first3ic", "second3ic", "plainconv", "tocpu"}, {"o1"});
  EXPECT_EQ(r->subnet_mode, 0);
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->next_subnet_ids, std::vector<int>{8});
  EXPECT_EQ(r->input_names,
            (std::vector<std::string>{"alone", "first3ic", "second3ic", "plainconv", "tocpu"}));
  EXPECT_EQ(r->input_tensor_ids[4], uint32_t(T("tocpu")->id));
  EXPECT_EQ(r->input_pad.at("alone"), 0u);
  // pad_h goes into the upper 16 bits and pad_h_after into the lower: 3 * 65536 + 2 = 196610.
  EXPECT_EQ(r->input_pad.at("first3ic"), 3u * 65536 + 2);
  EXPECT_EQ(r->input_pad.at("second3ic"), 0u);  // the convolution is not its first consumer
  EXPECT_EQ(r->input_pad.at("plainconv"), 0u);
  // Only the tensor read by the CPU layer gets 3. It is also the only one with an entry in
  // input_cpu_addr; the others have no key there at all.
  EXPECT_EQ(r->input_mem_type, (std::vector<int>{1, 1, 1, 1, 3}));
  EXPECT_EQ(r->input_cpu_addr.size(), 1u);
  EXPECT_EQ(r->input_cpu_addr.at("tocpu"), 0x40u);
  EXPECT_EQ(r->input_dtype[4], DTYPE_INT8);
  EXPECT_EQ(r->input_stmode[4], int(STORE_MODE_4N));
  EXPECT_EQ(r->input_mem.at("alone").address, 0x1234u);
  // The outer vector has one entry per call to subnet_set_io_tensors, the inner one a shape for
  // each of the five inputs.
  ASSERT_EQ(r->input_shapes.size(), 1u);
  ASSERT_EQ(r->input_shapes[0].size(), 5u);
  EXPECT_EQ(r->input_shapes[0][0].dims, 3);
  EXPECT_EQ(r->input_shapes[0][0].shape[2], 5);
  // Outputs carry no padding word; one shape list per call.
  EXPECT_EQ(r->output_names, std::vector<std::string>{"o1"});
  EXPECT_EQ(r->output_shapes.size(), 1u);
  EXPECT_TRUE(r->merge_info.output_from.empty());
}

TEST_F(SubnetRecordsTest, ConcatWayTensorIsDescribedByTheConcatOutput) {
  L(QYNET_CONCAT, {"part", "other"}, {"cat"});
  T("part")->param.st_by_concatway_flag = 1;
  // The tensor's own address differs from that of the concat output, so the check below shows
  // which of the two was recorded.
  T("part")->param.global_mem.address = 0x100;
  T("cat")->param.global_mem.address = 0x2000;
  SUBNET_INFO_T* r = record(0, {}, {"part"});
  EXPECT_EQ(r->output_mem.at("part").address, 0x2000u);

  // The flag is set but no concat layer reads this tensor, so there is no output to describe it
  // by.
  T("lonely")->param.st_by_concatway_flag = 1;
  EXPECT_EXIT(record(0, {"lonely"}, {}), ::testing::ExitedWithCode(255),
              "can not find concat layer");
}

TEST_F(SubnetRecordsTest, MergeOutputsListTheirInputsPositions) {
  L(QYNET_MERGE, {"a", "b"}, {"m"});
  SUBNET_INFO_T* r = record(2, {"b", "x", "a"}, {"m"});
  // The entries follow the order of the MERGE layer's inputs and give positions in the record's
  // inputs: a is at 2 and b at 0, hence {2, 0}. The unrelated x is skipped.
  EXPECT_EQ(r->merge_info.output_from, (std::vector<std::vector<int>>{{2, 0}}));
  // Input b is missing from the record, so one position is found for a MERGE with two inputs.
  // EXPECT_EXIT runs its statement in a child process, so the failed record never reaches this
  // context.
  EXPECT_EXIT(
      record(2, {"a"}, {"m"}), ::testing::ExitedWithCode(255),
      "subnet->merge_info.output_from\\[out_idx\\].size\\(\\) == tensor->in->ins.size\\(\\)");
  L(QYNET_ACTIVE, {"x"}, {"notmerge"});
  EXPECT_EXIT(record(2, {"x"}, {"notmerge"}), ::testing::ExitedWithCode(255),
              "tensor->in && tensor->in->is\\(QYNET_MERGE\\)");
}

TEST_F(SubnetRecordsTest, SwitchOutputsNameTheirDataInputAndBranch) {
  L(QYNET_SWITCH, {"d", "c"}, {"f", "t"});
  SUBNET_INFO_T* r = record(3, {"c", "d"}, {"f", "t"});
  // Both outputs come from the data input d, which is at position 1 because the record lists the
  // condition first. The branch is the output's place in the SWITCH layer: 0 for f, 1 for t.
  EXPECT_EQ(r->switch_info.output_from, (std::vector<int>{1, 1}));
  EXPECT_EQ(r->switch_info.output_branch, (std::vector<int>{0, 1}));
  // The graph assigns tensor ids, so the expected message is put together at run time.
  const std::string missing =
      "cannot find tensor_id=" + std::to_string(T("d")->id) + " from inputs of subnet_id=7";
  EXPECT_EXIT(record(3, {"c"}, {"t"}), ::testing::ExitedWithCode(255), missing);
}

TEST_F(SubnetRecordsTest, IrOffsetCountsFromTheCurrentNetsStart) {
  ctx->m_ir_start_vec = {0, 10};  // an earlier net left 10 words
  ctx->m_cur_net_idx = 1;
  ctx->subnet_add_tpu_ir(40, 12, 0, {-1});
  SUBNET_INFO_T* r = ctx->m_subnet_info_vec[1].back();
  EXPECT_EQ(r->tpu_info.is_dynamic, 1);
  // The offset is relative to net 1's own start, so the 10 words before it do not show up here.
  EXPECT_EQ(r->tpu_info.ir_offset, 0u);
  EXPECT_EQ(r->tpu_info.ir_len, 12u);
  EXPECT_TRUE(ctx->m_subnet_info_vec[0].empty());
}

TEST_F(SubnetRecordsTest, CpuRecordOwnsItsParameterBlockAndConstants) {
  std::vector<uint8_t> param = {1, 2, 3, 4, 5};
  std::vector<uint8_t> data = {9, 8, 7};
  const_tensor_t consts[1];
  consts[0].name = "k";
  consts[0].size = data.size();
  consts[0].data = data.data();
  // The call gets plain pointers to the two vectors. The record has to copy the five parameter
  // bytes and the three constant bytes, since both sources are overwritten next.
  SUBNET_INFO_T* r = ctx->subnet_add_cpu(17, param.data(), int(param.size()), 1, consts, 3, {4});
  ASSERT_EQ(r, ctx->m_subnet_info_vec[0].back());
  // The sources may go (the graph is cleared after the compile).
  std::fill(param.begin(), param.end(), 0);
  std::fill(data.begin(), data.end(), 0);
  EXPECT_EQ(r->subnet_mode, 1);
  EXPECT_EQ(r->cpu_info.op_type, 17);
  ASSERT_EQ(r->cpu_info.param_size, 5);
  EXPECT_EQ(memcmp(r->cpu_info.param, "\1\2\3\4\5", 5), 0);
  ASSERT_EQ(r->cpu_info.const_num, 1);
  EXPECT_EQ(r->cpu_info.consts[0].name, "k");
  ASSERT_EQ(r->cpu_info.consts[0].size, 3u);
  // The escapes are octal: \11, \10 and \7 are the bytes 9, 8 and 7.
  EXPECT_EQ(memcmp(r->cpu_info.consts[0].data, "\11\10\7", 3), 0);
  // Given up early by the model writer; the record's end frees nothing twice.
  release_cpu_param(&r->cpu_info);
  // After the early release the pointers are null and the count is zero, so the record no longer
  // refers to the block when subnet_clear destroys it.
  EXPECT_EQ(r->cpu_info.param, nullptr);
  EXPECT_EQ(r->cpu_info.consts, nullptr);
  EXPECT_EQ(r->cpu_info.const_num, 0);
  ctx->subnet_clear();
  // Clearing removes the per-net slots too, not just the records in them.
  EXPECT_TRUE(ctx->m_subnet_info_vec.empty());
}

TEST_F(SubnetRecordsTest, FlowSubnetsOfASplitLeaveTheirRecords) {
  L(QYNET_ACTIVE, {"x"}, {"p"});
  L(QYNET_SWITCH, {"p", "c"}, {"f", "t"});
  L(QYNET_ACTIVE, {"f"}, {"fo"});
  L(QYNET_ACTIVE, {"t"}, {"to"});
  L(QYNET_MERGE, {"fo", "to"}, {"m"});
  L(QYNET_ACTIVE, {"m"}, {"y"});
  ::testing::internal::CaptureStdout();
  // The split prints a report line for the SWITCH subnet, which the capture keeps out of the test
  // output.
  auto subnets = split();
  ::testing::internal::GetCapturedStdout();
  // In run order these are p, the SWITCH, fo, to, the MERGE and y, which is why indices 1 and 4
  // are used below.
  ASSERT_EQ(subnets.size(), 6u);
  ASSERT_EQ(subnets[1]->get_subnet_type(), SUBNET_SWITCH);
  EXPECT_EQ(subnets[1]->codegen_and_compare({}, {}, ctx.get()), 0);
  SUBNET_INFO_T* r = ctx->m_subnet_info_vec[0].back();
  EXPECT_EQ(r->subnet_mode, 3);
  EXPECT_EQ(r->id, 1);
  // The next ids come from the split and are in branch order: the false branch is subnet 2, the
  // true branch subnet 3.
  EXPECT_EQ(r->next_subnet_ids, (std::vector<int>{2, 3}));
  EXPECT_EQ(r->input_names, (std::vector<std::string>{"p", "c"}));
  EXPECT_EQ(r->output_names, (std::vector<std::string>{"f", "t"}));
  EXPECT_EQ(r->switch_info.output_branch, (std::vector<int>{0, 1}));

  // A MERGE subnet forwards its first input's device data, which a compile
  // without device memory does not have.
  ASSERT_EQ(subnets[4]->get_subnet_type(), SUBNET_MERGE);
  EXPECT_EXIT(subnets[4]->codegen_and_compare({}, {}, ctx.get()), ::testing::ExitedWithCode(255),
              "data_ptr != nullptr");
}

}  // namespace
}  // namespace qytest
