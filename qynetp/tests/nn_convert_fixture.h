// Traced and scripted modules of convolution, pooling, matrix products and
// normalisation, saved by Debian's Python once per build with their inputs,
// and a conversion of one of them through the front end's walker (run it in
// a child process: the front end's tables are never reset).
#ifndef QYNETP_TESTS_NN_CONVERT_FIXTURE_H_
#define QYNETP_TESTS_NN_CONVERT_FIXTURE_H_

#include <gtest/gtest.h>
#include <torch/script.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "front_end_fixtures.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qynn/framework/compiler.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/net.h"
#include "qynn/framework/util.h"
#include "test_util.h"
#include "torch_fixtures.h"

namespace qytest {

// Gives converter tests a set of small PyTorch modules and a way to push one of them through the
// front end. nn_convert_dir runs the Python source below, which leaves a module file and an inputs
// file per name in one folder. ConvertedModule loads such a pair, binds the saved inputs to the
// graph's inputs and walks the graph until its outputs exist. Its accessors then read the
// compiler's net graph and the front end's value table, and the free functions turn layers and
// tensors into plain vectors for comparison. The skip macro must come before the first conversion,
// since the folder name is empty without torch.
inline const char* kNNConvertScript = R"PY(
import torch.nn as nn
import torch.nn.functional as F
import torchvision

torch.manual_seed(11)


class Wrap(nn.Module):
    """Traces a function of the inputs; its tensors become constants."""

    def __init__(self, f, *mods):
        super().__init__()
        self.f = f
        self.mods = nn.ModuleList(mods)

    def forward(self, *xs):
        return self.f(*xs)


def inputs(name, xs):
    save_values(name + "_in.pt", {"x%d" % i: x for i, x in enumerate(xs)})


def trace(name, m, *xs):
    m.eval()
    with torch.no_grad():
        torch.jit.trace(m, xs, check_trace=False).save(out + "/" + name + ".pt")
    inputs(name, xs)


def trace_fn(name, f, *xs, mods=()):
    trace(name, Wrap(f, *mods), *xs)


def script(name, m, *xs):
    m.eval()
    torch.jit.script(m).save(out + "/" + name + ".pt")
    inputs(name, xs)


r = torch.randn

# ---- convolution
trace("conv2d", nn.Conv2d(3, 4, 3, stride=2, padding=1), r(1, 3, 9, 9))
trace("conv2d_group_dilated", nn.Conv2d(4, 6, 3, padding=2, dilation=2, groups=2, bias=False),
      r(1, 4, 8, 8))
trace("conv1d", nn.Conv1d(3, 4, 3, stride=2, padding=1), r(2, 3, 10))
trace("conv3d", nn.Conv3d(2, 3, (3, 2, 2), stride=(1, 2, 2), padding=(1, 0, 1)), r(1, 2, 4, 6, 6))
trace("deconv2d", nn.ConvTranspose2d(4, 2, 3, stride=2, padding=1, output_padding=1),
      r(1, 4, 5, 5))
trace("deconv1d", nn.ConvTranspose1d(3, 2, 4, stride=2, padding=1, bias=False), r(1, 3, 7))
trace("deconv3d", nn.ConvTranspose3d(2, 2, 2, stride=2), r(1, 2, 2, 3, 3))
trace("conv_same", nn.Conv2d(3, 4, (3, 5), padding="same", dilation=(1, 2)), r(1, 3, 8, 9))
trace("conv_same_uneven", nn.Conv2d(3, 4, 4, padding="same"), r(1, 3, 8, 8))
cb = r(4)
trace_fn("conv2d_weight", lambda x, w: F.conv2d(x, w, None, 1, 1), r(1, 3, 6, 6),
         r(4, 3, 3, 3))
trace_fn("conv1d_weight", lambda x, w: F.conv1d(x, w, cb, 2), r(1, 3, 9),
         r(4, 3, 3))
trace_fn("conv3d_weight", lambda x, w: F.conv3d(x, w), r(1, 2, 4, 4, 4), r(3, 2, 2, 2, 2))
trace_fn("deconv_weight", lambda x, w: F.conv_transpose2d(x, w), r(1, 3, 4, 4),
         r(3, 2, 2, 2))
dw = r(3, 2, 3, 3)
db = r(3)
trace_fn("deform_conv2d", lambda x, off, m: torchvision.ops.deform_conv2d(
    x, off, dw, db, (1, 2), 1, 1, m), r(1, 2, 6, 6), r(1, 18, 6, 3), r(1, 9, 6, 3))
ck = r(4, 3, 3, 3)
trace_fn("conv_bias_computed", lambda x, b: F.conv2d(x, ck, b), r(1, 3, 6, 6), r(4))


class ScriptedConvs(nn.Module):
    def __init__(self):
        super().__init__()
        self.w = nn.Parameter(torch.randn(4, 3, 3, 3))
        self.b = nn.Parameter(torch.randn(4))
        self.t = nn.Parameter(torch.randn(4, 2, 3, 3))

