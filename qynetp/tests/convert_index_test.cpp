// Converters of advanced indexing, index_put and nonzero on scripted and
// traced fixtures: the host layers and records they leave in the
// compiler's graph, the fatal checks, the layers evaluated with numpy
// against eager PyTorch, and an index layer between chip layers compiled
// and checked on the C model.
#include <gtest/gtest.h>
#include <torch/script.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "nn_converter_fixtures.h"
#include "qycpu_params.h"
#include "qynn/framework/net.h"

namespace {

using namespace qycompiler;
using qytest::Converted;

const char* kIndexScript = R"PY(
import os

import numpy as np

torch.manual_seed(69)
kept = {}


def keep(name, module, args, traced=False):
    m = torch.jit.trace(module, args) if traced else torch.jit.script(module)
    m.save(out + "/" + name + ".pt")
    with torch.no_grad():
        res = module(*[a.clone() for a in args])
    if not isinstance(res, (tuple, list)):
        res = (res,)
    values = {"in%d" % i: a for i, a in enumerate(args)}
    values.update({"out%d" % i: r for i, r in enumerate(res)})
    save_values(name + "_values.pt", values)
    kept[name] = values


def script_only(name, module):
    torch.jit.script(module).save(out + "/" + name + ".pt")


class ByIndex(torch.nn.Module):
    def forward(self, x, i):
        return x[i]


keep("by_index", ByIndex(), (torch.randn(5, 4), torch.tensor([4, 0, -2])))


class ByConstIndex(torch.nn.Module):
    def forward(self, x):
        return x[torch.tensor([2, 0, 1])] * 2.0


keep("by_const_index", ByConstIndex(), (torch.randn(5, 4),), traced=True)


class ByMask(torch.nn.Module):
    def forward(self, x, m):
        return x[m]


keep("by_mask", ByMask(), (torch.randn(2, 3, 4), torch.randn(2, 3) > 0))


class ByLists(torch.nn.Module):
    def forward(self, x, i, j):
        return x[:, i], x[i, j], x[i, :, j]


keep("by_lists", ByLists(), (torch.randn(3, 4, 5), torch.tensor([2, 0]), torch.tensor([1, -1])))


class ChipIndexChip(torch.nn.Module):
    def forward(self, x):
        y = x * 2.0
        return y[:, torch.tensor([3, 0, 5])] + 1.0


keep("chip_index_chip", ChipIndexChip(), (torch.randn(4, 6),), traced=True)


class ByMaskInList(torch.nn.Module):
    def forward(self, x, m):
        return x[:, m]


class ByNine(torch.nn.Module):
    def forward(self, x, i):
        return x[i, i, i, i, i, i, i, i, i]


class ByConstMask(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.m = torch.tensor([True, False, True])

    def forward(self, x):
        return x[self.m]


class ByByte(torch.nn.Module):
    def forward(self, x, i):
        return x[i]


script_only("by_mask_in_list", ByMaskInList())
script_only("by_nine", ByNine())
keep("by_const_mask", ByConstMask(), (torch.randn(3, 2),))


# Rows picked by a mask of token ids (BART's classification head picks its
# end-of-sentence rows so), the ids an input of the net: the count of rows
# depends on the ids, so these are refused.
class IdsMask(torch.nn.Module):
    def __init__(self, form):
        super().__init__()
        self.form = form

    def forward(self, x, ids):
        h = x * 2.0
        m = ids.eq(2)
        if self.form == "rows":
            return h[m, :]
        if self.form == "to":
            return h[m.to(h.device), :]
        if self.form == "clone":
            return h[m.clone()]
        if self.form == "head":
            return h[m, :].view(1, -1, h.size(-1))[:, -1, :]
        if self.form == "head_to":
            return h[m.to(h.device), :].view(1, -1, h.size(-1))[:, -1, :]
        if self.form == "scaled":
            return h[m] * 3.0
        if self.form == "viewed":
            return torch.relu(h[m, :].view(1, -1, h.size(-1)))
        return h[m]


ids = torch.tensor([[0, 2, 5, 7, 2, 9]])
for form in ("plain", "rows", "to", "clone", "head", "head_to", "scaled", "viewed"):
    torch.jit.trace(IdsMask(form), (torch.randn(1, 6, 4), ids)).save(
        out + "/ids_mask_" + form + ".pt")


# Picks by a mask of token ids whose results have a shape the count does not
# set: a 1-D mask over rows then a sum, BART's head over [B, T, H], a 2-D mask
# then a sum. Traced on ids picking two rows; given ids pick fewer, more or
# none. The expected results are eager PyTorch's on the given inputs.
class IdsPick(torch.nn.Module):
    def __init__(self, form):
        super().__init__()
        self.form = form

    def forward(self, x, ids):
        h = x * 2.0
        m = ids.eq(2)
        if self.form == "rows_sum":
            return h[m].sum(0, keepdim=True) + 1.0
        if self.form == "head":
            return h[m, :].view(h.size(0), -1, h.size(-1))[:, -1, :] + 1.0
        if self.form == "head_to":
            return h[m.to(h.device), :].view(h.size(0), -1, h.size(-1))[:, -1, :] + 1.0
        if self.form == "tail":
            return h[m, :].view(h.size(0), -1, h.size(-1))[:, -1:, :].sum(1) + 1.0
        if self.form == "deep":
            # Each step reads the picked rows twice: 2^40 paths to the sum.
            p = h[m]
            for _ in range(40):
                p = p * 0.5 + p
            return p.sum(0) * 1e-7
        return h[m].sum(0) + 1.0


pick_ids = {"traced": [0, 2, 5, 7, 2, 9], "fewer": [0, 1, 5, 7, 3, 2], "more": [2, 2, 5, 2, 2, 9],
            "none": [0, 1, 5, 7, 3, 9], "every": [2, 2, 2, 2, 2, 2]}
for form in ("rows_sum", "head", "head_to", "sum", "deep", "tail"):
    flat = form == "rows_sum"
    x = torch.randn(6, 4) if flat else torch.randn(1, 6, 4)
    traced_ids = ids[0] if flat else ids
    torch.jit.trace(IdsPick(form), (x, traced_ids)).save(out + "/ids_pick_" + form + ".pt")
    for case, row in pick_ids.items():
        given = torch.tensor(row) if flat else torch.tensor([row])
        d = out + "/ids_pick_" + form + "_" + case
        os.makedirs(d)
        np.save(d + "/input0.npy", x.numpy())
        np.save(d + "/input1.npy", given.numpy())
        if case != "none" or "head" not in form:
            with torch.no_grad():
                want = IdsPick(form)(x, given)
            save_values("ids_pick_" + form + "_" + case + "_values.pt", {"want": want})


# The same forms with constant masks: a traced literal, the head over a
# buffer of ids (two rows, the last one not at the end).
class ConstMaskRows(torch.nn.Module):
    def forward(self, x):
        return x[torch.tensor([True, False, True, True])] * 2.0


class ConstIdsHead(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("ids", torch.tensor([[0, 2, 5, 7, 2, 9]]))

    def forward(self, x):
        h = x * 2.0
        return h[self.ids.eq(2).to(h.device), :].view(1, -1, h.size(-1))[:, -1, :] + 1.0


keep("const_mask_rows", ConstMaskRows(), (torch.rand(4, 3),), traced=True)
keep("const_ids_head", ConstIdsHead(), (torch.rand(1, 6, 4),), traced=True)
for name in ("const_mask_rows", "const_ids_head"):
    os.makedirs(out + "/" + name + "_in")
    np.save(out + "/" + name + "_in/input0.npy", kept[name]["in0"].numpy())
script_only("by_byte", ByByte())


class Puts(torch.nn.Module):
    def forward(self, x, i, v, m, w):
        a = x.index_put((i,), v)
        b = x.index_put((m,), w, accumulate=True)
        c = x.clone().index_put_((i,), v)
        return a, b, c


keep("puts", Puts(), (torch.randn(4, 3), torch.tensor([3, 1]), torch.randn(2, 3),
                      torch.tensor([True, False, True, True]), torch.randn(3, 3)))


class PutTwo(torch.nn.Module):
    def forward(self, x, i, v):
        return x.index_put((i, i), v)


class PutByte(torch.nn.Module):
    def forward(self, x, i, v):
        return x.index_put((i,), v)


script_only("put_two", PutTwo())
script_only("put_byte", PutByte())


class NonZeros(torch.nn.Module):
    def forward(self, x, b, r):
        return torch.nonzero(x), torch.nonzero(b), torch.nonzero(r)


x = torch.randn(2, 3)
x[0, 1] = 0.0
keep("nonzeros", NonZeros(), (x, x > 0, torch.tensor([0.0, 1.0, 0.0, 2.0, 3.0])))


class NonZeroNumpy(torch.nn.Module):
    def forward(self, x):
        return torch.ops.aten.nonzero_numpy(x)


class NonZeroLong(torch.nn.Module):
    def forward(self, x):
        return torch.nonzero(x)


script_only("nonzero_numpy", NonZeroNumpy())
script_only("nonzero_long", NonZeroLong())
)PY";

const std::string& index_dir() {
  static const std::string dir =
      qytest::python_has_module("torch") ? qytest::make_fixture_dir(kIndexScript) : std::string();
  return dir;
}

at::Tensor value_of(const std::string& name, const std::string& key) {
  return qytest::saved_value(index_dir(), name, key);
}

Converted convert(const std::string& name, std::vector<c10::IValue> args = {}) {
  return qytest::convert_saved(index_dir(), name, std::move(args));
}

std::vector<int> shape_of(const GraphEdge* t) {
  const tensor_param& p = t->get_param();
  return std::vector<int>(p.shape, p.shape + (p.dims > 0 ? p.dims : 0));
}

// A host layer's kind, input and output shapes and types, and its record
// as int32 words.
struct HostLayer {
  int kind;
  std::vector<std::vector<int>> in_shapes;
  std::vector<DATA_TYPE_T> in_types;
  std::vector<int> out_shape;
  DATA_TYPE_T out_type;
  std::vector<int32_t> words;
};

HostLayer host_layer(const GraphNode* l) {
  HostLayer h{};
  const cpu_layer_param& p = l->get_param().layer_param_u.cpu_param;
  h.kind = p.op_type;
  for (const GraphEdge* t : l->get_input_tensors()) {
    h.in_shapes.push_back(shape_of(t));
    h.in_types.push_back(t->get_data_type());
  }
  h.out_shape = shape_of(l->get_output_tensors()[0]);
  h.out_type = l->get_output_tensors()[0]->get_data_type();
  h.words.resize(static_cast<size_t>(p.param_size) / 4);
  if (!h.words.empty()) std::memcpy(h.words.data(), p.param, h.words.size() * 4);
  return h;
}

// Names whose reference a converter substituted.
std::vector<std::string> substituted() {
  std::vector<std::string> names;
  for (const auto& kv : *qy::QYNet::getValues()) {
    const std::string suffix = "@qyreplace";
    const std::string& n = kv.first;
    if (n.size() > suffix.size() &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(n);
    }
  }
  return names;
}

class ConvertIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    if (index_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  }
};

// One int64 index tensor: one GATHER along axis 0; a constant index is a
// constant tensor of INT32 under its own name.
TEST_F(ConvertIndex, SingleIndexTensorIsAGather) {
  for (const char* name : {"by_index", "by_const_index"}) {
    SCOPED_TRACE(name);
    QY_FRONT_END_CHILD({
      Converted c = convert(name);
      const GraphNode* l = nullptr;
      for (const GraphNode* n : c.layers()) {
        if (n->get_type() == QYNET_CPU) l = n;
      }
      ASSERT_NE(l, nullptr);
      const HostLayer h = host_layer(l);
      EXPECT_EQ(h.kind, CPU_GATHER);
      EXPECT_EQ(h.in_shapes, (std::vector<std::vector<int>>{{5, 4}, {3}}));
      EXPECT_EQ(h.in_types, (std::vector<DATA_TYPE_T>{DTYPE_FP32, DTYPE_INT32}));
      EXPECT_EQ(h.out_shape, (std::vector<int>{3, 4}));
      EXPECT_EQ(h.out_type, DTYPE_FP32);
      EXPECT_EQ(h.words, std::vector<int32_t>{0});
      if (std::string(name) == "by_const_index") {
        EXPECT_EQ(c.data<int32_t>(l->get_input_tensors()[1]->get_name()),
                  (std::vector<int32_t>{2, 0, 1}));
      }
      for (int f : qytest::output_flags(c, "aten::index")) EXPECT_EQ(f, 0x10);
      // Only a mask's reference is substituted.
      EXPECT_TRUE(substituted().empty());
    });
  }
}

// A constant mask: a GATHER of the rows it picks, known at compile time;
// the reference keeps the mask's own value.
TEST_F(ConvertIndex, ConstantMaskIsAGatherOfItsRows) {
  QY_FRONT_END_CHILD({
    Converted c = convert("by_const_mask");
    const GraphNode* gather = c.producer(c.outputs.at(0));
    ASSERT_NE(gather, nullptr);
    const HostLayer g = host_layer(gather);
    EXPECT_EQ(g.kind, CPU_GATHER);
    EXPECT_EQ(g.in_shapes, (std::vector<std::vector<int>>{{3, 2}, {2}}));
    EXPECT_EQ(g.out_shape, (std::vector<int>{2, 2}));
    EXPECT_EQ(c.data<int32_t>(gather->get_input_tensors()[1]->get_name()),
              (std::vector<int32_t>{0, 2}));
    EXPECT_TRUE(substituted().empty());
  });
}

// Runs qynetp with the check on for the QY7104X on a fixture of the ids
// picks; `given` names an input folder of the fixture, if any.
qytest::CommandResult compile_ids_pick(const std::string& net, const std::string& shapes,
                                       const std::string& given, const std::string& dir,
                                       const std::string& flags = "", const std::string& env = "") {
  return qytest::run_command(
      "cd '" + dir + "' && " + env + " timeout 600 " + QYNETP_TOOL + " --model=" + index_dir() +
      "/" + net + ".pt --shapes='" + shapes + "' --descs='[1, int64, 0, 10]'" +
      (given.empty() ? std::string() : " --input_folder=" + index_dir() + "/" + given) +
      " --target=QY7104X --cmp=true " + flags + " --outdir=" + dir + "/out");
}

// Rows picked by a mask the net computes from its inputs where the result
// cannot be carried: the picked rows ending the net (read as they are,
// through .to() or .clone(), or after element-wise layers and a view, with
// no selection or reduction between), whose count a compiled output's
// fixed shape cannot hold, a mask that picks no row of the given input
// (the chip's element-wise kernels stop on an empty tensor: forty steps
// after a pick of none did), and a dynamic compile, whose run gives a sum
// of no picked rows wrong. Each compile stops with one line naming the node,
// status 255, no model.
TEST_F(ConvertIndex, MaskComputedFromInputsIsRefused) {
  const std::string ends =
      "aten::index with a boolean mask computed from the net's inputs ends the net: the "
      "output's shape depends on the values the mask takes; not converted";
  const std::string none =
      "aten::index with a boolean mask computed from the net's inputs picks no row of the "
      "given input: the result is empty; not converted";
  const std::string dynamic =
      "aten::index with a boolean mask computed from the net's inputs in a dynamic compile: the "
      "dynamic run's layers after it are not right for an input whose mask picks no row; not "
      "converted";
  const std::string every =
      "aten::index with a boolean mask computed from the net's inputs picks every row of the "
      "given input";
  const struct {
    const char* net;
    const char* shapes;
    const char* given;
    const char* flags;
    const std::string& line;
  } cases[] = {
      {"ids_mask_plain", "[1,6,4],[1,6]", "", "", ends},
      {"ids_mask_rows", "[1,6,4],[1,6]", "", "", ends},
      {"ids_mask_to", "[1,6,4],[1,6]", "", "", ends},
      {"ids_mask_clone", "[1,6,4],[1,6]", "", "", ends},
      {"ids_mask_scaled", "[1,6,4],[1,6]", "", "", ends},
      {"ids_mask_viewed", "[1,6,4],[1,6]", "", "", ends},
      {"ids_pick_rows_sum", "[6,4],[6]", "ids_pick_rows_sum_none", "", none},
      {"ids_pick_sum", "[1,6,4],[1,6]", "ids_pick_sum_none", "", none},
      {"ids_pick_deep", "[1,6,4],[1,6]", "ids_pick_deep_none", "", none},
      // The largest count: the output-size guard could not tell a result
      // that keeps the count (h[m].sum(1)) from one that does not.
      {"ids_pick_sum", "[1,6,4],[1,6]", "ids_pick_sum_every", "", every},
      {"ids_pick_head", "[1,6,4],[1,6]", "ids_pick_head_every", "", every},
      {"ids_pick_head", "[1,6,4],[1,6]", "ids_pick_head_more", "--dyn=true", dynamic},
      {"ids_pick_rows_sum", "[6,4],[6]", "ids_pick_rows_sum_fewer", "--dyn=true", dynamic},
      {"ids_pick_sum", "[1,6,4],[1,6]", "ids_pick_sum_more", "--dyn=true", dynamic},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.net) + " " + k.given + " " + k.flags);
    const std::string dir = qytest::make_temp_dir();
    const qytest::CommandResult r = compile_ids_pick(k.net, k.shapes, k.given, dir, k.flags);
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex("index:[0-9]+\\] node .*aten::index.*: ")))
        << r.output;
    EXPECT_NE(r.output.find(k.line), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/compilation.qymodel"));
    std::filesystem::remove_all(dir);
  }
}

