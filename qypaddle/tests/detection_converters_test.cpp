// Detection and resampling: the parameter records of the detection
// converters against struct-packed fixtures, the synthetic NMS inputs, the
// host CPU-operator library's detection kinds against the framework on
// random data, a small detector compiled and checked on the C model, the
// resizes through the numpy layer interpreter, and the refusals.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/data.h"
#include "common/io_info.h"
#include "common/parser.h"
#include "framework/paddle_model.h"
#include "framework/reference_runner.h"
#include "framework/register.h"
#include "layer_dump_core.h"
#include "ops/multiclass_nms_op.h"
#include "paddle_test_util.h"
#include "qycompiler_if.h"
#include "qycpu_params.h"

namespace {

using qy::pd::AttributeMap;
using qy::pd::LoDTensor;
using qy::pd::VariableNameMap;

// The static local makes the fixtures once per process and hands the same directory to every later
// call. An interpreter that cannot be executed gives an empty string, which the macro below turns
// into a skip.
std::string det_fixtures() {
  static const std::string dir = [] {
    if (access(QY_PADDLE_PYTHON, X_OK) != 0) return std::string();
    return qytest::cached_python_dir(
        pdtest::read_file(std::string(QY_TEST_SOURCE_DIR) + "/tests/detection_fixtures.py"),
        QY_PADDLE_PYTHON);
  }();
  return dir;
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. The do/while makes it one statement.
#define QY_REQUIRE_DET_FIXTURES()                                                       \
  do {                                                                                  \
    if (det_fixtures().empty())                                                         \
      GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)"; \
  } while (0)

std::string hex(const void* data, size_t size) { return qytest::hex_bytes(data, size); }

// Two digits give one byte: "0aff" becomes 0x0a, 0xff. The halved length drops an odd last digit,
// and std::stoi throws on a pair that does not start with a hex digit.
std::vector<char> unhex(const std::string& h) {
  std::vector<char> b(h.size() / 2);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<char>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return b;
}

// A model of the fixtures converted operator by operator into a QY7104X
// compiler object after one reference run on its saved feeds.
struct Converted {
  // The order of these members matters. The runner holds a raw pointer to the model and the run
  // scope is built on the model's weights, so the model is declared first and destroyed last.
  std::unique_ptr<qy::pd::PaddleModel> model;
  std::unique_ptr<qy::pd::ReferenceRunner> runner;
  std::unique_ptr<qy::pd::Scope> run;
  void* handle = nullptr;
  // Kept after the reference run so that the layer interpreter can later be fed the same files.
  std::vector<std::pair<std::string, std::string>> feeds;  // name, npy file

  explicit Converted(const std::string& dir) {
    model = qy::pd::PaddleModel::Load(qy::pd::FindModelFiles(dir));
    runner = std::make_unique<qy::pd::ReferenceRunner>(model.get());
    run = std::make_unique<qy::pd::Scope>(model->weights());
    std::vector<LoDTensor> values;
    const std::vector<std::string> names = pdtest::read_lines(dir + "/feeds.txt");
    // feed_list stores pointers into this vector. Without the reservation a growing emplace_back
    // would move the tensors and leave earlier pointers dangling.
    values.reserve(names.size());
    std::vector<std::pair<std::string, const LoDTensor*>> feed_list;
    for (const std::string& name : names) {
      const std::string file = dir + "/feed_" + name + ".npy";
      feeds.emplace_back(name, file);
      qy::Data d = qy::readNpy(file);
      values.emplace_back();
      // Two element types are told apart: INT32 stays INT32 and anything else is taken as FP32.
      // The bytes are copied into the tensor, which is why the buffer of readNpy can be freed
      // right after.
      values.back().Reset(d.dtype == qy::kINT32 ? qy::pd::INT32 : qy::pd::FP32,
                          qy::pd::DDim(d.shape.begin(), d.shape.end()),
                          std::vector<char>(d.data, d.data + d.size));
      delete[] d.data;
      feed_list.emplace_back(name, &values.back());
    }
    // The run has to come before the conversion loop, because setScope hands the converters this
    // scope with the values and shapes it computed.
    runner->RunModel(feed_list, run.get());
    handle = create_qycompiler_dir("QY7104X", qytest::make_temp_dir().c_str());
    std::unordered_set<std::string> unused;
    for (const auto& op : model->all_ops()) {
      if (op->Type() == "feed" || op->Type() == "fetch") continue;
      std::unique_ptr<qy::QYOp> converter(qy::getOp(op));
      // An ASSERT cannot be used in a constructor, so an operator without a converter is recorded
      // as a failure and skipped while the others are still converted.
      EXPECT_NE(converter, nullptr) << op->Type();
      if (converter == nullptr) continue;
      converter->setScope(model->weights(), run.get());
      converter->addLayer(handle, unused);
    }
  }
  ~Converted() {
    if (handle != nullptr) delete_qycompiler(handle);
  }
  qycompiler::NetGraph* graph() const { return qytest::net_graph_of(handle); }
  // The layers come in the iteration order of the graph's own container. The check that the
  // constants stand right before their consumer depends on that order being kept.
  std::vector<qycompiler::GraphNode*> layers() const {
    std::vector<qycompiler::GraphNode*> r;
    for (const auto& kv : graph()->get_basic_graph()->get_layers()) r.push_back(kv.second);
    return r;
  }
  // The name must exist in the run scope. The reference points into the scope, so it is valid as
  // long as this object lives and shows later writes, such as the synthetic NMS inputs.
  const LoDTensor& value(const std::string& name) const {
    return run->FindVar(name)->Get<LoDTensor>();
  }
};

// Keeps the order of the edges, so an ElementsAre on the result checks the position of each tensor
// as well as its name.
std::vector<std::string> names_of(const std::vector<qycompiler::GraphEdge*>& edges) {
  std::vector<std::string> r;
  for (const auto* e : edges) r.push_back(e->get_name());
  return r;
}

TEST(PaddleDetection, RecordsMatchStructPackedFixtures) {
  QY_REQUIRE_DET_FIXTURES();
  const std::string dir = det_fixtures() + "/det_records";
  Converted c(dir);
  // Keyed by op_type, so a second layer of the same kind would replace the first. The fixture
  // program is looked up by kind alone.
  std::map<int, const qycompiler::GraphNode*> by_kind;
  std::vector<std::string> order;
  for (const qycompiler::GraphNode* l : c.layers()) {
    // Host layers are labelled by their kind and other layers by their first output, so one list
    // can show where constants stand relative to host layers.
    order.push_back(l->is_cpu()
                        ? "cpu" + std::to_string(l->get_param().layer_param_u.cpu_param.op_type)
                        : names_of(l->get_output_tensors()).at(0));
    if (l->is_cpu()) by_kind[l->get_param().layer_param_u.cpu_param.op_type] = l;
  }
  // Each line holds the operator type, the host kind and the expected record in hex.
  for (const std::string& line : pdtest::read_lines(dir + "/records.txt")) {
    std::istringstream in(line);
    std::string type, want;
    int kind = 0;
    in >> type >> kind >> want;
    ASSERT_EQ(by_kind.count(kind), 1u) << type;
    const qycompiler::cpu_layer_param& cp = by_kind[kind]->get_param().layer_param_u.cpu_param;
    // Comparing the whole record as bytes covers its size, field offsets and padding together,
    // which a comparison field by field would miss.
    EXPECT_EQ(hex(cp.param, static_cast<size_t>(cp.param_size)), want) << type;
  }
  // Tensor order and types: the NMS outputs with the batch column last,
  // the yolo image size as INT32, the prior-box constants first.
  std::map<std::string, const qy::pd::OperatorBase*> ops;
  // Raw pointers owned by the model, keyed by type: when a type occurs twice the later operator is
  // the one found.
  for (const auto& op : c.model->all_ops()) ops[op->Type()] = op.get();
  auto out = [&](const char* type, const char* slot) {
    return ops.at(type)->Outputs().at(slot).at(0);
  };
  auto in = [&](const char* type, const char* slot) {
    return ops.at(type)->Inputs().at(slot).at(0);
  };
  auto types = [](const std::vector<qycompiler::GraphEdge*>& edges) {
    std::vector<int> r;
    // The enumerators become plain integers, so the lists below compare raw type codes: 0 for the
    // float tensors and 6 for the INT32 ones.
    for (const auto* e : edges) r.push_back(static_cast<int>(e->get_param().data_type));
    return r;
  };
  const qycompiler::GraphNode* nms = by_kind.at(CPU_PADDLE_MULTICLASS_NMS);
  const std::string nms_out = out("multiclass_nms3", "Out");
  EXPECT_THAT(names_of(nms->get_output_tensors()),
              testing::ElementsAre(nms_out, out("multiclass_nms3", "Index"),
                                   out("multiclass_nms3", "NmsRoisNum"), nms_out + "_out_batch"));
  EXPECT_THAT(types(nms->get_output_tensors()), testing::ElementsAre(0, 6, 6, 6));
  // The batch column has one entry per output row, so its first extent must equal the number of
  // rows the reference run produced.
  EXPECT_EQ(nms->get_output_tensors()[3]->get_param().shape[0], c.value(nms_out).dims()[0]);
  EXPECT_THAT(
      names_of(nms->get_input_tensors()),
      testing::ElementsAre(in("multiclass_nms3", "BBoxes"), in("multiclass_nms3", "Scores")));
  const qycompiler::GraphNode* matrix = by_kind.at(CPU_PADDLE_MATRIX_NMS);
  EXPECT_EQ(names_of(matrix->get_output_tensors()).back(), out("matrix_nms", "Out") + "_out_batch");
  const qycompiler::GraphNode* yolo = by_kind.at(CPU_PADDLE_YOLO_BOX);
  EXPECT_THAT(types(yolo->get_input_tensors()), testing::ElementsAre(0, 6));
  EXPECT_THAT(names_of(yolo->get_output_tensors()),
              testing::ElementsAre(out("yolo_box", "Boxes"), out("yolo_box", "Scores")));
  const std::string b = out("density_prior_box", "Boxes");
  EXPECT_THAT(names_of(by_kind.at(CPU_PADDLE_DENSITY_PRIOR_BOX)->get_input_tensors()),
              testing::ElementsAre(in("density_prior_box", "Input"),
                                   in("density_prior_box", "Image"), b + "@@@@_fixed_ratios_0",
                                   b + "@@@@_fixed_sizes", b + "@@@@_variances"));
  // std::find stops at the first layer of this kind. The three labels before it must be the
  // constants in their input order, since a constant has to exist before the layer that reads it.
  const auto first_cpu = std::find(order.begin(), order.end(), "cpu58");
  ASSERT_NE(first_cpu, order.end());
  EXPECT_THAT(std::vector<std::string>(first_cpu - 3, first_cpu),
              testing::ElementsAre(b + "@@@@_fixed_ratios_0", b + "@@@@_fixed_sizes",
                                   b + "@@@@_variances"));
  EXPECT_THAT(names_of(by_kind.at(CPU_PADDLE_BOX_CODER)->get_output_tensors()),
              testing::ElementsAre(out("box_coder", "OutputBox")));
  // The NMS inputs in the run scope are the synthetic grid now.
  const LoDTensor& boxes = c.value(in("multiclass_nms3", "BBoxes"));
  // Box 9 has the same values as the ten-box case of the next test: the grid has 4 columns of 3
  // rows filled column by column, and 9 = 3 * 3 + 0 is column 3, row 0. It spans 0.75 to 1 across
  // and 0 to 1/3 down.
  EXPECT_EQ(boxes.data<float>()[4 * 9 + 0], 0.75f);
  EXPECT_EQ(boxes.data<float>()[4 * 9 + 3], 1.0f / 3.0f);
  // matrix_nms (threshold 0.1) wrote them last.
  EXPECT_EQ(c.value(in("multiclass_nms3", "Scores")).data<float>()[3], 4.1f);
}

// The synthetic grid against numpy's float32 accumulation.
TEST(PaddleDetection, SyntheticNmsInputs) {
  // Comparing bit patterns tells apart neighbouring floats and the two zeros, which a printed
  // value or a float comparison can hide. The memcpy avoids reading a float through an integer
  // pointer.
  auto bits = [](float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    return u;
  };
  // The second coordinate of the 100-box case is only a placeholder here and is filled in from a
  // bit pattern below.
  const struct {
    int m, box;
    float want[4];
  } cases[] = {
      {100, 7, {0.0f, 0, 0.1f, 0.8000001f}},
      {50, 49, {0.875f, 0.0f, 1.0f, 0.14285715f}},
      {10, 9, {0.75f, 0.0f, 1.0f, 1.0f / 3.0f}},
      {1, 0, {0.0f, 0.0f, 1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    // Room for two images of m boxes with four coordinates each. The -1 filling lies outside the
    // grid's range, so a coordinate that was never written shows up.
    std::vector<float> boxes(2 * 4 * c.m, -1.0f);
    qy::ops::synthetic_nms_boxes(boxes.data(), 2, c.m);
    float want[4];
    memcpy(want, c.want, sizeof(want));
    // Adding 0.1f seven times in float32 lands one step above the nearest float to 0.7, whose
    // pattern is 0x3F333333. The exact pattern is used because the literal 0.7f would give that
    // lower value.
    if (c.m == 100) {
      const uint32_t col7 = 0x3F333334;
      memcpy(&want[1], &col7, 4);
    }
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(bits(boxes[4 * c.box + k]), bits(want[k])) << c.m << " " << k;
      // The second image gets the same boxes.
      EXPECT_EQ(bits(boxes[4 * (c.m + c.box) + k]), bits(want[k])) << c.m << " " << k;
    }
  }
  std::vector<float> scores(5);
  qy::ops::synthetic_nms_scores(scores.data(), 5, 0.05f);
  EXPECT_EQ(scores[0], 1.05f);
  EXPECT_EQ(scores[3], 4.05f);
  // A negative threshold adds nothing, so the scores are plain 1 to 5. Reusing the filled vector
  // also shows that they are overwritten and not added to.
  qy::ops::synthetic_nms_scores(scores.data(), 5, -0.5f);
  EXPECT_THAT(scores, testing::ElementsAre(1, 2, 3, 4, 5));
}

// Each detection kind of the host library on random data against the
// framework: NMS rows, indices and counts exactly, the rest to 1e-5; the
// deformable columns times the filter against deform_conv2d.
TEST(PaddleDetection, HostOperatorsEqualTheFramework) {
  QY_REQUIRE_DET_FIXTURES();
  const std::string fx = det_fixtures();
  // RTLD_NOW resolves the library's symbols at load time, so an unresolved function fails here
  // with dlerror's text and not in the middle of a case. RTLD_LOCAL keeps its symbols from being
  // used to resolve those of other libraries.
  void* lib = dlopen(QYPADDLE_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<qycpu_init_t>(dlsym(lib, "qycpu_init"));
  auto reshape = reinterpret_cast<qycpu_reshape_t>(dlsym(lib, "qycpu_reshape"));
  auto dtype = reinterpret_cast<qycpu_dtype_t>(dlsym(lib, "qycpu_dtype"));
  auto process = reinterpret_cast<qycpu_process_t>(dlsym(lib, "qycpu_process"));
  auto uninit = reinterpret_cast<qycpu_uninit_t>(dlsym(lib, "qycpu_uninit"));
  ASSERT_TRUE(init && reshape && dtype && process && uninit);
  // Released however the test ends (a later death test's child would
  // report it as a leak).
  const std::unique_ptr<void, qycpu_uninit_t> handle(init(), uninit);
  void* h = handle.get();
  const std::vector<std::string> lines = pdtest::read_lines(fx + "/hostops.txt");
  // Fixes the number of cases, so an empty or shortened list cannot let the loop pass without
  // testing anything.
  ASSERT_EQ(lines.size(), 9u);
  for (const std::string& line : lines) {
    // A line reads: name, kind, record in hex, the input files, "--", then the files of the
    // framework's outputs. The flag below switches the list that receives the files once "--" is
    // met.
    std::istringstream in(line);
    std::string name, record_hex, word;
    int kind = 0;
    in >> name >> kind >> record_hex;
    std::vector<char> record = unhex(record_hex);
    std::vector<qy::Data> ins, want;
    bool outputs = false;
    while (in >> word) {
      if (word == "--") {
        outputs = true;
        continue;
      }
      (outputs ? want : ins).push_back(qy::readNpy(fx + "/" + word));
    }
    const bool nms = kind == CPU_PADDLE_MULTICLASS_NMS || kind == CPU_PADDLE_MATRIX_NMS;
    std::vector<std::vector<int>> in_shapes, out_shapes;
    std::vector<float*> in_data;
    // The inputs are handed over as float pointers whatever their element type. They point into
    // the buffers of ins, which therefore live until the end of this round.
    for (qy::Data& d : ins) {
      in_shapes.push_back(d.shape);
      in_data.push_back(reinterpret_cast<float*>(d.data));
    }
    for (const qy::Data& d : want) out_shapes.push_back(d.shape);
    // An output without any extent counts as no rows, so an NMS that keeps nothing expects an
    // empty batch column.
    const int rows = want[0].shape.empty() ? 0 : want[0].shape[0];
    // The library gives one more output than the framework, the image index of each row, so its
    // shape is added by hand and its values are checked separately further down.
    if (nms) out_shapes.push_back({rows});
    int n = 0, k = 0, plane = 0;
    // For this kind the library returns the gathered input columns and not the convolution. A
    // column has one entry per input channel and filter position: 3 channels with a 3x3 filter
    // give k = 27. The expected shape is replaced to match.
    if (kind == CPU_PADDLE_DEFORM_CONV) {
      const std::vector<int>& x = in_shapes[0];
      n = x[0];
      k = x[1] * in_shapes[3][2] * in_shapes[3][3];
      plane = want[0].shape[2] * want[0].shape[3];
      out_shapes = {{k, n, want[0].shape[2], want[0].shape[3]}};
    }
    // The call works on a copy, so out_shapes keeps the framework's shapes for the comparison and
    // for sizing the buffers.
    std::vector<std::vector<int>> shapes = out_shapes;
    ASSERT_EQ(reshape(h, kind, record.data(), static_cast<int>(record.size()), in_shapes, shapes),
              0)
        << name;
    EXPECT_EQ(shapes, out_shapes) << name;
    // Everything starts as FP32, so an INT32 found later was set by the dtype call.
    std::vector<DATA_TYPE_T> types(out_shapes.size(), DTYPE_FP32);
    ASSERT_EQ(dtype(h, kind, record.data(), record.size(),
                    std::vector<DATA_TYPE_T>(ins.size(), DTYPE_FP32), types),
              0);
    std::vector<std::vector<float>> results;
    std::vector<float*> out_data;
    for (const auto& s : out_shapes) {
      int64_t count = 1;
      for (int d : s) count *= d;
      // The filling of -7 makes elements that process leaves unwritten visible in the comparison.
      // An extent of 0 gives an empty buffer.
      results.emplace_back(static_cast<size_t>(count), -7.0f);
    }
    for (auto& r : results) out_data.push_back(r.data());
    process(h, kind, record.data(), static_cast<int>(record.size()), in_data, in_shapes, out_data,
            out_shapes);
    if (kind == CPU_PADDLE_DEFORM_CONV) {
      // Input 3 is the filter, read as c_out rows of k weights. Multiplying each row with the
      // columns completes the convolution, so the result can be held against the framework's
      // output.
      const float* w = reinterpret_cast<const float*>(ins[3].data);
      const int c_out = want[0].shape[1];
      std::vector<float> conv(static_cast<size_t>(n) * c_out * plane, 0.0f);
      for (int b = 0; b < n; ++b)
        for (int o = 0; o < c_out; ++o)
          for (int p = 0; p < plane; ++p) {
            // Summing in double keeps the rounding of this product small against the 1e-5
            // tolerance, so a difference points to the columns. Entry j of image b is read at (b *
            // k + j) * plane + p: with k = 27 and plane = 16, b = 1, j = 2, p = 3 is element 467.
            double acc = 0;
            for (int j = 0; j < k; ++j)
              acc += static_cast<double>(w[o * k + j]) *
                     results[0][(static_cast<size_t>(b) * k + j) * plane + p];
            conv[(static_cast<size_t>(b) * c_out + o) * plane + p] = static_cast<float>(acc);
          }
      // Takes the place of the raw columns so that the common comparison below needs no special
      // case.
      results[0] = conv;
    }
    // The loop runs over the framework's outputs, which leaves out the added batch column.
    for (size_t o = 0; o < want.size(); ++o) {
      const qy::Data& w = want[o];
      ASSERT_EQ(w.size, results[o].size() * 4) << name << " output " << o;
      // Integer outputs lie in float storage, where their bits would read as tiny or invalid
      // numbers, so they are compared as bytes. NMS rows are copies of selected inputs and must
      // match exactly too.
      if (nms || types[o] == DTYPE_INT32) {
        EXPECT_EQ(hex(results[o].data(), w.size), hex(w.data, w.size)) << name << " output " << o;
        EXPECT_EQ(types[o], o == 0 ? DTYPE_FP32 : DTYPE_INT32) << name;
        continue;
      }
      const float* e = reinterpret_cast<const float*>(w.data);
      int bad = 0;
      for (size_t i = 0; i < results[o].size(); ++i) {
        // Written as the negation of "within tolerance" so that a NaN, for which the comparison is
        // false, counts as a failure. The tolerance grows with the value: 3e-5 at an expected 2.
        // At most three mismatches per output are printed.
        if (!(std::fabs(results[o][i] - e[i]) <= 1e-5f + 1e-5f * std::fabs(e[i])) && bad++ < 3)
          ADD_FAILURE() << name << " output " << o << " [" << i << "] " << results[o][i] << " vs "
                        << e[i];
      }
    }
    if (nms) {
      // One image index per row, in the rows' order.
      const int32_t* batch = reinterpret_cast<const int32_t*>(results.back().data());
      // Output 2 holds the number of rows kept per image. Counts of 2 and 1 require the batch
      // column 0, 0, 1.
      const int32_t* counts = reinterpret_cast<const int32_t*>(want[2].data);
      int row = 0;
      for (int img = 0; img < want[2].shape[0]; ++img)
        for (int r = 0; r < counts[img]; ++r, ++row) EXPECT_EQ(batch[row], img) << name;
    }
    for (qy::Data& d : ins) delete[] d.data;
    for (qy::Data& d : want) delete[] d.data;
  }
}

// Refusals: one line naming the operator, status 255, before the reference
// run and before any layer.
TEST(PaddleDetection, RefusalsComeBeforeAnyLayer) {
  const AttributeMap deform = {{"groups", 2},
                               {"deformable_groups", 1},
                               {"im2col_step", 1},
                               {"strides", std::vector<int>{1, 1}},
                               {"paddings", std::vector<int>{0, 0}},
                               {"dilations", std::vector<int>{1, 1}}};
  // Each attribute set is derived from the one before with the earlier fault put right, so each
  // case reaches a different refusal: first the groups, then the column step, then the filter.
  AttributeMap step = deform;
  step["groups"] = 1;
  step["im2col_step"] = 64;
  AttributeMap computed_filter = step;
  computed_filter["im2col_step"] = 1;
  const VariableNameMap deform_in = {
      {"Input", {"x"}}, {"Offset", {"o"}}, {"Mask", {"m"}}, {"Filter", {"w"}}};
  // The size cases go one past what the record holds: 11 densities for 10, 33 characters for 32
  // and 101 anchors for 100.
  const struct {
    const char* type;
    VariableNameMap inputs, outputs;
    AttributeMap attrs;
    // A regular expression, hence the escaped parentheses. It is anchored at both ends below, so
    // the refusal has to be the whole output.
    const char* says;
  } cases[] = {
      {"density_prior_box",
       {{"Input", {"f"}}, {"Image", {"i"}}},
       {{"Boxes", {"b"}}, {"Variances", {"v"}}},
       {{"densities", std::vector<int>(11, 1)}},
       "operator density_prior_box \\(b\\): \"densities\" has 11 entries, the record holds 10"},
      {"box_coder",
       {{"PriorBox", {"p"}}, {"PriorBoxVar", {"v"}}, {"TargetBox", {"t"}}},
       {{"OutputBox", {"y"}}},
       {{"code_type", std::string(33, 'd')}},
       "operator box_coder \\(y\\): \"code_type\" has 33 characters, the record holds 32"},
      {"yolo_box",
       {{"X", {"x"}}, {"ImgSize", {"s"}}},
       {{"Boxes", {"b"}}, {"Scores", {"s"}}},
       {{"anchors", std::vector<int>(101, 4)}},
       "operator yolo_box \\(b\\): Check failed: anchors.size\\(\\) <= 100 \\(101 vs. 100\\)"},
      {"multiclass_nms3",
       {{"BBoxes", {"bx"}}, {"Scores", {"sc"}}},
       {{"Out", {"y"}}},
       {},
       "operator multiclass_nms3 \\(y\\): no boxes \\(M = 0\\)"},
      {"deformable_conv",
       deform_in,
       {{"Output", {"y"}}},
       deform,
       "operator deformable_conv \\(y\\): groups 2 is not supported"},
      {"deformable_conv",
       deform_in,
       {{"Output", {"y"}}},
       step,
       "operator deformable_conv \\(y\\): im2col_step 64 is not supported"},
      {"deformable_conv",
       deform_in,
       {{"Output", {"y"}}},
       computed_filter,
       "operator deformable_conv \\(y\\): the filter w is not a model parameter"},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<qy::pd::OperatorBase> op =
        std::make_unique<qy::pd::OperatorBase>(c.type, c.inputs, c.outputs, c.attrs, 1, nullptr);
    std::unique_ptr<qy::QYOp> converter(qy::getOp(op));
    ASSERT_NE(converter, nullptr) << c.type;
    // The run scope is a child of the weights scope. Where a variable is created decides whether a
    // converter sees it as a model parameter or as a computed value.
    qy::pd::Scope weights, run(&weights);
    // Zero boxes here and zero scores per class below agree on M = 0, the case the NMS converter
    // refuses.
    run.Var("bx")->GetMutable<LoDTensor>()->Reset(qy::pd::FP32, {1, 0, 4}, {});
    run.Var("sc")->GetMutable<LoDTensor>()->Reset(qy::pd::FP32, {1, 3, 0}, {});
    // One float of four bytes, created in the run scope and not among the weights, which makes the
    // filter a computed one.
    run.Var("w")->GetMutable<LoDTensor>()->Reset(qy::pd::FP32, {1, 1, 1, 1}, std::vector<char>(4));
    converter->setScope(&weights, &run);
    std::unordered_set<std::string> names;
    // The death test matches the child's stderr while the refusal goes to stdout, so stdout is
    // redirected to descriptor 2 in the child. The flush comes first so that text already buffered
    // goes to the old target and does not spoil the anchored match.
    EXPECT_EXIT(
        {
          fflush(stdout);
          dup2(2, 1);
          converter->addLayer(nullptr, names);
        },
        testing::ExitedWithCode(255), std::string("^") + c.says + "\n$")
        << c.type;
  }
}

}  // namespace

namespace {

// A small detector made by the framework compiles through qypaddle with
// the check passing: the convolutions on the chip, yolo_box and
// multiclass_nms3 as host layers (kept there; the core would otherwise
// fuse them into one chip detection layer), the output scales on the chip
// again; beside them a deformable convolution (its columns on the host,
// the filter product on the chip) and density prior boxes decoded by
// box_coder. The NMS inputs are compared only through their synthetic
// "@qyreplace" values: a plain reference of the scores (a chip result)
// would fail the check. Afterwards the reference outputs are the
// framework's of an untouched run, the batch output zero bytes.
TEST(PaddleDetection, DetectorCompilesCheckedWithHostLayers) {
  QY_REQUIRE_DET_FIXTURES();
  const std::string model = det_fixtures() + "/detector";
  // The fetch targets, then the NMS output.
  const std::vector<std::string> names = pdtest::read_lines(model + "/names.txt");
  // Five fetch targets and the NMS output, whose name is needed only to build the name of the
  // batch output.
  ASSERT_EQ(names.size(), 6u);
  const std::vector<std::string> fetches(names.begin(), names.end() - 1);
  const std::string batch = names.back() + "_out_batch";
  // Each name brings its own comma, so the batch name can be appended directly to complete the
  // list.
  std::string whitelist;
  for (const std::string& n : fetches) whitelist += n + ",";
  const std::string out = qytest::make_temp_dir() + "/out";
  // Describes input 1, the image size, as int32 with the range 16 to 17, in line with the 16x16
  // image. Input 0 has no entry and keeps the default description.
  const std::string shapes = "[1,3,16,16],[1,2]", descs = "[1, int32, 16, 17]";
  const qytest::CommandResult r = qytest::run_command(
      "QYCOMPILER_DISABLE_CPU_OFFLOADING=49,50 "
      "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QYPADDLE_TOOL " --model=" +
      model + " --shapes='" + shapes + "' --descs='" + descs +
      "' --target=QY7104X --cmp=true --output_names='" + whitelist + batch + "' --outdir=" + out);
  // Only the last 3000 characters go into a failure message. Shorter output is taken whole.
  const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_THAT(r.output, testing::HasSubstr("Compiling succeeded.\n[qypaddle] comparison passed"));

  // The framework's values of an untouched run on the same inputs.
  auto loaded = qy::pd::PaddleModel::Load(qy::pd::FindModelFiles(model));
  qy::pd::ReferenceRunner runner(loaded.get());
  qy::pd::Scope run(loaded->weights());
  // The same shapes and descriptions as on the command line have to reproduce the tool's own
  // inputs, because the outputs are compared byte for byte below.
  qy::NamedData inputs = qy::genDataPairs(loaded->feed_names(), {{1, 3, 16, 16}, {1, 2}},
                                          qy::build_desc_list(qy::parseDesc(descs), 2), 0);
  // Sized before the loop, so the addresses put into feed_list stay valid.
  std::vector<LoDTensor> feeds(inputs.size());
  std::vector<std::pair<std::string, const LoDTensor*>> feed_list;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const qy::Data& d = inputs[i].second;
    feeds[i].Reset(d.dtype == qy::kINT32 ? qy::pd::INT32 : qy::pd::FP32,
                   qy::pd::DDim(d.shape.begin(), d.shape.end()),
                   std::vector<char>(d.data, d.data + d.size));
    feed_list.emplace_back(inputs[i].first, &feeds[i]);
  }
  runner.RunModel(feed_list, &run);
  std::vector<std::string> in_names, out_names;
  qy::getIONames(out, in_names, out_names);
  std::vector<std::string> want_outputs = fetches;
  want_outputs.push_back(batch);
  // The order matters beyond the names: the walk through the reference file below relies on the
  // batch output being last.
  ASSERT_EQ(out_names, want_outputs);
  std::vector<std::vector<int>> in_shapes, out_shapes;
  qy::getIOShapes(out, in_shapes, out_shapes);
  const std::string refs = pdtest::read_file(out + "/output_ref_data.dat");
  size_t at = 0;
  // The reference file holds the outputs one after another without headers, four bytes per
  // element, so the offset follows from the shapes: [1, 10, 4] takes 160 bytes.
  for (size_t k = 0; k < out_names.size(); ++k) {
    size_t bytes = 4;
    for (int d : out_shapes[k]) bytes *= static_cast<size_t>(d);
    // Checked before the cut, since substr would silently return fewer bytes at the end of the
    // file.
    ASSERT_LE(at + bytes, refs.size());
    const std::string got = refs.substr(at, bytes);
    at += bytes;
    // The last output has no counterpart in the framework's run, so looking it up in the scope
    // would find nothing.
    if (k == fetches.size()) {
      EXPECT_EQ(got, std::string(bytes, '\0')) << batch;
      continue;
    }
    const LoDTensor& t = run.FindVar(out_names[k])->Get<LoDTensor>();
    EXPECT_EQ(hex(got.data(), got.size()), hex(t.raw(), t.byte_size())) << out_names[k];
  }
  // Nothing may remain after the last output, which also confirms the shapes used for the offsets.
  EXPECT_EQ(at, refs.size());
  for (auto& in : inputs) delete[] in.second.data;
}

}  // namespace

namespace {

// A program whose only detection operator is yolo_box: the QY7104X's fused
// detection layer has no image size, so the compile stops with one line
// naming it and leaves no model; with yolo_box kept on the host it compiles
// with every result checked against the framework's.
TEST(PaddleDetection, LoneYoloBoxIsRefusedOnTheChipAndChecksOnTheHost) {
  QY_REQUIRE_DET_FIXTURES();
  // Ends in an open "--outdir=" so that both runs share the command and differ in their directory
  // and in the setting put in front.
  const std::string cmd = "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QYPADDLE_TOOL " --model=" +
                          det_fixtures() + "/lone_yolo --shapes='[1,3,16,16],[1,2]'" +
                          " --descs='[1, int32, 16, 17]' --target=QY7104X --cmp=true --outdir=";
  const std::string refused_out = qytest::make_temp_dir() + "/out";
  const qytest::CommandResult refused = qytest::run_command(cmd + refused_out);
  EXPECT_EQ(refused.status, 255) << refused.output;
  EXPECT_THAT(refused.output,
              testing::HasSubstr("layer_id=4 type=QYNET_YOLOV3_DETECT_OUT name=yolo_box_0.tmp_0: "
                                 "YOLOv3 detection output fused from Paddle yolo boxes needs the "
                                 "run-time image size, which the chip's record does not carry (keep "
                                 "yolo_box on the host: QYCOMPILER_DISABLE_CPU_OFFLOADING=49)"));
  // The output directory lies in a fresh temporary one, so a model found here could only come from
  // this run.
  EXPECT_FALSE(std::ifstream(refused_out + "/compilation.qymodel").good());

  const std::string host_out = qytest::make_temp_dir() + "/out";
  const qytest::CommandResult host =
      qytest::run_command("QYCOMPILER_DISABLE_CPU_OFFLOADING=49 " + cmd + host_out);
  const std::string tail =
      host.output.substr(host.output.size() > 3000 ? host.output.size() - 3000 : 0);
  ASSERT_EQ(host.status, 0) << tail;
  EXPECT_THAT(host.output, testing::HasSubstr("Compiling succeeded.\n[qypaddle] comparison passed"));
}

// A bilinear resize by a scale that leaves half a row samples elsewhere than
// the chip's layer of the same sizes would: refused naming the operator.
TEST(PaddleDetection, ResizeByAFractionalRowCountIsRefused) {
  QY_REQUIRE_DET_FIXTURES();
  const std::string out = qytest::make_temp_dir() + "/out";
  const qytest::CommandResult r = qytest::run_command(
      "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QYPADDLE_TOOL
      " --model=" +
      det_fixtures() + "/resize_fraction --shapes='[1,3,7,7]' --target=QY7104X --cmp=false" +
      " --outdir=" + out);
  EXPECT_EQ(r.status, 255) << r.output;
  // Seven rows by 1.5 would be 10.5. The output's name is matched loosely because the framework
  // generates it.
  EXPECT_THAT(r.output, testing::ContainsRegex(
                            "operator bilinear_interp_v2 \\([^)]+\\): scale 1.500000 x 1.500000 "
                            "of a 7x7 input leaves a fraction of a row or column"));
  EXPECT_FALSE(std::ifstream(out + "/compilation.qymodel").good());
}

// The image-size feed is int32 in the program: without its description the
// compile stops with one line naming it before anything runs.
TEST(PaddleDetection, AnIntegerFeedWithoutItsDescriptionIsRefused) {
  QY_REQUIRE_DET_FIXTURES();
  const std::string out = qytest::make_temp_dir() + "/out";
  // Keeping yolo_box on the host rules out the refusal of the chip layer, and leaving out --descs
  // is then the one difference from the run that succeeds above.
  const qytest::CommandResult r = qytest::run_command(
      "CMODEL_GLOBAL_MEM_SIZE=0x20000000 "
      "QYCOMPILER_DISABLE_CPU_OFFLOADING=49 " QYPADDLE_TOOL " --model=" +
      det_fixtures() + "/lone_yolo --shapes='[1,3,16,16],[1,2]' --target=QY7104X --cmp=true" +
      " --outdir=" + out);
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_THAT(r.output, testing::HasSubstr(
                            "input 1 (img) is int32 in the program, its description fp32 by "
                            "default: give its type and range with --descs, e.g. [1, int32, 0, "
                            "256]\n"));
  EXPECT_FALSE(std::ifstream(out + "/compilation.qymodel").good());
}

}  // namespace

namespace {

// Each resize operator becomes one layer of the expected kind; the numpy
// layer interpreter's values of the recorded layers equal the framework's.
TEST(PaddleDetection, ResizesMatchTheFramework) {
  QY_REQUIRE_DET_FIXTURES();
  const std::string dir = det_fixtures() + "/resize";
  Converted c(dir);
  // Finds the layer that produced a tensor, since the case list names resizes by their output.
  std::map<std::string, const qycompiler::GraphNode*> producer;
  for (const qycompiler::GraphNode* l : c.layers()) {
    for (const std::string& n : names_of(l->get_output_tensors())) producer[n] = l;
  }
  // One layer per resize and the fetch targets' scales.
  EXPECT_EQ(c.layers().size(), 20u);
  const std::string tmp = qytest::make_temp_dir();
  std::vector<std::pair<std::string, std::string>> expected;
  for (const std::string& line : pdtest::read_lines(dir + "/cases.txt")) {
    // A line reads: output name, layer kind, the expected code, the corner alignment and whether
    // the values are compared.
    std::istringstream in(line);
    std::string out, kind;
    int code = 0, align = 0, compare = 0;
    in >> out >> kind >> code >> align >> compare;
    // Must come before the lookup below, where operator[] would insert a null layer for an unknown
    // name.
    ASSERT_EQ(producer.count(out), 1u) << out;
    const qycompiler::layer_param& p = producer[out]->get_param();
    const LoDTensor& t = c.value(out);
    const std::vector<int> shape(t.dims().begin(), t.dims().end());
    // An upsample layer carries just its factor, while an interpolation layer must carry the full
    // output shape as fixed, together with its sampling mode.
    if (kind == "upsample") {
      EXPECT_EQ(p.layer_type, qycompiler::QYNET_UPSAMPLE) << out;
      EXPECT_EQ(p.layer_param_u.upsample_param.size, code) << out;
    } else {
      const qycompiler::interp_layer_param& r = p.layer_param_u.interp_param;
      EXPECT_EQ(p.layer_type, qycompiler::QYNET_INTERP) << out;
      EXPECT_EQ(r.shape_is_fixed, 1) << out;
      EXPECT_EQ(std::vector<int>(r.shape, r.shape + r.shape_dims), shape) << out;
      EXPECT_EQ(r.platform_sp, code) << out;
      EXPECT_EQ(r.align_corners, align) << out;
      EXPECT_EQ(r.half_pixel_centers, 0) << out;
    }
    // The layer's kind and shape are still checked for this case. Its values are not, because 7 *
    // 1.5 = 10.5 is cut to 10 and the framework samples by the scale while the layer goes by the
    // sizes.
    if (compare == 0) {
      // bilinear_interp_v2 [1, 3, 7, 7] by 1.5: fixed 1, 3, 10, 10.
      EXPECT_THAT(shape, testing::ElementsAre(1, 3, 10, 10));
      continue;
    }
    // Numbered by the cases collected so far, which gives each compared output its own file.
    const std::string file = tmp + "/want" + std::to_string(expected.size()) + ".npy";
    ASSERT_TRUE(qytest::write_npy(file, "<f4",
                                  std::vector<int64_t>(t.dims().begin(), t.dims().end()), t.raw(),
                                  t.byte_size()));
    expected.emplace_back(out, file);
  }
  // Guards the comparison against a case list that has lost entries or marks too few for
  // comparing.
  ASSERT_EQ(expected.size(), 10u);
  ASSERT_TRUE(qytest::dump_layers(c.handle, tmp + "/dump"));
  // The interpreter gets the feed files of the reference run, so both sides start from the same
  // inputs and a difference beyond the tolerance lies in the recorded layers.
  const int status = qytest::run_layer_interpreter(tmp + "/dump", c.feeds, expected,
                                                   "--atol 1e-5 --rtol 1e-5", tmp + "/log.txt");
  EXPECT_EQ(status, 0) << qytest::read_text(tmp + "/log.txt");
}

}  // namespace
