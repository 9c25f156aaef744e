/*
 * Loads a checked network description through Darknet and turns the resulting layer records into
 * builder calls on the compiler handle. Loading reads and checks the description, writes a
 * normalised copy for Darknet and compares the shapes Darknet built with the ones the check
 * computed. qynetwork_deploy then walks the records in order and picks each layer's deploy
 * function from the registry by kind. A deploy function reads its input tensor from q->input_name
 * and leaves its output name in the layer's slot, where the next layer and later routes and
 * shortcuts find it. Tensor names are numbered by counters kept in the qynetwork, which run on
 * until clear_qynetwork zeroes them.
 */
#include "layer_deploy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "darknet_adapter.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_lite.h"
#include "interface/qycompiler_if_shape.h"
#include "kinds.h"
#include "qylog.h"

namespace qynetd {

// A function-local static is built at its first use, so a registration object in any unit finds a
// ready registry, whatever order the static objects are initialised in.
kind_registry& kinds() {
  static kind_registry rows;
  return rows;
}

kind_reg::kind_reg(dn_kind kind, dn_kind_row row) {
  if (!kinds().add(kind, std::move(row)))
    refuse("layer kind " + std::to_string(static_cast<int>(kind)) + " registered twice");
}

// Scans every row's names for an exact match. A row with an empty section list, such as the one of
// scale_channels, can never be found this way.
const dn_kind_row* section_row(const std::string& type) {
  for (const auto& entry : kinds()) {
    for (const std::string& name : entry.second.sections) {
      if (name == type) return &entry.second;
    }
  }
  return nullptr;
}

namespace {

// Process-wide and never reset: two swish activations of two compiles get
// different intermediate names.
int sigmoid_id = 0;

// Four dimensions in the order batch, channels, height, width. p() points into the object itself,
// so the shape must outlive the builder call that gets it.
struct shape4 {
  int d[4];
  const int* p() const { return d; }
};

shape4 in_shape(const dn_layer& l) { return {{l.batch, l.c, l.h, l.w}}; }
shape4 out_shape(const dn_layer& l) { return {{l.batch, l.out_c, l.out_h, l.out_w}}; }

// `fmt` must hold exactly one %d. The result is cut to the size of a name slot, so a name passed
// to the compiler and the same name stored by set_slot cannot differ by truncation.
std::string format(const char* fmt, int n) {
  char buf[kNameSlot];
  snprintf(buf, sizeof(buf), fmt, n);
  return buf;
}

// The reference points into the record vector and is good until the adapter refills the records,
// which no deploy function does.
const dn_layer& current(const qynetwork* q) {
  return q->net->layers[static_cast<size_t>(q->layer_index)];
}

// Allocates the buffer at first use and then returns the same one until free_slots, so
// q->input_name and the name arrays of a route may point into it.
char* slot(qynetwork* q, int i) {
  char*& s = q->layer_names[i];
  if (s == nullptr) s = static_cast<char*>(calloc(kNameSlot, 1));
  return s;
}

// A second call for the same layer overwrites the same buffer. Once a convolution has set its
// slot, q->input_name points there, and the text behind it changes from "Conv0" to "Batchnorm0"
// with the next stage.
void set_slot(qynetwork* q, const std::string& name) {
  char* s = slot(q, q->layer_index);
  snprintf(s, kNameSlot, "%s", name.c_str());
  q->input_name = s;
}

// Runs one builder call and names the layers it added, so that the
// compiler's lines about them (a failed result check) say "Activate0".
template <typename F>
void named(void* handle, const std::string& name, F&& build) {
  const int first = get_max_layer_id(handle);
  build();
  const int last = get_max_layer_id(handle);
  // The range excludes `last`: with 5 before the build and 7 after it, the layers 5 and 6 get the
  // name. A build that adds nothing names nothing.
  for (int id = first; id < last; ++id) add_layer_name(handle, id, name.c_str());
}

}  // namespace

// Adds the activation as layers of its own between two tensors the caller names. It touches
// neither slots nor counters, so the caller must record out_name itself.
void activate_process(void* handle, const dn_layer& l, const shape4& in, const shape4& out,
                      const char* in_name, const char* out_name) {
  switch (l.activation) {
    case dn_activation::leaky:
    case dn_activation::relu:
    case dn_activation::relie: {
      // The three differ only in the slope for negative values, so one parametric ReLU serves
      // them: -2 becomes -0.2 for leaky, 0 for relu and -0.02 for relie. The slope is a local
      // passed by address, which works because named() runs the build at once.
      const float slope = l.activation == dn_activation::leaky  ? 0.1f
                          : l.activation == dn_activation::relu ? 0.0f
                                                                : 0.01f;
      named(handle, out_name, [&] {
        add_prelu_layer(handle, in.p(), 4, in_name, out.p(), 4, out_name, out_name, 1, &slope);
      });
      return;
    }
    case dn_activation::logistic:
      named(handle, out_name,
            [&] { add_active_layer(handle, in.p(), 4, in_name, out.p(), 4, out_name, 1); });
      return;
    case dn_activation::mish:
      named(handle, out_name, [&] { qy_add_active_layer(handle, in_name, out_name, 16); });
      return;
    case dn_activation::swish: {
      // Swish is x times sigmoid(x), hence two layers and a tensor between them. That tensor needs
      // a unique name of its own, as out_name must stand for the product.
      const std::string sigmoid = format("qy_Sigmoid%d", sigmoid_id);
      named(handle, out_name, [&] {
        qy_add_active_layer(handle, in_name, sigmoid.c_str(), 1);
        qy_add_binary_layer(handle, in_name, sigmoid.c_str(), out_name, 2);
      });
      ++sigmoid_id;
      return;
    }
    case dn_activation::linear:
      // Multiplying by 1 changes no value but creates a tensor called out_name. A linear shortcut
      // needs this, since its slot already holds that name; weighted layers skip linear
      // activations before they get here.
      named(handle, out_name,
            [&] { add_const_binary_layer(handle, in_name, in.p(), 4, out_name, 1.0f, 2, 0); });
      return;
    case dn_activation::other:
      break;
  }
  refuse("ACTIVATE type current implementation does not support yet! ACTIVATE type is " +
         std::to_string(l.activation_value));
}

namespace {

// Runs on the output of the weighted layer just added, so input and output both have the record's
// output shape. This step uses the rolling mean and variance; scales and biases follow in
// scale_deploy.
void batchnorm_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("Batchnorm%d", q->batchnorm_count);
  const shape4 s = out_shape(l);
  named(handle, name, [&] {
    add_batchnorm_layer(handle, s.p(), 4, q->input_name, s.p(), 4, name.c_str(), name.c_str(),
                        l.rolling_mean, l.rolling_variance, 1.0f, 0.000001f, 1, 1);
  });
  set_slot(q, name);
  ++q->batchnorm_count;
}

void scale_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("Scale%d", q->scale_count);
  const shape4 s = out_shape(l);
  const int* shapes[1] = {s.p()};
  const int dims[1] = {4};
  const std::string in = q->input_name;
  const char* names[1] = {in.c_str()};
  named(handle, name, [&] {
    // With batch normalisation the biases are added here, after the normalisation, and the
    // weighted layer before it is told to add none. The last argument says whether there are
    // scales to multiply by.
    add_scale_layer(handle, 1, shapes, dims, names, s.p(), 4, name.c_str(), name.c_str(), l.scales,
                    l.biases, 1, 1, l.scales != nullptr ? 1 : 0);
  });
  set_slot(q, name);
  ++q->scale_count;
}

