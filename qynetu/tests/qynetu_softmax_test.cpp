// Softmax of 8-bit bottoms by table: the emitted operations on the graph
// language's host reference and libjfw's forward against a numpy model of
// the table road (glibc's expf through ctypes), and small networks compiled
// for the QY7104X with the result check on the C model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layer_rows.h"
#include "qynetu_test_util.h"

namespace {

using qynetu_test::input;
using ::testing::ExitedWithCode;

std::string softmax(const std::string& name, const std::string& bottom, const std::string& rest) {
  return "layer { name: \"" + name + "\" type: \"Softmax\" bottom: \"" + bottom + "\" top: \"" +
         name + "\" scaleconvertbacktofloat_input_mul: 0.125 " + rest + " }\n";
}

std::string output(const std::string& bottom) {
  return "layer { name: \"" + bottom + "_out\" type: \"Output\" bottom: \"" + bottom + "\" }\n";
}

// The distances from the maximum, formed on the chip: 16-bit distances
// narrowed to the table's index (an 8-bit difference wrote other indices),
// both signs of bottom, float and 8-bit tops, with and without the logarithm.
TEST(QynetuSoftmax, TableRoadsCompileWithTheResultCheck) {
  const struct {
    const char* name;
    std::string net;
  } nets[] = {
      {"int8_height_width",
       input("data", "dim: 1 dim: 3 dim: 8 dim: 8", "INT8") +
           softmax("h", "data", "output_is_float: true softmax_param { axis: 2 }") + output("h") +
           softmax("w", "data",
                   "scaleconvertbacktofloat_output_mul: 0.0078125 softmax_param { axis: 3 }") +
           output("w") +
           softmax("lw", "data",
                   "scaleconvertbacktofloat_output_mul: 0.25 softmax_param { axis: -1 log: true }") +
           output("lw")},
      {"uint8_three_axes",
       input("data", "dim: 1 dim: 3 dim: 8", "UINT8") +
           softmax("h", "data", "output_is_float: true softmax_param { axis: 2 log: true }") +
           output("h")},
  };
  for (const auto& n : nets) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("softmax_table_") + n.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", std::string("name: \"s\"\n") + n.net));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                    dir, {"qynetu: Softmax::add_layer_fix8b(): layer-name=h"}, 2),
                ExitedWithCode(0), "");
  }
}

}  // namespace
