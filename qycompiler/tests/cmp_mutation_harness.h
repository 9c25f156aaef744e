// The result check's mutation harness, shared by the front ends' tests: a
// checked compile records what it compared (QYCOMPILER_CMP_MEASURE); one
// tensor per layer kind is then spoiled in the reference the compile reads
// (QYCOMPILER_CMP_MUTATE: one element moved beyond its bound at a seeded,
// the first, the last or a border index, or the whole tensor scaled by
// 1.01), and each such compile must fail naming that tensor and its layer,
// with a non-zero status and no model file.
#ifndef QYCOMPILER_CMP_MUTATION_HARNESS_H_
#define QYCOMPILER_CMP_MUTATION_HARNESS_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace qytest {

// One compared tensor as the check's record names it.
struct CheckedTensor {
  std::string type;  // F32, F16, BF16, I8, U8, I16, U16, I32, U32
  std::string tensor, layer, kind;
  std::string named;  // what the failure line of this tensor says of it
  bool is_float() const { return type == "F32" || type == "F16" || type == "BF16"; }
};

// The tensor named by a record's label: "... tensor '<t>' of layer '<l>'
// (<KIND>)" (static checks) or "dynamic run output <t> of layer
// layer_id=<n> type=<KIND> name=<l>" (the outputs of dynamic runs).
inline bool parse_checked_label(const std::string& info, CheckedTensor* t) {
  const std::string dyn = "dynamic run output ";
  if (info.compare(0, dyn.size(), dyn) == 0) {
    const size_t of = info.find(" of layer layer_id=");
    const size_t type = of == std::string::npos ? of : info.find(" type=", of);
    const size_t name = type == std::string::npos ? type : info.find(" name=", type);
    if (name == std::string::npos) return false;
    t->tensor = info.substr(dyn.size(), of - dyn.size());
    t->kind = info.substr(type + 6, name - type - 6);
    t->layer = info.substr(name + 6);
    t->named = info;
    return true;
  }
  const size_t a = info.find(" tensor '");
  const size_t b = a == std::string::npos ? a : info.find("' of layer '", a);
  const size_t c = b == std::string::npos ? b : info.rfind("' (");
  if (c == std::string::npos || c < b || info.back() != ')') return false;
  t->tensor = info.substr(a + 9, b - a - 9);
  t->layer = info.substr(b + 12, c - b - 12);
  t->kind = info.substr(c + 3, info.size() - c - 4);
  t->named = "tensor '" + t->tensor + "' of layer '" + t->layer + "'";
  return true;
}

// The tensors of a QYCOMPILER_CMP_MEASURE file, each once, in the order the
// check first compared them; net inputs (no producing layer) left out.
inline std::vector<CheckedTensor> checked_tensors(const std::string& measure_file) {
  std::vector<CheckedTensor> out;
  std::set<std::string> seen;
  std::ifstream in(measure_file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    CheckedTensor t;
    std::string info;
    if (!std::getline(fields, t.type, '\t') || !std::getline(fields, info, '\t')) continue;
    if (!parse_checked_label(info, &t)) continue;
    if (seen.insert(t.tensor).second) out.push_back(t);
  }
  return out;
}

// The first tensor of each layer kind and element type.
inline std::vector<CheckedTensor> one_per_kind(const std::vector<CheckedTensor>& all) {
  std::vector<CheckedTensor> out;
  std::set<std::string> kinds;
  for (const CheckedTensor& t : all)
    if (kinds.insert(t.kind + "/" + t.type).second) out.push_back(t);
  return out;
}

inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

// The variable's value for tensor `t`.
inline std::string mutate_value(const CheckedTensor& t, const std::string& where,
                                const std::string& amount) {
  return t.tensor + ":" + where + ":" + amount;
}

struct Mutation {
  CheckedTensor tensor;
  std::string value;  // of QYCOMPILER_CMP_MUTATE
};