void activate_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("Activate%d", q->activate_count);
  const shape4 s = out_shape(l);
  const std::string in = q->input_name;
  activate_process(handle, l, s, s, in.c_str(), name.c_str());
  set_slot(q, name);
  ++q->activate_count;
}

// Batch normalisation, scale and activation after a convolution or a
// fully connected layer.
void finish_weighted(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  // The order is fixed, because each step reads the tensor the one before it put in q->input_name.
  // With batch normalisation and a leaky activation the slot goes through "Conv0", "Batchnorm0",
  // "Scale0" and "Activate0", and later layers see just the last. With a linear activation and no
  // normalisation it stays "Conv0".
  if (l.batch_normalize) {
    batchnorm_deploy(q, handle);
    scale_deploy(q, handle);
  }
  if (l.activation != dn_activation::linear) activate_deploy(q, handle);
}

void convolutional_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("Conv%d", q->conv_count);
  const shape4 in = in_shape(l), out = out_shape(l);
  named(handle, name, [&] {
    // The same pad is used on all four sides and the same size and stride on both axes. The last
    // argument turns the bias on only without batch normalisation; otherwise it would be applied
    // twice, here and in scale_deploy.
    add_conv_layer(handle, in.p(), 4, q->input_name, out.p(), 4, name.c_str(), name.c_str(),
                   l.weights, l.biases, l.size, l.size, l.groups, l.pad, l.pad, l.pad, l.pad,
                   l.stride, l.stride, 1, 1, l.batch_normalize == 0 ? 1 : 0);
  });
  set_slot(q, name);
  finish_weighted(q, handle);
  ++q->conv_count;
}
// The constructor of this static object adds the row before main runs. The braces fill dn_kind_row
// by position: deploy function, check, default activation, section names.
const kind_reg convolutional_row(dn_kind::convolutional, {convolutional_deploy,
                                                          check_convolutional,
                                                          "logistic",
                                                          {"[convolutional]", "[conv]"}});

