// A network of layers built from a jmodel (text structure, binary blobs).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jfw/jfw_export.h"
#include "jfw/layer.hpp"

namespace jfw {

template <typename Dtype>
class JFW_API Net {
 public:
  Net() = default;
  // Loads the text description and, per text layer, the blobs of the binary
  // layer of the same name; stops naming the file and layer on bad input.
  // Layer rules by level or stage are not part of this schema: every layer
  // is kept.
  Net(const std::string& param_file, const std::string& weights_file, Phase phase, int level = 0,
      const std::vector<std::string>* stages = nullptr);
  ~Net() {
    if (!before_forward_.empty() && before_forward_[0] != nullptr) delete before_forward_[0];
  }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  void Init(const NetParameter& param);
  void Reshape();
  const std::vector<Blob<Dtype>*>& Forward(Dtype* loss = nullptr);
  void ToProto(NetParameter* param, bool write_diff = false) const;

  const std::string& name() const { return name_; }
  bool use_winograd() const { return use_winograd_; }
  const std::vector<std::shared_ptr<Layer<Dtype>>>& layers() const { return layers_; }
  const std::vector<std::string>& layer_names() const { return layer_names_; }
  const std::vector<std::vector<Blob<Dtype>*>>& bottom_vecs() const { return bottom_vecs_; }
  const std::vector<std::vector<Blob<Dtype>*>>& top_vecs() const { return top_vecs_; }
  const std::vector<std::shared_ptr<Blob<Dtype>>>& blobs() const { return blobs_; }
  const std::vector<std::string>& blob_names() const { return blob_names_; }
  const std::vector<int>& top_ids(int i) const {
    JFW_CHECK(i >= 0) << "Invalid layer id";
    JFW_CHECK(i < (int)top_id_vecs_.size()) << "Invalid layer id";
    return top_id_vecs_[i];
  }
  const std::vector<int>& bottom_ids(int i) const {
    JFW_CHECK(i >= 0) << "Invalid layer id";
    JFW_CHECK(i < (int)bottom_id_vecs_.size()) << "Invalid layer id";
    return bottom_id_vecs_[i];
  }
  const std::vector<int>& input_blob_indices() const { return net_input_blob_indices_; }
  const std::vector<int>& output_blob_indices() const { return net_output_blob_indices_; }
  const std::vector<Blob<Dtype>*>& input_blobs() const { return net_input_blobs_; }
  const std::vector<Blob<Dtype>*>& output_blobs() const { return net_output_blobs_; }
  std::set<std::string> get_output_whitelist() const { return output_whitelist_; }
  // The tops of the Input layers, in order.
  std::vector<std::string> get_inputs() const { return inputs_; }
  // The tops no later layer reads (an Output layer's reading does not
  // count), in layer order.
  std::vector<std::string> get_outputs() const { return outputs_; }
  bool has_blob(const std::string& name) const { return blob_names_index_.count(name) != 0; }
  // An empty pointer when there is no blob of that name.
  std::shared_ptr<Blob<Dtype>> blob_by_name(const std::string& name) const;
  std::shared_ptr<Layer<Dtype>> layer_by_name(const std::string& name) const;

 private:
  void assign_top_types(const LayerParameter& param, const std::vector<Blob<Dtype>*>& tops);

  std::string name_;
  bool use_winograd_ = false;
  NetParameter net_param_;  // the net's own fields, without its layers
  std::vector<std::shared_ptr<Layer<Dtype>>> layers_;
  std::vector<std::string> layer_names_;
  std::map<std::string, int> layer_names_index_;
  std::vector<std::shared_ptr<Blob<Dtype>>> blobs_;
  std::vector<std::string> blob_names_;
  std::map<std::string, int> blob_names_index_;
  std::vector<std::vector<Blob<Dtype>*>> bottom_vecs_;
  std::vector<std::vector<int>> bottom_id_vecs_;
  std::vector<std::vector<Blob<Dtype>*>> top_vecs_;
  std::vector<std::vector<int>> top_id_vecs_;
  std::vector<int> net_input_blob_indices_;
  std::vector<int> net_output_blob_indices_;
  std::vector<Blob<Dtype>*> net_input_blobs_;
  std::vector<Blob<Dtype>*> net_output_blobs_;
  std::set<std::string> output_whitelist_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  // Callbacks run before each forward; the first one is owned.
  std::vector<std::function<void()>*> before_forward_;
};

extern template class Net<float>;

}  // namespace jfw