// A model file's bytes with the compile's date (ctime's form) blanked.
std::string model_without_date(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  static const std::regex date(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
  return std::regex_replace(bytes, date, "-");
}

// The range (R) of the last dynamic-run output a measure file records.
double last_output_range(const std::string& file) {
  std::ifstream f(file);
  std::string line, last;
  while (std::getline(f, line)) {
    if (line.find("\tdynamic run output ") != std::string::npos) last = line;
  }
  std::vector<std::string> cols;
  std::size_t at = 0;
  for (std::size_t tab; (tab = last.find('\t', at)) != std::string::npos; at = tab + 1) {
    cols.push_back(last.substr(at, tab - at));
  }
  cols.push_back(last.substr(at));
  return cols.size() > 3 ? std::stod(cols[3]) : -1.0;
}

// Rows picked by a mask of token ids the net computes from its inputs, then
// a sum or BART's head (view as [B, -1, H], the last row), a sum after forty
// steps that each read the rows twice (their paths to the outputs are not
// walked one by one), or the sum of a slice from the last row to the end:
// compiled for the QY7104X with the check on for ids picking the traced
// count of rows, fewer and more. The check passes; the reference outputs
// are eager PyTorch's on the given inputs (the head's last picked row is not
// the last row, which an all-true mask would give), and so is the range of
// the output the check's dynamic run compared. The model files of one net
// are the same bytes for every input: the model compiled for one count is
// the model the C model ran on every other count. Before, the picked rows
// had the traced count, and a head's last row and a slice's end were that
// count's.
TEST_F(ConvertIndex, MaskComputedFromInputsCompilesCheckedAgainstTorch) {
  const struct {
    const char* net;
    const char* shapes;
  } nets[] = {{"ids_pick_rows_sum", "[6,4],[6]"},    {"ids_pick_head", "[1,6,4],[1,6]"},
              {"ids_pick_head_to", "[1,6,4],[1,6]"}, {"ids_pick_sum", "[1,6,4],[1,6]"},
              {"ids_pick_deep", "[1,6,4],[1,6]"},    {"ids_pick_tail", "[1,6,4],[1,6]"}};
  for (const auto& n : nets) {
    std::string first;
    for (const char* given : {"traced", "fewer", "more"}) {
      SCOPED_TRACE(std::string(n.net) + " " + given);
      const std::string folder = std::string(n.net) + "_" + given;
      const std::string dir = qytest::make_temp_dir();
      const std::string measure = dir + "/measure.txt";
      const qytest::CommandResult r =
          compile_ids_pick(n.net, n.shapes, folder, dir, "", "QYCOMPILER_CMP_MEASURE=" + measure);
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
      const at::Tensor want = value_of(folder, "want").contiguous();
      std::ifstream f(dir + "/out/output_ref_data.dat", std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      ASSERT_EQ(got.size(), want.numel() * sizeof(float));
      const at::Tensor g =
          at::from_blob(const_cast<char*>(got.data()), {want.numel()}, at::kFloat).clone();
      EXPECT_TRUE(at::allclose(g, want.reshape({-1}), 1e-5, 1e-6)) << g << want;
      const double range = want.abs().max().item<double>();
      EXPECT_NEAR(last_output_range(measure), range, 1e-5 * range);
      const std::string model = model_without_date(dir + "/out/compilation.qymodel");
      if (first.empty()) {
        first = model;
      } else {
        EXPECT_TRUE(model == first) << "the model file differs from the traced count's";
      }
      std::filesystem::remove_all(dir);
    }
  }
}

// Constant masks compiled for the QY7104X with the check on: it passes, and
// the reference outputs are PyTorch's own rows (the head's last picked row
// is not the last row, which an all-true mask would give).
TEST_F(ConvertIndex, ConstantMaskCompilesCheckedAgainstTorchsRows) {
  const struct {
    const char* net;
    const char* shapes;
  } cases[] = {{"const_mask_rows", "[4,3]"}, {"const_ids_head", "[1,6,4]"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.net);
    const std::string dir = qytest::make_temp_dir();
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + dir + "' && " + QYNETP_TOOL + " --model=" + index_dir() + "/" + k.net +
        ".pt --shapes=" + k.shapes + " --input_folder=" + index_dir() + "/" + k.net +
        "_in --target=QY7104X --cmp=true --outdir=" + dir + "/out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
    const at::Tensor want = value_of(k.net, "out0").contiguous();
    std::ifstream f(dir + "/out/output_ref_data.dat", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), want.numel() * sizeof(float));
    EXPECT_EQ(std::memcmp(got.data(), want.data_ptr<float>(), got.size()), 0);
    std::filesystem::remove_all(dir);
  }
}

// Other lists: one INDEX layer; entries of slices (kind 0) and index
// tensors (kind 5 with their input position).
TEST_F(ConvertIndex, IndexListsBecomeOneIndexLayer) {
  QY_FRONT_END_CHILD({
    Converted c = convert("by_lists");
    ASSERT_EQ(c.outputs.size(), 3u);
    struct Case {
      std::vector<int32_t> head;  // count, then kind and position of each entry
      std::vector<std::vector<int>> in_shapes;
      std::vector<int> out;
    };
    const Case cases[] = {
        {{2, 0, 0, 5, 1}, {{3, 4, 5}, {2}}, {3, 2, 5}},
        {{2, 5, 1, 5, 2}, {{3, 4, 5}, {2}, {2}}, {2, 5}},
        {{3, 5, 1, 0, 0, 5, 2}, {{3, 4, 5}, {2}, {2}}, {2, 4}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
      SCOPED_TRACE(k);
      const GraphNode* l = c.producer(c.outputs[k]);
      ASSERT_NE(l, nullptr);
      const HostLayer h = host_layer(l);
      EXPECT_EQ(h.kind, CPU_INDEX);
      ASSERT_EQ(h.words.size(), 42u);
      std::vector<int32_t> head = {h.words[0]};
      for (int i = 0; i < h.words[0]; ++i) {
        head.push_back(h.words[1 + 5 * i]);
        head.push_back(h.words[2 + 5 * i]);
      }
      EXPECT_EQ(head, cases[k].head);
      EXPECT_EQ(h.words[41], DTYPE_FP32);
      // Words the converter does not write are zero.
      EXPECT_TRUE(std::all_of(h.words.begin() + 1 + 5 * h.words[0], h.words.begin() + 41,
                              [](int32_t v) { return v == 0; }));
      EXPECT_EQ(h.in_shapes, cases[k].in_shapes);
      EXPECT_EQ(h.in_types.front(), DTYPE_FP32);
      EXPECT_EQ(h.out_shape, cases[k].out);
    }
    EXPECT_TRUE(substituted().empty());
  });
}

TEST_F(ConvertIndex, IndexPutLayers) {
  QY_FRONT_END_CHILD({
    Converted c = convert("puts");
    ASSERT_EQ(c.outputs.size(), 3u);
    struct Case {
      std::vector<std::vector<int>> in_shapes;
      DATA_TYPE_T index_type;
      std::vector<int32_t> words;
    };
    const Case cases[] = {
        {{{4, 3}, {2}, {2, 3}}, DTYPE_INT32, {1, 0}},
        {{{4, 3}, {4}, {3, 3}}, DTYPE_FP32, {0, 1}},
        {{{4, 3}, {2}, {2, 3}}, DTYPE_INT32, {1, 0}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
      SCOPED_TRACE(k);
      const GraphNode* l = c.producer(c.outputs[k]);
      ASSERT_NE(l, nullptr);
      const HostLayer h = host_layer(l);
      EXPECT_EQ(h.kind, CPU_INDEX_PUT);
      EXPECT_EQ(h.in_shapes, cases[k].in_shapes);
      EXPECT_EQ(h.in_types,
                (std::vector<DATA_TYPE_T>{DTYPE_FP32, cases[k].index_type, DTYPE_FP32}));
      EXPECT_EQ(h.out_shape, (std::vector<int>{4, 3}));
      EXPECT_EQ(h.out_type, DTYPE_FP32);
      EXPECT_EQ(h.words, cases[k].words);
    }
  });
}

// nonzero of values computed from the net's inputs is refused before the
// node runs: its host WHERE layer keeps a row for every element (zeros after
// the positions it found), which is PyTorch's result only where every
// element is non-zero, and the count depends on the values. (The converter
// used to run the node on ones in place of its input, so the compile was
// checked against that stand-in's results while the model computed others.)
TEST_F(ConvertIndex, NonzeroOfComputedValuesIsRefused) {
  const at::Tensor x = at::randn({2, 3});
  const struct {
    const char* fixture;
    std::vector<c10::IValue> args;
  } cases[] = {
      {"nonzeros", {x, x > 0, at::tensor({0.0f, 1.0f, 0.0f, 2.0f, 3.0f})}},
      {"nonzeros", {at::ones({2, 3}), at::ones({2, 3}) > 0, at::ones({5})}},
      {"nonzero_numpy", {x}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fixture);
    EXPECT_DEATH({ convert(k.fixture, k.args); },
                 "node .*: aten::nonzero of values computed from the net's inputs: the count of "
                 "the positions it finds depends on the values");
  }
}

TEST_F(ConvertIndex, LayersEqualTorch) {
  qytest::expect_saved_layers_equal_torch_each(
      index_dir(), {"by_index", "by_const_index", "by_lists", "puts", "by_const_mask",
                    "const_mask_rows", "const_ids_head"});
}

// A host INDEX between chip layers: compiled for the QY7104X, every result
// checked on the C model.
TEST_F(ConvertIndex, HostIndexCompilesCheckedOnTheCModel) {
  const qytest::CommandResult r =
      qytest::compile_checked_on_c_model(index_dir() + "/chip_index_chip.pt", "[4,6]");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

TEST_F(ConvertIndex, FatalChecks) {
  const at::Tensor x = at::randn({4, 3});
  const at::Tensor i = at::tensor({int64_t{1}, int64_t{2}});
  // A uint8 mask: torch takes it, the converters do not.
  const at::Tensor byte_mask = at::tensor({1, 0, 1, 1}).to(at::kByte);
  struct Case {
    const char* fixture;
    std::vector<c10::IValue> args;
    const char* pattern;
  };
  const Case cases[] = {
      {"by_mask_in_list",
       {x, at::tensor({1.0f, 0.0f, 1.0f}) > 0},
       "Check failed: ds.back\\(\\) == DTYPE_INT32 "},
      {"by_nine",
       {at::randn({1, 1, 1, 1, 1, 1, 1, 1, 1}), at::zeros({1}, at::kLong)},
       "Check failed: ns.size\\(\\)<=CPU_MAX_SHAPE_DIMS "},
      {"by_mask",
       {at::randn({2, 3, 4}), at::randn({2, 3}) > 0},
       "index:[0-9]+\\] node .*: aten::index with a boolean mask computed from the net's inputs"},
      {"by_byte", {x, byte_mask}, "F[0-9]+ [0-9:.]+ +[0-9]+ index:[0-9]+\\]"},
      // Several index tensors are taken only as constants.
      {"put_two", {x, i, at::randn({2})}, "index 0 \\(.*\\) is computed at run time"},
      {"put_byte",
       {x, byte_mask, at::randn({3, 3})},
       "Check failed: idx.scalar_type\\(\\) == ScalarType::Bool \\|\\| idx.scalar_type\\(\\) == "
       "ScalarType::Long "},
      {"nonzero_long", {i}, "Unsupported scalar type Long"},
      {"nonzero_numpy", {i}, "nonzero_numpy:[0-9]+\\] node .*: an input of type Long"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fixture);
    EXPECT_DEATH({ convert(k.fixture, k.args); }, k.pattern);
  }
}

}  // namespace
