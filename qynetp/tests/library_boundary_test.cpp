// The qynetp program over the front end's library, which exports only its
// entries: an error libtorch throws while the library loads a model is caught
// there as libtorch's own error type (its type information is libtorch's,
// compared across the two libraries), so the program ends with status 255
// and the one-line message without libtorch's C++ backtrace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_util.h"

namespace {

TEST(QynetpLibraryBoundary, FrameworkErrorsKeepTheirTypeAcrossTheLibraries) {
  const std::string dir = qytest::make_temp_dir();
  std::ofstream(dir + "/garbage.pt") << "not a TorchScript archive";
  const struct {
    std::string model;
    std::string message;
  } cases[] = {
      {dir + "/garbage.pt", "PytorchStreamReader failed reading zip archive"},
      // Said before libtorch is asked, with the flag's form.
      {dir + "/missing.pt",
       "No such file or directory (qynetp --model takes the file torch.jit.save wrote)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const qytest::CommandResult r =
        qytest::run_command("cd '" + dir + "' && " + QYNETP_TOOL + " --model=" + c.model +
                            " --shapes=[1,3] --target=QY7104X --outdir=" + dir + "/out");
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find("cannot load the TorchScript model " + c.model + ": " + c.message),
              std::string::npos)
        << r.output;
    // Only the full text of libtorch's error carries its backtrace.
    EXPECT_EQ(r.output.find("Exception raised from"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("frame #"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/compilation.qymodel"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