    def forward(self, x):
        return F.conv_transpose2d(F.conv2d(x, self.w, self.b, 2, 1), self.t, None, 2)


class ScriptedSame(nn.Module):
    def __init__(self):
        super().__init__()
        self.w = nn.Parameter(torch.randn(4, 3, 5))

    def forward(self, x):
        return F.conv1d(x, self.w, None, 1, "same")


class ShortStride(nn.Module):
    def __init__(self):
        super().__init__()
        self.w = nn.Parameter(torch.randn(4, 3, 3, 3))

    def forward(self, x):
        return F.conv2d(x, self.w, None, [2], [1])


class ComputedStride(nn.Module):
    def __init__(self):
        super().__init__()
        self.w = nn.Parameter(torch.randn(4, 3, 3, 3))

    def forward(self, x, s: int):
        return F.conv2d(x, self.w, None, [s, s])


script("conv_scripted", ScriptedConvs(), r(1, 3, 8, 8))
script("conv_scripted_same", ScriptedSame(), r(1, 3, 8))
script("conv_short_stride", ShortStride(), r(1, 3, 9, 9))
script("conv_computed_stride", ComputedStride(), r(1, 3, 6, 6), torch.tensor(1))

# ---- fixed-window pooling
trace("max_pool2d", nn.MaxPool2d(3, 2, 1), r(1, 2, 9, 9))
trace("avg_pool2d", nn.AvgPool2d(3, 2, 1, ceil_mode=True, count_include_pad=False), r(1, 2, 8, 8))
trace("avg_pool1d", nn.AvgPool1d(3, 2, 1), r(2, 3, 9))
trace("max_pool1d", nn.MaxPool1d(2), r(1, 2, 7))
trace_fn("max_pool1d_indices", lambda x: F.max_pool1d(x, 2, return_indices=True)[0], r(1, 2, 8))
trace_fn("max_pool2d_indices", lambda x: F.max_pool2d(x, 2, return_indices=True)[0],
         r(1, 2, 6, 6))
trace("avg_pool3d", nn.AvgPool3d((2, 2, 2), (1, 2, 2), (1, 0, 1), count_include_pad=False),
      r(1, 2, 4, 6, 6))
trace("max_pool3d", nn.MaxPool3d(2, ceil_mode=True), r(1, 2, 5, 6, 6))
trace("max_pool3d_unbatched", nn.MaxPool3d(2), r(3, 4, 6, 6))
trace("max_pool2d_unbatched", nn.MaxPool2d(2), r(3, 6, 6))


class EmptyStride(nn.Module):
    def forward(self, x):
        return F.avg_pool2d(x, [2, 3])


class ShortPoolStride(nn.Module):
    def forward(self, x):
        return torch.max_pool2d(x, [3, 3], [2])


class Divisor(nn.Module):
    def forward(self, x):
        return F.avg_pool2d(x, 2, divisor_override=3)


class Dilated(nn.Module):
    def forward(self, x):
        return torch.max_pool2d(x, [2, 2], [1, 1], [0, 0], [1, 2])


class Pool1dRank2(nn.Module):
    def forward(self, x):
        return torch.max_pool1d(x, [2])


class ComputedKernel(nn.Module):
    def forward(self, x, k: int):
        return torch.max_pool2d(x, [k, k])


script("pool_computed_kernel", ComputedKernel(), r(1, 2, 6, 6), torch.tensor(2))
script("pool_empty_stride", EmptyStride(), r(1, 2, 6, 9))
script("pool_short_stride", ShortPoolStride(), r(1, 2, 9, 9))
script("pool_divisor", Divisor(), r(1, 2, 6, 6))
script("pool_dilated", Dilated(), r(1, 2, 6, 6))
script("pool1d_rank2", Pool1dRank2(), r(3, 8))

# ---- adaptive pooling
trace("adaptive_global", nn.AdaptiveAvgPool2d(1), r(1, 4, 7, 7))
trace("adaptive_large", nn.AdaptiveAvgPool2d(1), r(1, 1, 256, 256))
trace("adaptive_avg1d", nn.AdaptiveAvgPool1d(3), r(2, 3, 10))
trace("adaptive_avg1d_global", nn.AdaptiveAvgPool1d(1), r(2, 3, 10))
trace("adaptive_max1d", nn.AdaptiveMaxPool1d(3), r(2, 3, 10))
trace("adaptive_max2d", nn.AdaptiveMaxPool2d(2), r(1, 2, 6, 5))
trace("adaptive_avg3d", nn.AdaptiveAvgPool3d(2), r(1, 2, 4, 4, 4))
trace("adaptive_avg3d_unbatched", nn.AdaptiveAvgPool3d(2), r(2, 4, 4, 4))
trace("adaptive_unbatched", nn.AdaptiveAvgPool2d((2, 3)), r(3, 6, 6))


class ComputedSize(nn.Module):
    def forward(self, x, n: int):
        return torch._C._nn.adaptive_avg_pool2d(x, [n, n])


script("adaptive_computed", ComputedSize(), r(1, 2, 6, 6), torch.tensor(1))

# ---- matrix products
W = r(4, 5)
S = r(3, 5)
trace_fn("mm_const", lambda x: torch.mm(x, W), r(3, 4))
trace_fn("mm_computed", lambda x, y: torch.mm(x, y), r(3, 4), r(4, 5))
WT = W.t().contiguous()
trace_fn("mm_const_left", lambda y: torch.mm(WT, y), r(4, 6))
trace_fn("matmul_1d", lambda v, y: torch.matmul(v, y), r(4), r(4, 5))
W3 = r(2, 4, 5)
trace_fn("matmul_const", lambda x: torch.matmul(x, W3), r(2, 3, 4))
trace_fn("bmm", lambda a, b: torch.bmm(a, b), r(2, 3, 4), r(2, 4, 5))
trace_fn("addmm", lambda x: torch.addmm(S, x, W), r(3, 4))
trace_fn("addmm_scaled", lambda x, s: torch.addmm(s, x, W, beta=0.5, alpha=2.0), r(3, 4),
         r(1, 5))
Snan = torch.full((3, 5), float("nan"))
trace_fn("addmm_beta0", lambda x: torch.addmm(Snan, x, W, beta=0.0, alpha=1.5), r(3, 4))
trace_fn("addmm_computed_right", lambda x, w: torch.addmm(S, x, w), r(3, 4), r(4, 5))
trace("linear", nn.Linear(4, 5), r(3, 4))
trace("linear_nobias_rank3", nn.Linear(4, 5, bias=False), r(2, 3, 4))
trace_fn("einsum", lambda x: torch.einsum("abc,cd->abd", x, W), r(2, 3, 4))

# ---- normalisation
def stats(bn):
    bn.running_mean.copy_(torch.randn(bn.num_features))
    bn.running_var.copy_(torch.rand(bn.num_features) + 0.5)
    return bn


with torch.no_grad():
    trace("bn_identity", stats(nn.BatchNorm2d(3)), r(2, 3, 4, 4))
    bn = stats(nn.BatchNorm2d(3))
    bn.weight.copy_(torch.randn(3))
    trace("bn_affine", bn, r(2, 3, 4, 4))
    trace("bn_plain", stats(nn.BatchNorm2d(3, affine=False)), r(2, 3, 4, 4))
    bnt = nn.BatchNorm2d(3)
    bnt.weight.copy_(torch.randn(3))
    bnt.bias.copy_(torch.randn(3))
    tw, tb = bnt.weight.detach().clone(), bnt.bias.detach().clone()
    trace_fn("bn_train", lambda x: F.batch_norm(x, None, None, tw, tb, True, 0.1, 1e-3),
             r(2, 3, 4, 5))
    trace_fn("bn_train_2d", lambda x: F.batch_norm(x, None, None, None, None, True), r(6, 3))
    bm = torch.randn(3)
    bv = torch.rand(3) + 0.5
    bb = torch.randn(3)
    trace_fn("bn_bias_only", lambda x: F.batch_norm(x, bm, bv, None, bb), r(2, 3, 4, 4))
    inn = nn.InstanceNorm2d(3, affine=True)
    trace("in_identity", inn, r(2, 3, 4, 4))
    ins = stats(nn.InstanceNorm2d(3, affine=True, track_running_stats=True))
    ins.weight.copy_(torch.randn(3))
    trace("in_running", ins, r(2, 3, 4, 4))
    ln = nn.LayerNorm([4, 5])
    ln.weight.copy_(torch.randn(4, 5))
    ln.bias.copy_(torch.randn(4, 5))
    trace("ln_affine", ln, r(2, 3, 4, 5))
    lb = torch.randn(5)
    trace_fn("ln_bias_only", lambda x: F.layer_norm(x, [5], None, lb, 1e-3), r(2, 3, 5))
    trace_fn("ln_computed_weight", lambda x, w: F.layer_norm(x, [5], w), r(2, 3, 5),
             torch.ones(5))
    trace("gn_identity", nn.GroupNorm(2, 4), r(2, 4, 3, 3))
    gn = nn.GroupNorm(2, 4)
    gn.weight.copy_(torch.randn(4))
    trace("gn_affine", gn, r(2, 4, 3, 3))
    gw = torch.randn(4)
    trace_fn("gn_weight_only", lambda x: F.group_norm(x, 2, gw, None), r(2, 4, 3, 3))
    trace_fn("norm", lambda x: torch.norm(x, 2, [1], False), r(3, 4))
    trace_fn("norm_keep", lambda x: torch.norm(x, 2, [-1, 1], True), r(2, 3, 4))
    trace_fn("norm_p1", lambda x: torch.norm(x, 1, [1], False), r(3, 4))

# ---- output shapes over a table of windows
x = r(1, 2, 11, 10)
convs = [nn.Conv2d(2, 2, k, stride=s, padding=p, dilation=d, groups=g) for k, s, p, d, g in [
    (1, 1, 0, 1, 1), (3, 1, 1, 1, 1), (3, 2, 1, 1, 2), (3, 2, 0, 2, 1), (5, 3, 2, 1, 1),
    ((3, 5), (2, 1), (1, 2), (2, 1), 1), (2, 2, 0, 1, 2), (4, 3, 1, 2, 1), ((1, 4), (3, 2), 0, 3, 1)]]
pools = [nn.MaxPool2d(k, s, p, ceil_mode=c) for k, s, p, c in [
    (2, 2, 0, False), (2, 2, 0, True), (3, 2, 1, True), (3, 3, 1, True), (2, 3, 1, True),
    ((3, 2), (2, 3), (1, 0), True), (5, 4, 2, True), (4, 4, 0, False)]]
pools += [nn.AvgPool2d(k, s, p, ceil_mode=c, count_include_pad=i) for k, s, p, c, i in [
    (3, 2, 1, True, False), (2, 3, 1, True, True), (3, 3, 0, True, True), (2, 1, 1, False, True)]]
trace_fn("shape_table", lambda x: tuple(m(x) for m in convs + pools), x,
         mods=convs + pools)
conv1ds = [nn.Conv1d(2, 2, k, stride=s, padding=p, dilation=d) for k, s, p, d in [
    (3, 2, 1, 1), (2, 3, 0, 2), (5, 1, 2, 1)]]
pool1ds = [nn.MaxPool1d(3, 2, 1, ceil_mode=True), nn.AvgPool1d(2, 3, 1, ceil_mode=True)]
trace_fn("shape_table_1d", lambda x: tuple(m(x) for m in conv1ds + pool1ds), r(1, 2, 11),
         mods=conv1ds + pool1ds)
)PY";

