// calibration_int8 for the calibrator's test build: prints the records it
// receives, one "name=value" line per field, and writes the two int8 model
// files unless QY_TEST_CALIB_NO_FILES is set; returns QY_TEST_CALIB_RESULT
// (0 when unset).
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "jfw/common.hpp"
#include "jfw/io.hpp"

namespace jfw {

// Prints its arguments to standard output, creates empty files named after the weights path, and
// returns a status taken from the environment. The three steps don't depend on each other: a
// failing status can come with the files present, and a zero status without them. Neither the
// model nor the weights file is opened, so the paths only serve as text.
int calibration_int8(const std::string& model, const std::string& weights, const std::string& load_dist,
                     const std::string& dump_dist, double pad_value, QuantParam q, TransformerParam t) {
  std::ostream& o = std::cout;
  // The stream keeps its default format, so a pad value of 32768.0 prints as "32768", without a
  // decimal point.
  o << "model=" << model << "\nweights=" << weights << "\nload_dist=" << load_dist
    << "\ndump_dist=" << dump_dist << "\npad_value=" << pad_value << "\n";
  // The "q." and "t." prefixes keep apart fields that both structs have, such as per_channel; a
  // bool prints as 1 or 0.
  o << "q.target=" << q.target << "\nq.th_method=" << q.th_method << "\nq.iterations=" << q.iterations
    << "\nq.th_binnum=" << q.th_binnum << "\nq.winograd=" << q.winograd
    << "\nq.fpfwd_inputs=" << q.fpfwd_inputs << "\nq.fpfwd_outputs=" << q.fpfwd_outputs
    << "\nq.fpfwd_blocks=" << q.fpfwd_blocks << "\nq.fpfwd_auto_detect=" << q.fpfwd_auto_detect
    << "\nq.graph_transform=" << q.graph_transform << "\nq.accuracy_opt=" << q.accuracy_opt
    << "\nq.conv_group=" << q.conv_group << "\nq.per_channel=" << q.per_channel
    << "\nq.fuse_preprocess=" << q.fuse_preprocess << "\nq.merge_scale_to_conv=" << q.merge_scale_to_conv
    << "\nq.fold_concat_scale=" << q.fold_concat_scale << "\nq.max_to_softmax=" << q.max_to_softmax
    << "\nq.float_add_sub=" << q.float_add_sub << "\nq.float_after_softmax=" << q.float_after_softmax
    << "\nq.save_test_proto=" << q.save_test_proto << "\nq.random_input_compare=" << q.random_input_compare
    << "\nq.asym_threshold=" << q.asym_threshold << "\nq.fp16_opt=" << q.fp16_opt << "\n";
  o << "t.graph_transform_mode=" << t.graph_transform_mode << "\nt.model_name=" << t.model_name
    << "\nt.model=" << t.model << "\nt.weights=" << t.weights << "\nt.target=" << t.target
    << "\nt.output_postfix=" << t.output_postfix << "\nt.fp32_diff=" << t.fp32_diff
    << "\nt.notmerge_conv_layer=" << t.notmerge_conv_layer << "\nt.per_channel=" << t.per_channel
    << "\nt.option_10=" << t.option_10 << "\nt.accuracy_opt=" << t.accuracy_opt
    << "\nt.fuse_preprocess=" << t.fuse_preprocess << "\nt.option_13=" << t.option_13
    << "\nt.random_input_compare=" << t.random_input_compare << "\nt.debug_cmd=" << t.debug_cmd
    << std::endl;
  // The files the real calibration writes: the transformed float model
  // for the transform alone, else the int8 model.
  if (std::getenv("QY_TEST_CALIB_NO_FILES") == nullptr) {
    // Drops the last extension only: "a/b.c.jmodel" gives "a/b.c".
    const std::string stem = rmPostfix(weights);
    if (t.graph_transform_mode < 0) {
      std::ofstream(stem + t.output_postfix + ".prototxt") << "";
      // The stem is a prefix of the weights path, so the substr is the extension with its dot:
      // "n.jmodel" with postfix "_optimized" gives "n_optimized.jmodel".
      std::ofstream(stem + t.output_postfix + weights.substr(stem.size())) << "";
    } else {
      // Each temporary stream creates or truncates its file and closes it at the end of the
      // statement; a failed open goes unreported.
      std::ofstream(stem + "_int8.prototxt") << "";
      std::ofstream(stem + ".int8jmodel") << "";
    }
  }
  const char* result = std::getenv("QY_TEST_CALIB_RESULT");
  // atoi turns text that isn't a number into 0, the same result as an unset variable.
  return result ? std::atoi(result) : 0;
}

}  // namespace jfw