void connected_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const int i = q->layer_index;
  const std::string name = format("Connected%d", q->connected_count);
  std::string fc_in = q->input_name;
  // The fully connected layer reads a flat input: an image before it is
  // reshaped (the net input too when the connected layer comes first).
  shape4 prev{};
  // The shape comes from the record before, because this layer's own record already describes the
  // flat input. The first layer has no such record and takes the network's input dimensions.
  if (i > 0) {
    prev = out_shape(q->net->layers[static_cast<size_t>(i - 1)]);
  } else {
    prev = {{l.batch, q->net->c, q->net->h, q->net->w}};
  }
  const shape4 in = in_shape(l), out = out_shape(l);
  // A 1x1 image is flat already. Otherwise a 512x7x7 output, for example, is reshaped to
  // 25088x1x1, since 512 * 7 * 7 = 25088.
  if (prev.d[2] != 1 || prev.d[3] != 1) {
    const std::string reshape = format("Connected%d_reshape", q->connected_count);
    named(handle, reshape, [&] {
      add_reshape_layer_v2(handle, fc_in.c_str(), prev.p(), 4, reshape.c_str(), in.p(), 4);
    });
    fc_in = reshape;
  }
  named(handle, name, [&] {
    // l.c is the length of the flat input and l.out_c the number of outputs. As with a
    // convolution, the bias is left to scale_deploy when the layer is batch normalised.
    add_fc_layer(handle, in.p(), 4, fc_in.c_str(), out.p(), 4, name.c_str(), name.c_str(), l.c,
                 l.out_c, l.weights, l.biases, l.batch_normalize == 0 ? 1 : 0, 1);
  });
  set_slot(q, name);
  finish_weighted(q, handle);
  ++q->connected_count;
}
const kind_reg connected_row(
    dn_kind::connected, {connected_deploy, check_connected, "logistic", {"[connected]", "[conn]"}});

void maxpool_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("Maxpool%d", q->maxpool_count);
  const shape4 in = in_shape(l), out = out_shape(l);
  const int* outs[1] = {out.p()};
  const int dims[1] = {4};
  const char* names[1] = {name.c_str()};
  // Darknet's pad is the total of an axis: its integer half goes before.
  const int before = l.pad / 2, after = l.pad - l.pad / 2;
  // A pad of 1 gives 0 before and 1 after, and a pad of 3 gives 1 and 2; the two parts always add
  // up to the pad. Both axes use the same pair, while their strides are passed separately.
  named(handle, name, [&] {
    add_pooling_layer(handle, in.p(), 4, q->input_name, 1, outs, dims, names, l.size, l.size,
                      before, after, before, after, l.pool_stride_h, l.pool_stride_w, 0, 0, 0, 0,
                      name.c_str(), nullptr);
  });
  set_slot(q, name);
  ++q->maxpool_count;
}
const kind_reg maxpool_row(dn_kind::maxpool,
                           {maxpool_deploy, check_maxpool, nullptr, {"[maxpool]", "[max]"}});

void avgpool_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("avgpool_qy%d", q->avgpool_count);
  const std::string sum = format("reduce_full%d_qy", q->avgpool_count);
  const shape4 in = in_shape(l), out = out_shape(l);
  const int axes[2] = {2, 3};
  named(handle, name, [&] {
    // The average is built as a sum over height and width followed by a division by h * w: a 7x7
    // map is summed and divided by 49.
    add_reduce_full_layer(handle, q->input_name, sum.c_str(), in.p(), 4, axes, 2, 1, 1);
    add_const_binary_layer(handle, sum.c_str(), out.p(), 4, name.c_str(),
                           static_cast<float>(l.h * l.w), 3, 0);
  });
  set_slot(q, name);
  ++q->avgpool_count;
}
const kind_reg avgpool_row(dn_kind::avgpool,
                           {avgpool_deploy, check_avgpool, nullptr, {"[avgpool]", "[avg]"}});

