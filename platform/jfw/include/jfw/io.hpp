// Reading and writing jmodel files, and the calibration entry.
#pragma once

#include <google/protobuf/message.h>

#include <string>

#include "jfw/jfw.pb.h"
#include "jfw/jfw_export.h"

namespace jfw {

using google::protobuf::Message;

// Protobuf text or binary form of a message, written whole or not at all
// (an earlier file stays as it was); a file that cannot be written is said
// in an error line, and a reader of it finds the earlier file or none.
JFW_API void WriteProtoToTextFile(const Message& proto, const std::string& filename);
JFW_API void WriteProtoToBinaryFile(const Message& proto, const std::string& filename);

// False (with the reason) on an unreadable or malformed file.
JFW_API bool ReadProtoFromTextFile(const std::string& filename, Message* proto,
                                   std::string* why = nullptr);
JFW_API bool ReadProtoFromBinaryFile(const std::string& filename, Message* proto,
                                     std::string* why = nullptr);
// Stop with a line naming the file when it cannot be read.
JFW_API void ReadNetParamsFromTextFileOrDie(const std::string& filename, NetParameter* param);
JFW_API void ReadNetParamsFromBinaryFileOrDie(const std::string& filename, NetParameter* param);

// What the calibrator hands to calibration_int8, field by field.
struct QuantParam {
  std::string target;
  std::string th_method;
  int iterations = 0;
  unsigned th_binnum = 0;
  bool winograd = false;
  std::string fpfwd_inputs;
  std::string fpfwd_outputs;
  std::string fpfwd_blocks;
  bool fpfwd_auto_detect = false;
  bool graph_transform = false;
  bool accuracy_opt = false;
  bool conv_group = false;
  bool per_channel = false;
  bool fuse_preprocess = false;
  bool merge_scale_to_conv = false;
  bool fold_concat_scale = false;
  bool max_to_softmax = false;
  bool float_add_sub = false;
  bool float_after_softmax = false;
  bool save_test_proto = false;
  bool random_input_compare = false;
  bool asym_threshold = false;
  std::string fp16_opt;
};

struct TransformerParam {
  int graph_transform_mode = 0;  // 0 or 1; -1 transforms the graph only
  std::string model_name;
  std::string model;
  std::string weights;
  std::string target;
  std::string output_postfix;
  float fp32_diff = 0;
  std::string notmerge_conv_layer;
  bool per_channel = false;
  bool option_10 = false;  // the calibrator sets it
  bool accuracy_opt = false;
  bool fuse_preprocess = false;
  bool option_13 = false;  // the calibrator sets it
  bool random_input_compare = false;
  std::string debug_cmd;
};

JFW_API int calibration_int8(const std::string& model, const std::string& weights,
                             const std::string& load_dist, const std::string& dump_dist,
                             double pad_value, QuantParam quant, TransformerParam transformer);
// The same, with the statistics run on the user's inputs: the .npy files of
// `input_folder`, each the net's input as the float net takes it (after its
// preprocessing), one sample or a batch of them; empty draws seeded inputs.
JFW_API int calibration_int8_with_inputs(const std::string& model, const std::string& weights,
                                         const std::string& load_dist,
                                         const std::string& dump_dist, double pad_value,
                                         QuantParam quant, TransformerParam transformer,
                                         const std::string& input_folder);

}  // namespace jfw
