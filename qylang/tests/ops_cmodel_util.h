// Shared kit of the C-model and refusal tables: networks built in BOTH mode
// and compiled with the C-model check in a child, the forms that stop with
// the core's fatal lines, and the refusals that each end the process with a
// report.
#ifndef QYLANG_TESTS_OPS_CMODEL_UTIL_H_
#define QYLANG_TESTS_OPS_CMODEL_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ops_test_util.h"
#include "qylang.h"

namespace opstest {

// A network's inputs and its output.
struct Net {
  Net(std::pair<qylang::Tensor*, qylang::Tensor*> io) : inputs{io.first}, output(io.second) {}
  Net(std::vector<qylang::Tensor*> in, qylang::Tensor* out) : inputs(std::move(in)), output(out) {}
  std::vector<qylang::Tensor*> inputs;
  qylang::Tensor* output;
};

struct CModelCase {
  const char* what;
  // Builds the network in BOTH mode.
  std::function<Net()> build;
};

// Tensors of a case outlive its compile: they are kept here in the child.
inline std::vector<std::unique_ptr<qylang::Tensor>>& kept_tensors() {
  static std::vector<std::unique_ptr<qylang::Tensor>> kept;
  return kept;
}
inline qylang::Tensor* keep(qylang::Tensor t) {
  kept_tensors().push_back(std::make_unique<qylang::Tensor>(std::move(t)));
  return kept_tensors().back().get();
}

// A kept float input of mixed signs with halves and a few ties.
inline qylang::Tensor* floats(const char* name, const std::vector<int>& shape,
                              int modulus = 17) {
  qylang::Tensor* t = keep(qylang::Tensor(name, qylang::FLOAT32, shape));
  std::vector<float> v(static_cast<size_t>(t->count()));
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<float>((static_cast<int>(i) * 7 + 3) % modulus - modulus / 2) * 0.5f;
  }
  fill(*t, v);
  return t;
}

// A kept integer input: (7i + 3) mod `modulus`, less `offset`.
template <typename T>
qylang::Tensor* ints(const char* name, qylang::DataType dt, const std::vector<int>& shape,
                     int modulus, int offset) {
  qylang::Tensor* t = keep(qylang::Tensor(name, dt, shape));
  std::vector<T> v(static_cast<size_t>(t->count()));
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<T>((static_cast<int>(i) * 7 + 3) % modulus - offset);
  }
  fill(*t, v);
  return t;
}

// A kept output of type `dt`, shaped by its producer.
inline qylang::Tensor* out(const char* name, qylang::DataType dt) {
  return keep(qylang::Tensor(name, dt));
}

// The case built and compiled with the C-model check in a child. perturb
// changes the reference after the build: its first element (a float by one,
// an integer in its low byte), or with perturb_every every element (a float
// by 100, every byte in bit 6), for outputs whose float comparison accepts
// one element off.
inline qytest::ChildRun checked_compile(const CModelCase& c, bool perturb, TracedChild& child,
                                        bool join_stderr = false, bool perturb_every = false) {
  return child.run(
      [&] {
        qylang::init(qylang::BOTH, "QY7104X", "o");
        const Net net = c.build();
        if (perturb) {
          void* ref = net.output->get_memdata()->data();
          const long long n = perturb_every ? net.output->count() : 1;
          const bool is_float = net.output->get_dtype() == qylang::FLOAT32;
          const long long bytes = perturb_every ? n * net.output->get_dtype_size() : 1;
          if (is_float) {
            for (long long i = 0; i < n; ++i) {
              static_cast<float*>(ref)[i] += perturb_every ? 100.0f : 1.0f;
            }
          } else {
            for (long long i = 0; i < bytes; ++i) static_cast<unsigned char*>(ref)[i] ^= 0x40;
          }
        }
        qylang::add_output(net.output->name().c_str());
        qylang::compile_with_check("net", net.inputs, {net.output});
        qylang::deinit();
      },
      /*forward=*/true, join_stderr);
}

// Each case compiles with its check passing: status 0, one checked compile
// (and its trial in a child, which the trace records first) and a model file.
inline void expect_passes(const std::vector<CModelCase>& cases) {
  for (const CModelCase& c : cases) {
    TracedChild child;
    const qytest::ChildRun run = checked_compile(c, false, child, /*join_stderr=*/true);
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.out;
    EXPECT_TRUE(std::filesystem::exists(child.dir + "/o/compilation.qymodel")) << c.what;
    EXPECT_EQ(child.calls("compile_with_result_check").size(), 2u) << c.what;
  }
}