void softmax_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  if (l.softmax_tree)
    refuse("SOFTMAX layer current implementation does not support softmax tree yet!");
  const int n = q->softmax_count;
  const std::string name = format("Softmax%d", n);
  const shape4 in = in_shape(l);
  std::string x = q->input_name;
  // Dividing by the temperature comes before the softmax, as it changes the distribution. At 1 it
  // would change nothing, so no layer is added.
  if (l.temperature != 1.0f) {
    const std::string scaled = format("Softmax%d_temperature", n);
    named(handle, name, [&] {
      add_const_binary_layer(handle, x.c_str(), in.p(), 4, scaled.c_str(), l.temperature, 3, 0);
    });
    x = scaled;
  }
  // A record without a group count (0) is handled as one group.
  const int groups = l.groups > 0 ? l.groups : 1;
  // One group over a 1x1 image is a plain softmax over the channels, so no reshape is needed.
  if (l.h * l.w == 1 && groups == 1) {
    named(handle, name, [&] {
      add_softmax_layer(handle, in.p(), 4, x.c_str(), in.p(), 4, name.c_str(), l.h * l.w, l.batch,
                        l.c);
    });
  } else {
    // Darknet normalises contiguous blocks of inputs / groups values.
    const int block = l.c * l.h * l.w / groups;
    // Each block becomes a batch entry of its own. With batch 2, 10 channels of 1x1 and 2 groups,
    // a block has 10 / 2 = 5 values and the shape is 4x5x1x1, so the softmax normalises 5 values
    // at a time. The division must come out even, or the reshaped tensor would not hold as many
    // values as the input.
    const shape4 blocks{{l.batch * groups, block, 1, 1}};
    const std::string flat = format("Softmax%d_blocks", n);
    const std::string normed = format("Softmax%d_normed", n);
    named(handle, name, [&] {
      add_reshape_layer_v2(handle, x.c_str(), in.p(), 4, flat.c_str(), blocks.p(), 4);
      add_softmax_layer(handle, blocks.p(), 4, flat.c_str(), blocks.p(), 4, normed.c_str(), 1,
                        l.batch * groups, block);
      // The input shape is restored and the tensor gets the plain name, so later layers need not
      // know which branch ran.
      add_reshape_layer_v2(handle, normed.c_str(), blocks.p(), 4, name.c_str(), in.p(), 4);
    });
  }
  set_slot(q, name);
  ++q->softmax_count;
}
const kind_reg softmax_row(dn_kind::softmax,
                           {softmax_deploy, check_softmax, nullptr, {"[softmax]", "[soft]"}});

void crop_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const int n = q->crop_count;
  const shape4 in = in_shape(l), out = out_shape(l);
  // The window is centred: cutting 256 to 224 starts at (256 - 224) / 2 = 16. An odd difference
  // rounds down, so 227 to 224 starts at 1. Batch and channels are not cropped.
  const int offsets[4] = {0, 0, (l.h - l.out_h) / 2, (l.w - l.out_w) / 2};
  if (l.noadjust) {
    const std::string name = format("Crop%d", n);
    named(handle, name, [&] {
      add_crop_layer(handle, in.p(), 4, q->input_name, nullptr, out.p(), 4, name.c_str(), offsets);
    });
    set_slot(q, name);
    ++q->crop_count;
    return;
  }
  // crop(x) * 2 - 1
  const std::string cropped = format("Crop%d_scale", n);
  // The suffix names the step that reads the tensor: "Crop0_scale" is the bare crop and
  // "Crop0_bias" the doubled values. An input of 0.75 becomes 1.5 and then 0.5, so the range 0 to
  // 1 is spread over -1 to 1.
  const std::string scaled = format("Crop%d_bias", n);
  const std::string name = format("Crop%d", n);
  named(handle, cropped, [&] {
    add_crop_layer(handle, in.p(), 4, q->input_name, nullptr, out.p(), 4, cropped.c_str(), offsets);
  });
  set_slot(q, cropped);
  named(handle, scaled, [&] {
    add_const_binary_layer(handle, cropped.c_str(), out.p(), 4, scaled.c_str(), 2.0f, 2, 0);
  });
  named(handle, name, [&] {
    add_const_binary_layer(handle, scaled.c_str(), out.p(), 4, name.c_str(), -1.0f, 0, 0);
  });
  set_slot(q, name);
  ++q->crop_count;
}
const kind_reg crop_row(dn_kind::crop, {crop_deploy, check_crop, nullptr, {"[crop]"}});