// Returns the folder by reference to a function-local static, so the script is requested at the
// first call and later calls in the process get the same string.
inline const std::string& nn_convert_dir() {
  // Without torch the script is not started and the string stays empty. QY_REQUIRE_NN_FIXTURES
  // tests for exactly that, so a path must not be built from this result before the macro has run.
  static const std::string dir =
      python_has_module("torch") ? make_fixture_dir(kNNConvertScript) : std::string();
  return dir;
}

// One fixture module converted up to its graph outputs (the elements of a
// returned tuple).
struct ConvertedModule {
  // Kept as a member beside the graph so that a test can still inspect the module and its nodes
  // after the walk.
  torch::jit::Module module;
  std::shared_ptr<torch::jit::Graph> graph;
  // The compiler instance as an opaque pointer. The walker takes it in this form, while net below
  // is reached by casting it back to Qycompiler.
  void* handle = nullptr;
  // Borrowed from the compiler behind handle. The layer and tensor pointers that the accessors
  // return come out of this graph too, so a test must not delete them.
  qycompiler::NetGraph* net = nullptr;
  // Debug names in the order of the returned tuple, so outputs[k] is the module's k-th result. A
  // module that returns a single tensor has one entry.
  std::vector<std::string> outputs;

  // Does the whole conversion in the constructor: create the compiler, load module and inputs,
  // bind the inputs, name the wanted outputs, walk. The name is given without folder or extension,
  // for example "conv2d" for conv2d.pt and conv2d_in.pt.
  explicit ConvertedModule(const std::string& name) {
    // A new temporary folder for each conversion keeps the compiler's files apart from the shared
    // fixture folder.
    handle = create_qycompiler_dir("QY7104X", make_temp_dir().c_str());
    // Registers the compiler with the front end as a whole, before the walker exists. This is
    // process-wide state, one reason why a second conversion belongs in another process.
    qy::setHandle(handle);
    net = static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net()->get_net_graph();
    const std::string dir = nn_convert_dir();
    module = qy::loadPTFile(dir + "/" + name + ".pt");
    graph = qy::getForward(module);
    // The inputs were saved as attributes x0, x1 and so on of a second module, so they are read
    // with attr rather than by running anything.
    const torch::jit::Module in = torch::jit::load(dir + "/" + name + "_in.pt");
    // The walker lives for this constructor alone. What tests read afterwards comes from the net
    // graph and from the static value table behind getValues.
    qy::QYNet walker({});
    // Graph input 0 is the module itself, so the arguments start at 1 and the saved names lag by
    // one. For conv2d_weight the graph inputs are self, x and w: i = 1 reads x0 and i = 2 reads
    // x1.
    for (size_t i = 1; i < graph->inputs().size(); ++i) {
      // Integer arguments are saved as 0-dim tensors.
      const at::Tensor v = in.attr("x" + std::to_string(i - 1)).toTensor();
      // The declared type of the graph input decides, not the saved value, which is a tensor
      // either way. In conv_computed_stride the argument s is an int saved as torch.tensor(1).
      const bool integer = graph->inputs()[i]->type()->kind() == c10::TypeKind::IntType;
      // An int argument is bound as the number inside its tensor, so the s above arrives as the
      // integer 1. Binding the tensor itself would give the graph a value of another type than it
      // declares.
      walker.addInput(qy::input(graph, i), integer ? c10::IValue(v.item<int64_t>()) : v);
    }
    // A TorchScript forward has one return value; several results arrive packed in a tuple, so
    // looking at output 0 covers both forms.
    const torch::jit::Value* ret = graph->outputs()[0];
    // The elements are wanted rather than the tuple, because the tensors carry the names to look
    // up. shape_table returns 9 convolutions and 11 poolings, which gives 20 names here.
    if (ret->node()->kind() == c10::prim::TupleConstruct) {
      for (const torch::jit::Value* v : ret->node()->inputs()) outputs.push_back(v->debugName());
    } else {
      outputs.push_back(ret->debugName());
    }
    // The walker gets its own set to work on, so the ordered list in outputs stays intact. A value
    // returned twice appears twice in outputs but once in this set.
    std::unordered_set<std::string> left(outputs.begin(), outputs.end());
    walker.run(handle, module, graph, left);
    // A name still in the set means that the walk ended before producing that output. This is
    // EXPECT and not ASSERT because the fatal form returns from its function, which a constructor
    // does not permit.
    EXPECT_TRUE(left.empty());
  }

