// TensorFlow's resizes between two convolutions compiled for the QY7104X
// with the result check on the C model (TensorFlow's own values of the
// graph as the reference): on the host CPU layer (USING_CPU_INTERP=1) and on
// the chip's interpolation kernel, which resizes TensorFlow's nearest by
// whole factors and refuses the conventions it does not have with its own
// line. Graphs from resize_chip_fixtures.py.
#include <sys/stat.h>
#include <unistd.h>

#include "tf_test_util.h"

namespace {

std::string resize_chip_fixtures() {
  static const std::string dir = tftest::venv_fixtures(__FILE__, "resize_chip_fixtures.py");
  return dir;
}

struct ResizeChipCase {
  const char* graph;
  const char* using_cpu_interp;  // nullptr: unset (the chip path)
  const char* refusal;           // nullptr: compiles with the check passing
};

// Compiles `c` in a forked child, the host resize switch set as it says.
void compile_resize_case(const ResizeChipCase& c, const std::string& fixtures,
                         const std::string& outdir) {
  if (c.using_cpu_interp != nullptr)
    setenv("USING_CPU_INTERP", c.using_cpu_interp, 1);
  else
    unsetenv("USING_CPU_INTERP");
  tftest::compile_checked_fixture(fixtures + "/" + c.graph, c.graph, outdir);
}

TEST(ResizeChip, ConvResizeConvOnTheHostAndOnTheChip) {
  if (resize_chip_fixtures().empty())
    GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)";
  // One line naming the layer, its code and sizes, what the kernel takes and
  // the host road ("not implement yet" from inside the kernel before).
  const char* kRefused =
      "type=QYNET_INTERP name=[^:]+: resize code [0-9]+ \\(align_corners [01], half_pixel_centers "
      "[01]\\) from [0-9]+x[0-9]+ to [0-9]+x[0-9]+ has no QY7104X kernel .*USING_CPU_INTERP=1";
  // clang-format off
  const ResizeChipCase cases[] = {
      // The host layer follows each of TensorFlow's coordinate rules.
      {"bl_half_pixel",       "1",     nullptr},
      {"bl_align_corners",    "1",     nullptr},
      {"bl_legacy",           "1",     nullptr},
      {"nn_align_corners",    "1",     nullptr},
      {"nn_fraction",         "1",     nullptr},
      // The chip's nearest by whole factors equals TensorFlow's legacy and
      // half-pixel rules; "0" is the chip path like an unset variable.
      {"nn_twice",            nullptr, nullptr},
      {"nn_twice_half_pixel", "0",     nullptr},
      // TensorFlow's half-pixel and aligned-corner bilinear are the kernel's
      // code 4; its legacy bilinear, and its nearest with aligned corners or
      // by a fraction, are not built in the chip's kernel.
      {"bl_half_pixel",       nullptr, nullptr},
      {"bl_align_corners",    "0",     nullptr},
      {"bl_legacy",           nullptr, kRefused},
      {"nn_align_corners",    nullptr, kRefused},
      {"nn_fraction",         nullptr, kRefused},
  };
  // clang-format on
  for (const ResizeChipCase& c : cases) {
    const std::string how = std::string(c.graph) + " USING_CPU_INTERP=" +
                            (c.using_cpu_interp != nullptr ? c.using_cpu_interp : "(unset)");
    const std::string dir = qytest::make_temp_dir();
    if (c.refusal == nullptr) {
      EXPECT_EXIT(compile_resize_case(c, resize_chip_fixtures(), dir), ::testing::ExitedWithCode(0),
                  "")
          << how;
      struct stat st {};
      EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0) << how;
    } else {
      EXPECT_EXIT(compile_resize_case(c, resize_chip_fixtures(), dir),
                  ::testing::ExitedWithCode(255), c.refusal)
          << how;
    }
  }
}

}  // namespace