void dropout_deploy(qynetwork* q, void* handle) {
  const int i = q->layer_index;
  // The shape below is taken from the record at i - 1, which layer 0 does not have.
  if (i == 0) refuse("layer 0: a dropout layer needs a layer before it");
  const std::string name = format("Dropout%d", q->dropout_count);
  const shape4 s = out_shape(q->net->layers[static_cast<size_t>(i - 1)]);
  named(handle, name,
        [&] { add_dropout_layer(handle, s.p(), 4, q->input_name, s.p(), 4, name.c_str()); });
  set_slot(q, name);
  ++q->dropout_count;
}
const kind_reg dropout_row(dn_kind::dropout,
                           {dropout_deploy, check_dropout, nullptr, {"[dropout]"}});

// Valid indices run from 0 to layer_index - 1: layer 5 may refer to layers 0 to 4, but not to
// itself. Layers are deployed in order, so only those already have an output name in their slot.
// `what` is the wording used in the refusal.
int earlier_layer(const qynetwork* q, int index, const char* what) {
  if (index < 0 || index >= q->layer_index) {
    refuse("layer " + std::to_string(q->layer_index) + ": " + what + " " + std::to_string(index) +
           " is not an earlier layer");
  }
  return index;
}

void route_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("Route%d", q->route_count);
  if (l.input_layers.empty())
    refuse("layer " + std::to_string(q->layer_index) + ": route without inputs");
  std::vector<shape4> shapes;
  std::vector<const char*> names;
  // The indices are absolute positions in the network, not offsets from this layer. Shapes and
  // names are collected in the order of the list, which is the order the channels are joined in.
  for (const int k : l.input_layers) {
    const int from = earlier_layer(q, k, "routed layer");
    shapes.push_back(out_shape(q->net->layers[static_cast<size_t>(from)]));
    names.push_back(slot(q, from));
  }
  const shape4 out = out_shape(l);
  if (l.groups <= 1) {
    std::vector<const int*> ptrs;
    // The pointers are taken in a second pass because `shapes` may move its elements while it
    // grows; from here on it does not change.
    for (const shape4& s : shapes) ptrs.push_back(s.p());
    const std::vector<int> dims(shapes.size(), 4);
    named(handle, name, [&] {
      add_concat_layer(handle, static_cast<int>(shapes.size()), ptrs.data(), dims.data(),
                       names.data(), out.p(), 4, name.c_str(), 1);
    });
  } else {
    // One group's share of the channels is cut out: with 64 channels, 2 groups and group_id 1,
    // part is 32 and the slice covers channels 32 to 63. The adapter sets a route's groups to 1,
    // so this branch serves hand-made records.
    const int part = shapes[0].d[1] / l.groups;
    const int begin[4] = {0, part * l.group_id, 0, 0};
    const int end[4] = {-1, part * (l.group_id + 1), -1, -1};
    const int strides[4] = {1, 1, 1, 1};
    named(handle, name, [&] {
      add_stride_slice_layer_v2(handle, names[0], shapes[0].p(), 4, name.c_str(), begin, end,
                                strides, 4, -3, -3, 0, 0, 0);
    });
  }
  set_slot(q, name);
  ++q->route_count;
}
const kind_reg route_row(dn_kind::route, {route_deploy, check_route, nullptr, {"[route]"}});

void upsample_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("Upsample%d", q->upsample_count);
  const shape4 in = in_shape(l), out = out_shape(l);
  named(handle, name, [&] {
    add_upsample_layer(handle, in.p(), 4, q->input_name, out.p(), 4, name.c_str(), l.stride);
  });
  set_slot(q, name);
  ++q->upsample_count;
}
const kind_reg upsample_row(dn_kind::upsample,
                            {upsample_deploy, check_upsample, nullptr, {"[upsample]"}});

