/*
 * Builds and edits network descriptions held as protobuf messages. The append functions grow a net
 * one layer at a time; those that store constants go through append_one_blob_to_a_layer, and
 * append_one_layer first runs the net built so far to learn the shape its new layer will read.
 * extract_layers cuts a range out of a loaded net and puts Input layers in front for the blobs the
 * range does not produce. save_jmodel writes the result as text and as a stripped binary, then
 * reads both back. Layers are joined by blob names, so tops and bottoms must keep matching.
 */
#include "qynetu/model_edit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include <glog/logging.h>

#include <set>

#include "jfw/common.hpp"
#include "jfw/io.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Widens `count` elements of type T at `data` into the blob's int32_data.
template <typename T>
void store_integers(jfw::BlobProto* blob, const void* data, int count) {
  // The source may be a buffer of another element type, so each value is copied out by memcpy
  // rather than read through the cast pointer. T decides the widening: the byte 0xC8 becomes 200
  // as uint8_t and -56 as int8_t.
  const T* v = static_cast<const T*>(data);
  for (int i = 0; i < count; ++i) {
    T x;
    std::memcpy(&x, v + i, sizeof(T));
    blob->add_int32_data(static_cast<int32_t>(x));
  }
}

// Input and Coeff layers carry their element type's signedness as flags.
void set_signedness(jfw::LayerParameter* layer, jfw::blob_data_type dtype) {
  // Signed integers set the flag to false explicitly, unsigned ones to true. FP32 leaves it unset
  // and marks the output as float instead; FP16 sets nothing.
  if (dtype == jfw::DTYPE_INT8 || dtype == jfw::DTYPE_INT16 || dtype == jfw::DTYPE_INT32)
    layer->set_followedbyrelu(false);
  if (dtype == jfw::DTYPE_UINT8 || dtype == jfw::DTYPE_UINT16 || dtype == jfw::DTYPE_UINT32)
    layer->set_followedbyrelu(true);
  if (dtype == jfw::DTYPE_FP32) layer->set_output_is_float(true);
}

}  // namespace

