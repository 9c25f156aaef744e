// Converts TorchScript fixtures through the front end's graph walker and
// reads back what the converters recorded in the compiler's graph: layers
// in creation order, their records, tensors and coefficient data. Each
// conversion runs in a child process (the front end's tables are
// process-wide and never reset).
#ifndef QYNETP_TESTS_NN_CONVERTER_FIXTURES_H_
#define QYNETP_TESTS_NN_CONVERTER_FIXTURES_H_

#include <gtest/gtest.h>
#include <torch/script.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "builders_fixture.h"
#include "front_end_fixtures.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_dump.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qynn/framework/compiler.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/net.h"
#include "qynn/framework/util.h"
#include "torch_fixtures.h"

namespace qytest {

// Converts saved PyTorch modules and checks that the recorded layers compute what PyTorch
// computed. The Python source below saves modules, most of them with their inputs and eager
// outputs, and Converted runs one through the front end. Tests then either inspect layers, tensors
// and flags directly, or dump the layers with their input and expected arrays for a numpy
// interpreter. That check comes singly, one interpreter run per fixture, or batched, where child
// processes write dumps and the parent evaluates them together. Functions taking a folder also
// serve fixtures made elsewhere; the nn_ ones are bound to this script's folder.
inline const char* kNnConverterScript = R"PY(
import numpy as np
import torch.nn.functional as F
from typing import List

torch.manual_seed(64)

# A test-only operator whose result (an integer list) is computed, never
# constant: it stands for a size or pad list the network computes.
lib = torch.library.Library("qyfe", "DEF")
lib.define("sizes(Tensor x) -> int[]")
lib.impl("sizes", lambda x: list(x.shape), "CPU")


def keep(name, module, args, traced=True, extra=None):
    """Saves a traced (or scripted) module, its inputs in0.. and eager outputs out0.."""
    module = module.eval()
    m = torch.jit.trace(module, args) if traced else torch.jit.script(module)
    m.save(out + "/" + name + ".pt")
    with torch.no_grad():
        res = module(*args)
    if not isinstance(res, (tuple, list)):
        res = (res,)
    flat = []
    for r in res:
        flat += list(r) if isinstance(r, (tuple, list)) else [r]
    values = {"in%d" % i: a for i, a in enumerate(args) if isinstance(a, torch.Tensor)}
    values.update({"out%d" % i: r for i, r in enumerate(flat)})
    values.update(extra or {})
    save_values(name + "_values.pt", values)


class Fn(torch.nn.Module):
    def __init__(self, fn):
        super().__init__()
        self.fn = fn

    def forward(self, x):
        return self.fn(x)


# Softmax family.
x234 = torch.randn(2, 3, 4)


class Softmaxes(torch.nn.Module):
    def forward(self, x):
        return (torch.softmax(x, 0), torch.softmax(x, 1), torch.softmax(x, 2),
                torch.softmax(x, -1), torch.softmax(x, -2), torch.softmax(x, -3),
                torch.log_softmax(x, 0), torch.log_softmax(x, 1), torch.log_softmax(x, -1))


keep("softmax_script", Softmaxes(), (x234,), traced=False)
keep("softmax_trace", torch.nn.Sequential(torch.nn.Softmax(-1), torch.nn.LogSoftmax(1)),
     (torch.randn(8, 10),))

x4 = torch.randn(1, 4, 6, 6)
shared = torch.nn.PReLU()
channel = torch.nn.PReLU(4)
with torch.no_grad():
    channel.weight.copy_(torch.tensor([0.1, -0.2, 0.3, 0.25]))
    shared.weight.fill_(0.375)
keep("prelu", torch.nn.Sequential(shared, channel), (x4,),
     extra={"shared": shared.weight.detach().clone(), "channel": channel.weight.detach().clone()})


class Glus(torch.nn.Module):
    def forward(self, x):
        return F.glu(x, -1), F.glu(x, 1)


keep("glu", Glus(), (x4,))


class Cumsums(torch.nn.Module):
    def forward(self, x):
        return (torch.cumsum(x, 1), torch.cumsum(x, -1, dtype=torch.int64),
                torch.cumsum(x, 0, dtype=torch.float32))


keep("cumsum", Cumsums(), (torch.randn(3, 5) * 4,))


class IntCumsum(torch.nn.Module):
    def forward(self, x):
        return torch.cumsum(x, 0)


keep("cumsum_int", IntCumsum(), (torch.arange(6, dtype=torch.int32) * 9000000 + 16777215,),
     traced=False)

keep("dropout_trace", torch.nn.Sequential(torch.nn.Dropout(0.3),
                                          torch.nn.AlphaDropout(0.2), torch.nn.Dropout2d(0.1),
                                          torch.nn.Dropout(0.5, inplace=True)), (x4,))


class InplaceDropouts(torch.nn.Module):
    def forward(self, x):
        y = torch.dropout_(x, 0.5, False)
        y = torch.alpha_dropout_(y, 0.5, False)
        return torch.feature_dropout_(y, 0.5, False)


keep("dropout_inplace", InplaceDropouts(), (x4,), traced=False)


class TrainDropout(torch.nn.Module):
    def forward(self, x):
        return torch.dropout(x, 0.5, True)


keep("dropout_train", TrainDropout(), (x4,), traced=False)


class FlagDropout(torch.nn.Module):
    def forward(self, x, t: bool):
        return torch.dropout(x, 0.5, t)


torch.jit.script(FlagDropout()).save(out + "/dropout_flag.pt")

# Padding.
x3 = torch.randn(2, 3, 7)


class TracedPads(torch.nn.Module):
    def forward(self, x, y):
        return (F.pad(x, (1, 2, 3, 4), value=2.5), F.pad(y, (2, 1)),
                F.pad(y, (1, 2), mode="reflect"), torch.nn.ReflectionPad2d((2, 1, 0, 3))(x),
                torch.nn.ConstantPad1d((0, 3), -1.0)(y))


keep("pad_trace", TracedPads(), (x4, x3))


class ScriptPads(torch.nn.Module):
    def forward(self, x, v, w, u):
        return (torch.constant_pad_nd(x, [1, 1], 3), torch.constant_pad_nd(v, [1, 2, 0, 1, 2, 0]),
                torch.ops.aten.reflection_pad1d(x, [2, 3]),
                torch.ops.aten.reflection_pad2d(w, [1, 0, 2, 1]), torch.constant_pad_nd(u, [2, 1]))


keep("pad_script", ScriptPads(), (x3, torch.randn(1, 2, 3, 4, 5), x4, torch.randn(5)),
     traced=False)


class PadMode(torch.nn.Module):
    def __init__(self, pads: List[int], mode: str):
        super().__init__()
        self.pads = pads
        self.mode = mode

