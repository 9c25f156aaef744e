// The only includer of darknet.h: everything Darknet-specific (its layer
// and activation enumerations, which differ between Darknet variants, and
// its record layout) is mapped here by enumerator name.
#include "darknet_adapter.h"

#include <map>
#include <string>

extern "C" {
#include "darknet.h"
}

namespace qynetd {

namespace {

// Framework types without a case become `other`. No registry row has that kind, so
// qynetwork_deploy refuses such a layer and names it by type_value. No case yields scale_channels.
dn_kind kind_of(LAYER_TYPE t) {
  switch (t) {
    case CONVOLUTIONAL:
      return dn_kind::convolutional;
    case CONNECTED:
      return dn_kind::connected;
    case MAXPOOL:
      return dn_kind::maxpool;
    case SOFTMAX:
      return dn_kind::softmax;
    case DROPOUT:
      return dn_kind::dropout;
    case CROP:
      return dn_kind::crop;
    case ROUTE:
      return dn_kind::route;
    case AVGPOOL:
      return dn_kind::avgpool;
    case SHORTCUT:
      return dn_kind::shortcut;
    case REGION:
      return dn_kind::region;
    case YOLO:
      return dn_kind::yolo;
    case REORG:
      return dn_kind::reorg;
    case UPSAMPLE:
      return dn_kind::upsample;
    default:
      return dn_kind::other;
  }
}

// Swish and mish have no case, so records filled from this framework never carry them. A type such
// as ELU becomes `other`, which activate_process refuses when the layer is deployed.
dn_activation activation_of(ACTIVATION a) {
  switch (a) {
    case LOGISTIC:
      return dn_activation::logistic;
    case RELU:
      return dn_activation::relu;
    case RELIE:
      return dn_activation::relie;
    case LINEAR:
      return dn_activation::linear;
    case LEAKY:
      return dn_activation::leaky;
    default:
      return dn_activation::other;
  }
}

network* framework(dn_network* net) { return static_cast<network*>(net->framework); }

// Rebuilds every record from the framework's current state. The weight and output fields are
// borrowed pointers into the framework's arrays, not copies, so each call that may change shapes
// or reallocate those arrays must be followed by another fill. A refill also overwrites the old
// records, so do not keep references to them across one.
void fill_records(dn_network* out) {
  network* net = framework(out);
  out->n = net->n;
  out->batch = net->batch;
  out->h = net->h;
  out->w = net->w;
  out->c = net->c;
  out->layers.assign(static_cast<size_t>(net->n), dn_layer());
  for (int i = 0; i < net->n; ++i) {
    const layer& l = net->layers[i];
    dn_layer& r = out->layers[static_cast<size_t>(i)];
    r.kind = kind_of(l.type);
    r.type_value = static_cast<int>(l.type);
    r.activation = activation_of(l.activation);
    r.activation_value = static_cast<int>(l.activation);
    r.batch_normalize = l.batch_normalize;
    r.batch = l.batch;
    r.c = l.c;
    r.h = l.h;
    r.w = l.w;
    r.out_c = l.out_c;
    r.out_h = l.out_h;
    r.out_w = l.out_w;
    r.n = l.n;
    // This variant has neither route channel groups nor per-axis strides.
    r.groups = l.type == ROUTE ? 1 : l.groups;
    r.group_id = 0;
    r.size = l.size;
    r.stride = l.stride;
    // The framework has one stride per layer, so both axes get it: a stride of 2 is recorded as 2
    // and 2.
    r.pool_stride_h = l.stride;
    r.pool_stride_w = l.stride;
    r.reverse = l.reverse;
    r.pad = l.pad;
    r.scale_wh = 0;
    r.index = l.index;
    r.alpha = l.alpha;
    r.beta = l.beta;
    r.temperature = l.temperature;
    r.noadjust = l.noadjust;
    r.softmax = l.softmax;
    r.classes = l.classes;
    r.coords = l.coords;
    r.background = l.background;
    r.softmax_tree = l.softmax_tree != nullptr;
    // For a route, n counts the layers it reads, so n = 2 copies two indices. Other kinds use n
    // for something else, hence the test of the type.
    if (l.type == ROUTE && l.input_layers != nullptr) {
      r.input_layers.assign(l.input_layers, l.input_layers + l.n);
    }
    r.weights = l.weights;
    r.biases = l.biases;
    r.scales = l.scales;
    r.rolling_mean = l.rolling_mean;
    r.rolling_variance = l.rolling_variance;
    r.output = l.output;
    // Without these, a following layer that takes its input shape from this record's output
    // dimensions would read 0x0x0.
    if (l.type == SOFTMAX) {
      // Darknet leaves a softmax layer's output dimensions 0.
      r.out_c = l.c;
      r.out_h = l.h;
      r.out_w = l.w;
    }
  }
}

}  // namespace

// The match is exact, brackets included, and short and long names share a value: "[conv]" and
// "[convolutional]" both give CONVOLUTIONAL.
int darknet_section_type_value(const std::string& section) {
  // Darknet's own names of its sections.
  static const std::map<std::string, LAYER_TYPE> names = {
      {"[shortcut]", SHORTCUT},
      {"[crop]", CROP},
      {"[cost]", COST},
      {"[detection]", DETECTION},
      {"[region]", REGION},
      {"[yolo]", YOLO},
      {"[iseg]", ISEG},
      {"[local]", LOCAL},
      {"[conv]", CONVOLUTIONAL},
      {"[convolutional]", CONVOLUTIONAL},
      {"[deconv]", DECONVOLUTIONAL},
      {"[deconvolutional]", DECONVOLUTIONAL},
      {"[activation]", ACTIVE},
      {"[logistic]", LOGXENT},
      {"[l2norm]", L2NORM},
      {"[net]", NETWORK},
      {"[network]", NETWORK},
      {"[crnn]", CRNN},
      {"[gru]", GRU},
      {"[lstm]", LSTM},
      {"[rnn]", RNN},
      {"[conn]", CONNECTED},
      {"[connected]", CONNECTED},
      {"[max]", MAXPOOL},
      {"[maxpool]", MAXPOOL},
      {"[reorg]", REORG},
      {"[avg]", AVGPOOL},
      {"[avgpool]", AVGPOOL},
      {"[dropout]", DROPOUT},
      {"[lrn]", NORMALIZATION},
      {"[normalization]", NORMALIZATION},
      {"[batchnorm]", BATCHNORM},
      {"[soft]", SOFTMAX},
      {"[softmax]", SOFTMAX},
      {"[route]", ROUTE},
      {"[upsample]", UPSAMPLE},
  };
  const auto it = names.find(section);
  return it == names.end() ? -1 : static_cast<int>(it->second);
}

int darknet_activation_value(const std::string& name, bool* deployable) {
  static const std::map<std::string, ACTIVATION> names = {
      {"logistic", LOGISTIC}, {"loggy", LOGGY},   {"relu", RELU}, {"elu", ELU},
      {"selu", SELU},         {"relie", RELIE},   {"plse", PLSE}, {"hardtan", HARDTAN},
      {"lhtan", LHTAN},       {"linear", LINEAR}, {"ramp", RAMP}, {"leaky", LEAKY},
      {"tanh", TANH},         {"stair", STAIR},
  };
  const auto it = names.find(name);
  // An unknown name falls back to RELU, so it also counts as deployable, while "elu" is known but
  // has no case in activation_of and gives false.
  const ACTIVATION a = it == names.end() ? RELU : it->second;
  *deployable = activation_of(a) != dn_activation::other;
  return static_cast<int>(a);
}

dn_network* darknet_load(const std::string& cfg, const std::string& weights, int clear) {
  // Darknet takes mutable char pointers, so it gets local copies of the names. They live until the
  // load returns.
  std::string c = cfg, w = weights;
  auto* out = new dn_network();
  // A null weights name makes Darknet build the network without reading a weights file.
  out->framework = load_network(&c[0], w.empty() ? nullptr : &w[0], clear);
  fill_records(out);
  return out;
}

// The batch is kept per network and per layer, so both are refreshed here. deploy functions build
// their shapes from the layer's value.
void darknet_set_batch(dn_network* net, int batch) {
  set_batch_network(framework(net), batch);
  fill_records(net);
}

// Resizing recomputes the layer dimensions and reallocates outputs, so the pointers held in the
// records before this call are stale until the refill.
void darknet_resize(dn_network* net, int w, int h) {
  resize_network(framework(net), w, h);
  fill_records(net);
}

// The returned values sit in the framework's own memory: the caller must not free them, and the
// next forward run overwrites them.
float* darknet_predict(dn_network* net, float* input) {
  float* result = network_predict(framework(net), input);
  fill_records(net);
  return result;
}

// Takes null. The framework's network goes first, since its pointer is read from the record; after
// that, weight and output pointers copied out of the records are dangling.
void darknet_free(dn_network* net) {
  if (net == nullptr) return;
  if (net->framework != nullptr) free_network(framework(net));
  delete net;
}

}  // namespace qynetd