void reorg_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("Reorg%d", q->reorg_count);
  const shape4 in = in_shape(l), out = out_shape(l);
  named(handle, name, [&] {
    // Reorg trades image size for channels without losing values: with stride 2, 64x26x26 becomes
    // 256x13x13. `reverse` is passed on for the opposite direction.
    add_reorg_layer(handle, in.p(), 4, q->input_name, out.p(), 4, name.c_str(), l.stride,
                    l.reverse);
  });
  set_slot(q, name);
  ++q->reorg_count;
}
const kind_reg reorg_row(dn_kind::reorg, {reorg_deploy, check_reorg, nullptr, {"[reorg]"}});

// The two inputs of a shortcut or scale_channels layer: the previous
// layer's output and the one of layer `index`.
struct two_inputs {
  shape4 a, b;
  std::string a_name, b_name;
};

// Checks that there is a previous layer before it reads the record at i - 1, and that l.index, an
// absolute position, is an earlier layer. The previous layer's output is always `a` and the
// indexed one `b`; the order matters to the shortcut's coefficients.
two_inputs pair_inputs(qynetwork* q, const char* what) {
  const dn_layer& l = current(q);
  const int i = q->layer_index;
  if (i == 0) refuse("layer 0: a " + std::string(what) + " layer needs a layer before it");
  const int from = earlier_layer(q, l.index, what);
  const dn_layer& prev = q->net->layers[static_cast<size_t>(i - 1)];
  const dn_layer& f = q->net->layers[static_cast<size_t>(from)];
  return {{{l.batch, prev.out_c, prev.out_h, prev.out_w}},
          {{f.batch, f.out_c, f.out_h, f.out_w}},
          q->input_name,
          slot(q, from)};
}

void shortcut_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const two_inputs in = pair_inputs(q, "shortcut");
  // The sum goes value by value, so batch, channels, height and width must all agree: 64x26x26
  // with 64x13x13 is refused, not broadcast.
  for (int k = 0; k < 4; ++k) {
    if (in.a.d[k] != in.b.d[k]) {
      refuse("layer " + std::to_string(q->layer_index) + ": shortcut of unequal shapes");
    }
  }
  const int n = q->shortcut_count;
  const std::string sum = format("Shortcut%d", n);
  const std::string name = format("Shortcut@activate%d", n);
  const shape4 out = out_shape(l);
  const int* shapes[2] = {in.a.p(), in.b.p()};
  const int dims[2] = {4, 4};
  const char* names[2] = {in.a_name.c_str(), in.b_name.c_str()};
  // Coefficients pair with the inputs by position, alpha with the previous layer and beta with the
  // indexed one. With alpha 1 and beta 0.5, the values 3 and 4 give 5.
  const float coeffs[2] = {l.alpha, l.beta};
  named(handle, sum, [&] {
    add_eltwise_layer(handle, 2, shapes, dims, names, out.p(), 4, sum.c_str(), 1, coeffs);
  });
  // The slot gets the name of the activated tensor, not of the bare sum, so later layers read the
  // result after the activation.
  set_slot(q, name);
  activate_process(handle, l, out, out, sum.c_str(), name.c_str());
  ++q->shortcut_count;
}
const kind_reg shortcut_row(dn_kind::shortcut,
                            {shortcut_deploy, check_shortcut, "linear", {"[shortcut]"}});

void scale_channels_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  if (l.scale_wh != 0) {
    refuse("layer " + std::to_string(q->layer_index) + ": check failed: l->scale_wh == 0");
  }
  const two_inputs in = pair_inputs(q, "scale_channels");
  const std::string name = format("Scale_channels_qy%d", q->scale_channels_count);
  // The shapes are not compared as in a shortcut: each input is passed with its own, since the
  // factors need not have the size of the values they scale.
  named(handle, name, [&] {
    add_binary_layer_v2(handle, in.a_name.c_str(), in.a.p(), 4, 0, nullptr, in.b_name.c_str(),
                        in.b.p(), 4, 0, nullptr, name.c_str(), 2);
  });
  set_slot(q, name);
  ++q->scale_channels_count;
}
const kind_reg scale_channels_row(dn_kind::scale_channels,
                                  {scale_channels_deploy, nullptr, nullptr, {}});