    def forward(self, x):
        return F.pad(x, self.pads, self.mode)


keep("pad_replicate", PadMode([1, 1], "replicate"), (x3,))
keep("pad_negative", PadMode([-1, -1], "constant"), (x3,))
keep("pad_eight", PadMode([1, 1, 1, 1, 1, 1, 1, 1], "constant"), (x4,))
keep("pad_six_4d", PadMode([1, 1, 1, 1, 1, 1], "constant"), (x4,))


# A constant input padded by a list the network computes.
class ComputedPads(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("k", torch.randn(2, 3))

    def forward(self, x):
        return torch.constant_pad_nd(self.k, torch.ops.qyfe.sizes(x), 0.5)


computed = ComputedPads()
keep("pad_computed", computed, (torch.randn(1, 2),), traced=False, extra={"k": computed.k})


# Resampling.
class SizedUpsample(torch.nn.Module):
    def forward(self, x):
        return (F.interpolate(x, size=(40, 60)),
                F.interpolate(x, size=(9, 7), mode="bilinear", align_corners=True))


keep("upsample_size", SizedUpsample(), (torch.randn(1, 3, 20, 30),))

SCALES = [(2.0, 2.0), (1.5, 1.5), (0.5, 0.5), (1.3, 2.7), (3.0, 1.0), (0.75, 1.25), (1.1, 0.9)]


class ScaledUpsample(torch.nn.Module):
    def forward(self, x):
        r = []
        for h, w in SCALES:
            r.append(F.interpolate(x, scale_factor=(h, w)))
        r.append(F.interpolate(x, scale_factor=(1.5, 2.0), mode="bilinear", align_corners=True))
        r.append(F.interpolate(x, scale_factor=(0.5, 1.5), mode="bilinear", align_corners=False))
        return tuple(r)


SIZES = [(15, 7), (20, 30), (5, 9), (2, 3), (11, 13)]
# Traced where every size times its factor is whole: elsewhere the chip's
# positions are not PyTorch's and the converter refuses the resize.
keep("upsample_scale", ScaledUpsample(), (torch.randn(1, 2, 20, 20),))
for i, (h, w) in enumerate(SIZES):
    x = torch.randn(1, 2, h, w)
    with torch.no_grad():
        r = ScaledUpsample()(x)
    save_values("upsample_scale_%d_values.pt" % i,
                dict([("in0", x)] + [("out%d" % k, v) for k, v in enumerate(r)]))


class ConstUpsample(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("k", torch.randn(1, 2, 3, 3))

    def forward(self, x):
        return torch.ops.aten.upsample_nearest2d(self.k, torch.ops.qyfe.sizes(x), None)


keep("upsample_const", ConstUpsample(), (torch.randn(6, 4),), traced=False)


class Shuffles(torch.nn.Module):
    def forward(self, x):
        return F.pixel_shuffle(x, 2), F.pixel_unshuffle(x, 2), x.unfold(-1, 3, 2), x.unfold(1, 2, 1)


keep("shuffle", Shuffles(), (torch.randn(1, 16, 8, 6),))

# Recurrent layers. The packed arrays the layers must carry, re-laid here
# from the modules' named parameters: per layer, the forward then the reverse
# direction; W_ih then W_hh, each gate block transposed; the biases as they are.
def packed(rnn, gates):
    hidden = rnn.hidden_size
    dirs = [""] + (["_reverse"] if rnn.bidirectional else [])
    weights, biases = [], []
    for layer in range(rnn.num_layers):
        for sfx in dirs:
            for kind in ("ih", "hh"):
                m = getattr(rnn, "weight_%s_l%d%s" % (kind, layer, sfx)).detach().numpy()
                weights += [m[g * hidden:(g + 1) * hidden].T.ravel() for g in range(gates)]
        for sfx in dirs if rnn.bias else []:
            for kind in ("ih", "hh"):
                biases.append(getattr(rnn, "bias_%s_l%d%s" % (kind, layer, sfx)).detach().numpy())
    values = {"weights": torch.from_numpy(np.concatenate(weights))}
    if biases:
        values["biases"] = torch.from_numpy(np.concatenate(biases))
    return values


class Rnn(torch.nn.Module):
    def __init__(self, rnn):
        super().__init__()
        self.rnn = rnn

    def forward(self, x, h):
        return self.rnn(x, h)


class RnnConstState(torch.nn.Module):
    def __init__(self, rnn, state):
        super().__init__()
        self.rnn = rnn
        self.register_buffer("h", state)

    def forward(self, x):
        return self.rnn(x, self.h)


class Lstm(torch.nn.Module):
    def __init__(self, rnn):
        super().__init__()
        self.rnn = rnn

    def forward(self, x, h, c):
        return self.rnn(x, (h, c))


class LstmConstState(torch.nn.Module):
    def __init__(self, rnn, h, c):
        super().__init__()
        self.rnn = rnn
        self.register_buffer("h", h)
        self.register_buffer("c", c)

    def forward(self, x):
        return self.rnn(x, (self.h, self.c))


gru = torch.nn.GRU(4, 5, num_layers=2, bidirectional=True, batch_first=True)
keep("gru_trace", Rnn(gru), (torch.randn(2, 3, 4), torch.randn(4, 2, 5)), extra=packed(gru, 3))
gru = torch.nn.GRU(3, 4, bias=False, bidirectional=True)
keep("gru_const_state", RnnConstState(gru, torch.zeros(2, 2, 4)), (torch.randn(5, 2, 3),),
     extra=packed(gru, 3))


class ScriptGru(torch.nn.Module):
    def __init__(self, rnn, train: bool):
        super().__init__()
        self.rnn = rnn
        self.train_flag = train

    def forward(self, x, h):
        r = self.rnn
        return torch.gru(x, h, [r.weight_ih_l0, r.weight_hh_l0, r.bias_ih_l0, r.bias_hh_l0], True,
                         1, 0.25, self.train_flag, False, False)


class FlagGru(torch.nn.Module):
    def __init__(self, rnn):
        super().__init__()
        self.rnn = rnn

    def forward(self, x, h, train: bool):
        r = self.rnn
        return torch.gru(x, h, [r.weight_ih_l0, r.weight_hh_l0, r.bias_ih_l0, r.bias_hh_l0], True,
                         1, 0.25, train, False, False)


gru = torch.nn.GRU(4, 6)
gru_in = (torch.randn(3, 2, 4), torch.randn(1, 2, 6))
keep("gru_script", ScriptGru(gru, False), gru_in, traced=False, extra=packed(gru, 3))
keep("gru_train", ScriptGru(gru, True), gru_in, traced=False)
torch.jit.script(FlagGru(gru)).save(out + "/gru_flag.pt")

lstm = torch.nn.LSTM(4, 5, num_layers=2, bidirectional=True)
keep("lstm_trace", Lstm(lstm), (torch.randn(3, 2, 4), torch.randn(4, 2, 5), torch.randn(4, 2, 5)),
     extra=packed(lstm, 4))
lstm = torch.nn.LSTM(3, 4, bias=False, batch_first=True)
keep("lstm_const_state", LstmConstState(lstm, torch.randn(1, 2, 4), torch.randn(1, 2, 4)),
     (torch.randn(2, 5, 3),), extra=packed(lstm, 4))
keep("lstm_proj", Lstm(torch.nn.LSTM(4, 6, proj_size=3)),
     (torch.randn(3, 2, 4), torch.randn(1, 2, 3), torch.randn(1, 2, 6)))

# Embeddings.
class Embeddings(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.plain = torch.nn.Embedding(10, 3)
        self.padded = torch.nn.Embedding(10, 3, padding_idx=0)

    def forward(self, i):
        return self.plain(i), self.padded(i)


emb = Embeddings()
keep("embedding", emb, (torch.tensor([[1, 2, 0], [9, 4, 4]]),),
     extra={"plain": emb.plain.weight.detach().clone(),
            "padded": emb.padded.weight.detach().clone()})


class TableInput(torch.nn.Module):
    def forward(self, w, i):
        return torch.embedding(w, i, -1, False, False)


keep("embedding_table", TableInput(), (torch.randn(6, 4), torch.tensor([5, 0, 2, 5])),
     traced=False)


class Bags(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.bags = torch.nn.ModuleList(
            [torch.nn.EmbeddingBag(10, 3, mode=m) for m in ("sum", "mean", "max")])

    def forward(self, i, o):
        return self.bags[0](i, o), self.bags[1](i, o), self.bags[2](i, o)


bag_in = (torch.tensor([1, 2, 4, 5, 4, 3, 2, 9]), torch.tensor([0, 3, 3, 6]))
keep("bags", Bags(), bag_in)


class Bag(torch.nn.Module):
    def __init__(self, w, mode: int, grad: bool, last: bool):
        super().__init__()
        self.register_buffer("w", w)
        self.mode = mode
        self.grad = grad
        self.last = last

    def forward(self, i, o):
        y, a, b, c = torch.embedding_bag(self.w, i, o, self.grad, self.mode, False, None,
                                         self.last)
        return y


class BagWeighted(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("w", torch.randn(10, 3))

    def forward(self, i, o, p):
        y, a, b, c = torch.embedding_bag(self.w, i, o, False, 0, False, p, False)
        return y


class BagTable(torch.nn.Module):
    def forward(self, w, i, o):
        y, a, b, c = torch.embedding_bag(w, i, o, False, 0, False, None, False)
        return y


table = torch.randn(10, 3)
keep("bag_double", Bag(table.double(), 2, False, False), bag_in, traced=False,
     extra={"table": table.double()})
keep("bag_grad", Bag(table, 0, True, False), bag_in, traced=False)
keep("bag_last", Bag(table, 0, False, True), bag_in, traced=False)
keep("bag_2d", Bag(table, 0, False, False), (torch.tensor([[1, 2], [3, 4]]), torch.tensor([0, 1])),
     traced=False)
keep("bag_weighted", BagWeighted(), bag_in + (torch.rand(8),), traced=False)
keep("bag_table", BagTable(), (table,) + bag_in, traced=False)

# Arguments that must be constants, given as net inputs: one module per
# operator (scripting needs their source in a file).
ARGUMENT_CASES = [
    "torch.softmax(x, d)", "torch.log_softmax(x, d)", "torch.prelu(x, w)", "torch.ops.aten.glu(x, d)",
    "torch.cumsum(x, d)", "torch.pixel_shuffle(x, r)", "torch.pixel_unshuffle(x, r)",
    "x.unfold(1, r, 1)", "torch.ops.aten.upsample_bilinear2d(x, [4, 4], a, None)",
    "torch.constant_pad_nd(x, [1, 1], v)", "torch.dropout(x, v, False)"]
with open(out + "/argument_cases.py", "w") as f:
    f.write("import torch\nimport torch.nn.functional as F\n")
    for k, expr in enumerate(ARGUMENT_CASES):
        f.write("class Case%d(torch.nn.Module):\n"
                "    def forward(self, x, d: int, w, r: int, a: bool, v: float):\n"
                "        return %s\n" % (k, expr))
sys.path.insert(0, out)
import argument_cases
for k in range(len(ARGUMENT_CASES)):
    torch.jit.script(getattr(argument_cases, "Case%d" % k)()).save(out + "/argument_%d.pt" % k)
)PY";

// The folder is settled once per process by the static inside. Tests reach it through Converted
// and the nn_ helpers, which append file names to it without checking that it is set.
inline const std::string& nn_fixture_dir() {
  // An empty string stands for "no torch". Joined with a name it would give a path at the root
  // such as "/glu.pt", which is why QY_REQUIRE_NN_FIXTURES has to run first.
  static const std::string dir =
      python_has_module("torch") ? make_fixture_dir(kNnConverterScript) : std::string();
  return dir;
}

// Belongs at the top of a test body, since GTEST_SKIP returns only from the function that contains
// it. The leading :: lets the macro be used from any namespace.
#define QY_REQUIRE_NN_FIXTURES()                                        \
  do {                                                                  \
    if (::qytest::nn_fixture_dir().empty()) {                           \
      GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)"; \
    }                                                                   \
  } while (0)

// The values a fixture of `dir` saved beside its module: inputs in0..,
// eager outputs out0.. and whatever else the script computed.
inline torch::jit::Module saved_values(const std::string& dir, const std::string& name) {
  // Loads the file anew on every call, so code that needs several values should keep the returned
  // module, as saved_inputs does. Modules the script saves without keep, such as dropout_flag,
  // gru_flag and the argument cases, have no such file.
  return torch::jit::load(dir + "/" + name + "_values.pt");
}

// Reads one tensor by key, for example "out0", or a name passed through extra, such as "weights"
// for the packed arrays of a recurrent layer.
inline at::Tensor saved_value(const std::string& dir, const std::string& name,
                              const std::string& key) {
  // Both an unknown key and a value that is not a tensor throw, so a misspelt key cannot pass as
  // an empty tensor.
  return saved_values(dir, name).attr(key).toTensor();
}

// The fixture's inputs in0.. from its values file.
inline std::vector<c10::IValue> saved_inputs(const std::string& dir, const std::string& name) {
  // The result lacks the module's self: element 0 belongs to graph input 1. The loops that pair
  // these values with names add that one back.
  std::vector<c10::IValue> args;
  const torch::jit::Module values = saved_values(dir, name);
  // Stops at the first missing index. For lstm_trace it finds in0, in1 and in2 and ends at in3.
  // The script stores tensor arguments alone, so an argument of another type would leave a gap and
  // cut off the ones behind it.
  for (int i = 0; values.hasattr("in" + std::to_string(i)); ++i) {
    args.push_back(values.attr("in" + std::to_string(i)));
  }
  return args;
}

// For reading several values of one fixture with a single load; nn_value loads the file again for
// each key.
inline torch::jit::Module nn_values(const std::string& name) {
  return saved_values(nn_fixture_dir(), name);
}

// The usual source of expected values: an eager output, or a parameter the script copied out for
// comparison with the coefficient data of a layer.
inline at::Tensor nn_value(const std::string& name, const std::string& key) {
  return saved_value(nn_fixture_dir(), name, key);
}

// Gives fresh tensors loaded from disk on each call, so a test that changes one does not affect
// later callers.
inline std::vector<c10::IValue> nn_inputs(const std::string& name) {
  return saved_inputs(nn_fixture_dir(), name);
}

// One fixture converted: the walker ran until every leaf of the forward's
// result was produced; on the fixture's own inputs unless `args` is given.
struct Converted : ConvertedForward {
  // An empty args means "use the saved inputs", so it cannot express a call without arguments. The
  // values file is opened in that case alone, which lets fixtures without one be converted when
  // the caller passes args, as argument_0 needs with its x, d, w, r, a and v. The result is stored
  // in the base class, from which handle, graph and outputs come.
  explicit Converted(const std::string& name, const std::vector<c10::IValue>& args = {})
      : ConvertedForward(convert_forward(nn_fixture_dir() + "/" + name + ".pt",
                                         args.empty() ? nn_inputs(name) : args)) {}
  // A conversion made from another fixture directory.
  explicit Converted(ConvertedForward&& converted) : ConvertedForward(std::move(converted)) {}

  // Derived from handle on each call, so there is no second pointer to keep in step. The graph
  // belongs to the compiler.
  qycompiler::NetGraph* net_graph() const { return net_graph_of(handle); }

  // Every layer in creation order, net-output markers apart.
  std::vector<const qycompiler::GraphNode*> layers() const {
    // The pointers are borrowed from the net graph and const, because tests read the records and
    // leave them as the converters made them.
    std::vector<const qycompiler::GraphNode*> out;
    for (const auto& kv : net_graph()->get_basic_graph()->get_layers()) {
      // A marker is added for a net output rather than for an operator, so counting it would make
      // the expected list depend on how many results the module returns.
      if (!kv.second->is(qycompiler::QYNET_OUTPUT)) out.push_back(kv.second);
    }
    return out;
  }

  // Parallel to layers(): types()[i] is the type of layers()[i]. Useful for checking a whole
  // conversion against one literal list.
  std::vector<qycompiler::layer_type> types() const {
    std::vector<qycompiler::layer_type> t;
    for (const auto* l : layers()) t.push_back(l->get_type());
    return t;
  }

  // Takes a name in the compiler's graph. Callers must be ready for null, which is how producer
  // and data treat an unknown name.
  const qycompiler::GraphEdge* tensor(const std::string& name) const {
    return net_graph()->get_tensor_by_name(name);
  }

  // The layer that writes `name`, or null.
  const qycompiler::GraphNode* producer(const std::string& name) const {
    // Follows a result backwards: start from an entry of outputs, take its producer, then look at
    // that layer's inputs. The null test keeps an unknown name from being dereferenced.
    const qycompiler::GraphEdge* t = tensor(name);
    return t == nullptr ? nullptr : t->get_src_layer();
  }

  // Host data of a constant or coefficient tensor, as T; empty when the
  // tensor does not exist.
  template <typename T = float>
  std::vector<T> data(const std::string& name) const {
    // T has to be given when the data is not float, for example data<int>(name), because the
    // default does not look at the tensor's type.
    const qycompiler::GraphEdge* t = tensor(name);
    // Returning an empty vector lets a comparison with expected values fail with a readable
    // message where a null pointer would crash the test. Check tensor(name) when it matters
    // whether the tensor exists.
    return t == nullptr ? std::vector<T>() : data_of<T>(t);
  }
};

// Flattens a tensor to row-major floats, the form that data() returns, so the two can be compared
// directly. Values of other types are converted, so the double table of bag_double is rounded to
// float here.
inline std::vector<float> floats_of(const at::Tensor& t) {
  // contiguous() comes first because the copy below walks memory in a straight line. A transposed
  // 2x3 view holds its elements in column order, and reading it raw would give them in the wrong
  // sequence. The result is named so that its storage outlives the pointers taken from it.
  const at::Tensor c = t.contiguous().to(at::kFloat);
  return std::vector<float>(c.data_ptr<float>(), c.data_ptr<float>() + c.numel());
}

// The value table's flag words of every output of the forward's nodes of
// one kind, in node order (scripted fixtures: no calls to walk into).
inline std::vector<int> output_flags(const Converted& c, const std::string& kind) {
  // Gives one entry per node output, not per node. torch.embedding_bag returns four tensors, so a
  // single such node in bag_double adds four entries.
  std::vector<int> flags;
  // Visits the nodes at the top level of the forward graph. Nodes inside the blocks of an if or a
  // loop are not reached.
  for (const torch::jit::Node* n : c.graph->nodes()) {
    // The kind is the full qualified name with its namespace, such as "aten::softmax". A name
    // without the namespace matches nothing and gives an empty result.
    if (std::string(n->kind().toQualString()) != kind) continue;
    for (const torch::jit::Value* v : n->outputs()) {
      // The lookup uses at(), so an output must have been entered in the table by the walk. It
      // reads process-wide state and therefore has to run in the process that did the conversion.
      flags.push_back(qy::QYNet::getValues()->at(v->debugName()).flags);
    }
  }
  return flags;
}

// Dumps the converted layers and evaluates them with numpy
// (layer_interpreter_shapes.py) on `inputs`, comparing the tensors named in
// `expected`; the interpreter's exit status (0: all equal), its output in
// `log`.
inline int evaluate_layers(const Converted& c,
                           const std::vector<std::pair<std::string, at::Tensor>>& inputs,
                           const std::vector<std::pair<std::string, at::Tensor>>& expected,
                           std::string* log, const std::string& extra = "") {
  // A new folder per call holds the dump, the arrays and the log, so parallel tests do not
  // overwrite one another.
  const std::string dir = make_temp_dir();
  // -1 marks a failure outside the interpreter. An exit status lies between 0 and 255, so the two
  // cannot be confused. On this early return the log is left untouched.
  if (!dump_layers(c.handle, dir + "/dump")) return -1;
  std::string args = "'" + dir + "/dump'";
  // Counts across both lists so that file names do not collide: two inputs and one expected tensor
  // become 0.npy, 1.npy and 2.npy. Tensor names are not used for the files, as they may hold
  // characters unfit for a path.
  int n = 0;
  // Iterates over pointers because the address tells the two lists apart below. The caller must
  // pass two separate vectors; the same object given twice would be treated as inputs both times.
  for (const auto* list : {&inputs, &expected}) {
    for (const auto& [name, value] : *list) {
      const std::string file = dir + "/" + std::to_string(n++) + ".npy";
      // Stops at the first array that cannot be written, before the interpreter is started on an
      // incomplete set.
      if (!write_npy(file, value)) return -1;
      // Each array becomes one option of the form name=file. With an input x and its file 0.npy
      // the text is --input 'x=.../0.npy', while an expected tensor goes behind --compare.
      args +=
          std::string(list == &inputs ? " --input '" : " --compare '") + name + "=" + file + "'";
    }
  }
  // Paths stand in single quotes, so spaces in them do no harm. extra is left unquoted on purpose
  // of splitting: the shell must see its options as separate words. Both output streams go to the
  // log, so a Python traceback ends up in the test's message.
  const std::string cmd = std::string(QY_TEST_PYTHON) + " '" + QY_TEST_SOURCE_DIR +
                          "/tests/layer_interpreter_shapes.py' " + args + " " + extra + " > '" +
                          dir + "/log' 2>&1";
  // std::system waits for the command, so the log is complete when it is read below. That happens
  // for failing runs as well, and log must not be null.
  const int status = std::system(cmd.c_str());
  *log = read_text(dir + "/log");
  // The raw status is encoded: an exit code of 1 arrives as 256 on Linux, and WEXITSTATUS turns it
  // back into 1. A shell killed by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The fixture `name` of `dir` converted, on its own inputs unless `args`
// are given.
inline Converted convert_saved(const std::string& dir, const std::string& name,
                               std::vector<c10::IValue> args = {}) {
  // args is taken by value so that it can be filled in place. As with Converted, empty means that
  // the saved inputs are used.
  if (args.empty()) args = saved_inputs(dir, name);
  // Uses the constructor that takes a finished conversion, because the one that takes a name looks
  // in this script's own folder.
  return Converted(convert_forward(dir + "/" + name + ".pt", args));
}

// In a child process: the fixture's recorded layers evaluated with numpy on
// its inputs give its eager outputs; `extra` goes to the interpreter
// (tolerances), `setup` runs before the conversion.
inline void expect_saved_layers_equal_torch(
    const std::string& dir, const std::string& name, const std::string& extra = "",
    const std::function<void()>& setup = [] {}) {
  // Conversion, reading of the tables and evaluation all happen inside the child, since the graph
  // and the value table exist nowhere else. Anything setup changes in the process disappears with
  // it, so the next test starts from the parent's state.
  QY_FRONT_END_CHILD({
    setup();
    Converted c = convert_saved(dir, name);
    std::vector<std::pair<std::string, at::Tensor>> ins, outs;
    const std::vector<c10::IValue> args = saved_inputs(dir, name);
    for (size_t i = 0; i < args.size(); ++i) {
      // Shifts by one past self, so in0 goes to graph input 1. toTensor requires that the fixture
      // takes tensors alone, which holds for what keep saves.
      ins.emplace_back(qy::input(c.graph, i + 1), args[i].toTensor());
    }
    for (size_t k = 0; k < c.outputs.size(); ++k) {
      // outputs holds the leaves of the result, and keep flattens nested results in the same
      // order. An LSTM returning (y, (h, c)) has the leaves y, h and c, which match out0, out1 and
      // out2.
      outs.emplace_back(c.outputs[k], saved_value(dir, name, "out" + std::to_string(k)));
    }
    std::string log;
    EXPECT_EQ(evaluate_layers(c, ins, outs, &log, extra), 0) << log;
  });
}

// Dumps the converted layers and the interpreter's arguments
// (layer_interpreter_shapes.py, as evaluate_layers runs it) to `dump_dir`,
// for run_layer_interpreter_batch.
inline bool dump_for_evaluation(const Converted& c,
                                const std::vector<std::pair<std::string, at::Tensor>>& inputs,
                                const std::vector<std::pair<std::string, at::Tensor>>& expected,
                                const std::string& dump_dir, const std::string& extra = "") {
  // The dump goes straight into the caller's folder, not a temporary one. The folder has to
  // outlive this call, because the interpreter reads it later from another process.
  if (!dump_layers(c.handle, dump_dir)) return false;
  // Collects names with file paths instead of building a command line, since no command is run
  // here. The arguments are stored on disk for the batch.
  std::vector<std::pair<std::string, std::string>> ins, outs;
  // One counter for both lists, as in evaluate_layers: with two inputs and one expected tensor the
  // files are value_0, value_1 and value_2.
  int n = 0;
  // The list's address again decides whether a file is an input or something to compare, so inputs
  // and expected must be different objects.
  for (const auto* list : {&inputs, &expected}) {
    for (const auto& [name, value] : *list) {
      const std::string file = dump_dir + "/value_" + std::to_string(n++) + ".npy";
      // A false result leaves a partly filled folder without the arguments file. Callers wrap the
      // call in EXPECT_TRUE so that this shows up in the child.
      if (!write_npy(file, value)) return false;
      (list == &inputs ? ins : outs).emplace_back(name, file);
    }
  }
  // Writing the arguments last means that they exist only for a folder whose arrays are all in
  // place. The file also carries extra, so tolerances can differ from folder to folder.
  return write_layer_interpreter_args(dump_dir, ins, outs, extra);
}

// For each of `names`, `dump(name, folder)` runs in a child process of its
// own (a conversion that dumps with dump_for_evaluation); then one
// interpreter run checks every folder. One Python start instead of one per
// name.
inline void expect_dumps_equal_torch(
    const std::vector<std::string>& names,
    const std::function<void(const std::string&, const std::string&)>& dump) {
  // Grows by one entry per name, which keeps dumps[i] and names[i] together for the messages at
  // the end.
  std::vector<std::string> dumps;
  for (const std::string& name : names) {
    // Returning here also skips the interpreter run, so after a failed child the folders dumped
    // before it are not evaluated in this test.
    if (::testing::Test::HasFailure()) return;  // a child inherits the failures so far
    SCOPED_TRACE(name);
    // Made in the parent before the child starts, so both know the path. The child's memory is
    // gone when it ends, and files in this folder are how its results get back.
    const std::string folder = make_temp_dir();
    // The callback does the conversion, so it has to run inside the macro. Called directly in the
    // parent, the second name would meet the tables filled by the first.
    QY_FRONT_END_CHILD(dump(name, folder));
    dumps.push_back(folder);
  }
  // One status per folder, in the order of dumps. The script name is the same one that
  // evaluate_layers starts, so both routes judge layers by the same rules.
  const std::vector<int> status = run_layer_interpreter_batch(dumps, "layer_interpreter_shapes.py");
  // All results are looked at even after a mismatch, so one run reports every fixture that
  // differs.
  for (size_t i = 0; i < dumps.size(); ++i) {
    // The trace set in the first loop has ended by now, so the message names the fixture itself
    // and adds the log kept in its folder.
    EXPECT_EQ(status[i], 0) << names[i] << "\n" << read_text(dumps[i] + "/interpreter.log");
  }
}

// expect_saved_layers_equal_torch for each of `names`, with one interpreter
// run.
inline void expect_saved_layers_equal_torch_each(const std::string& dir,
                                                 const std::vector<std::string>& names,
                                                 const std::string& extra = "") {
  // Capturing by reference is sound because expect_dumps_equal_torch calls the lambda before it
  // returns and does not store it.
  expect_dumps_equal_torch(names, [&](const std::string& name, const std::string& folder) {
    // Runs in the child, once per name, so the conversion finds empty front-end tables each time.
    Converted c = convert_saved(dir, name);
    std::vector<std::pair<std::string, at::Tensor>> ins, outs;
    const std::vector<c10::IValue> args = saved_inputs(dir, name);
    for (size_t i = 0; i < args.size(); ++i) {
      // Same pairing as in the single check: saved input i belongs to graph input i + 1, behind
      // self.
      ins.emplace_back(qy::input(c.graph, i + 1), args[i].toTensor());
    }
    for (size_t k = 0; k < c.outputs.size(); ++k) {
      // Names come from the conversion and values from the file, joined by position. A result with
      // two leaves uses out0 and out1.
      outs.emplace_back(c.outputs[k], saved_value(dir, name, "out" + std::to_string(k)));
    }
    // The parent sees nothing but files and the child's verdict, so a failed dump has to be
    // reported here and not first as a missing folder entry.
    EXPECT_TRUE(dump_for_evaluation(c, ins, outs, folder, extra));
  });
}

// The qynetp program compiling `model` for the QY7104X with every result
// checked on the C model against PyTorch; `env` (assignments) goes before
// the program, `flags` after it.
inline CommandResult compile_checked_on_c_model(const std::string& model, const std::string& shapes,
                                                const std::string& env = "",
                                                const std::string& flags = "") {
  // Serves as both the working folder and the parent of outdir, so files the program writes to its
  // current folder stay out of the source tree.
  const std::string dir = make_temp_dir();
  // env stands after the && and directly before the program, so its assignments reach the program
  // and not the cd. It may be empty. Because of the cd, model should be an absolute path. shapes
  // is unquoted and must not contain spaces or characters the shell acts on.
  return run_command("cd '" + dir + "' && " + env + " " + QYNETP_TOOL + " --model='" + model +
                     "' --shapes=" + shapes + " --target=QY7104X --outdir='" + dir + "/out'" +
                     flags);
}

// The graph's input names paired with the fixture's inputs in0.., and its
// result leaves with the eager outputs out0.., for evaluate_layers.
inline std::vector<std::pair<std::string, at::Tensor>> nn_named_inputs(const Converted& c,
                                                                       const std::string& name) {
  // The result pairs a name in the compiler's graph with a tensor, which is the form that
  // evaluate_layers and dump_for_evaluation take.
  std::vector<std::pair<std::string, at::Tensor>> named;
  const std::vector<c10::IValue> args = nn_inputs(name);
  // Driven by the saved inputs, not by the graph, so it suits conversions made with the fixture's
  // own arguments. Values passed through args do not appear here.
  for (size_t i = 0; i < args.size(); ++i) {
    // i + 1 steps over self. For embedding_table, w is in0 at graph input 1 and i is in1 at graph
    // input 2.
    named.emplace_back(qy::input(c.graph, i + 1), args[i].toTensor());
  }
  return named;
}

// Covers all leaves of the result. To check some of them, a test can build a shorter vector, since
// the evaluation compares the tensors it is given and no others.
inline std::vector<std::pair<std::string, at::Tensor>> nn_named_outputs(const Converted& c,
                                                                        const std::string& name) {
  std::vector<std::pair<std::string, at::Tensor>> named;
  for (size_t k = 0; k < c.outputs.size(); ++k) {
    // Opens the values file once per output. Every leaf needs a matching key, which keep provides
    // by numbering the flattened results from 0.
    named.emplace_back(c.outputs[k], nn_value(name, "out" + std::to_string(k)));
  }
  return named;
}

// Converts the fixture in a child process and expects its recorded layers,
// evaluated with numpy on the fixture's inputs, to give its eager outputs.
inline void expect_layers_equal_torch(const std::string& name) {
  // Set in the parent, so a failure of the child is reported with the fixture's name when a test
  // calls this in a loop.
  SCOPED_TRACE(name);
  // The named pairs are built inside the child as well, because their names come from the
  // converted graph. Status 0 is required; -1 or any exit code of the interpreter fails with the
  // log attached.
  QY_FRONT_END_CHILD({
    Converted c(name);
    std::string log;
    EXPECT_EQ(evaluate_layers(c, nn_named_inputs(c, name), nn_named_outputs(c, name), &log), 0)
        << log;
  });
}

// expect_layers_equal_torch for each of `names`, with one interpreter run.
inline void expect_layers_equal_torch_each(const std::vector<std::string>& names) {
  // The lambda needs no capture: the fixture folder comes from nn_fixture_dir inside Converted.
  // Prefer this over a loop of single checks when there are many names.
  expect_dumps_equal_torch(names, [](const std::string& name, const std::string& folder) {
    // Constructed with the name alone, so it runs on the saved inputs, the ones for which the
    // saved outputs hold.
    Converted c(name);
    // Evaluation is left to the parent, so success here means that the folder is complete and says
    // nothing yet about the values.
    EXPECT_TRUE(
        dump_for_evaluation(c, nn_named_inputs(c, name), nn_named_outputs(c, name), folder));
  });
}

}  // namespace qytest

#endif  // QYNETP_TESTS_NN_CONVERTER_FIXTURES_H_
