// Shared helpers of the front end's tests: scratch folders, jmodel fixtures
// made with protoc, captured log lines and the graph language's core trace.
#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fatal.h"
#include "jfw/blob.hpp"
#include "jfw/net.hpp"
#include "layer_rows.h"
#include "qynetu/base_op.h"
#include "session.h"

namespace qycompiler {
class GraphNode;
class NetGraph;
}  // namespace qycompiler

namespace qynetu_test {

// A death test's child is a program of its own: it ends on the graph
// language's error as qynetu's main does (the report, status 255).
template <typename Body>
void as_program(Body body) {
  try {
    body();
  } catch (const qylang::Error& e) {
    qylang::exit_on_error(e);
  }
}

// A blob's values in its own element type, as doubles.
std::vector<double> blob_values(const jfw::Blob<float>& b);
// The values as a JSON list, each exactly.
std::string json_list(const std::vector<double>& v);
// The blank-separated numbers of a line.
std::vector<double> read_numbers(const std::string& line);

// The death-test pattern of a refusal of a layer the model brings: `line`
// (a pattern) as a line of its own, after the model file's name at most,
// so that no check text or log prefix stands before it. Other patterns are
// given back as they are.
std::string own_line(const std::string& line);

std::string scratch_dir(const std::string& name);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// The number of the dump file "<n>_<rest>" in `dir`, or -1 (the dump counter
// belongs to the process, which may run several tests).
int dump_number(const std::string& dir, const std::string& rest);

// Writes <dir>/<stem>.prototxt (the text) and <dir>/<stem>.int8jmodel
// (protoc --encode of `binary_text`, the text when empty); false when protoc
// failed.
bool write_jmodel(const std::string& dir, const std::string& stem, const std::string& text,
                  const std::string& binary_text = "");

// In `dir`, compiles the jmodel (`prototxt`, `weights`) for the QY7104X at
// `shapes` with the comparison on, into `outdir`; ends the process with 0
// when the model file was written and at least `min_checks` tensors were
// compared on the C model (run it in a death test).
[[noreturn]] void compile_qy7104x_and_exit(const std::string& dir, const std::string& prototxt,
                                           const std::string& weights, const std::string& shapes,
                                           const std::string& outdir, int min_checks = 0);

// Checks the 8-bit calibration (`int8_proto`, `int8_weights`) of a float
// model of one input and one output: a positive scale for every bottom and
// top, no layer left in float, 8-bit convolution weights that use their range
// beside 16-bit biases, and an output that follows the float model's
// (`expect_follows_float`).
void expect_calibrated(const std::string& float_proto, const std::string& float_weights,
                       const std::string& int8_proto, const std::string& int8_weights);

// Over 8 seeded inputs in [-1, 1], the 8-bit model's output (dequantised
// with its scale and zero point, or float) is within cosine similarity 0.99
// of the float model's, with `each_channel` also in each channel (axis 1).
void expect_follows_float(const std::string& float_proto, const std::string& float_weights,
                          const std::string& int8_proto, const std::string& int8_weights,
                          bool each_channel = false);

// Builds the net <dir>/net.prototxt (weights net.int8jmodel) and deploys its
// second layer in 8 bits, the core calls traced but not forwarded; ends the
// process with 0 (run it in a death test).
[[noreturn]] void deploy_fix8b_and_exit(const std::string& dir);

// A coefficient blob of `dims` holding seeded values in [lo, hi] (eighths
// of them for an FP32 blob).
std::string coeff_blob(const std::string& dims, int count, const char* dtype, uint32_t seed,
                       int lo, int hi);
// A float 3x3 convolution layer (pad 1, bias) of `ic` input channels into 4,
// its weights and bias seeded by coeff_blob.
std::string conv3x3_layer(const std::string& name, const std::string& bottom, int ic,
                          uint32_t seed);
// Calibrates the float model written by write_jmodel(dir, "net", ...) (its
// weights taken as <dir>/net.fp32jmodel) with MAX thresholds over
// `iterations` seeded inputs into <dir>/net_int8.prototxt and
// <dir>/net.int8jmodel (the thresholds also into `dump_dist` when given);
// the calibration's result.
int calibrate_net_by_max(const std::string& dir, int iterations,
                         const std::string& dump_dist = "");
// The ranges of a distribution file the calibration wrote ("\"name\" lo hi"
// lines; the test nets' names hold no quote or space), by tensor name.
std::map<std::string, std::pair<double, double>> read_dist_ranges(const std::string& path);

// Seeded values in [lo, hi] written as int32_data entries.
std::string values(uint32_t seed, int count, int lo, int hi);
// The input layer "data" of one INT8 image 1 x c x h x w.
std::string input_layer(int c, int h, int w, const std::string& extra = "");

struct ConvSpec {
  int ic, oc, k, stride, pad, group;
  bool bias;
  std::string extra;       // further layer fields
  std::string conv_param;  // further convolution_param fields
  int shift;               // right_shift_num of the weights
};

// A convolution layer with seeded INT8 weights and, with `c.bias`, seeded
// biases of `bias_type`.
std::string conv_layer(const std::string& name, const std::string& bottom, const ConvSpec& c,
                       uint32_t seed, const std::string& weight_extra = "",
                       const char* bias_type = "INT16");

// A fully connected layer with seeded [N][K] weights (or [K][N] with
// `transpose`) and, with `bias_type`, N seeded biases.
std::string fc_layer(const std::string& name, const std::string& bottom, int k, int n,
                     uint32_t seed, const std::string& extra, const std::string& param,
                     const std::string& weight_extra, const char* bias_type = "INT16",
                     bool transpose = false);

// A network compiled for the QY7104X with the result check, and the
// converter log lines that must appear while it compiles.
struct NetCase {
  const char* name;
  std::string text;
  std::vector<const char*> entries;
};

// Compiles `text` with the result check in a child process (a failed check
// ends the process) and expects a compiled model, at least two compared
// tensors and every entry line.
void compile_checked(const NetCase& c);

// In `dir`, compiles net.prototxt and net.int8jmodel for the QY7104X with
// every layer's result checked on the C model, into `dir`/out; ends the
// process with 0 when the model file was written, every line of `entries`
// was logged and the core compared at least `compared` tensors (run it in a
// death test; a mismatch ends the process before).
[[noreturn]] void compile_checked_and_exit(const std::string& dir,
                                           const std::vector<const char*>& entries,
                                           int compared = 2);


// The text of an Input layer `name` of the given dims and element type.
std::string input(const std::string& name, const std::string& dims, const char* dtype,
                  int zero_point = 0);

// The layer under test is "L", the network's last layer.
using Loaded = RowNet;

// <dir>/net.prototxt and net.int8jmodel loaded in float or 8 bits, seeded
// values over each input's whole range (floats in [-4, 4]).
Loaded load(const std::string& dir, bool fp32);

// The layer "L" of `r` deployed into a QY7104X compiler in the language's mode `mode`.
void deploy(const std::string& dir, const Loaded& r, bool fp32, qylang::QyLangMode mode);

// In a child: a top of "L" (the first by default) computed by the emitted
// operations on the graph language's host reference, its values written to
// `file`; `forward_first` runs the network before (for bottoms that constant
// layers fill).
[[noreturn]] void host_values_and_exit(const std::string& dir, bool fp32,
                                       const std::string& file, int top_index = 0,
                                       bool forward_first = false);

// In a child: the layer of `text` (protobuf text of a LayerParameter) on
// blobs of the given shapes (the bottoms', then the last `tops` for its
// tops), deployed in 8 bits (or float) without a core compiler; `prepare`
// may set the bottoms' types and values first. A refusal ends the process
// before exit(0).
[[noreturn]] void deploy_by_hand_and_exit(
    const std::string& text, const std::vector<std::vector<int>>& shapes, bool fp32,
    int tops = 1, const std::function<void(const qynetu::Blobs&)>& prepare = {});

// In a child: "L" deployed (in 8 bits, or float with `fp32`) into a core
// compiler; `check` reads the core's graph and returns the exit status (0
// when all is as expected).
[[noreturn]] void deploy_into_core_and_exit(
    const std::string& dir, qynetu::BaseOp& op, const qynetu::Blobs& bottoms,
    const qynetu::Blobs& tops, bool fp32,
    const std::function<int(qycompiler::NetGraph&)>& check);

// 0 when `g` holds one layer, a stride slice writing `top` from `inputs`
// with the begin, end, ellipsis, new-axis and shrink masks of `masks`; else
// a status above 5 telling which part differs.
int one_stride_slice_layer(qycompiler::NetGraph& g, const std::string& top,
                           const std::vector<std::string>& inputs, const std::vector<int>& masks);

// A layer generated by a converter's test hook.
struct Generated {
  jfw::LayerParameter p;
  std::vector<std::vector<int>> shapes;
  std::vector<jfw::blob_data_type> dtypes;
  std::vector<jfw::blob_type> types;
  std::vector<std::shared_ptr<float>> data;
};
using Seeds = std::vector<std::pair<unsigned, bool>>;  // srand seed, fast flag

// In a child (so that the name counter starts at 0), the converter of
// `type` generates one layer per seed, which `describe` checks (false ends
// the child) and writes; the text must equal what the oracle `script` writes
// in its `mode` for the same seeds.
void expect_generated_like_the_model(
    const std::string& type, const std::string& mode, const Seeds& seeds,
    const std::function<bool(const Generated&, qynetu::BaseOp&, std::ostream&)>& describe,
    const std::string& script = "layout_oracle.py");

// In a child: the layer "L" deployed, not forwarded, after `edit` changed
// its parameters (as a model edited by hand may have them); a refusal ends
// the process before exit(0).
void deploy_and_exit(const std::string& dir, bool fp32,
                     const std::function<void(jfw::LayerParameter&)>& edit = {});

// Every log line of the process while alive, with its severity.
class LogCapture : public google::LogSink {
 public:
  LogCapture();
  ~LogCapture() override;
  void send(google::LogSeverity severity, const char* full_filename, const char* base_filename,
            int line, const struct ::tm* tm_time, const char* message, size_t message_len) override;
  std::vector<std::string> lines;
  std::vector<google::LogSeverity> severities;
  // Lines holding `text`, in order.
  std::vector<std::string> with(const std::string& text) const;
  int count(const std::string& text) const { return static_cast<int>(with(text).size()); }
};

// Writes the JSON `cases` to <dir>/cases.json and runs the oracle `script`
// (a file beside the tests, then its mode) on them; every case's line must
// read "ok" (otherwise what differs), reported under its label.
void expect_oracle_ok(const std::string& dir, const std::string& script, const std::string& cases,
                      const std::vector<std::string>& labels);

// The core's layer that writes tensor `top` in the compiler `handle`, or null.
qycompiler::GraphNode* producer(void* handle, const std::string& top);

// The trace file of the graph language's core calls, fresh for one test;
// `forward` also hands every call to the core.
std::string start_core_trace(const std::string& dir, bool forward);
// The entry names recorded so far, in order.
std::vector<std::string> traced_entries(const std::string& trace_file);
// The same without the scratch compiler object's own calls (its creation
// and deletion, and the host CPU-operator handle it takes and gives back).
std::vector<std::string> traced_layer_entries(const std::string& trace_file);
// The recorded lines of the calls of `entry`, in order.
std::vector<std::string> traced_calls(const std::string& trace_file, const std::string& entry);

}  // namespace qynetu_test
