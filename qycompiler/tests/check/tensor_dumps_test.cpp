// Tensor data dumps: the file formats against hand fixtures, the dump and
// show switches (read once per process, so tested in child processes), and
// slices of the QY7104X C model's local memory printed and dumped beside
// their reference region, both checked against numpy's slicing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "test_util.h"

namespace qytest {
namespace {

// Exercises the dump and show functions and compares what they leave on disk or on standard error
// with expected text or bytes. The file tests hand the writer a path directly, while the switch
// tests set environment variables in a child and then query the selection functions. The slice
// tests chain the helpers: place_tensor describes a tensor and its buffer, write_local stores the
// slice in the C model, and the print functions run under capture_stderr. In each child the
// environment must be set before the first call that consults a switch, and the model must be
// initialised before data is stored in it.
std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// F_OK asks only whether the path resolves, not whether it can be read. A link whose target is
// missing therefore counts as absent.
bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// ---- the file writer

struct TextCase {
  // An empty shape stands for a scalar, which still has one element in `bytes`.
  std::vector<int> shape;
  DATA_TYPE_T dtype;
  std::vector<uint8_t> bytes;
  // The exact file content, final newline included: with two or more dimensions each row ends in a
  // newline, while a vector or a scalar has none.
  const char* expect;
};

// Copies the values as they lie in memory, in host byte order, so one table can mix element types.
// Six floats become 24 bytes.
template <typename T>
std::vector<uint8_t> bytes_of(std::initializer_list<T> v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  memcpy(b.data(), v.begin(), b.size());
  return b;
}

// A row runs along the last dimension, and its label holds the leading indices followed by the row
// length: in shape {2, 2, 2}, "(1 0 2)" is the row at indices 1 and 0 with 2 elements. The two
// empty shapes differ: {0, 3} has no rows and so no text, while {2, 0} still has two rows, each
// printed as "[]".
TEST(DumpFiles, TextRowsPerLeadingIndex) {
  const TextCase cases[] = {
      {{2, 3},
       DTYPE_FP32,
       bytes_of<float>({1, 2.5f, -3, 4, 5, 6}),
       "(0 3): [1 2.5 -3]\n(1 3): [4 5 6]\n"},
      {{}, DTYPE_FP32, bytes_of<float>({7.5f}), "scalar=[7.5]"},
      {{4}, DTYPE_INT32, bytes_of<int32_t>({1, -2, 3, 40}), "(4): [1 -2 3 40]"},
      {{2, 2, 2},
       DTYPE_INT8,
       bytes_of<int8_t>({1, -1, 2, -2, 3, -3, 4, -4}),
       // 8-bit elements take a field of four characters in the array formatter.
       "(0 0 2): [   1   -1]\n(0 1 2): [   2   -2]\n(1 0 2): [   3   -3]\n(1 1 2): [   4   -4]\n"},
      {{1, 2}, DTYPE_UINT16, bytes_of<uint16_t>({65535, 7}), "(0 2): [65535 7]\n"},
      {{1, 3}, DTYPE_UINT8, bytes_of<uint8_t>({255, 0, 65}), "(0 3): [ 255    0   65]\n"},
      {{0, 3}, DTYPE_FP32, {}, ""},
      {{2, 0}, DTYPE_FP32, {}, "(0 0): []\n(1 0): []\n"},
  };
  const std::string dir = make_temp_dir();
  for (const TextCase& c : cases) {
    // The cases share one path, so each dump must replace the whole of the previous text. The {0,
    // 3} case relies on this, because its empty result follows a case that wrote a row.
    const std::string path = dir + "/t.txt";
    dump_tensor_data_to_file(c.bytes.data(), c.shape.data(), static_cast<int>(c.shape.size()),
                             c.dtype, path, false);
    EXPECT_EQ(read_text(path), c.expect) << c.expect;
  }
}

// The half floats are held as 16-bit patterns and compared with memcmp, so any conversion on the
// way shows up, even one that gives an equal number.
TEST(DumpFiles, RawBytesOfTheShape) {
  const std::string dir = make_temp_dir();
  const uint16_t half[6] = {0x3C00, 0xBC00, 0x4000, 0x0001, 0x7BFF, 0x8000};
  const int shape[2] = {2, 3};
  dump_tensor_data_to_file(half, shape, 2, DTYPE_FP16, dir + "/h.bin", true);
  std::vector<uint16_t> back = read_binary<uint16_t>(dir + "/h.bin");
  // This has to be fatal: the memcmp below reads 12 bytes from `back`, and a shorter vector would
  // be read past its end.
  ASSERT_EQ(back.size(), 6u);  // 12 bytes
  EXPECT_EQ(memcmp(back.data(), half, sizeof(half)), 0);

  // An odd number of one-byte elements shows that nothing is padded: five bytes go in and exactly
  // five must come back.
  const int8_t bytes[5] = {-1, 2, -3, 4, -5};
  const int one[1] = {5};
  dump_tensor_data_to_file(bytes, one, 1, DTYPE_INT8, dir + "/b.bin", true);
  EXPECT_EQ(read_binary<int8_t>(dir + "/b.bin"), std::vector<int8_t>(bytes, bytes + 5));
}

// A link planted at a dump file is replaced, not written through.
TEST(DumpFiles, ALinkAtTheFileIsReplaced) {
  const std::string dir = make_temp_dir();
  const int32_t v[2] = {-1, 2};
  const int shape[1] = {2};
  // Each format gets its own victim and its own link name, since symlink() fails when the path
  // already exists.
  for (const bool raw : {false, true}) {
    const std::string victim = dir + "/victim" + (raw ? "_raw" : "");
    const std::string path = dir + (raw ? "/d.bin" : "/d.txt");
    { std::ofstream(victim) << "kept"; }
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    dump_tensor_data_to_file(v, shape, 1, DTYPE_INT32, path, raw);
    EXPECT_EQ(read_text(victim), "kept") << raw;
    struct stat st;
    // lstat describes the directory entry itself. Plain stat would follow a link and could not
    // tell whether one is still there.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISLNK(st.st_mode)) << raw;
    if (raw) {
      EXPECT_EQ(read_binary<int32_t>(path), std::vector<int32_t>(v, v + 2));
    } else {
      EXPECT_EQ(read_text(path), "(2): [-1 2]");
    }
  }
}

TEST(DumpFiles, UnopenableFileIsLoggedAndSkipped) {
  const float v[2] = {1, 2};
  const int shape[1] = {2};
  // The statement runs in a child process, so neither the log level nor exit() reaches the other
  // tests. "went on" is printed only if the dump call returns, and the `(.|\n)*` in the pattern
  // lets other lines stand between the warning and that text.
  EXPECT_EXIT(
      {
        qylog::set_v(1);
        dump_tensor_data_to_file(v, shape, 1, DTYPE_FP32, "/nonexistent-dir/x.txt", false);
        fprintf(stderr, "went on\n");
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      "WARNING: cannot open dump file /nonexistent-dir/x.txt(.|\n)*went on");
}

// A write the disk refuses (here a file-size limit) is one line naming the
// file and why; the run goes on (the dumps are a debugging aid) and leaves
// no cut file behind.
TEST(DumpFiles, AFailedWriteIsOneLineAndLeavesNoCutFile) {
  const std::string dir = make_temp_dir();
  // 4096 floats take 16384 bytes raw, and "1.5" with a separator takes about as much as text, so
  // both formats run well past the 1000-byte limit set below.
  const std::vector<float> v(4096, 1.5f);
  const int shape[1] = {4096};
  for (const bool raw : {false, true}) {
    const std::string path = dir + (raw ? "/big.bin" : "/big.txt");
    // SIGXFSZ ends the process by default. With it ignored, the write that crosses the limit fails
    // with EFBIG instead, which is where "File too large" comes from. The hard limit is lowered
    // too, and an unprivileged process cannot raise it again, so this must stay in the child.
    EXPECT_EXIT(
        {
          qylog::set_v(1);
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit small;
          small.rlim_cur = small.rlim_max = 1000;
          setrlimit(RLIMIT_FSIZE, &small);
          dump_tensor_data_to_file(v.data(), shape, 1, DTYPE_FP32, path, raw);
          fprintf(stderr, "went on\n");
          exit(0);
        },
        ::testing::ExitedWithCode(0),
        "WARNING: cannot write dump file " + path + ": File too large\n(.|\n)*went on");
    // Checked in the parent after the child has exited: the file the child began to write must be
    // gone, not merely short.
    EXPECT_FALSE(file_exists(path)) << path;
  }
}

// ---- the switches, one child process per environment

struct SelectionCase {
  const char* value;
  std::vector<std::pair<int, bool>> selected;      // (layer id, failed) -> true
  std::vector<std::pair<int, bool>> not_selected;  // -> false
};

// Ids count as whole numbers, separated by a comma or a space: "3,7" takes 3 and 7 but not 37. "e"
// takes a layer only when it failed, and it combines with ids: under "e5 11" a failed layer 4 and
// an intact layer 5 are taken, but an intact layer 4 is not. An empty value takes nothing, not
// even failed layers.
TEST(DumpSwitches, LayerSelection) {
  const SelectionCase cases[] = {
      {"3,7", {{3, false}, {7, false}, {7, true}}, {{4, false}, {4, true}, {37, false}}},
      {"all", {{0, false}, {123, false}, {-1, false}}, {}},
      {"e", {{4, true}, {9, true}}, {{4, false}, {0, false}}},
      {"e5 11", {{4, true}, {5, false}, {11, false}}, {{4, false}, {6, false}}},
      {"", {}, {{0, false}, {0, true}, {3, false}}},
  };
  for (const SelectionCase& c : cases) {
    QY_IN_CHILD(false, {
      setenv("QYCOMPILER_DUMP_STATIC_DATA", c.value, 1);
      for (const auto& s : c.selected)
        EXPECT_TRUE(should_dump_data(s.first, s.second)) << c.value << " layer " << s.first;
      for (const auto& s : c.not_selected)
        EXPECT_FALSE(should_dump_data(s.first, s.second)) << c.value << " layer " << s.first;
      // Read once: a later change does not count.
      setenv("QYCOMPILER_DUMP_STATIC_DATA", "all", 1);
      if (!c.not_selected.empty()) {
        // This pair was refused under the first value and would be accepted under "all", so a
        // second refusal shows the first reading was kept. The "all" case lists no refused pair,
        // hence the guard around the index.
        EXPECT_FALSE(should_dump_data(c.not_selected[0].first, c.not_selected[0].second));
      }
    });
  }
}

TEST(DumpSwitches, FormatAndShow) {
  const struct {
    const char* format;
    bool raw;
  } formats[] = {{"H", true}, {"hex", true}, {"txt", false}, {"", false}};
  for (const auto& f : formats) {
    QY_IN_CHILD(false, {
      setenv("QYCOMPILER_DUMP_STATIC_DATA_FORMAT", f.format, 1);
      EXPECT_EQ(is_dump_data_in_hex_form(), f.raw) << f.format;
    });
  }
  QY_IN_CHILD(false, {
    setenv("QYCOMPILER_SHOW_LOCAL_DATA", "3", 1);
    EXPECT_EQ(should_show_local_data(), 3);
  });
  // The variable is removed explicitly because a child inherits whatever environment the tests
  // were started with.
  QY_IN_CHILD(false, {
    unsetenv("QYCOMPILER_SHOW_LOCAL_DATA");
    EXPECT_EQ(should_show_local_data(), 0);
  });
}

TEST(DumpSwitches, TensorSelectedThroughItsLayers) {
  // x -> p -> m -> q -> y: m is selected through its producer p or its
  // consumer q; the net input x only through its consumer p or "all".
  const struct {
    // A symbolic name, because layer ids are known only once the graph is built. Inside the child
    // "p", "q" and "other" are turned into numbers before the variable is set; "other" becomes q's
    // id plus 10, which matches neither layer.
    const char* which;
    bool mid, input;
  } cases[] = {{"all", true, true}, {"p", true, true}, {"q", true, false}, {"other", false, false}};
  for (const auto& c : cases) {
    QY_IN_CHILD(false, {
      new TPUInfo("QY7104X");
      NetGraph net;
      Graph* g = net.get_basic_graph();
      layer_param relu(QYNET_RELU);
      GraphNode* p = g->add_layer(relu, Named{{"x", neuron({1, 2, 2, 2})}},
                                  Named{{"m", neuron({1, 2, 2, 2})}});
      GraphNode* q = g->add_layer(relu, Named{{"m", neuron({1, 2, 2, 2})}},
                                  Named{{"y", neuron({1, 2, 2, 2})}});
      std::string value = c.which;
      if (value == "p") value = std::to_string(p->id);
      if (value == "q") value = std::to_string(q->id);
      if (value == "other") value = std::to_string(q->id + 10);
      setenv("QYCOMPILER_DUMP_STATIC_DATA", value.c_str(), 1);
      EXPECT_EQ(should_dump_tensor(&net, g->get_tensor_by_name("m")->id), c.mid) << value;
      EXPECT_EQ(should_dump_tensor(&net, g->get_tensor_by_name("x")->id), c.input) << value;
    });
  }
}

// ---- local-memory slices on the C model

// numpy makes each reference and cuts the expected slice region from it.
const char kSliceOracle[] = R"PY(
import numpy as np
types = {'f32': np.float32, 'i8': np.int8, 'i16': np.int16}
for line in open('slices.txt'):
    k, t, N, C, H, W, n0, n1, h0, h1, w0, w1 = line.split()
    N, C, H, W, n0, n1, h0, h1, w0, w1 = map(int, (N, C, H, W, n0, n1, h0, h1, w0, w1))
    rng = np.random.default_rng(int(k) + 11)
    if t == 'f32':
        ref = rng.standard_normal((N, C, H, W)).astype(np.float32)
    else:
        info = np.iinfo(types[t])
        ref = rng.integers(info.min, info.max + 1, size=(N, C, H, W)).astype(types[t])
    ref.tofile('ref%s.bin' % k)
    np.ascontiguousarray(ref[n0:n1, :, h0:h1, w0:w1]).tofile('expect%s.bin' % k)
)PY";

struct SliceCase {
  const char* what;
  const char* type;  // numpy type key
  DATA_TYPE_T dtype;
  int store_mode;
  int shape[4];
  // These may reach outside the tensor. In the first case h_idx 4 with h_slice 4 covers rows 4 to
  // 7 of 6, and w_idx -1 with w_slice 5 covers columns -1 to 3.
  int n_idx, n_slice, h_idx, h_slice, w_idx, w_slice;  // as stored on the tensor
  // Half-open bounds, so the first case keeps rows [4, 6) and columns [0, 4). The item range has
  // no such fields because it is used as stored and must already lie within the tensor.
  int h0, h1, w0, w1;                                  // the clipped region, by hand
  bool in_concat;
  // Both must agree with the buffer start that place_tensor registers: the start itself for a
  // plain tensor, or the start plus the shift behind the preceding channels for one inside a
  // concat.
  uint32_t offset, lane;  // where the slice sits, by hand
};

// The packed cases start at item 1 (items 1 to 4 of 5, and 1 to 2 of 3), so a lost item offset
// shows up as wrong data. The spatial cuts differ per case, so a mix-up of height and width shows
// too.
const SliceCase kSlices[] = {
    {"1N fp32, clipped at both ends",
     "f32",
     DTYPE_FP32,
     STORE_MODE_1N,
     {2, 5, 6, 7},
     0,
     2,
     4,
     4,
     -1,
     5,
     4,
     6,
     0,
     4,
     false,
     0x400,
     0},
    {"4N int8",
     "i8",
     DTYPE_INT8,
     STORE_MODE_4N,
     {5, 3, 4, 4},
     1,
     4,
     0,
     4,
     1,
     2,
     0,
     4,
     1,
     3,
     false,
     0x400,
     0},
    {"2N int16",
     "i16",
     DTYPE_INT16,
     STORE_MODE_2N,
     {3, 2, 5, 3},
     1,
     2,
     2,
     3,
     0,
     3,
     2,
     5,
     0,
     3,
     false,
     0x400,
     0},
    // 70 channels precede it in the concat output at 0x800: lane 6 of the
    // second channel group, one FP32 3x3 channel (64 bytes) further on.
    {"fp32 inside a concat output",
     "f32",
     DTYPE_FP32,
     STORE_MODE_1N,
     {1, 5, 3, 3},
     0,
     1,
     0,
     3,
     0,
     3,
     0,
     3,
     0,
     3,
     true,
     0x800 + 64,
     6},
};

// Builds the tensor (inside a concat when asked), its slice and its local
// buffer; returns the tensor id.
int place_tensor(NetGraph& net, NetTimeStep& ts, const SliceCase& c) {
  Graph* g = net.get_basic_graph();
  tensor_param p = tp(QYNET_NEURON, c.dtype, {c.shape[0], c.shape[1], c.shape[2], c.shape[3]});
  p.global_store_mode = c.store_mode;
  layer_param relu(QYNET_RELU);
  // The relu gives "t" a producer, which the layer-wise check later reaches through
  // get_src_layer(), and gives that layer an input, "src", that has no buffer.
  g->add_layer(relu, Named{{"src", p}}, Named{{"t", p}});
  GraphEdge* t = g->get_tensor_by_name("t");
  // The slice is stored unclipped, negative start included; clipping is left to the code under
  // test.
  t->param.n_idx = c.n_idx;
  t->param.n_slice = c.n_slice;
  t->param.h_idx = c.h_idx;
  t->param.h_slice = c.h_slice;
  t->param.w_idx = c.w_idx;
  t->param.w_slice = c.w_slice;
  if (c.in_concat) {
    layer_param concat(QYNET_CONCAT);
    tensor_param a = tp(QYNET_NEURON, c.dtype, {c.shape[0], 70, c.shape[2], c.shape[3]});
    tensor_param cat =
        tp(QYNET_NEURON, c.dtype, {c.shape[0], 70 + c.shape[1], c.shape[2], c.shape[3]});
    GraphNode* l = g->add_layer(concat, Named{{"a", a}, {"t", p}}, Named{{"cat", cat}});
    // Ties the tensor to the concat layer that holds it. Only "cat" gets a buffer entry in this
    // branch, so the address of "t" has to be worked out from the start of "cat" and the 70
    // channels of "a" before it.
    ts.get_local_concat_tensor_info()[t->id] = l->id;
    ts.get_lmem_buffer()[mem_buffer_key{0, g->get_tensor_by_name("cat")->id, 0}] =
        mem_buffer_value{0, 0x800, 0x1000};
  } else {
    // The start must equal the `offset` of the cases that are not in a concat.
    ts.get_lmem_buffer()[mem_buffer_key{0, t->id, 0}] = mem_buffer_value{0, 0x400, 0x1000};
  }
  return t->id;
}

void write_local(QYFunc* f, const SliceCase& c, std::vector<uint8_t>& data) {
  // The sizes are those of the clipped region, because `data` holds nothing else: the first case
  // stores 2 x 5 x 2 x 4 floats, or 320 bytes.
  const int n = c.n_slice, ch = c.shape[1], h = c.h1 - c.h0, w = c.w1 - c.w0;
  if (c.dtype == DTYPE_INT8) {
    // The layout flag follows the store mode of the case, so the bytes are stored in the
    // arrangement the tensor declares. The 16-bit branch does the same for 2N.
    f->dl_set_local_mem_tensor_data_fix8b(data.data(), n, ch, h, w, 0, c.offset, c.lane, true,
                                          c.store_mode == STORE_MODE_4N, nullptr, 1);
  } else if (c.dtype == DTYPE_INT16) {
    f->dl_set_local_mem_tensor_data_fix16b(data.data(), n, ch, h, w, 0, c.offset, c.lane, true,
                                           c.store_mode == STORE_MODE_2N, nullptr, 1);
  } else {
    f->dl_set_local_mem_tensor_data(data.data(), n, ch, h, w, 0, c.offset, c.lane, true, false);
  }
}

// Runs `body` with standard error going to `path`.
template <typename F>
void capture_stderr(const std::string& path, F body) {
  // Text still buffered belongs to the old destination and would otherwise end up in the file.
  fflush(stderr);
  const int saved = dup(2);
  // Truncating makes each capture start empty, so a log name can be reused per case and still be
  // checked for exactly one match.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Redirecting the descriptor, not the stream, also catches output that does not go through
  // stdio.
  dup2(fd, 2);
  close(fd);
  body();
  // Pushes out what `body` left in the buffer while descriptor 2 still points at the file.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
}

// The pattern is a regular expression, so literal brackets and dots in expected output must be
// escaped by the caller. Matches do not overlap.
int count_matches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// The expected region is itself what gets stored in local memory, so the data dump checks address
// and layout, while the reference dump checks the cut from the full array. That array is in plain
// N, C, H, W order whatever the store mode of the case.
TEST(LocalSliceDumps, SlicesAndReferenceRegionsMatchNumpy) {
  QY_REQUIRE_NUMPY();
  const std::string dir = make_temp_dir();
  {
    // The enclosing block closes the stream, so the list is fully on disk before Python opens it.
    std::ofstream f(dir + "/slices.txt");
    int k = 0;
    for (const SliceCase& c : kSlices) {
      // The counter names the files of a case and seeds its random data. The item end is computed
      // here, while the spatial bounds are the clipped ones.
      f << k++ << " " << c.type << " " << c.shape[0] << " " << c.shape[1] << " " << c.shape[2]
        << " " << c.shape[3] << " " << c.n_idx << " " << c.n_idx + c.n_slice << " " << c.h0 << " "
        << c.h1 << " " << c.w0 << " " << c.w1 << "\n";
    }
  }
  ASSERT_EQ(run_python(dir, kSliceOracle), 0);
  // The child changes into the temporary directory because the dump files, like the reference
  // files, are opened by relative name.
  QY_IN_CHILD(false, {
    setenv("QYCOMPILER_DUMP_STATIC_DATA", "a", 1);
    setenv("QYCOMPILER_DUMP_STATIC_DATA_FORMAT", "H", 1);
    setenv("QYCOMPILER_SHOW_LOCAL_DATA", "1", 1);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    qylog::set_v(4);
    new TPUInfo("QY7104X");
    QYFunc* f = QYFunc::init(QY7104X);
    f->dl_cmodel_init(0, 0x1000000);
    int k = 0;
    for (const SliceCase& c : kSlices) {
      // Counts from 0 in the same order as the list given to Python, which pairs each case with
      // its files.
      const std::string key = std::to_string(k++);
      std::vector<uint8_t> ref = read_binary<uint8_t>("ref" + key + ".bin");
      std::vector<uint8_t> expect = read_binary<uint8_t>("expect" + key + ".bin");
      // An empty expectation would let the comparisons below succeed on empty dumps.
      ASSERT_FALSE(expect.empty()) << c.what;
      NetGraph net;
      NetTimeStep ts;
      const int id = place_tensor(net, ts, c);
      write_local(f, c, expect);
      capture_stderr("show.log", [&] { print_local_neuron_data(&net, ref.data(), id, &ts, 0); });
      // The header must carry the clipped starts, not the stored ones: the first case stores w_idx
      // -1 and has to print w_idx=0, with slice_shape [2 5 2 4].
      const std::string header =
          "==>local tensor_id=" + std::to_string(id) + " local_offset=" + std::to_string(c.offset) +
          " n_idx=" + std::to_string(c.n_idx) + " h_idx=" + std::to_string(c.h0) +
          " w_idx=" + std::to_string(c.w0) + " slice_shape=\\[" + std::to_string(c.n_slice) + " " +
          std::to_string(c.shape[1]) + " " + std::to_string(c.h1 - c.h0) + " " +
          std::to_string(c.w1 - c.w0) + "\\] dtype=";
      EXPECT_EQ(count_matches(read_text("show.log"), header), 1) << c.what << "\n" << header;
      // File names use the clipped starts as well, so the first case ends in "_n0_h4_w0".
      const std::string base = "tensor" + std::to_string(id) + "_n" + std::to_string(c.n_idx) +
                               "_h" + std::to_string(c.h0) + "_w" + std::to_string(c.w0);
      EXPECT_EQ(read_binary<uint8_t>(base + "_data.bin"), expect) << c.what;
      EXPECT_EQ(read_binary<uint8_t>(base + "_refdata.bin"), expect) << c.what;
      // The calls after loads and stores carry no reference.
      ASSERT_EQ(unlink((base + "_refdata.bin").c_str()), 0);
      print_local_neuron_data(&net, nullptr, id, &ts, 0);
      EXPECT_TRUE(file_exists(base + "_data.bin")) << c.what;
      EXPECT_FALSE(file_exists(base + "_refdata.bin")) << c.what;
      if (c.in_concat) {
        // A layer's tensors are looked up by name; a missing reference is reported.
        Graph* g = net.get_basic_graph();
        // "src" is left out of the reference map below, so it must bring exactly one warning, and
        // "t", which is in the map, none.
        const int src = g->get_tensor_by_name("src")->id;
        capture_stderr("layer.log", [&] {
          print_local_layer(&net, {{"t", ref.data()}},
                            g->get_tensor_by_name("t")->get_src_layer()->id, &ts, 0);
        });
        const std::string text = read_text("layer.log");
        EXPECT_EQ(count_matches(text, "WARNING: reference of tensor-" + std::to_string(src) +
                                          " does not exist!"),
                  1);
        EXPECT_EQ(count_matches(text, "reference of tensor-" + std::to_string(id)), 0);
        // The earlier copy was unlinked and the call without a reference made no new one, so this
        // file can only come from print_local_layer.
        EXPECT_EQ(read_binary<uint8_t>(base + "_refdata.bin"), expect);
      }
    }
    f->dl_cmodel_deinit(0);
  });
}

// The shape exceeds each display limit: 8 of 10 items, 64 of 100 channels and 16 of 20 values are
// shown, which leaves "2 n left" once and "36 c left" for each of the 8 items. Each element holds
// its own index, so a row's first value gives its position: n=7, c=63 starts at (7 * 100 + 63) *
// 20 = 15260.
TEST(LocalSliceDumps, ShownSliceCutsItemsAndChannels) {
  const std::string dir = make_temp_dir();
  QY_IN_CHILD(false, {
    setenv("QYCOMPILER_SHOW_LOCAL_DATA", "1", 1);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    qylog::set_v(4);
    new TPUInfo("QY7104X");
    QYFunc* f = QYFunc::init(QY7104X);
    f->dl_cmodel_init(0, 0x1000000);
    NetGraph net;
    NetTimeStep ts;
    Graph* g = net.get_basic_graph();
    layer_param relu(QYNET_RELU);
    g->add_layer(relu, Named{{"src", neuron({10, 100, 1, 20})}},
                 Named{{"t", neuron({10, 100, 1, 20})}});
    GraphEdge* t = g->get_tensor_by_name("t");
    t->param.n_idx = 0;
    t->param.n_slice = 10;
    t->param.h_idx = 0;
    t->param.h_slice = 1;
    t->param.w_idx = 0;
    t->param.w_slice = 20;
    ts.get_lmem_buffer()[mem_buffer_key{0, t->id, 0}] = mem_buffer_value{0, 0, 0x2000};
    std::vector<float> data(10 * 100 * 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
    f->dl_set_local_mem_tensor_data(data.data(), 10, 100, 1, 20, 0, 0, 0, true, false);
    const std::string log = dir + "/show.log";
    capture_stderr(log, [&] {
      // With no references at all, the layer's tensors must still be shown.
      std::map<std::string, const void*> refs;
      print_local_layer(&net, refs, t->get_src_layer()->id, &ts, 0);
    });
    const std::string text = read_text(log);
    EXPECT_EQ(count_matches(text, "==>local tensor_id=" + std::to_string(t->id) +
                                      " local_offset=0 n_idx=0 h_idx=0 w_idx=0 "
                                      "slice_shape=\\[10 100 1 20\\] dtype=F32:"),
              1);
    EXPECT_EQ(count_matches(text, "layer_id=[0-9]+ (input|output) tensors:"), 2);
    EXPECT_EQ(count_matches(text, "n=[0-9]+,c=[0-9]+:"), 8 * 64 * 1);  // the output only
    EXPECT_EQ(count_matches(text, "  \\.\\.\\.36 c left"), 8);
    EXPECT_EQ(count_matches(text, "\\.\\.\\.2 n left"), 1);
    EXPECT_EQ(count_matches(text,
                            "n=0,c=1:\\[20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 "
                            "35\\.\\.\\.\\]"),
              1);
    EXPECT_EQ(count_matches(text, "n=7,c=63:\\[15260 "), 1);
    // Nothing is dumped without the dump switch.
    EXPECT_FALSE(file_exists(dir + "/tensor" + std::to_string(t->id) + "_n0_h0_w0_data.txt"));
    f->dl_cmodel_deinit(0);
  });
}

}  // namespace
}  // namespace qytest
