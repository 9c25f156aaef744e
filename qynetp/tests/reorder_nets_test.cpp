// Traced nets compiled by qynetp for the QY7104X with every result checked
// on the C model against PyTorch: a matmul of a transposed operand and a mean
// over permuted axes (the rewrite rules leave no transpose in the optimised
// graph), chunk pieces beside a permuted branch, and products of permuted
// heads in the 16-bit modes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "torch_fixtures.h"

namespace {

// Python source that nets() runs once. It uses torch and out without defining them, so
// make_fixture_dir has to supply both. The seed fixes the sequence of torch draws, so a net added
// in the middle changes the weights of those built after it. The tests below rebuild the saved
// names from parts, such as head_scores_batch2.pt or masked_batch2_normal0, so a renamed file or
// folder has to change in both places. In each input folder, input0.npy and input1.npy follow the
// order of the traced arguments.
const char* kNetsScript = R"PY(
torch.manual_seed(3)


class PermutedMatmulMean(torch.nn.Module):
    def forward(self, x):
        # A mean over the last axis of the channels-last view is a mean over
        # the channels.
        m = x.permute(0, 2, 3, 1).mean(dim=3, keepdim=True).permute(0, 3, 1, 2)
        rows = torch.relu(x).reshape(1, 16, 32)
        cols = torch.sigmoid(x).reshape(1, 8, 64)[:, :, :16].transpose(1, 2)
        p = torch.matmul(rows.transpose(1, 2), cols)
        return m * 2 + 1, p.transpose(1, 2) * 3


class ChunkBeside(torch.nn.Module):
    # A conv1d's output chunked: one piece is a net output, the others are
    # never read; a permuted branch beside reads the whole output.
    def __init__(self, pieces, item, dim, act):
        super().__init__()
        self.w = torch.nn.Parameter(torch.randn(4, 1, 5) * 0.45)
        self.b = torch.nn.Parameter(torch.randn(4) * 0.1)
        self.pieces, self.item, self.dim, self.act = pieces, item, dim, act

    def forward(self, x):
        v = torch.nn.functional.conv1d(x, self.w, self.b, padding=2)
        piece = torch.chunk(v, self.pieces, self.dim)[self.item]
        if self.act is None:
            return piece
        return piece, self.act(v.permute(2, 0, 1)).reshape(1, 4, 1, 1, -1)


chunked = {
    "softplus_batch2_item0": (ChunkBeside(2, 0, -3, torch.nn.functional.softplus), 2),
    "sigmoid_batch3_item1": (ChunkBeside(3, 1, 0, torch.sigmoid), 3),
    "alone_batch2_item0": (ChunkBeside(2, 0, 0, None), 2),
    "channels_batch1_item0": (ChunkBeside(2, 0, 1, torch.nn.functional.softplus), 1),
}


class HeadScores(torch.nn.Module):
    # Attention scores of heads permuted out of (batch, length, heads *
    # width) projections: the product folds both permutes, and a transpose
    # closes it.
    def __init__(self):
        super().__init__()
        self.q = torch.nn.Linear(24, 24)
        self.k = torch.nn.Linear(24, 24)

    def forward(self, x):
        b, l = x.shape[0], x.shape[1]
        q = self.q(x).view(b, l, 3, 8).permute(0, 2, 1, 3)
        k = self.k(x).view(b, l, 3, 8).permute(0, 2, 3, 1)
        return torch.matmul(q, k)


class BiasedHeadScores(torch.nn.Module):
    # T5's form: heads transposed out of projections without bias, a
    # relative position bias and the padding mask added in place, the
    # softmax taken in single precision. At T5's sizes the product runs in
    # a layer group and the named scores are the closing transpose's.
    def __init__(self):
        super().__init__()
        self.q = torch.nn.Linear(512, 384, bias=False)
        self.k = torch.nn.Linear(512, 384, bias=False)
        self.rel = torch.nn.Embedding(40, 6)