void yolo_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  if (l.softmax_tree)
    refuse("YOLO layer current implementation does not support softmax tree yet!");
  const std::string name = format("Yolo%d", q->yolo_count);
  const shape4 in = in_shape(l);
  named(handle, name, [&] {
    // The same builder call serves region layers, which pass their own coords, background and
    // softmax where this one has the fixed 4, 0 and 0. The tensor keeps its input shape.
    add_yolo_layer(handle, in.p(), 4, q->input_name, in.p(), 4, name.c_str(), l.n, l.classes, 4, 0,
                   0);
  });
  set_slot(q, name);
  ++q->yolo_count;
}
const kind_reg yolo_row(dn_kind::yolo, {yolo_deploy, check_yolo, nullptr, {"[yolo]"}});

void region_deploy(qynetwork* q, void* handle) {
  const dn_layer& l = current(q);
  const std::string name = format("Region%d", q->region_count);
  const shape4 in = in_shape(l), out = out_shape(l);
  named(handle, name, [&] {
    add_yolo_layer(handle, in.p(), 4, q->input_name, out.p(), 4, name.c_str(), l.n, l.classes,
                   l.coords, l.background, l.softmax);
  });
  set_slot(q, name);
  ++q->region_count;
}
const kind_reg region_row(dn_kind::region, {region_deploy, check_region, nullptr, {"[region]"}});

// The number of slots is read from q->net, so this must run while the records still exist and
// before their count changes. Slots that were not used are null, which free accepts. q->input_name
// may point into a freed slot afterwards, so callers have to set it again.
void free_slots(qynetwork* q) {
  if (q->layer_names == nullptr) return;
  const int n = q->net != nullptr ? q->net->n : 0;
  for (int i = 0; i < n; ++i) free(q->layer_names[i]);
  free(q->layer_names);
  q->layer_names = nullptr;
}

// In `folder` (a compile's fresh output folder, which every end of the run
// but the store removes), else in $TMPDIR.
std::string temp_cfg_path(const char* folder, const std::string& cfg_name) {
  const char* base = folder != nullptr && *folder != '\0' ? folder : getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/.qynetd_cfg.XXXXXX";
  // mkstemp replaces the X characters in place and creates the file, which reserves the name. The
  // empty file stays after the close; the caller fills it by path and has to unlink it.
  const int fd = mkstemp(&tmpl[0]);
  if (fd < 0) refuse("cannot write a checked copy of " + cfg_name + ": " + std::strerror(errno));
  close(fd);
  return tmpl;
}

}  // namespace

// The zeroed allocation starts the counters at 0 and leaves the slot array null. Hand-made records
// have no framework pointer, so the calls below skip Darknet for them and free_qynetwork leaves
// the records to their owner.
qynetwork* wrap_records(dn_network* records) {
  auto* q = static_cast<qynetwork*>(calloc(1, sizeof(qynetwork)));
  q->net = records;
  q->max_batch = records->batch;
  return q;
}

qynetwork* load_qynetwork_shaped(const char* cfg_path, const char* weights, int clear,
                                 const cfg_shape* shape, const char* scratch_folder) {
  const std::string cfg_name = cfg_path != nullptr ? cfg_path : "";
  const std::string weights_name = weights != nullptr ? weights : "";
  const cfg_file cfg = cfg_read(cfg_name);
  // A given shape replaces the one in [net] for the check and for the copy Darknet loads, so both
  // work from the same dimensions.
  const cfg_shape s = shape != nullptr ? *shape : cfg_net_shape(cfg);
  const cfg_checked checked = cfg_check_layers(cfg, s);
  // This has to follow the layer walk, which counts the floats the weights file must hold. An
  // empty name skips it, and Darknet then loads no weights.
  if (!weights_name.empty()) cfg_check_weights(weights_name, checked.weight_floats);
  const std::string copy = temp_cfg_path(scratch_folder, cfg_name);
  if (!cfg_write_normalised(cfg, s, copy)) {
    // errno is saved first, because the unlink may overwrite the reason the write failed.
    const int err = errno;
    unlink(copy.c_str());
    refuse("cannot write a checked copy of " + cfg_name + ": " + std::strerror(err));
  }
  dn_network* net = darknet_load(copy, weights_name, clear);
  // Darknet has read the whole description by now, so the copy can go before any refusal below
  // ends the process.
  unlink(copy.c_str());
  // Darknet must have built what the check computed.
  for (int i = 0; i < net->n; ++i) {
    const dn_layer& l = net->layers[static_cast<size_t>(i)];
    const cfg_layer_shape& c = checked.layers[static_cast<size_t>(i)];
    // Softmax is left out because the check lists 0x0x0 for it while the adapter fills in the
    // input dimensions, so the two would not match.
    if (l.kind != dn_kind::softmax &&
        (l.out_c != c.out_c || l.out_h != c.out_h || l.out_w != c.out_w)) {
      refuse(cfg_name + ": layer " + std::to_string(i) + ": Darknet built " +
             std::to_string(l.out_c) + "x" + std::to_string(l.out_h) + "x" +
             std::to_string(l.out_w) + ", the check expects " + std::to_string(c.out_c) + "x" +
             std::to_string(c.out_h) + "x" + std::to_string(c.out_w));
    }
  }
  qynetwork* q = wrap_records(net);
  return q;
}

}  // namespace qynetd

