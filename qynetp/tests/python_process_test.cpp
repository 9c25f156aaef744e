// libqynetp in a Python process that uses torchvision, in either load order:
// its operator registrations must not clash with torchvision's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_util.h"

namespace {

// An instrumented library cannot be loaded into an uninstrumented Python:
// the sanitized build leaves this check to the plain one.
#if !defined(__SANITIZE_ADDRESS__)
TEST(PythonProcess, LoadsBesideTorchvisionInEitherOrder) {
  if (!qytest::python_has_module("torchvision")) {
    GTEST_SKIP() << "Debian's python3 lacks torchvision (install-deps.sh)";
  }
  const std::string lib = std::string(QY_BINARY_DIR) + "/lib/libqynetp.so";
  const char* orders[] = {
      "import torch, torchvision, ctypes\nctypes.CDLL(LIB)\n",
      "import ctypes\nctypes.CDLL(LIB)\nimport torch, torchvision\n",
  };
  for (const char* order : orders) {
    SCOPED_TRACE(order);
    const std::string dir = qytest::make_temp_dir();
    const std::string script =
        "LIB = '" + lib + "'\n" + order +
        "boxes = torch.tensor([[0., 0., 10., 10.], [1., 1., 10., 10.], [20., 20., 30., 30.]])\n"
        "scores = torch.tensor([0.9, 0.8, 0.7])\n"
        "keep = torch.ops.torchvision.nms(boxes, scores, 0.5)\n"
        "assert keep.tolist() == [0, 2], keep\n"
        "assert torchvision.ops.nms(boxes, scores, 0.5).tolist() == [0, 2]\n";
    EXPECT_EQ(qytest::run_python(dir, script), 0);
    std::filesystem::remove_all(dir);
  }
}
#endif

}  // namespace
