#include "net_input.h"

#include <glog/logging.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "common/file_kind.h"
#include "common/input_file.h"
#include "common/unread_input.h"
#include "jfw/common.hpp"
#include "qynetu/qynetu_compiler.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

std::vector<jfw::Blob<float>*> s_get_net_inputs(const jfw::Net<float>* net) {
  const auto& layers = net->layers();
  const auto& bottoms = net->bottom_vecs();
  const auto& tops = net->top_vecs();
  const size_t num_layers = layers.size();
  QYNETU_CHECK_TEXT(Stop::net_input_num_layers_eq_bottoms_size, num_layers == bottoms.size(),
                    "num_layers == bottoms.size()");
  QYNETU_CHECK_TEXT(Stop::net_input_num_layers_eq_tops_size, num_layers == tops.size(),
                    "num_layers == tops.size()");
  std::vector<jfw::Blob<float>*> net_inputs;
  for (size_t layer_idx = 0; layer_idx < num_layers; ++layer_idx) {
    const jfw::LayerParameter& p = layers[layer_idx]->layer_param();
    if (p.type() != "Input") continue;
    QYNETU_CHECK_TEXT(Stop::net_input_bottoms_layer_idx_size_eq, bottoms[layer_idx].size() == 0,
                      "bottoms[layer_idx].size() == 0")
        << "Input layer should not have any bottom!";
    for (auto* blob : tops[layer_idx]) {
      QYNETU_LOG(INFO, Stop::net_input_log_input_blob_name)
          << "input blob: name=" << blob->get_blob_name()
          << ", which is one of the output of layer idx " << layer_idx << " (layer_name=`"
          << p.name() << "`)";
      net_inputs.push_back(blob);
    }
  }
  QYNETU_CHECK_TEXT(Stop::net_input_net_inputs_size_gt_0, net_inputs.size() > 0,
                    "net_inputs.size() > 0")
      << "The model should have at least 1 network input!";
  return net_inputs;
}

namespace {

// Replaces the blob's data with the file's bytes, which must be exactly as
// many as the blob holds.
[[noreturn]] void refuse_input(const std::string& line) {
  std::cout.flush();
  std::cerr << line << std::endl;
  std::exit(-1);
}

void read_input_file(const std::string& flag, const std::string& path, jfw::Blob<float>* blob) {
  // A FIFO would hold the run (its open waits for a writer), a device or a
  // folder is no file of values: refused with one line naming it.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    qy::require_input_file("the input file", path);
  // A .npy file would be read as values, its header among them.
  const std::string numpy = qy::raw_values_problem(
      "--input: " + path, path,
      "qynetu reads the raw values of each input (its element type, in the net's order)", false);
  if (!numpy.empty()) refuse_input(numpy);
  std::ifstream f_input(path, std::ios::binary);
  QYNETU_CHECK_TEXT(Stop::net_input_f_input_good, f_input.good(), "f_input.good()")
      << "File " << path << " open failed!";
  f_input.seekg(0, std::ios::end);
  const int64_t length = static_cast<int64_t>(f_input.tellg());
  f_input.seekg(0, std::ios::beg);
  const int64_t elt_count = blob->count();
  const int64_t elt_bytes = get_blob_type_len(blob->get_blob_dtype());
  QYNETU_CHECK_TEXT(Stop::net_input_length_eq_elt_count_elt, length == elt_count * elt_bytes,
                    "length == elt_count * elt_bytes")
      << "(" << length << " vs. " << elt_count * elt_bytes
      << ") File size does not match tensor size! (" << path << ", input `" << blob->get_blob_name()
      << "`): give " << flag << " the input's " << elt_count << " values of " << elt_bytes
      << " byte(s) each, raw (numpy's tofile of an array of its shape and type)";
  if (length > 0) f_input.read(blob->mutable_cpu_data<char>(), length);
}

}  // namespace

}  // namespace qynetu

using qynetu::get_shape_string;

