// TensorFlow's batch-to-space and gather-nd compiled for the QY7104X with
// the result check on the C model, at the kernels' edges: the largest that
// fits passes the check against TensorFlow's values, one past it is refused
// with one line naming the node before code generation. Graphs from
// rearrange_chip_fixtures.py.
#include <sys/stat.h>

#include <string>

#include "tf_test_util.h"

namespace {

std::string rearrange_chip_fixtures() {
  static const std::string dir = tftest::venv_fixtures(__FILE__, "rearrange_chip_fixtures.py");
  return dir;
}

void compile_case(const std::string& graph, const std::string& outdir) {
  tftest::compile_checked_fixture(rearrange_chip_fixtures() + "/" + graph, graph, outdir);
}

TEST(RearrangeChip, KernelEdgesPassTheCheckOrAreRefusedNamingTheNode) {
  if (rearrange_chip_fixtures().empty())
    GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)";
  const struct {
    const char* graph;
    const char* refusal;  // nullptr: compiles with the check passing
  } cases[] = {
      {"b2s_1365_n1", nullptr},
      {"b2s_1365_n2", nullptr},
      {"b2s_1366_n1",
       "type=QYNET_BATCH2SPACE name=BatchToSpaceND \\(BatchToSpaceND\\): a batch-to-space of "
       "block 1x1366 has no QY7104X kernel: the chip's kernel keeps the block's 1366 columns of "
       "an element side by side in 87360 bytes a lane \\(at most 1365\\)"},
      // Five items by a block of two: the front end's shape run refuses it, so
      // the chip's layer never meets the fifth item it would drop.
      {"b2s_n5_block2",
       "Input batch dimension \\(5\\) is not divisible by product of block sizes \\(2\\) "
       "\\[node BatchToSpaceND\\]"},
      // The same for space to batch: a padded width of 3 by a block of 2.
      {"s2b_w3_block2", "padded_shape\\[1\\]=3 is not divisible by block_shape\\[1\\]=2"},
      // A block computed from a tensor, read by the layer at run time.
      {"b2s_block_computed", nullptr},
      // Space to batch outside a dilated convolution has no QY7104X kernel:
      // refused naming the node (the line named only the layer type).
      {"s2b_block_computed",
       "type=QYNET_SPACE2BATCH name=SpaceToBatchND \\(SpaceToBatchND\\): QYNET_SPACE2BATCH "
       "cannot support qyc_global_space2batch!"},
      {"s2b_block_const",
       "type=QYNET_SPACE2BATCH name=SpaceToBatchND \\(SpaceToBatchND\\): QYNET_SPACE2BATCH "
       "cannot support qyc_global_space2batch!"},
      // Constant indices: the kernel read them at address 0 before.
      {"gnd_pairs", nullptr},
      // Tuples of no component: the indices hold no element.
      {"gnd_empty",
       "name=GatherNd \\(GatherNd\\): tensor 'Const_in' of shape \\{3,0\\} holds no element: "
       "the chip's kernels take no empty tensor; not compiled"},
  };
  for (const auto& c : cases) {
    const std::string dir = qytest::make_temp_dir();
    if (c.refusal == nullptr) {
      EXPECT_EXIT(compile_case(c.graph, dir), ::testing::ExitedWithCode(0), "") << c.graph;
      struct stat st {};
      EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0) << c.graph;
    } else {
      EXPECT_EXIT(compile_case(c.graph, dir), ::testing::ExitedWithCode(255), c.refusal) << c.graph;
      struct stat st {};
      EXPECT_NE(stat((dir + "/compilation.qymodel").c_str(), &st), 0) << c.graph;
    }
  }
}

}  // namespace