// Adds one blob of the given shape to the layer, copying the values into the message. A non-null
// data must hold as many elements of dtype as the shape's product; a null one means random values.
// Floats go to the data field, all integer types to int32_data.
void append_one_blob_to_a_layer(jfw::LayerParameter& layer, std::vector<int> shape,
                                jfw::blob_data_type dtype, int rshift_num, void* data) {
  // The type is known before anything is appended or drawn.
  if (dtype == jfw::DTYPE_FP16 || dtype < jfw::DTYPE_FP32 || dtype > jfw::DTYPE_UINT32)
    QYNETU_FATAL(Stop::model_edit_fatal_unsupported_data_type)
        << "unsupported data type: " << static_cast<int>(dtype);
  // Starting from 1 makes an empty shape a single element.
  int64_t count = 1;
  for (int d : shape) {
    // Dividing first keeps the product from overflowing. For {65536, 32768} the second step
    // compares 65536 with INT_MAX / 32768 = 65535 and refuses; {65536, 32767} passes. A zero
    // dimension skips the division and makes the count 0.
    QYNETU_CHECK(Stop::model_edit_d_ge_0_and_d, d >= 0 && (d == 0 || count <= INT_MAX / d))
        << "append_one_blob_to_a_layer: layer '" << layer.name() << "': blob shape "
        << get_shape_string(shape, "[", "]") << " is negative or above 2^31-1 elements";
    count *= d;
  }
  const int n = static_cast<int>(count);
  // Added only after the type and shape checks, so a refused request leaves no half-filled blob in
  // the layer.
  jfw::BlobProto* blob = layer.add_blobs();
  for (int d : shape) blob->mutable_shape()->add_dim(d);
  blob->set_right_shift_num(rshift_num);
  // Declared outside the branch because data points into it until the switch is done. Four bytes
  // per element are enough for the widest type handled here.
  std::vector<uint32_t> drawn;
  if (data == nullptr) {
    drawn.resize(static_cast<size_t>(n));
    gen_random_data(drawn.data(), n, dtype, 0, NAN, NAN);
    data = drawn.data();
  }
  switch (dtype) {
    case jfw::DTYPE_FP32: {
      blob->set_dtype(jfw::BlobProto::FP32);
      const float* v = static_cast<const float*>(data);
      for (int i = 0; i < n; ++i) blob->add_data(v[i]);
      break;
    }
    case jfw::DTYPE_INT8:
      blob->set_dtype(jfw::BlobProto::INT8);
      blob->set_bit_width(jfw::BlobProto::BIT_WIDTH_8);
      store_integers<int8_t>(blob, data, n);
      break;
    case jfw::DTYPE_UINT8:
      blob->set_dtype(jfw::BlobProto::UINT8);
      blob->set_bit_width(jfw::BlobProto::BIT_WIDTH_8);
      store_integers<uint8_t>(blob, data, n);
      break;
    case jfw::DTYPE_INT16:
      blob->set_dtype(jfw::BlobProto::INT16);
      blob->set_bit_width(jfw::BlobProto::BIT_WIDTH_16);
      store_integers<int16_t>(blob, data, n);
      break;
    case jfw::DTYPE_UINT16:
      blob->set_dtype(jfw::BlobProto::UINT16);
      blob->set_bit_width(jfw::BlobProto::BIT_WIDTH_16);
      store_integers<uint16_t>(blob, data, n);
      break;
    case jfw::DTYPE_INT32:
      blob->set_dtype(jfw::BlobProto::INT32);
      store_integers<int32_t>(blob, data, n);
      break;
    default:  // DTYPE_UINT32: the 32 bits unchanged
      blob->set_dtype(jfw::BlobProto::UINT32);
      // Reading as int32_t keeps the bit pattern: 4294967295 is stored as -1, and a reader has to
      // turn it back to unsigned.
      store_integers<int32_t>(blob, data, n);
      break;
  }
}

// Appends a layer without bottoms that supplies a constant under top_name. The net owns the new
// layer. A null data fills the constant with random values.
void append_one_coeff_layer(jfw::NetParameter* net, const std::string& name, int id,
                            const std::string& top_name, const std::vector<int>& shape,
                            jfw::blob_data_type dtype, void* data) {
  jfw::LayerParameter* layer = net->add_layer();
  layer->set_name(name);
  layer->set_id(id);
  layer->set_type("Coeff");
  layer->clear_bottom();
  layer->clear_top();
  layer->clear_input_param();
  layer->clear_followedbyrelu();
  layer->set_phase(jfw::TEST);
  layer->add_input_is_blob(true);
  layer->add_top(top_name);
  set_signedness(layer, dtype);
  // The shape is recorded twice, here and in the blob appended below; both are taken from the same
  // argument and must stay equal.
  jfw::BlobShape* s = layer->mutable_coeff_param()->mutable_shape();
  for (int d : shape) s->add_dim(d);
  layer->clear_blobs();
  append_one_blob_to_a_layer(*layer, shape, dtype, 0, data);
}

// The caller owns the returned message and has to delete it.
jfw::NetParameter* create_net_param(const std::string& name) {
  auto* net = new jfw::NetParameter(jfw::NetParameter::default_instance());
  net->set_name(name);
  return net;
}