  // Every layer in creation order, net outputs apart.
  std::vector<qycompiler::GraphNode*> layers() const {
    // Builds a new vector on each call, holding borrowed pointers. The order is the iteration
    // order of the graph's layer container.
    std::vector<qycompiler::GraphNode*> all;
    for (const auto& kv : net->get_basic_graph()->get_layers()) {
      // Output markers are bookkeeping of the net and not the work of a converter, so leaving them
      // out lets a test state exactly which layers a node emitted.
      if (!kv.second->is(qycompiler::QYNET_OUTPUT)) all.push_back(kv.second);
    }
    return all;
  }
  // The layers of the node kind (its tag), in creation order.
  std::vector<qycompiler::GraphNode*> layers(const std::string& kind) const {
    // Filters the list from layers(), so output markers are absent here as well. A kind that
    // emitted nothing gives an empty vector.
    std::vector<qycompiler::GraphNode*> found;
    for (qycompiler::GraphNode* l : layers()) {
      // The length test comes first because the subtraction below is unsigned and would wrap for a
      // short tag. With the kind "aten::mm", 8 characters, a tag "layer-5@#aten::mm" has 17, so
      // the comparison starts at 17 - 8 - 2 = 7, where "@#" begins. Including the separator
      // demands the entire kind: "pool2d" does not match a tag ending in "@#aten::max_pool2d".
      if (l->tag1.size() > kind.size() + 2 &&
          l->tag1.compare(l->tag1.size() - kind.size() - 2, std::string::npos, "@#" + kind) == 0) {
        found.push_back(l);
      }
    }
    return found;
  }
  qycompiler::GraphEdge* tensor(const std::string& name) const {
    return net->get_tensor_by_name(name);
  }
  // Reads the front end's static table, not the net graph, so it gives the value the walker holds
  // for a name. The name must be in the table, as at() does not add entries.
  const c10::IValue& value(const std::string& name) const {
    return *qy::QYNet::getValues()->at(name).val;
  }
  // The shape PyTorch's tensor has, as ints, ready to compare with shape_of for the compiler's
  // tensor of the same name. The value must be a tensor, or toTensor throws.
  std::vector<int> reference_shape(const std::string& name) const {
    return qy::convertShapeType(value(name).toTensor().sizes());
  }
};