    def forward(self, x, mask):
        b, n = x.shape[0], x.shape[1]
        q = self.q(x).view(b, -1, 6, 64).transpose(1, 2)
        k = self.k(x).view(b, -1, 6, 64).transpose(1, 2)
        s = torch.matmul(q, k.transpose(3, 2))
        pos = torch.arange(n)[:, None] - torch.arange(n)[None, :] + 16
        bias = self.rel(pos).permute(2, 0, 1).unsqueeze(0)
        s += bias + (1.0 - mask[:, None, None, :]) * -1e4
        return torch.softmax(s.float(), -1).type_as(s)


with torch.no_grad():
    torch.jit.trace(PermutedMatmulMean().eval(), torch.rand(1, 16, 4, 8)).save(
        "%s/permuted_matmul_mean.pt" % out)
    for batch in (1, 2):
        torch.jit.trace(HeadScores().eval(), torch.randn(batch, 9, 24)).save(
            "%s/head_scores_batch%d.pt" % (out, batch))
        torch.jit.trace(BiasedHeadScores().eval(), (torch.randn(batch, 17, 512),
                                                    torch.ones(batch, 17))).save(
            "%s/biased_head_scores_batch%d.pt" % (out, batch))
import os
import numpy as np
for batch in (1, 2):
    for kind in ("normal", "uniform"):
        for seed in (0, 1):
            g = np.random.default_rng(seed)
            x = (g.standard_normal((batch, 9, 24)) if kind == "normal" else
                 g.uniform(-1, 1, (batch, 9, 24)))
            # The biased form's inputs, with a mask whose last item pads its
            # last five places.
            y = (g.standard_normal((batch, 17, 512)) if kind == "normal" else
                 g.uniform(-1, 1, (batch, 17, 512)))
            mask = np.ones((batch, 17))
            mask[-1, 12:] = 0
            for at, values in (("%s/batch%d_%s%d", [x]), ("%s/masked_batch%d_%s%d", [y, mask])):
                where = at % (out, batch, kind, seed)
                os.makedirs(where)
                for i, v in enumerate(values):
                    np.save("%s/input%d.npy" % (where, i), v.astype(np.float32))
    for name, (m, batch) in chunked.items():
        torch.jit.trace(m.eval(), torch.randn(batch, 1, 1)).save("%s/%s.pt" % (out, name))
)PY";

// Builds the fixtures on the first call and hands the same folder to each test in the process,
// because the static is initialised once. An empty string means that torch is absent, which the
// tests turn into a skip.
const std::string& nets() {
  static const std::string dir = [] {
    // The probe comes before the script, which cannot run without torch, so a machine lacking it
    // gives skips and not failures.
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kNetsScript);
  }();
  return dir;
}

// One FP32 run answers two questions: whether the results match, and whether the graph dumped
// after optimisation still holds a transpose.
TEST(ReorderNets, PermutedMatmulAndMeanPassTheCheckWithoutTransposes) {
  if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch";
  // The process id keeps test processes running at the same time out of each other's folders.
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("qynetp_reorder_" + std::to_string(getpid()));
  // Ids are reused, so a folder may remain from an earlier process; an old after.dot in it could
  // otherwise be read as this run's.
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  // The shapes have to be those of the trace, since the net reshapes to fixed sizes: 1x16x4x8
  // holds 512 elements, as does 1x16x32.
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work.string() + "' && QYCOMPILER_EXPORT_GRAPH=1 QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL +
      " --model=" + nets() + "/permuted_matmul_mean.pt --shapes=[1,16,4,8] --target=QY7104X" +
      " --cmp=true --outdir=" + (work / "out").string());
  // Keeps the last 4000 characters for the failure message: 4500 characters start at 500, 300
  // start at 0. Without the size test the unsigned subtraction would wrap and substr would throw.
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  EXPECT_EQ(r.status, 0) << tail;
  // The exit status alone would not show that a comparison took place, so the message is required
  // as well.
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  std::ifstream in(work / "out" / "after.dot");
  // The extra parentheses around the first iterator stop this line from being parsed as a function
  // declaration.
  const std::string dot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file also reads as an empty string, in which the search below would find no
  // transpose and pass without having looked at a graph.
  ASSERT_FALSE(dot.empty());
  EXPECT_EQ(dot.find(":TRANSPOSE"), std::string::npos) << dot;
  // After a failure the folder stays, so the graph and the output can be inspected.
  if (!HasFailure()) std::filesystem::remove_all(work);
}

// The rewrite that sinks squeezes and transposes runs more than once and
// names its copies from 0 each time: two tensors of one name had the check
// compare the softplus branch's copy with the chunk piece's values.
TEST(ReorderNets, ChunkPiecesBesideAPermutedBranchPassTheCheck) {
  // An empty path here would make the model argument point at the root folder, so the skip has to
  // precede any use of nets().
  if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch";
  // A net is a key of the script's chunked table, and its batch has to equal the one given there,
  // because it becomes the first dimension of --shapes.
  struct Form {
    const char* net;
    int batch;
    std::vector<const char*> modes;  // "" is FP32
  };
  // The forms vary where the cut falls. With batch 2, axis -3 of the 2x4x1 convolution output is
  // the batch axis, giving pieces of one item; channels_batch1_item0 cuts the four channels into
  // two pairs. alone_batch2_item0 has no permuted branch.
  const std::vector<Form> forms = {{"softplus_batch2_item0", 2, {"", "fp16", "bf16"}},
                                   {"sigmoid_batch3_item1", 3, {"", "fp16", "bf16"}},
                                   {"alone_batch2_item0", 2, {"", "fp16", "bf16"}},
                                   {"channels_batch1_item0", 1, {"", "fp16", "bf16"}}};
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("qynetp_chunk_" + std::to_string(getpid()));
  for (const Form& f : forms) {
    for (const char* mode : f.modes) {
      SCOPED_TRACE(std::string(f.net) + " mode '" + mode + "'");
      // All twelve rounds share one folder, so it is emptied each time and no round can see the
      // files of the one before.
      std::filesystem::remove_all(work);
      std::filesystem::create_directories(work);
      // The assignment stands directly before the program, after the cd, so the shell applies it
      // to that command alone. For FP32 nothing is added, not even an empty value.
      const std::string env =
          *mode != '\0' ? std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode + " " : "";
      const qytest::CommandResult r = qytest::run_command(
          "cd '" + work.string() + "' && " + env + "QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL +
          " --model=" + nets() + "/" + f.net + ".pt --shapes=[" + std::to_string(f.batch) +
          ",1,1] --target=QY7104X --cmp=true --outdir=" + (work / "out").string());
      const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
      // These are EXPECTs, so a failing round does not keep the remaining ones from running.
      EXPECT_EQ(r.status, 0) << tail;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    }
  }
  // Since each round empties the folder, what remains after a failure is the output of the last
  // round, whichever one failed.
  if (!HasFailure()) std::filesystem::remove_all(work);
}