// Appends a layer that declares an input blob called top_name. It carries shape and type but no
// values.
void append_one_input_layer(jfw::NetParameter* net, const std::string& name, int id,
                            const std::string& top_name, const std::vector<int>& shape,
                            jfw::blob_data_type dtype) {
  jfw::LayerParameter* layer = net->add_layer();
  layer->set_name(name);
  layer->set_id(id);
  layer->set_type("Input");
  layer->clear_bottom();
  layer->clear_blobs();
  layer->clear_top();
  layer->clear_input_param();
  layer->clear_followedbyrelu();
  layer->set_phase(jfw::TEST);
  layer->add_top(top_name);
  set_signedness(layer, dtype);
  auto* input = new jfw::InputParameter();
  // Ownership passes to the layer here, so input must not be deleted; the pointer stays usable for
  // the additions below.
  layer->set_allocated_input_param(input);
  jfw::BlobShape* s = input->add_shape();
  for (int d : shape) s->add_dim(static_cast<int64_t>(d));
  // A plain numeric cast, which relies on both enums giving a type the same number.
  // blob_proto_dtype_to_blob_dtype relies on it in the other direction.
  input->add_dtype(static_cast<jfw::BlobProto_Dtype>(dtype));
}

// Appends a ConstBinary addition that reads the first top of the last layer and writes a top named
// like itself. It follows the last layer's output_is_float flag, so that layer must be complete
// before this call.
void append_dummy_const_binary_layer(jfw::NetParameter* net, const std::string& name) {
  const int n = net->layer_size();
  QYNETU_CHECK(Stop::model_edit_n_gt_0_and_net, n > 0 && net->layer(n - 1).top_size() > 0)
      << "a dummy ConstBinary layer `" << name << "` needs a last layer with a top";
  const jfw::LayerParameter& last = net->layer(n - 1);
  // Name and float flag are taken before add_layer, so nothing below depends on the reference to
  // the former last layer.
  const std::string bottom = last.top(0);
  const bool as_float = last.output_is_float();
  jfw::LayerParameter* layer = net->add_layer();
  layer->set_name(name);
  // The old layer count is the index of the new layer.
  layer->set_id(n);
  layer->set_type("ConstBinary");
  layer->add_bottom(bottom);
  layer->add_top(name);
  layer->set_phase(jfw::TEST);
  if (as_float) {
    layer->add_input_tensor_is_float(true);
    layer->set_forward_with_float(true);
    layer->set_output_is_float(true);
  } else {
    layer->set_forward_with_float(false);
  }
  layer->add_mul_branch(1);
  layer->add_rshift_branch(0);
  jfw::ConstBinaryParameter* p = layer->mutable_const_binary_param();
  p->set_operation(jfw::ConstBinaryParameter::BINARY_ADD);
  // The two constants differ on purpose of the field: the float one is 0.1, the fixed-point one 0,
  // next to a multiplier of 1 and a shift of 0.
  p->set_b_value(0.1f);
  p->set_b_value_fix8b(0);
}

// Appends a generated layer of the given type on top of the net. The net must already be complete
// enough to initialise and run, since the new layer's bottom shape and name come from an actual
// forward pass. Only one bottom is wired up.
void append_one_layer(jfw::NetParameter* net, const std::string& type, const std::string& name,
                      const std::vector<std::string>* top_names, bool fast) {
  // Set before the scratch net is built, and not restored here when the function ends.
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  // Lives outside the block so that the result outlasts the scratch net, which is destroyed before
  // the real net grows.
  jfw::LayerParameter generated;
  {
    jfw::Net<float> scratch;
    scratch.Init(*net);
    scratch.Reshape();
    scratch.Forward(nullptr);
    QYNETU_LOG(INFO, Stop::model_edit_log_collecting_reference_top_blobs_n)
        << "### Collecting reference top blobs...\n";
    QYNETU_CHECK(Stop::model_edit_not_scratch_top_vecs_empty,
                 !scratch.top_vecs().empty() && !scratch.top_vecs().back().empty())
        << "the layer before `" << name << "` has no top";
    // Points into the scratch net and is valid only inside this block; the shape and name passed
    // on are copies.
    const jfw::Blob<float>* ref = scratch.top_vecs().back()[0];
    std::vector<std::vector<int>> shapes{ref->shape()};
    // The bottom is announced as INT8 whatever type the reference blob reports.
    std::vector<jfw::blob_data_type> dtypes{jfw::DTYPE_INT8};
    std::vector<jfw::blob_type> types{ref->get_blob_type()};
    std::vector<std::shared_ptr<float>> data;
    const std::vector<std::string> bottom_names{ref->get_blob_name()};
    auto op = create_op_by_name(type);
    QYNETU_CHECK(Stop::model_edit_op, op)
        << "Fatal: get a nullptr operator for layer type `" << type << "`.\n";
    op->gen_test_layer_param(generated, shapes, dtypes, types, data, &name, &bottom_names,
                             top_names, fast);
  }
  net->add_layer()->CopyFrom(generated);
}

