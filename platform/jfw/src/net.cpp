/*
 * Builds a network from a text description and an optional weights file, then runs its layers in
 * file order. The constructor merges the stored blobs into the description and hands the result to
 * Init, which creates the layers, connects them by blob name and settles shapes and element types
 * one layer at a time. Blobs are shared through their index in blobs_, and Reshape and Forward
 * walk the per-layer pointer lists that Init recorded. Since a layer may read just what earlier
 * ones produced, file order is also execution order.
 */
#include "jfw/net.hpp"

#include <glog/logging.h>

#include <map>

#include "jfw/io.hpp"
#include "jfw/layers.hpp"

namespace jfw {

namespace {

// Per text layer, the blobs of the binary layer of that name. A binary
// layer the text lacks is most often the weights of another net: refused
// naming both files, as a mistake of the pair rather than a check.
void merge_weights(const std::string& param_file, const std::string& weights_file,
                   const NetParameter& weights, NetParameter* param) {
  // Maps a layer name to its index in the text file. Names must be unique, because the merge below
  // has nothing else to match on.
  std::map<std::string, int> text_layers;
  for (int i = 0; i < param->layer_size(); ++i) {
    JFW_REFUSE_UNLESS(text_layers.emplace(param->layer(i).name(), i).second)
        << describe_layer(param->layer(i).name(), param->layer(i).type())
        << ": two layers of this name";
  }
  std::map<std::string, int> seen;
  for (int i = 0; i < weights.layer_size(); ++i) {
    const LayerParameter& source = weights.layer(i);
    auto it = text_layers.find(source.name());
    if (it == text_layers.end()) {
      JFW_REFUSE() << weights_file << ": layer '" << source.name()
                  << "' of the binary file is absent from " << param_file
                  << ": give the weights saved with this description";
    }
    JFW_CHECK(seen.emplace(source.name(), i).second)
        << weights_file << ": layer '" << source.name() << "' appears twice in the binary file";
    LayerParameter* target = param->mutable_layer(it->second);
    // A binary layer without blobs leaves the ones in the text alone. Otherwise the text's blobs
    // are cleared first, so the stored ones replace them instead of being appended. A text layer
    // with no binary counterpart is not refused here.
    if (source.blobs_size() == 0) continue;
    target->clear_blobs();
    for (const BlobProto& blob : source.blobs()) target->add_blobs()->CopyFrom(blob);
  }
}

}  // namespace

template <typename Dtype>
Net<Dtype>::Net(const std::string& param_file, const std::string& weights_file, Phase phase, int level,
                const std::vector<std::string>* stages) {
  NetParameter param;
  ReadNetParamsFromTextFileOrDie(param_file, &param);
  if (!weights_file.empty()) {
    NetParameter weights;
    ReadNetParamsFromBinaryFileOrDie(weights_file, &weights);
    set_loading_source(param_file);
    merge_weights(param_file, weights_file, weights, &param);
  }
  // The source name leads the fatal lines that name a layer while Init runs; it is emptied
  // afterwards so that later messages do not mention this file.
  set_loading_source(param_file);
  Init(param);
  set_loading_source("");
}

// The rules run from general to specific and a later one overrides an earlier one. In INT8 mode a
// layer with followedbyrelu and output_to_int16 gets UINT16; if output_is_float is also set, the
// result is FP32, or FP16 for version 20. The zero point is set in either mode, before the float
// shortcut.
template <typename Dtype>
void Net<Dtype>::assign_top_types(const LayerParameter& p, const std::vector<Blob<Dtype>*>& tops) {
  for (size_t j = 0; j < tops.size(); ++j) {
    Blob<Dtype>* top = tops[j];
    top->set_zeroPoint(p.zero_point());
    if (Jfw::mode() != Jfw::INT8) {
      top->set_blob_dtype(DTYPE_FP32);
      continue;
    }
    blob_data_type dtype = p.followedbyrelu() ? DTYPE_UINT8 : DTYPE_INT8;
    if (p.output_to_int16()) dtype = p.followedbyrelu() ? DTYPE_UINT16 : DTYPE_INT16;
    if (p.output_is_float()) dtype = p.version() == 20 ? DTYPE_FP16 : DTYPE_FP32;
    // The positions that max pooling's second top holds are kept in float.
    if (p.type() == "Pooling" && j == 1) dtype = DTYPE_FP32;
    // Types listed by the input layer itself come last and so win; a single entry serves each top.
    if (p.type() == "Input" && p.input_param().dtype_size() > 0) {
      const auto& dtypes = p.input_param().dtype();
      dtype = static_cast<blob_data_type>(dtypes.Get(dtypes.size() == 1 ? 0 : static_cast<int>(j)));
    }
    top->set_blob_dtype(dtype);
  }
}

template <typename Dtype>
void Net<Dtype>::Init(const NetParameter& in_param) {
  name_ = in_param.name();
  use_winograd_ = in_param.use_winograd();
  // Only the net-wide fields are kept. ToProto asks the live layers for theirs, so a second copy
  // here would be written out twice.
  net_param_.CopyFrom(in_param);
  net_param_.clear_layer();
  output_whitelist_.clear();
  for (const std::string& name : in_param.output_whitelist()) output_whitelist_.insert(name);

  // Every stored blob is checked before any layer is made, so that a bad
  // file stops with its name and the layer's.
  for (const LayerParameter& p : in_param.layer()) {
    for (int b = 0; b < p.blobs_size(); ++b) {
      Blob<Dtype> probe;
      std::string why;
      JFW_REFUSE_UNLESS(probe.FromProtoChecked(p.blobs(b), &why))
          << describe_layer(p.name(), p.type()) << ": blob " << b << ": " << why;
    }
  }

  std::map<std::string, int> available;  // blob name -> index, as produced so far
  // Indexed by blob id and grown together with blobs_. What is still false after the last layer
  // becomes a network output.
  std::vector<bool> read_by_later;
  for (int i = 0; i < in_param.layer_size(); ++i) {
    const LayerParameter& p = in_param.layer(i);
    std::shared_ptr<Layer<Dtype>> layer = LayerRegistry<Dtype>::CreateLayer(p);
    JFW_REFUSE_UNLESS(layer != nullptr)
        << describe_layer(p.name(), p.type()) << ": unknown layer type '" << p.type() << "'";
    JFW_REFUSE_UNLESS(layer_names_index_.emplace(p.name(), i).second)
        << describe_layer(p.name(), p.type()) << ": two layers of this name";
    layers_.push_back(layer);
    layer_names_.push_back(p.name());

    std::vector<Blob<Dtype>*> bottoms;
    std::vector<int> bottom_ids;
    for (const std::string& bottom : p.bottom()) {
      auto it = available.find(bottom);
      JFW_REFUSE_UNLESS(it != available.end()) << describe_layer(p.name(), p.type()) << ": bottom '"
                                               << bottom << "' is produced by no earlier layer";
      bottoms.push_back(blobs_[it->second].get());
      bottom_ids.push_back(it->second);
      // An Output layer does not count as a reader, so the blob it names remains a network output.
      if (p.type() != "Output") read_by_later[it->second] = true;
    }
    std::vector<Blob<Dtype>*> tops;
    std::vector<int> top_ids;
    for (int t = 0; t < p.top_size(); ++t) {
      const std::string& top = p.top(t);
      // In place means the same name at the same position in bottoms and tops. A top that repeats
      // a bottom of another position is taken as a new blob and refused below as already produced.
      const bool in_place = t < p.bottom_size() && p.bottom(t) == top;
      int id;
      if (in_place) {
        id = available[top];
      } else {
        JFW_REFUSE_UNLESS(blob_names_index_.count(top) == 0)
            << describe_layer(p.name(), p.type()) << ": top '" << top
            << "' is produced by more than one layer";
        id = static_cast<int>(blobs_.size());
        blobs_.push_back(std::make_shared<Blob<Dtype>>());
        blobs_.back()->set_blob_name(top);
        blob_names_.push_back(top);
        blob_names_index_[top] = id;
        read_by_later.push_back(false);
        available[top] = id;
      }
      // Has to follow the bottom loop, which has just marked this blob as read. After a
      // convolution writes "x" and a ReLU rewrites it in place, "x" is an output again until a
      // later layer reads it.
      if (in_place) read_by_later[id] = false;
      tops.push_back(blobs_[id].get());
      top_ids.push_back(id);
    }
    if (p.type() == "Input") {
      for (size_t t = 0; t < tops.size(); ++t) {
        inputs_.push_back(p.top(static_cast<int>(t)));
        net_input_blob_indices_.push_back(top_ids[t]);
        net_input_blobs_.push_back(tops[t]);
      }
    }
    bottom_vecs_.push_back(bottoms);
    bottom_id_vecs_.push_back(bottom_ids);
    top_vecs_.push_back(tops);
    top_id_vecs_.push_back(top_ids);

    // The order matters: the tops get their shapes and types before the next layer is set up,
    // since that layer sees them as bottoms. SetUpTops comes after the types are assigned.
    layer->CheckBlobCounts(bottoms, tops);
    layer->LayerSetUp(bottoms, tops);
    layer->Reshape(bottoms, tops);
    assign_top_types(p, tops);
    layer->SetUpTops(bottoms, tops);
    // In fixed point Arg's positions are 32-bit integers and its values keep
    // the input's type; a conversion's top has the type its layer names.
    const bool fixed = Jfw::mode() == Jfw::INT8 && !p.forward_with_float() && !p.is_shape_layer();
    // These two cases override what assign_top_types chose, so they must stay after it.
    if (fixed && p.type() == "Arg" && !p.output_is_float() && !bottoms.empty()) {
      tops[0]->set_blob_dtype(DTYPE_INT32);
      if (tops.size() > 1) tops[1]->set_blob_dtype(bottoms[0]->get_blob_dtype());
    }
    if (fixed && p.type() == "DtypeConvert") {
      const int t = p.dtype_convert_param().dtype_o();
      // Values 1 to 7 are taken as the type directly; 0 or anything else falls back to FP32.
      tops[0]->set_blob_dtype(t >= 1 && t <= 7 ? static_cast<blob_data_type>(t) : DTYPE_FP32);
    }
  }
  // Outputs: the tops no later layer reads, in the order they were made.
  for (size_t i = 0; i < layers_.size(); ++i) {
    for (int id : top_id_vecs_[i]) {
      if (read_by_later[id]) continue;
      // A blob rewritten in place is a top of several layers, so its id can come up more than
      // once; it is listed the first time.
      bool listed = false;
      for (int known : net_output_blob_indices_) listed |= known == id;
      if (listed) continue;
      net_output_blob_indices_.push_back(id);
      net_output_blobs_.push_back(blobs_[id].get());
      outputs_.push_back(blob_names_[id]);
    }
  }
}

// Runs in layer order so that new input extents travel down the network. Element types and zero
// points are not reassigned here.
template <typename Dtype>
void Net<Dtype>::Reshape() {
  for (size_t i = 0; i < layers_.size(); ++i) layers_[i]->Reshape(bottom_vecs_[i], top_vecs_[i]);
}

// The returned pointers refer to blobs the network owns, and the next run writes into the same
// ones. Callbacks run before the first layer, null entries being skipped.
template <typename Dtype>
const std::vector<Blob<Dtype>*>& Net<Dtype>::Forward(Dtype* loss) {
  for (auto* callback : before_forward_) {
    if (callback != nullptr) (*callback)();
  }
  for (size_t i = 0; i < layers_.size(); ++i) {
    // The float path reshapes each layer just before running it, so changed input extents are
    // picked up without a call to Net::Reshape. The INT8 path hands the layer over to
    // Forward_Hybrid with no reshape in this loop.
    if (Jfw::mode() == Jfw::INT8) {
      layers_[i]->Forward_Hybrid(bottom_vecs_[i], top_vecs_[i]);
    } else {
      layers_[i]->Reshape(bottom_vecs_[i], top_vecs_[i]);
      layers_[i]->Forward_cpu(bottom_vecs_[i], top_vecs_[i]);
    }
  }
  // No loss is computed; the argument is merely zeroed when given.
  if (loss != nullptr) *loss = 0;
  return net_output_blobs_;
}

// Whatever the target held is discarded. The net-wide fields come first, then one entry per layer
// in execution order.
template <typename Dtype>
void Net<Dtype>::ToProto(NetParameter* param, bool write_diff) const {
  param->Clear();
  param->CopyFrom(net_param_);
  for (const auto& layer : layers_) layer->ToProto(param->add_layer(), write_diff);
}

// An unknown name gives nullptr. The caller shares ownership, so the blob outlives the network if
// it is still held.
template <typename Dtype>
std::shared_ptr<Blob<Dtype>> Net<Dtype>::blob_by_name(const std::string& name) const {
  auto it = blob_names_index_.find(name);
  return it == blob_names_index_.end() ? nullptr : blobs_[it->second];
}

template <typename Dtype>
std::shared_ptr<Layer<Dtype>> Net<Dtype>::layer_by_name(const std::string& name) const {
  auto it = layer_names_index_.find(name);
  return it == layer_names_index_.end() ? nullptr : layers_[it->second];
}

template class Net<float>;

}  // namespace jfw