// In the 16-bit modes the closing transpose of a product folded over
// permuted heads moves the product's 16-bit values, whose expectation no
// reference kept: the net's output transpose (kept in FP32) of a product
// run alone, and T5's named scores of a product in a layer group. They were
// judged by their kind's rule and refused; judged on the product's
// expectation they pass, and spoiled references still stop at them.
TEST(ReorderNets, PermutedHeadProductsIn16BitPassAndSpoilsStop) {
  if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch";
  struct Form {
    const char* net;
    const char* inputs;  // the input folders' prefix
    const char* shapes;  // B: the batch
  };
  // With batch 2 and normal0, the second row gives the shapes [2,17,512],[2,17] and the input
  // folder masked_batch2_normal0.
  const Form forms[] = {{"head_scores", "batch", "[B,9,24]"},
                        {"biased_head_scores", "masked_batch", "[B,17,512],[B,17]"}};
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("qynetp_heads_" + std::to_string(getpid()));
  // The loops make 32 plain runs, and the eight with normal0 are each followed by three spoiled
  // ones, 56 runs of the program in all.
  for (const Form& f : forms) {
    for (const char* mode : {"fp16", "bf16"}) {
      for (const int batch : {1, 2}) {
        for (const char* in : {"normal0", "normal1", "uniform0", "uniform1"}) {
          const std::string b = std::to_string(batch);
          SCOPED_TRACE(std::string(f.net) + " " + mode + " batch " + b + " " + in);
          std::filesystem::remove_all(work);
          std::filesystem::create_directories(work);
          std::string shapes = f.shapes;
          // Each pass replaces the first B left and searches again from the start; it ends because
          // the digits put in contain no B.
          for (size_t at; (at = shapes.find('B')) != std::string::npos;) shapes.replace(at, 1, b);
          // The cd is left out so that the spoiled runs can put one more variable in front. The
          // output folder has to stay the last argument, because they also append a suffix to it.
          const std::string cmd = std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode +
                                  " QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL + " --model=" + nets() +
                                  "/" + f.net + "_batch" + b + ".pt --shapes=" + shapes +
                                  " --input_folder=" + nets() + "/" + f.inputs + b + "_" + in +
                                  " --target=QY7104X --cmp=true --outdir=" +
                                  (work / "out").string();
          const qytest::CommandResult r =
              qytest::run_command("cd '" + work.string() + "' && " + cmd);
          const std::string tail =
              r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
          EXPECT_EQ(r.status, 0) << tail;
          EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
          // Going through std::string compares the text; comparing the two char pointers would
          // compare addresses. Whatever follows in this loop body runs for normal0 only.
          if (std::string(in) != "normal0") continue;
          for (const char* spoil : {":all:x1.01", ":random:2b", ":first:2b"}) {
            SCOPED_TRACE(spoil);
            // The same command with one more assignment, for instance
            // QYCOMPILER_CMP_MUTATE='TRANSPOSE:all:x1.01', writing to out_spoiled beside the plain
            // run's out.
            const qytest::CommandResult s = qytest::run_command(
                "cd '" + work.string() + "' && QYCOMPILER_CMP_MUTATE='TRANSPOSE" + spoil + "' " +
                cmd + "_spoiled");
            const std::string stail =
                s.output.substr(s.output.size() > 3000 ? s.output.size() - 3000 : 0);
            // A nonzero status could also come from a crash or a refused net, so the next checks
            // require a failed result check and a transpose named in the output.
            EXPECT_NE(s.status, 0) << stail;
            EXPECT_NE(s.output.find("result check failed in layer_id="), std::string::npos)
                << stail;
            EXPECT_NE(s.output.find("type=QYNET_TRANSPOSE"), std::string::npos) << stail;
            EXPECT_EQ(s.output.find("comparison passed"), std::string::npos) << stail;
          }
        }
      }
    }
  }
  if (!HasFailure()) std::filesystem::remove_all(work);
}

}  // namespace