namespace {

void log_blob(const char* role, const jfw::Blob<float>* blob) {
  QYNETU_LOG(INFO, Stop::model_edit_log) << role << ": name=`" << blob->get_blob_name()
                                         << "`, dtype=" << static_cast<int>(blob->get_blob_dtype())
                                         << ", shape=" << get_shape_string(blob->shape(), "[", "]");
}

}  // namespace

// Copies layers start_idx to stop_idx, both included and counted from 0, into out, whose former
// content is replaced. The same indices address the exported layers and the net's bottom and top
// vectors, so both must number the layers alike.
void extract_layers(const jfw::Net<float>* net, int start_idx, int stop_idx,
                    jfw::NetParameter& out) {
  jfw::NetParameter exported;
  net->ToProto(&exported, false);
  const int num_layers = exported.layer_size();
  QYNETU_CHECK_OP(Stop::model_edit_stop_idx_ge_start_idx, stop_idx, >=, start_idx);
  QYNETU_CHECK_OP(Stop::model_edit_start_idx_ge_0, start_idx, >=, 0);
  QYNETU_CHECK_OP(Stop::model_edit_stop_idx_lt_num_layers, stop_idx, <, num_layers);
  const jfw::LayerParameter& last = exported.layer(stop_idx);
  // followedbyrelu also marks an unsigned top (a ReLU's own, a max pool's):
  // only a ReLU after the range that reads the last layer is left out.
  bool relu_after = false;
  for (int i = stop_idx + 1; i < num_layers && !relu_after; ++i) {
    const jfw::LayerParameter& l = exported.layer(i);
    if (l.type() != "ReLU") continue;
    for (const auto& b : l.bottom())
      relu_after =
          relu_after || std::find(last.top().begin(), last.top().end(), b) != last.top().end();
  }
  // All three conditions are needed: a flag that is merely set on an unsigned top does not stop
  // the extraction unless a later ReLU reads one of the last layer's tops.
  if (last.has_followedbyrelu() && last.followedbyrelu() && relu_after) {
    QYNETU_FATAL(Stop::model_edit_fatal_not_layer)
        << "!!! layer " << stop_idx << "(name=`" << last.name()
        << "`) is `followed_by_relu`; \nPlease increase stop_idx to include the ReLU "
           "layer.";
  }
  // Copying everything and then clearing the layers keeps the remaining net-level fields of the
  // source.
  out.CopyFrom(exported);
  out.clear_layer();
  out.clear_output_blacklist();
  out.clear_output_whitelist();
  out.set_model_type(jfw::NetParameter::MODEL_EXTRACTED);
  out.set_debug_info(true);

  // A blob needs an Input layer when a layer of the range reads it before
  // any layer of the range (the reader itself included) has written it; an
  // in-place layer thus still gets its bottom. Inputs follow the first read.
  std::vector<const jfw::Blob<float>*> inputs;
  // Blobs are told apart by address, not by name. If the first layer reads x and writes y, and the
  // second reads y and z, the inputs become x and z, while y counts as written.
  std::set<const jfw::Blob<float>*> written;
  for (int i = start_idx; i <= stop_idx; ++i) {
    for (const jfw::Blob<float>* b : net->bottom_vecs()[i]) {
      log_blob("bottom", b);
      if (written.count(b) == 0 && std::find(inputs.begin(), inputs.end(), b) == inputs.end())
        inputs.push_back(b);
    }
    for (const jfw::Blob<float>* t : net->top_vecs()[i]) {
      log_blob("top", t);
      written.insert(t);
    }
  }
  QYNETU_LOG(INFO, Stop::model_edit_log_add_input_layers) << "### add Input layers...";
  for (size_t k = 0; k < inputs.size(); ++k) {
    const jfw::Blob<float>* b = inputs[k];
    QYNETU_LOG(INFO, Stop::model_edit_log_bottom)
        << "  - bottom[" << k << "]: name=`" << b->get_blob_name()
        << "`, shape=" << get_shape_string(b->shape(), "[", "]")
        << ", type=" << static_cast<int>(b->get_blob_type())
        << ", dtype=" << static_cast<int>(b->get_blob_dtype());
    // The layer is called _input_0, _input_1 and so on, but its top keeps the blob's own name, so
    // the bottoms of the copied layers still find it.
    append_one_input_layer(&out, "_input_" + std::to_string(k), static_cast<int>(k),
                           b->get_blob_name(), b->shape(), b->get_blob_dtype());
  }
  // Ids continue after the Input layers: with two inputs and a range of 5 to 7, the copies get 2,
  // 3 and 4.
  int dst = static_cast<int>(inputs.size());
  for (int src = start_idx; src <= stop_idx; ++src, ++dst) {
    jfw::LayerParameter* layer = out.add_layer();
    layer->CopyFrom(exported.layer(src));
    // Has to follow CopyFrom, which brings along the source layer's id.
    layer->set_id(dst);
    QYNETU_LOG(INFO, Stop::model_edit_log_extract_layer_src_index)
        << "extract layer: src_index=" << src << ", type=`" << layer->type() << "`, name=`"
        << layer->name() << "`, dst_index=" << dst;
  }
}