// "layer-<count>" of the node that emitted the layer, from its tag.
inline std::string node_prefix(const qycompiler::GraphNode* l) {
  // Cuts at the first '@': "layer-12@#aten::bmm" gives "layer-12". Layers emitted by the same node
  // share this prefix. A tag without '@' comes back whole, since substr accepts npos as the
  // length.
  return l->tag1.substr(0, l->tag1.find('@'));
}

// Conversions that must end the process with a message (a regex).
struct FatalConversion {
  // A fixture name as ConvertedModule takes it, without folder or extension.
  const char* model;
  // Matched against what the dying process wrote to stderr. Characters such as brackets and dots
  // have their regex meaning and need escaping to be taken literally.
  const char* message;
};

// Runs the conversions as death tests, so each gets a process of its own and leaves the caller's
// front-end tables alone. A failed case does not stop the ones after it.
inline void expect_fatal_conversions(const std::vector<FatalConversion>& cases) {
  for (const FatalConversion& k : cases) {
    SCOPED_TRACE(k.model);
    // Passes if constructing the module ends the process with an error and the message matches. A
    // conversion that completes is a failure, and so is one that dies with different text.
    EXPECT_DEATH({ const ConvertedModule c(k.model); }, k.message);
  }
}

// Keeps the order of its argument, so a test can compare a node's layers with a literal list of
// types in one EXPECT_EQ.
inline std::vector<qycompiler::layer_type> types_of(
    const std::vector<qycompiler::GraphNode*>& layers) {
  std::vector<qycompiler::layer_type> t;
  for (const qycompiler::GraphNode* l : layers) t.push_back(l->get_type());
  return t;
}