using namespace qynetd;

extern "C" {

qynetwork* load_qynetwork(const char* cfg, const char* weights, int clear) {
  return load_qynetwork_shaped(cfg, weights, clear, nullptr);
}

void set_batch_qynetwork(qynetwork* q, int batch) {
  // The limit is the batch at load time, not the current one: a network loaded with 8 may go down
  // to 4 and back up to 8. Darknet sizes its buffers when it loads, and changing the batch does
  // not enlarge them.
  if (q->max_batch < batch) {
    QYLOG_REFUSE("QYNETD", 1) << "batch num is too big, expect no more then " << q->max_batch
                           << ", but got " << batch << ". May get error in Darknet!";
  }
  if (q->net->framework != nullptr && q->net->batch != batch) darknet_set_batch(q->net, batch);
}

// Nothing happens when both dimensions already match, which spares the reallocation. Otherwise the
// records are refilled, so shapes and output pointers read earlier are out of date.
void resize_qynetwork(qynetwork* q, int width, int height) {
  if (q->net->framework != nullptr && (width != q->net->w || height != q->net->h)) {
    darknet_resize(q->net, width, height);
  }
}

// Needs a network loaded through Darknet; hand-made records have nothing to run.
float* qynetwork_predict(qynetwork* q, float* input) { return darknet_predict(q->net, input); }

// Call this between two deployments that should give the same names; otherwise the second goes on
// where the first stopped, say at "Conv5". Every counter used in a tensor name has to be listed
// here, so a new kind's counter belongs here too.
void clear_qynetwork(qynetwork* q) {
  q->conv_count = q->connected_count = q->maxpool_count = q->softmax_count = q->crop_count = 0;
  q->dropout_count = q->reorg_count = q->scale_count = q->batchnorm_count = 0;
  q->upsample_count = q->activate_count = q->route_count = q->shortcut_count = 0;
  q->yolo_count = q->region_count = q->scale_channels_count = q->avgpool_count = 0;
}

void free_qynetwork(qynetwork* q) {
  if (q == nullptr) return;
  // The slots go first, as their number is read from the records that darknet_free deletes.
  free_slots(q);
  if (q->net != nullptr && q->net->framework != nullptr) {
    darknet_free(q->net);
  }
  q->net = nullptr;
  q->input_name = nullptr;
}

void qynetwork_deploy(qynetwork* q, void* handle) {
  // The first layer reads the network's input tensor, which goes by this name. The name is set
  // before the old slots are freed, so input_name does not dangle after a second deployment
  // starts.
  q->input_name = "data";
  free_slots(q);
  // Null entries tell slot() which buffers are still to be allocated. At least one entry is
  // requested, because calloc may return null for a size of zero.
  q->layer_names = static_cast<char**>(
      calloc(static_cast<size_t>(q->net->n > 0 ? q->net->n : 1), sizeof(char*)));
  for (int i = 0; i < q->net->n; ++i) {
    q->layer_index = i;
    const dn_layer& l = q->net->layers[static_cast<size_t>(i)];
    const dn_kind_row* row = kinds().find(l.kind);
    if (row == nullptr)
      refuse("unknow layer[" + std::to_string(i) + "]: " + std::to_string(l.type_value));
    row->deploy(q, handle);
    // Whatever a deploy function left in input_name, the next layer reads this layer's slot, which
    // holds the name of its final tensor.
    q->input_name = slot(q, i);
  }
}

}  // extern "C"
