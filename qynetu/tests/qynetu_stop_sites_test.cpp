// The front end's stops print the unit and line of their row of the stop
// table, also where one helper serves several converters (each keeps its
// own line), and the checks' texts as libjfw's checks write them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace {

using ::testing::ExitedWithCode;

// A test layer asked for with the given bottom names and types.
void gen_test_layer(const std::string& type, const std::vector<std::string>* bottoms,
                    std::vector<jfw::blob_data_type> dtypes) {
  std::unique_ptr<qynetu::BaseOp> op = qynetu::create_op_by_name(type);
  if (op == nullptr) std::exit(3);
  jfw::LayerParameter lp;
  std::vector<std::vector<int>> shapes;
  std::vector<jfw::blob_type> types;
  std::vector<std::shared_ptr<float>> data;
  op->gen_test_layer_param(lp, shapes, dtypes, types, data, nullptr, bottoms, nullptr, true);
}

// Two bottom names, one more than the layer takes.
void gen_with_two_bottom_names(const std::string& type) {
  const std::vector<std::string> bottoms = {"a", "b"};
  gen_test_layer(type, &bottoms, {});
}

TEST(QynetuStopSites, TestLayersRefuseTwoBottomNamesAtTheirOwnLines) {
  const struct {
    const char* type;
    const char* line;
  } cases[] = {
      {"BatchToSpace", "base_op.cpp:485\\] Check failed: bottom_names->size\\(\\) == 1 "},
      {"BN", "one_bottom_layer.cpp:53\\] Check failed: bottom_names->size\\(\\) == 1 "},
      {"Convolution", "conv_test_params.cpp:141\\] Check failed: bottom_names->size\\(\\) == 1 "},
      {"ConstBinary",
       "const_binary.cpp:236\\] Check failed: bottom_names->size\\(\\) == num_bottoms "},
      {"Flatten", "flatten.cpp:83\\] Check failed: num_bottoms == bottom_names->size\\(\\) "},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(gen_with_two_bottom_names(c.type), ExitedWithCode(255), c.line) << c.type;
  }
}

TEST(QynetuStopSites, TestLayersRefuseAFloatBottomAtTheirOwnLines) {
  const std::string one_type =
      "\\] Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| "
      "bottom_dtypes\\[0\\] == jfw::DTYPE_UINT8 ";
  EXPECT_EXIT(gen_test_layer("BN", nullptr, {jfw::DTYPE_FP32}), ExitedWithCode(255),
              "one_bottom_layer.cpp:75" + one_type);
  EXPECT_EXIT(gen_test_layer("BatchToSpace", nullptr, {jfw::DTYPE_FP32}), ExitedWithCode(255),
              "base_op.cpp:550" + one_type);
  EXPECT_EXIT(gen_test_layer("Dropout", nullptr, {jfw::DTYPE_FP32}), ExitedWithCode(255),
              "dropout.cpp:114\\] Check failed: bottom_dtypes\\[i\\] == jfw::DTYPE_INT8 \\|\\| "
              "bottom_dtypes\\[i\\] == jfw::DTYPE_UINT8 ");
  // Two bottoms by default: the count is refused first.
  EXPECT_EXIT(gen_test_layer("Eltwise", nullptr, {jfw::DTYPE_FP32}), ExitedWithCode(255),
              "base_op.cpp:625\\] Check failed: bottom_dtypes.size\\(\\) == num_bottoms ");
}

TEST(QynetuStopSites, AStopOfTheTableWritesItsUnitLineAndText) {
  EXPECT_EXIT(qynetu::get_blob_type_len(jfw::DTYPE_FP16), ExitedWithCode(255),
              "utils.cpp:93\\] Not supported data type 1");
  EXPECT_EXIT({ QYNETU_CHECK(qynetu::Stop::convolution_p, 1 + 1 == 3) << "x"; },
              ExitedWithCode(255), "convolution.cpp:129\\] Check failed: 1 \\+ 1 == 3 x");
  EXPECT_EXIT({ QYNETU_CHECK_OP(qynetu::Stop::convolution_p, 2, <, 1); }, ExitedWithCode(255),
              "convolution.cpp:129\\] Check failed: 2 < 1 \\(2 vs. 1\\) ");
}

}  // namespace