// Names follow the layer's input order, coefficient tensors included where the layer lists them as
// inputs, so position i is operand i.
inline std::vector<std::string> input_names(const qycompiler::GraphNode* l) {
  std::vector<std::string> n;
  for (const qycompiler::GraphEdge* t : l->get_input_tensors()) n.push_back(t->get_name());
  return n;
}

inline std::vector<std::string> output_names(const qycompiler::GraphNode* l) {
  std::vector<std::string> n;
  for (const qycompiler::GraphEdge* t : l->get_output_tensors()) n.push_back(t->get_name());
  return n;
}

// Reads the shape the compiler recorded, in contrast to reference_shape, which reads PyTorch's.
inline std::vector<int> shape_of(const qycompiler::GraphEdge* t) {
  const qycompiler::tensor_param& p = t->get_param();
  // Copies the first dims entries of the array, so entries past the rank do not disturb a
  // comparison. A dims of zero or below gives an empty vector instead of a range that runs
  // backwards.
  return std::vector<int>(p.shape, p.shape + (p.dims > 0 ? p.dims : 0));
}

}  // namespace qytest

// Place it in the test body itself: GTEST_SKIP returns from the function it stands in, so inside a
// helper the test would carry on. The do-while form makes the macro one statement, usable after an
// if without braces.
#define QY_REQUIRE_NN_FIXTURES()                                        \
  do {                                                                  \
    if (::qytest::nn_convert_dir().empty()) {                           \
      GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)"; \
    }                                                                   \
  } while (0)

#endif  // QYNETP_TESTS_NN_CONVERT_FIXTURE_H_
