// Runs local kernels on the C model over a table of cases and checks every
// output against a numpy model of the case: the inputs are written to local
// memory and to case files, the model computes `want` from them.
#ifndef LOCAL_BINARY_SIM_UTIL_H_
#define LOCAL_BINARY_SIM_UTIL_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "local_sim_test_util.h"
#include "tpu_kernel.h"

namespace local_sim {

using ::Vals;

// Random values exactly representable in t, within [lo, hi].
inline Vals rand_vals(std::mt19937& rng, const dim4& s, double lo, double hi, data_type_t t) {
  const size_t count = static_cast<size_t>(s.n) * s.c * s.h * s.w;
  Vals v(count);
  if (is_float(t)) {
    std::uniform_real_distribution<double> u(lo, hi);
    for (auto& x : v) x = value_of(raw_in(u(rng), t), t);
  } else {
    std::uniform_int_distribution<int64_t> u(static_cast<int64_t>(lo), static_cast<int64_t>(hi));
    for (auto& x : v) x = static_cast<double>(u(rng));
  }
  return v;
}

// One case in progress: the inputs it wrote and the output it read.
class SimRun {
 public:
  explicit SimRun(std::mt19937& rng) : rng_(rng) {}
  // Writes random values of t to local memory and names them for the model.
  Vals input(const char* name, uint32_t addr, const dim4& s, data_type_t t, double lo, double hi,
             int layout = 0) {
    Vals v = rand_vals(rng_, s, lo, hi, t);
    set(name, addr, s, t, v, layout);
    return v;
  }
  void set(const char* name, uint32_t addr, const dim4& s, data_type_t t, const Vals& v,
           int layout = 0) {
    put_values(addr, s, t, v, layout);
    inputs.push_back({name, s, v});
  }
  void output(uint32_t addr, const dim4& s, data_type_t t) { got = get_values(addr, s, t); }

  struct Named {
    std::string name;
    dim4 shape;
    Vals v;
  };
  std::vector<Named> inputs;
  Vals got;

 private:
  std::mt19937& rng_;
};

struct SimCase {
  const char* name;
  std::function<void(SimRun&)> run;  // writes the inputs, runs the kernel, reads the output
  const char* model;              // numpy: `want` from the named inputs
  double rel_tol, abs_tol;        // 0, 0: exactly equal
};

const char kModelHelpers[] = R"PY(
import os
import numpy as np
f32 = np.float32
def f16(x):
    return np.asarray(x, np.float16)
def bf(x):
    b = np.asarray(x, np.float32).view(np.uint32).astype(np.int64)
    b = ((b + 0x7FFF + ((b >> 16) & 1)) >> 16) << 16
    return b.astype(np.uint32).view(np.float32)
def sat(v, bits, signed):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return np.clip(np.asarray(v, np.int64), lo, hi)
# Right shift by s with the chip's rounding codes: 0 half to even, 1 half away
# from zero, 2 towards zero, 3 down, 4 up, 5 half up, 6 half down.
def rround(v, s, mode):
    v = np.asarray(v, np.int64)
    if s <= 0:
        return v << -s if s < 0 else v
    q, r = v >> s, v & ((1 << s) - 1)
    half = 1 << (s - 1)
    up = {0: (r > half) | ((r == half) & (q & 1 == 1)), 1: (r > half) | ((r == half) & (v >= 0)),
          2: (r != 0) & (v < 0), 3: np.zeros_like(r, bool), 4: r != 0, 5: r >= half,
          6: r > half}[mode]
    return q + up.astype(np.int64)
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    ns = dict(globals())
    for line in open(os.path.join(d, 'inputs.txt')):
        name, n, c, h, w = line.split()
        ns[name] = np.fromfile(os.path.join(d, name + '.f64'), np.float64).reshape(
            int(n), int(c), int(h), int(w))
    exec(open(os.path.join(d, 'model.txt')).read(), ns)
    np.asarray(ns['want'], np.float64).ravel().tofile(os.path.join(d, 'want.f64'))
)PY";

// Runs every case on the C model, then the models, and compares.
inline void run_cases(const std::vector<SimCase>& cases, unsigned seed) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(seed);
  std::vector<Vals> got(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SimRun r(rng);
    cases[i].run(r);
    got[i] = r.got;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    std::ostringstream list;
    for (const auto& in : r.inputs) {
      list << in.name << ' ' << in.shape.n << ' ' << in.shape.c << ' ' << in.shape.h << ' '
           << in.shape.w << '\n';
      dir.write(cd + in.name + ".f64", in.v);
    }
    dir.write_text(cd + "inputs.txt", list.str());
    dir.write_text(cd + "model.txt", cases[i].model);
  }
  const std::string cmd = "cd '" + dir.path("") + "' && " + QY_TEST_PYTHON + " -c \"exec(open('m.py').read())\"";
  dir.write_text("m.py", kModelHelpers);
  ASSERT_EQ(0, system(cmd.c_str())) << "the numpy models failed";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Vals want = dir.read<double>(oracle_case_dir(static_cast<int>(i)) + "want.f64");
    ASSERT_EQ(want.size(), got[i].size()) << cases[i].name;
    int bad = 0;
    for (size_t e = 0; e < want.size() && bad < 5; ++e) {
      const double tol = cases[i].abs_tol + cases[i].rel_tol * std::fabs(want[e]);
      const bool same = want[e] == got[i][e] || (std::isnan(want[e]) && std::isnan(got[i][e]));
      if (!same && !(std::fabs(want[e] - got[i][e]) <= tol)) {
        ++bad;
        ADD_FAILURE() << cases[i].name << ": element " << e << " C model " << got[i][e]
                      << ", numpy " << want[e];
      }
    }
  }
}

}  // namespace local_sim

#endif  // LOCAL_BINARY_SIM_UTIL_H_