// Clears the two scale fields of every layer in place. save_jmodel applies it to a copy, so the
// caller's net and the text file keep them.
void remove_sensitive_layer_params(jfw::NetParameter& net) {
  for (int i = 0; i < net.layer_size(); ++i) {
    jfw::LayerParameter* layer = net.mutable_layer(i);
    layer->clear_scaleconvertbacktofloat_input_mul();
    layer->clear_scaleconvertbacktofloat_output_mul();
  }
}

// Writes the full net to text_path and the stripped one to binary_path, and stops with the
// reader's reason if either cannot be read back. The check shows that the files parse, not that
// their contents equal the net.
void save_jmodel(const jfw::NetParameter& net, const std::string& text_path,
                 const std::string& binary_path) {
  // Earlier files of these names go first and both are read back: a model
  // that could not be written must not leave an older one to be compiled.
  std::remove(text_path.c_str());
  std::remove(binary_path.c_str());
  jfw::WriteProtoToTextFile(net, text_path);
  jfw::NetParameter stripped(net);
  remove_sensitive_layer_params(stripped);
  jfw::WriteProtoToBinaryFile(stripped, binary_path);
  jfw::NetParameter check;
  std::string why;
  QYNETU_CHECK(Stop::model_edit_readprotofromtextfile_text_path_check_why,
               jfw::ReadProtoFromTextFile(text_path, &check, &why))
      << "save_jmodel: " << text_path << " was not written: " << why;
  QYNETU_CHECK(Stop::model_edit_readprotofrombinaryfile_binary_path_check_why,
               jfw::ReadProtoFromBinaryFile(binary_path, &check, &why))
      << "save_jmodel: " << binary_path << " was not written: " << why;
}

// Accepts 0 and 2 to 7 and keeps the number unchanged; 1 and everything outside that range stop
// the program.
jfw::blob_data_type blob_proto_dtype_to_blob_dtype(jfw::BlobProto_Dtype dtype) {
  const int v = static_cast<int>(dtype);
  if (v != 0 && (v < 2 || v > 7))
    QYNETU_FATAL(Stop::model_edit_fatal_check_failed_false) << "Check failed: false ";
  return static_cast<jfw::blob_data_type>(v);
}

}  // namespace qynetu
