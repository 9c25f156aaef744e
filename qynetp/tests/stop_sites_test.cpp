// The table of stop sites: the unit and line of every fatal line the front
// end writes under a unit of its own (two rows with the same unit and line
// do not compile).
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "qynn/framework/fatal.h"

namespace {

// The line names the row's unit and line, or the caller's unit with the
// shared row's line, then the text.
TEST(StopSites, AFatalLineNamesTheUnitAndLineOfItsRow) {
  EXPECT_DEATH(QY_FATAL(qy::Stop::compiler_unsupported_mode) << "Unsupported mode 9",
               "compiler:250\\] Unsupported mode 9");
  EXPECT_DEATH(QY_FATAL_IN("max_pool2d", qy::Stop::pooling_const_i) << "Check failed: IS_CONST(i) ",
               "max_pool2d:12\\] Check failed: IS_CONST\\(i\\) ");
  EXPECT_DEATH({ QY_CHECK(qy::Stop::addmm_const_2, 1 + 1 == 3); },
               "addmm:10\\] Check failed: 1 \\+ 1 == 3 ");
}

// A shared row (no unit of its own) reached without the caller's unit still
// writes its line, under the row's name, instead of handing glog no file.
TEST(StopSites, ASharedRowWithoutItsUnitNamesTheRow) {
  EXPECT_DEATH(QY_FATAL(qy::Stop::pooling_const_i) << "Check failed: IS_CONST(i) ",
               "pooling_const_i:12\\] Check failed: IS_CONST\\(i\\) ");
}

// The lines glog hands on, text only.
class KeptLines : public google::LogSink {
 public:
  void send(google::LogSeverity, const char*, const char* base, int line, const std::tm*,
            const char* message, size_t length) override {
    lines.push_back(std::string(base) + ":" + std::to_string(line) + "] " +
                    std::string(message, length));
  }
  std::vector<std::string> lines;
};

// An informational line below glog's threshold is neither written nor built
// (its operands, a dump of a value among them, are not evaluated); at the
// threshold it is written under its row's unit and line as before.
TEST(StopSites, AnInfoLineIsBuiltOnlyWhenGlogKeepsIt) {
  const int saved = FLAGS_minloglevel;
  KeptLines sink;
  google::AddLogSink(&sink);
  int built = 0;
  const auto operand = [&built] {
    ++built;
    return std::string("x");
  };
  FLAGS_minloglevel = google::GLOG_WARNING;
  QY_INFO(qy::Stop::net_inputs_not_ready) << "dropped " << operand();
  const int built_dropped = built;
  FLAGS_minloglevel = google::GLOG_INFO;
  QY_INFO(qy::Stop::net_inputs_not_ready) << "kept " << operand();
  FLAGS_minloglevel = saved;
  google::RemoveLogSink(&sink);
  EXPECT_EQ(built_dropped, 0);
  EXPECT_EQ(built, 1);
  ASSERT_EQ(sink.lines.size(), 1u);
  const std::string expected = std::string(qy::siteUnit(qy::Stop::net_inputs_not_ready)) + ":" +
                               std::to_string(qy::stopSite(qy::Stop::net_inputs_not_ready).line) +
                               "] kept x";
  EXPECT_EQ(sink.lines[0], expected);
}

// The converted node's context is made only when a line reads it, once,
// and always for the node that set it last: neither the text read for an
// earlier node nor a context the conversion cleared answers for it.
TEST(StopSites, ALazyContextIsMadeWhenReadAndForTheLastSetting) {
  int made = 0;
  qy::setLazyFatalContext([&made] {
    ++made;
    return std::string("converting qyfe::a at node 1");
  });
  EXPECT_EQ(made, 0);
  EXPECT_EQ(qy::fatalContext(), "converting qyfe::a at node 1");
  EXPECT_EQ(qy::fatalContext(), "converting qyfe::a at node 1");
  EXPECT_EQ(made, 1);
  qy::setLazyFatalContext([] { return std::string("converting qyfe::b at node 2"); });
  EXPECT_EQ(qy::fatalContext(), "converting qyfe::b at node 2");
  qy::setLazyFatalContext([] { return std::string("converting qyfe::c at node 3"); });
  qy::setFatalContext("");
  EXPECT_EQ(qy::fatalContext(), "");
  qy::setFatalContext("converting qyfe::d at node 4");
  qy::setLazyFatalContext([] { return std::string("converting qyfe::e at node 5"); });
  EXPECT_DEATH(QY_FATAL(qy::Stop::compiler_unsupported_mode) << "Unsupported mode 9",
               "Unsupported mode 9 \\[converting qyfe::e at node 5\\]");
  EXPECT_EXIT(qy::exitWithError("op", "refused"), ::testing::ExitedWithCode(255),
              "op: refused \\[converting qyfe::e at node 5\\]");
  qy::setFatalContext("");
}

}  // namespace