void qynetu_compiler::resize_input(std::vector<jfw::Blob<float>*>& net_input_blobs, int i) {
  const std::vector<std::vector<int>> cmdline_shape_vecs = qynetu::parse_input_shapes(shapes);
  QYNETU_LOG(INFO, qynetu::Stop::net_input_log_number_of_shapes_specified_on)
      << "Number of shapes specified on command line: " << cmdline_shape_vecs.size() << "\n";
  for (size_t k = 0; k < cmdline_shape_vecs.size(); ++k) {
    QYNETU_LOG(INFO, qynetu::Stop::net_input_log)
        << "- " << k << ": " << get_shape_string(cmdline_shape_vecs[k], "[", "]");
  }
  if (!cmdline_shape_vecs.empty()) {
    QYNETU_CHECK(qynetu::Stop::net_input_cmdline_shape_vecs_size_le,
                 cmdline_shape_vecs.size() <= net_input_blobs.size())
        << cmdline_shape_vecs.size() << " shapes given for " << net_input_blobs.size()
        << " net inputs";
    QYNETU_LOG(INFO, qynetu::Stop::net_input_log_reshape_input_blobs_according_to)
        << "### Reshape input blobs according to cmd line shapes...";
    for (size_t k = 0; k < cmdline_shape_vecs.size(); ++k) {
      jfw::Blob<float>* blob = net_input_blobs[k];
      // The user's shape is judged with a line naming the flag; the check
      // below stays for callers that reshape on their own.
      if (blob->shape().size() != cmdline_shape_vecs[k].size())
        qynetu::refuse_input(
            "qynetu: rank must match! --shapes gives the input " + blob->get_blob_name() +
            " the shape " + get_shape_string(cmdline_shape_vecs[k], "[", "]") + " of rank " +
            std::to_string(cmdline_shape_vecs[k].size()) + ", but the model's input is " +
            get_shape_string(blob->shape(), "[", "]") + " (rank " +
            std::to_string(blob->shape().size()) + "): give one size per axis");
      QYNETU_CHECK_TEXT(qynetu::Stop::net_input_blob_shape_size_eq_cmdline,
                        blob->shape().size() == cmdline_shape_vecs[k].size(),
                        "net_input_blobs[i]->shape().size() == cmdline_shape_vecs[i].size()")
          << "rank must match! (input `" << blob->get_blob_name() << "` "
          << get_shape_string(blob->shape(), "[", "]") << ", given "
          << get_shape_string(cmdline_shape_vecs[k], "[", "]") << ")";
      for (int d : cmdline_shape_vecs[k]) {
        if (d < 1)
          QYNETU_FATAL(qynetu::Stop::net_input_fatal_the_shape)
              << "the shape " << get_shape_string(cmdline_shape_vecs[k], "[", "]")
              << " given for input `" << blob->get_blob_name() << "` has the dimension " << d
              << ": every dimension of an input must be at least 1";
      }
      QYNETU_LOG(INFO, qynetu::Stop::net_input_log_2)
          << k << ": shape in prototxt=" << get_shape_string(blob->shape(), "[", "]")
          << ", shape from cmd line=" << get_shape_string(cmdline_shape_vecs[k], "[", "]");
      blob->Reshape(cmdline_shape_vecs[k]);
    }
    return;
  }
  QYNETU_LOG(INFO, qynetu::Stop::net_input_log_update_batch_size_of_input)
      << "### Update batch size of input blobs according to max_n (only when it's > 0)...";
  const int max_n = net_params[i].max_n;
  if (max_n <= 0) return;
  for (auto* blob : net_input_blobs) {
    if (blob->get_blob_name() == "im_info" || blob->shape().empty()) continue;
    std::vector<int> shape = blob->shape();
    shape[0] = max_n;
    blob->Reshape(shape);
  }
}