// Each case with its reference changed after the build (the first element,
// or every element with `every`) stops the compile, and no model is written.
inline void expect_perturbed_stops(const std::vector<CModelCase>& cases, bool every = false) {
  for (const CModelCase& c : cases) {
    TracedChild child;
    const qytest::ChildRun run = checked_compile(c, true, child, /*join_stderr=*/false, every);
    EXPECT_NE(run.status, 0) << c.what << "\n" << run.out;
    EXPECT_FALSE(std::filesystem::exists(child.dir + "/o/compilation.qymodel")) << c.what;
  }
}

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

// A form the compile cannot finish, and what stops it.
struct StopCase {
  CModelCase net;
  std::vector<std::string> fatal;  // the core's fatal lines, without their log prefix
  std::vector<std::string> ends;   // each the end of one line (the stopping layer or kernel)
  int status = 255;
};

inline bool has_line_ending_in(const std::string& out, const std::string& end) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
      return true;
  }
  return false;
}

// Each case ends with its status, its fatal lines and lines, and no model.
inline void expect_stops(const std::vector<StopCase>& cases) {
  for (const StopCase& c : cases) {
    TracedChild child;
    const qytest::ChildRun run = checked_compile(c.net, false, child, /*join_stderr=*/true);
    EXPECT_EQ(run.status, c.status) << c.net.what << "\n" << run.out;
    // The element check's own line (what failed, where, expected and got)
    // comes before the verdict lines listed in the case.
    std::vector<std::string> fatal = core_fatal_lines(run.out);
    const bool check_failed =
        std::find_if(c.fatal.begin(), c.fatal.end(), [](const std::string& l) {
          return l.rfind("global_compare failed!", 0) == 0;
        }) != c.fatal.end();
    if (check_failed) {
      ASSERT_FALSE(fatal.empty()) << c.net.what << "\n" << run.out;
      EXPECT_NE(fatal[0].find(" tensor result compare [n_idx="), std::string::npos) << fatal[0];
      EXPECT_NE(fatal[0].find("' of layer '"), std::string::npos) << fatal[0];
      EXPECT_NE(fatal[0].find(", first at index "), std::string::npos) << fatal[0];
      fatal.erase(fatal.begin());
    }
    EXPECT_EQ(fatal, c.fatal) << c.net.what << "\n" << run.out;
    for (const std::string& end : c.ends) {
      EXPECT_TRUE(has_line_ending_in(run.out, end)) << c.net.what << ": " << end << "\n" << run.out;
    }
    // Without a stopping layer or kernel the compile ended before any code.
    if (c.ends.empty())
      EXPECT_EQ(run.out.find("code generation stopped"), std::string::npos)
          << c.net.what << "\n" << run.out;
    EXPECT_FALSE(std::filesystem::exists(child.dir + "/o/compilation.qymodel")) << c.net.what;
  }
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

// A form the chip computes otherwise than the operator: its compile is
// refused with one line, with the check (BOTH) and without it (COMPILE_TPU),
// and no model file is written.
struct ChipRefusal {
  CModelCase net;
  std::string report;  // after the error prefix
};

inline void expect_compile_refused(const std::vector<ChipRefusal>& cases) {
  for (const ChipRefusal& c : cases) {
    for (const qylang::QyLangMode mode : {qylang::COMPILE_TPU, qylang::BOTH}) {
      const char* how = mode == qylang::BOTH ? " (checked)" : " (unchecked)";
      TracedChild child;
      const qytest::ChildRun run = child.run(
          [&] {
            qylang::init(mode, "QY7104X", "o");
            const Net net = c.net.build();
            qylang::add_output(net.output->name().c_str());
            if (mode == qylang::BOTH) {
              qylang::compile_with_check("net", net.inputs, {net.output});
            } else {
              qylang::compile("net");
            }
            qylang::deinit();
          },
          /*forward=*/true);
      EXPECT_EQ(run.status, 255) << c.net.what << how << "\n" << run.out;
      EXPECT_EQ(qytest::report_line(run.out), qytest::error_prefix() + c.report + "\n")
          << c.net.what << how;
      EXPECT_FALSE(std::filesystem::exists(child.dir + "/o/compilation.qymodel"))
          << c.net.what << how;
    }
  }
}

}  // namespace opstest

#endif  // QYLANG_TESTS_OPS_CMODEL_UTIL_H_
