// The recorded layers evaluated with numpy (layer_interpreter.py) on
// Darknet's input, against every Darknet layer's own output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "darknet_fixtures.h"
#include "interface/qycompiler_if.h"
#include "layer_dump_core.h"
#include "qynetd/layer_deploy.h"

namespace {

using dntest::fixture_dir;

// Works in two phases. For each case a forked child loads the network, records its layers, runs
// Darknet's forward pass and writes the dump, the input and one reference array per layer to disk;
// the parent then evaluates the dumps in a single batch.
TEST(DarknetInterpreter, RecordedLayersComputeWhatDarknetComputes) {
  // Comes before the first fixture_dir() call, because the script that builds the fixtures imports
  // numpy itself.
  QY_REQUIRE_NUMPY();
  ASSERT_FALSE(fixture_dir().empty());
  struct Case {
    std::string cfg, weights;
    // Initialised in the order batch, channels, height, width; conv_acts runs with a batch of 2
    // although its description says batch=1.
    qynetd::cfg_shape shape;
    const char* tolerance;
  };
  // Darknet sums in float32: over yolov3-tiny's 9216-term convolutions its
  // values stray from the float64 ones by a few 1e-5.
  const char* small = "--atol 1e-5 --rtol 1e-5";
  const std::string fx = fixture_dir() + "/";
  const std::vector<Case> cases = {
      {fx + "conv_acts.cfg", fx + "conv_acts.weights", {2, 3, 8, 8}, small},
      {fx + "pools.cfg", fx + "pools.weights", {1, 3, 8, 8}, small},
      {fx + "connected.cfg", fx + "connected.weights", {1, 3, 8, 8}, small},
      {fx + "connected_first.cfg", fx + "connected_first.weights", {1, 3, 4, 4}, small},
      {fx + "route_shortcut.cfg", fx + "route_shortcut.weights", {1, 3, 8, 8}, small},
      {fx + "softmax_groups_2.cfg", fx + "softmax_groups_2.weights", {1, 3, 2, 2}, small},
      {fx + "softmax_groups_4_temperature.cfg",
       fx + "softmax_groups_4_temperature.weights",
       {1, 3, 2, 2},
       small},
      {fx + "crop.cfg", fx + "crop.weights", {1, 3, 8, 8}, small},
      {fx + "crop_noadjust.cfg", fx + "crop_noadjust.weights", {1, 3, 8, 8}, small},
      {dntest::debian_cfg("yolov3-tiny"),
       fx + "yolov3-tiny.weights",
       {1, 3, 64, 64},
       "--atol 1e-4 --rtol 1e-4"},
  };
  std::vector<std::string> dumps;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string dir = qytest::make_temp_dir();
    // Stored in the parent, since a change the child makes to this vector would be lost at its
    // exit; dumps[k] therefore stays paired with cases[k].
    dumps.push_back(dir + "/dump");
    const dntest::ChildResult r = dntest::run_in_child([&] {
      qynetwork* q = qynetd::load_qynetwork_shaped(c.cfg.c_str(), c.weights.c_str(), 0, &c.shape);
      void* h = create_qycompiler_dir("QY7104X", (dir + "/out").c_str());
      qynetwork_deploy(q, h);
      // The seed depends on the case index, so each case has its own repeatable input; conv_acts
      // takes 2 * 3 * 8 * 8 = 384 values.
      std::vector<float> input = qytest::random_floats(
          static_cast<size_t>(c.shape.batch) * c.shape.c * c.shape.h * c.shape.w, 21 + k, -1, 1);
      // Has to run before the loop below, which reads the values this pass leaves in each layer's
      // output.
      qynetwork_predict(q, input.data());
      if (!qytest::dump_layers(h, dir + "/dump")) _exit(3);
      qytest::write_npy(dir + "/data.npy", "<f4", {c.shape.batch, c.shape.c, c.shape.h, c.shape.w},
                        input.data(), input.size() * 4);
      std::vector<std::pair<std::string, std::string>> expected;
      for (int i = 0; i < q->net->n; ++i) {
        const qynetd::dn_layer& l = q->net->layers[static_cast<size_t>(i)];
        const std::string file = dir + "/ref" + std::to_string(i) + ".npy";
        // The size is in bytes, 4 per float32: the first layer of conv_acts gives 2 * 4 * 8 * 8 =
        // 512 values, or 2048 bytes.
        qytest::write_npy(file, "<f4", {l.batch, l.out_c, l.out_h, l.out_w}, l.output,
                          static_cast<size_t>(l.batch) * l.out_c * l.out_h * l.out_w * 4);
        expected.emplace_back(q->layer_names[i], file);
      }
      if (!qytest::write_layer_interpreter_args(dir + "/dump", {{"data", dir + "/data.npy"}},
                                                expected, c.tolerance)) {
        _exit(4);
      }
    });
    // A failed child ends the test here, so the batch below starts only when every dump was
    // written; status 3 means the layer dump failed, 4 the interpreter's arguments.
    ASSERT_EQ(r.status, 0) << c.cfg << "\n" << r.output;
  }
  const std::vector<int> status = qytest::run_layer_interpreter_batch(dumps);
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(status[k], 0) << cases[k].cfg << "\n"
                            << qytest::read_text(dumps[k] + "/interpreter.log");
  }
}

}  // namespace
