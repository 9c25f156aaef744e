// The result check of qynetd's compiles cannot be fooled: Debian's Darknet
// descriptions compiled for the QY7104X pass against Darknet's forward;
// one element of one reference per layer kind moved beyond its bound, or a
// reference scaled by 1.01, stops the compile naming that layer, with no
// model file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cmp_mutation_harness.h"
#include "darknet_fixtures.h"

namespace cmp_mutation_qynetd {

TEST(QynetdCmpMutation, EachLayerKindsSpoiledReferenceStopsTheCompile) {
  QY_REQUIRE_NUMPY();
  ASSERT_FALSE(dntest::fixture_dir().empty());
  const struct {
    const char* cfg;
    const char* shapes;
    size_t min_kinds;
  } cases[] = {{"jnet-conv", "", 2},
               {"darknet19", " --shapes=[1,3,32,32]", 3},
               {"yolov3-tiny", " --shapes=[1,3,64,64]", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg);
    const qytest::HarnessResult h = qytest::expect_every_mutation_fails(
        [&](const std::string& var, const std::string& value, const std::string& outdir) {
          const std::string env = qytest::env_prefix(var, value);
          return qytest::run_command(
              env + " " + QYNETD_TOOL + " --model=" + dntest::debian_cfg(c.cfg) +
              " --weight=" + dntest::fixture_dir() + "/" + c.cfg + ".weights" + c.shapes +
              " --target=QY7104X --cmp=true --outdir=" + outdir);
        },
        "compilation.qymodel");
    EXPECT_GE(h.picked.size(), c.min_kinds) << qytest::kinds_of(h.picked);
    EXPECT_GE(h.borders, 1);
    std::printf("[ %s ] spoiled %zu times, kinds %s\n", c.cfg, h.tried.size(),
                qytest::kinds_of(h.picked).c_str());
  }
}

}  // namespace cmp_mutation_qynetd