void qynetu_compiler::initialize_input(std::vector<jfw::Blob<float>*>& net_input_blobs) {
  QYNETU_LOG(INFO, qynetu::Stop::net_input_log_initialize_net_inputs_data_for)
      << "### Initialize net inputs' data for all input blobs...\n";
  const std::map<int, qynetu::Desc> desc_map = qynetu::parseDesc(descs);
  for (const auto& entry : desc_map) {
    QYNETU_CHECK(qynetu::Stop::net_input_entry_first_lt_gt_net,
                 entry.first < static_cast<int>(net_input_blobs.size()))
        << "descs: input index " << entry.first << " out of range (" << net_input_blobs.size()
        << " net inputs)";
  }
  for (size_t k = 0; k < net_input_blobs.size(); ++k) {
    jfw::Blob<float>* blob = net_input_blobs[k];
    const std::string name = blob->get_blob_name();
    const int count = static_cast<int>(blob->count());
    const int input_seed = seed + static_cast<int>(k);
    if (name == "im_info") {
      const jfw::Blob<float>* first = net_input_blobs[0];
      QYNETU_CHECK(qynetu::Stop::net_input_blob_count_ge_3, blob->count() >= 3)
          << "input `im_info` holds " << blob->count() << " elements; it needs 3";
      QYNETU_CHECK(qynetu::Stop::net_input_first_num_axes_ge_4, first->num_axes() >= 4)
          << "input `im_info` needs a 4-D input 0, not "
          << get_shape_string(first->shape(), "[", "]");
      float* data = blob->mutable_cpu_data<float>();
      data[0] = static_cast<float>(first->shape(3));
      data[1] = static_cast<float>(first->shape(2));
      data[2] = 1.0f;
      QYNETU_LOG(INFO, qynetu::Stop::net_input_log_3)
          << k << ": name=`im_info`. assigned data to this input blob: {" << data[0] << ","
          << data[1] << "," << data[2] << "}\n";
      continue;
    }
    void* data = blob->mutable_cpu_data<char>();
    const jfw::blob_data_type dtype = blob->get_blob_dtype();
    if (name.rfind("Tile_input_", 0) == 0 && dtype == jfw::DTYPE_INT32) {
      qynetu::gen_random_data(data, count, dtype, input_seed, 1, 16);
      continue;
    }
    if (name.rfind("ConstantFill_input_", 0) == 0 && dtype == jfw::DTYPE_INT32) {
      qynetu::gen_random_data(data, count, dtype, input_seed, 1, 32);
      blob->set_blob_type(jfw::BLOB_NEURON_SHAPE);
      continue;
    }
    float low = std::nanf(""), high = std::nanf("");
    if (!input_range.empty()) {
      const std::vector<std::string> range = qynetu::parse_multiple_substrs(input_range, ',');
      QYNETU_CHECK_TEXT(qynetu::Stop::net_input_range_size_eq_2, range.size() == 2,
                        "range.size() == 2")
          << "`input_range` option must contains two numbers";
      for (size_t r = 0; r < 2; ++r) {
        char* end = nullptr;
        const long v = std::strtol(range[r].c_str(), &end, 10);
        QYNETU_CHECK(qynetu::Stop::net_input_end_ne_range_r_c,
                     end != range[r].c_str() && *end == '\0')
            << "`input_range` option must contains two numbers (`" << range[r] << "` is not one)";
        (r == 0 ? low : high) = static_cast<float>(v);
      }
    }
    auto iter = desc_map.find(static_cast<int>(k));
    if (iter != desc_map.end()) {
      QYNETU_CHECK_TEXT(qynetu::Stop::net_input_iter_second_dtype_eq_blob,
                        iter->second.dtype == blob->get_blob_dtype(),
                        "iter->second.dtype == net_input_blobs[i]->get_blob_dtype()")
          << "blob dtype:" << qynetu::get_dtype_string(blob->get_blob_dtype())
          << " is different with given dtype:" << qynetu::get_dtype_string(iter->second.dtype);
      low = iter->second.low;
      high = iter->second.high;
    }
    qynetu::gen_random_data(data, count, dtype, input_seed, low, high);
  }
  if (!input.empty()) {
    QYNETU_LOG(INFO, qynetu::Stop::net_input_log_reading_raw_input_data_from)
        << "### Reading raw input data from file(s) (replacing random generated data): `" << input
        << "`";
    const std::vector<std::string> paths = qynetu::parse_multiple_substrs(input, ',');
    for (size_t p = 0; p < paths.size(); ++p)
      QYNETU_LOG(INFO, qynetu::Stop::net_input_log_data_file_for)
          << "data file for " << p << "-th input: " << paths[p];
    QYNETU_CHECK_TEXT(qynetu::Stop::net_input_paths_size_le_net_input,
                      paths.size() <= net_input_blobs.size(),
                      "paths.size() <= net_input_blobs.size()")
        << "num_input_blob_files=" << paths.size()
        << " is bigger than num_input_blobs=" << net_input_blobs.size()
        << ": --input gives one file per input, commas between them (- keeps one generated)";
    for (size_t p = 0; p < paths.size(); ++p) {
      if (paths[p] == "-") continue;
      QYNETU_LOG(INFO, qynetu::Stop::net_input_log_data_file_for_2)
          << "data file for " << p << "-th input: " << paths[p];
      qynetu::read_input_file("--input", paths[p], net_input_blobs[p]);
    }
  }
  if (!input_folder.empty()) {
    // A folder that is not there would leave every input generated.
    struct stat folder;
    if (stat(input_folder.c_str(), &folder) != 0)
      qynetu::refuse_input("--input_folder=" + input_folder + ": " + std::strerror(errno));
    if (!S_ISDIR(folder.st_mode))
      qynetu::refuse_input("--input_folder=" + input_folder + " is not a folder");
    const size_t count = net_input_blobs.size();
    const std::string unread = qy_common::unread_input_file(input_folder, count, ".bin");
    if (!unread.empty())
      qynetu::refuse_input("--input_folder=" + input_folder + " holds " + unread +
                           ", which no input reads: the net has " + std::to_string(count) +
                           " input" + (count == 1 ? "" : "s") + ", read from " +
                           qy_common::input_file_names(count, ".bin") +
                           "; remove the file or give the net it belongs to");
    size_t read = 0;
    for (size_t j = 0; j < net_input_blobs.size(); ++j) {
      const std::string stem = input_folder + "/input" + std::to_string(j);
      const std::string path = stem + ".bin";
      // Only a file that is not there leaves its input generated; the same
      // input as a .npy file is what another program reads, not this one.
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        if (lstat((stem + ".npy").c_str(), &st) == 0)
          qynetu::refuse_input("--input_folder=" + input_folder + " holds input" +
                               std::to_string(j) + ".npy, but qynetu reads input" +
                               std::to_string(j) + ".bin (the raw values of input " +
                               std::to_string(j) + "): save them with numpy's tofile");
        continue;
      }
      qynetu::read_input_file("--input_folder=" + input_folder, path, net_input_blobs[j]);
      ++read;
    }
    // A folder of none of these files would leave every input generated
    // while the user thinks the compile checked theirs.
    if (read == 0 && !net_input_blobs.empty())
      qynetu::refuse_input("--input_folder=" + input_folder + " holds none of the files qynetu " +
                           "reads (input0.bin" +
                           (net_input_blobs.size() > 1
                                ? " to input" + std::to_string(net_input_blobs.size() - 1) + ".bin"
                                : std::string()) +
                           ", the raw values of each input): save each input with numpy's tofile");
  }
}
