// Shared kit of the C-model and refusal tables: the core's fatal lines of a
// run, and the table of refusals that each end the process with a report.
#ifndef QYLANG_TESTS_OPS_CMODEL_UTIL_H_
#define QYLANG_TESTS_OPS_CMODEL_UTIL_H_

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ops_test_util.h"
#include "qylang.h"

namespace opstest {

// The core's fatal lines of a run, without their log prefix.
inline std::vector<std::string> core_fatal_lines(const std::string& out) {
  const std::string mark = "[QYCompiler:F] ";
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(mark);
    if (at != std::string::npos) lines.push_back(line.substr(at + mark.size()));
  }
  return lines;
}

struct Refusal {
  const char* what;
  qylang::QyLangMode mode;
  std::function<void()> body;
  std::string report;  // after the error prefix
};

// Every case ends the process with a report and status 255, before any
// layer reaches the core compiler.
inline void expect_refused(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    TracedChild child;
    const qytest::ChildRun run = child.run([&] {
      qylang::init(c.mode, "QY7104X", "o");
      c.body();
    });
    EXPECT_EQ(run.status, 255) << c.what;
    const std::string expected =
        qytest::error_prefix() + c.report + (c.report.back() == '\n' ? "" : "\n");
    EXPECT_EQ(qytest::report_line(run.out), expected) << c.what;
    for (const std::string& line : qytest::trace_lines(child.trace())) {
      EXPECT_EQ(line.find("{\"entry\":\"add_"), std::string::npos) << c.what << " " << line;
    }
  }
}

}  // namespace opstest

#endif  // QYLANG_TESTS_OPS_CMODEL_UTIL_H_