// Per tensor: one element moved at a seeded index and at one edge (border,
// first and last taken in turn over the kinds); every float tensor also
// scaled by 1.01. `amount` is the move: "2b" (twice the element's bound;
// one unit beyond it for integers) unless a test asks for units.
inline std::vector<Mutation> mutations_for(const std::vector<CheckedTensor>& picked,
                                           const std::string& amount = "2b") {
  static const char* kEdges[] = {"border", "first", "last"};
  std::vector<Mutation> out;
  for (size_t i = 0; i < picked.size(); ++i) {
    const CheckedTensor& t = picked[i];
    out.push_back({t, mutate_value(t, "random=" + std::to_string(177 + i), amount)});
    out.push_back({t, mutate_value(t, kEdges[i % 3], amount)});
    // BF16 too: 1 % moves an element by one to three units in the last
    // place, and its bound is one unit of the element's binade.
    if (t.is_float()) out.push_back({t, mutate_value(t, "all", "x1.01")});
  }
  return out;
}

// Runs the compile with environment variable `var` set to `value` (both
// empty for none), into the model folder `outdir`; returns the run.
using CheckedCompile = std::function<CommandResult(const std::string& var, const std::string& value,
                                                   const std::string& outdir)>;

// `var`=`value` as a shell assignment in front of a command.
inline std::string env_prefix(const std::string& var, const std::string& value) {
  return var.empty() ? std::string() : var + "=" + shell_quoted(value);
}

// What a harness run found, for the test's own checks.
struct HarnessResult {
  std::vector<CheckedTensor> compared, picked;
  std::vector<Mutation> tried;
  int borders = 0;  // border moves that found a plane
};

// The unchanged compile passes and writes its model; each mutation fails it
// with a line naming the spoiled tensor and its layer, and leaves no model
// file. `model_file` is the name of the model in the output folder.
inline HarnessResult expect_every_mutation_fails(const CheckedCompile& compile,
                                                 const std::string& model_file,
                                                 const std::string& amount = "2b") {
  HarnessResult h;
  const std::string dir = make_temp_dir();
  const std::string measure = dir + "/measure.tsv";
  const CommandResult base = compile("QYCOMPILER_CMP_MEASURE", measure, dir + "/base");
  EXPECT_EQ(base.status, 0) << log_tail(base.output);
  EXPECT_TRUE(std::filesystem::exists(dir + "/base/" + model_file)) << log_tail(base.output);
  if (base.status != 0) return h;
  h.compared = checked_tensors(measure);
  h.picked = one_per_kind(h.compared);
  h.tried = mutations_for(h.picked, amount);
  int k = 0;
  for (const Mutation& m : h.tried) {
    SCOPED_TRACE("QYCOMPILER_CMP_MUTATE=" + m.value + " (" + m.tensor.kind + ", " + m.tensor.type +
                 ")");
    const std::string out = dir + "/m" + std::to_string(k++);
    const CommandResult r = compile("QYCOMPILER_CMP_MUTATE", m.value, out);
    if (r.output.find("has no such element") != std::string::npos) {
      // A border asked of a tensor without a plane: nothing was changed.
      EXPECT_EQ(r.status, 0) << log_tail(r.output);
      continue;
    }
    if (m.value.find(":border:") != std::string::npos) ++h.borders;
    EXPECT_NE(r.status, 0) << log_tail(r.output);
    EXPECT_NE(r.output.find(m.tensor.named), std::string::npos) << log_tail(r.output);
    EXPECT_EQ(r.output.find("Compiling succeeded."), std::string::npos) << log_tail(r.output);
    EXPECT_FALSE(std::filesystem::exists(out + "/" + model_file)) << log_tail(r.output);
  }
  return h;
}

// The kinds the harness spoiled, as one text for a test's message.
inline std::string kinds_of(const std::vector<CheckedTensor>& picked) {
  std::string s;
  for (const CheckedTensor& t : picked) s += t.kind + "/" + t.type + " ";
  return s;
}

}  // namespace qytest

#endif  // QYCOMPILER_CMP_MUTATION_HARNESS_H_
