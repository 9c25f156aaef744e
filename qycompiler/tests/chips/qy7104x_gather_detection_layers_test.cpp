// The QY7104X gather, index, mask and detection classes: the records they
// hand to the backend entries and write into the IR against Python's struct,
// their buffer requests against a Python transcription of the sizing rules
// on both chips, their placement answers, and their fatal paths.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/detect/qycompiler_yololayer.h"
#include "qy7104x_class_fixture.h"
#include "qycompiler_context.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

// One captured backend call. The name carries the full "backend_api_" prefix, because the capture
// functions build it from the same macro token the binding uses for its key.
struct entry_call {
  std::string name;
  // The bytes are copied out of the caller's pointer during the call, so they can still be
  // compared after the layer's own record has gone out of scope.
  std::vector<uint8_t> record;
};
// Appended to by each capture function and shared by all of them, in call order. Nothing clears it
// on its own: run_global empties it before its step, and code that drives a layer directly must
// clear it first, or the counts and indices below would include earlier calls.
std::vector<entry_call> g_calls;

// Entries that take tensor descriptors with the record.
#define QY_CAPTURE_SPEC(entry)                                                                     \
  int capture_##entry(const void* p, int size, const local_tensor_spec*, const local_tensor_spec*, \
                      void*) {                                                                     \
    const uint8_t* b = static_cast<const uint8_t*>(p);                                             \
    g_calls.push_back({"backend_api_" #entry, std::vector<uint8_t>(b, b + size)});                 \
    return 0;                                                                                      \
  }
// The list is applied twice, once to define the capture functions and once to bind them, so an
// entry added here gets both. It must go into the list whose macro has the matching argument
// shape: the functions are bound through an untyped pointer, and the compiler can't check the
// signature there.
#define QY_SPEC_ENTRIES(X) \
  X(embedding_bag_global)  \
  X(index_put_global) X(index_select) X(roi_pooling_global) X(roi_align_global)
// Expands to one function per entry, for example capture_index_select, which stores its record
// under "backend_api_index_select".
QY_SPEC_ENTRIES(QY_CAPTURE_SPEC)

// Entries of the record-only call shape.
#define QY_CAPTURE_PLAIN(entry)                                                    \
  int capture_##entry(const void* p, int size, void*) {                            \
    const uint8_t* b = static_cast<const uint8_t*>(p);                             \
    g_calls.push_back({"backend_api_" #entry, std::vector<uint8_t>(b, b + size)}); \
    return 0;                                                                      \
  }
#define QY_PLAIN_ENTRIES(X) \
  X(gather_nd_tf_global) X(masked_fill_global) X(yolo_global) X(yolo_local)
QY_PLAIN_ENTRIES(QY_CAPTURE_PLAIN)

void bind_entries(bool with_gather_nd = true) {
  // Replaces the library through which the layers look up their entries, then fills its cache by
  // name. Because each entry of the two lists has a cached pointer, a lookup yields a capture
  // function and no kernel does any work.
  QYFunc::lib = new DynamicLibrary(std::string(QY_BINARY_DIR) +
                                   "/platform-lib/dynamic_kernels/libdynamic_kernel_recorder.so");
// The key is pasted from the entry's token, so it equals the name the capture function stores. A
// misspelt entry would bind a key no layer asks for.
#define QY_BIND(entry) \
  QYFunc::lib->cache["backend_api_" #entry] = reinterpret_cast<void*>(&capture_##entry);
  // Both lists go through the same macro; the cast to void* hides that their functions take
  // different arguments.
  QY_SPEC_ENTRIES(QY_BIND)
  QY_PLAIN_ENTRIES(QY_BIND)
#undef QY_BIND
  if (!with_gather_nd) QYFunc::lib->cache["backend_api_gather_nd_tf_global"] = nullptr;
}

// Runs a Python script whose put(name, data) calls write one binary file each, and returns the
// files' bytes by name. The expected records thus come from struct.pack format strings and not
// from the C++ structs under test, so a field that moves or changes its width shows up as a byte
// difference.
std::map<std::string, std::vector<uint8_t>> packed(const std::string& script,
                                                   std::initializer_list<const char*> names) {
  // Each call gets its own directory, so files of one fixture set can't be mistaken for those of
  // another.
  const std::string dir = make_temp_dir();
  // EXPECT is used since a gtest ASSERT returns without a value and can't stand in a function that
  // returns a map.
  EXPECT_EQ(run_python(dir,
                       "import struct\ndef put(name, data):\n    open(name + '.bin', "
                       "'wb').write(data)\n" +
                           script),
            0);
  std::map<std::string, std::vector<uint8_t>> out;
  // Only the names listed by the caller are read. A put() in the script that is missing from the
  // list is never loaded, and the later fx.at() for it throws.
  for (const char* n : names) out[n] = read_binary<uint8_t>(dir + "/" + n + ".bin");
  return out;
}

// Adds to the class fixture the lookups by tensor name and the capture of a single global step.
// The tests build layers in the shared net, so tensor names must differ within one test for these
// lookups to be unambiguous.
class QY7104XGatherDetection : public QY7104XClassTest {
 protected:
  int id(const std::string& name) { return net->get_tensor_id_by_name(name); }
  // Sets the global address of a tensor already added to the net. Tests give inputs and outputs
  // different addresses, so that two swapped address words in a record can't compare equal.
  void addr(const std::string& name, uint64_t a) {
    net->get_tensor_global_mem(id(name))->address = a;
  }
  // The one entry call of a global step.
  std::vector<uint8_t> run_global(qycompiler_layer& obj, GraphNode* layer, const char* entry) {
    // Runs one layer's global step against the capture functions. It depends on bind_entries
    // having been called in the same process, and it expects exactly one backend call; a layer
    // that splits its work into several calls has to be driven directly.
    Context ctx;
    // A recognisable non-null value that is only passed along: the capture functions ignore their
    // last argument and never dereference it.
    ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x4000);
    // Drops calls left by an earlier layer, so that the size check counts this step alone.
    g_calls.clear();
    obj.global_layer_proc_with_param(&ctx, layer->id);
    EXPECT_EQ(g_calls.size(), 1u) << entry;
    // The failed size check above doesn't stop the function, and back() on an empty vector is
    // undefined, so an empty record is returned and fails the caller's comparison too.
    if (g_calls.empty()) return {};
    EXPECT_EQ(g_calls.back().name, entry);
    return g_calls.back().record;
  }
};

// Builds the expected bytes, adds one layer per fixture, then compares in a child both the record
// passed to a backend entry and the block written into the IR. Many parameters are deliberately
// set to values that must not reach the record, such as array elements past their count, so that a
// plain copy of the parameter struct fails.
TEST_F(QY7104XGatherDetection, RecordsMatchTheirPackedFixtures) {
  // The "<" formats are little-endian without implicit padding, so gaps are spelled out: "<QB7x"
  // is 8 + 1 + 7 = 16 bytes. Unused shape slots are zeros; the gather's three-axis input is
  // written as 4, 5, 6 and five zeros, followed by the count 3.
  const auto fx =
      packed(R"(
put('embedding_bag', struct.pack('<iiiiQ', 100, 64, 1, 0, 0x12340000))
put('gather_nd', struct.pack('<QQQ8ii8iiii', 0x1000, 0x2000, 0x3000, 4, 5, 6, 0, 0, 0, 0, 0, 3,
                             2, 2, 0, 0, 0, 0, 0, 0, 2, 0, 1))
put('index_put', struct.pack('<iiQ', 1, 0, 2**64 - 1))
put('index_select', struct.pack('<ii', -1, 1))
# The masked fill's axes of one kind merged: [2,3,4] under a [2,3,1] mask is
# 6 rows of 4 under one mask element per row.
put('masked_fill', struct.pack('<QQQ8i8iiifi', 0x10, 0x20, 0x30, 6, 4, 0, 0, 0, 0, 0, 0,
                               6, 1, 0, 0, 0, 0, 0, 0, 2, 2, -2.5, 0))
# A [3,1] mask over [2,3,4] alternates twice: one call per outer position,
# the input and output 12 elements further, the mask where it was.
for k in range(2):
    put('masked_fill_part%d' % k,
        struct.pack('<QQQ8i8iiifi', 0x110 + 48 * k, 0x120, 0x130 + 48 * k, 3, 4, 0, 0, 0, 0,
                    0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 2, 2, -2.5, 0))
put('masked_select', struct.pack('<QB7x', 0x8000, 1))
put('where_squeeze_gather', struct.pack('<i9iQii', 4, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0x9000, 7, 0))
put('ssd', struct.pack('<6i3f2i', 21, 1, 0, 2, 0, 200, 0.01, 0.45, 1.0, 400, 0))
bias = [float(10 + i) for i in range(18)]
# The anchor scales and mask indices are int32 fields of the run-time record;
# the batch is the heads' own.
put('yolov3', struct.pack('<6i2f18f3i9i2ifii', 3, 2, 80, 3, 3, 100, 0.45, 0.25, *bias,
                          32, 16, 8, *range(9), 0, 1, 1.05, 0, 0))
put('roi_pooling', struct.pack('<iifii', 7, 6, 0.0625, 0, 1))
put('roi_align', struct.pack('<iifiiii', 7, 7, 0.125, 2, 0, 1, 0))
put('yolo_global', struct.pack('<QQQ4i5ii', 0x100, 0x200, 0x300, 1, 255, 13, 13, 3, 80, 4, 0, 1, 0))
put('yolo_local', struct.pack('<13i', 0x40, 0x2000, 0x5000, 2, 255, 5, 13, 3, 80, 4, 0, 1, 0))
def counted(values, n):
    return struct.pack('<8fi', *(values + [0.0] * (8 - len(values))), n)
put('prior_box', struct.pack('<i8i', 3, 1, 2, 7668, 0, 0, 0, 0, 0) +
    counted([30.0, 60.0, 111.0], 3) + counted([60.0], 1) + counted([2.0, 3.0], 2) +
    counted([0.1, 0.1, 0.2, 0.2], 4) +
    struct.pack('<3i4f5i3B5x', 6, 0, 0, 8.0, 8.0, 0.5, 0.0, 38, 38, 300, 300, 0, 1, 1, 0))
put('proposal', struct.pack('<4i2fiii5i5fii', 16, 4, 6000, 300, 0.7, 0.05, 12, 2, 3,
                            8, 16, 0, 0, 0, 0.5, 1.0, 2.0, 0.0, 0.0, 1, 1))
put('multi_masked_select', struct.pack('<QB7xii', 0xA000, 1, 2, 0))
# A proposal layer of the builders (no anchor counts): the nine default anchors.
put('proposal_default', struct.pack('<4i2fiii5i5fii', 16, 2, 40, 8, 0.7, -9.0, 16, 3, 3,
                                    8, 16, 32, 0, 0, 0.5, 1.0, 2.0, 0.0, 0.0, 0, 0))
)",
             {"embedding_bag", "gather_nd", "index_put", "index_select", "masked_fill",
              "masked_select", "where_squeeze_gather", "ssd", "yolov3", "roi_pooling", "roi_align",
              "yolo_global", "yolo_local", "prior_box", "proposal", "multi_masked_select",
              "proposal_default", "masked_fill_part0", "masked_fill_part1"});

  // Three bags over a table of 100 rows of 64 values. The buffer address fills the record's last
  // eight bytes and is given here by hand, since no allocation runs in this test.
  layer_param eb(QYNET_EMBEDDING_BAG);
  eb.layer_param_u.embedding_bag_param = {{100, 64, 1}};
  eb.global_buffer_addr = 0x12340000;
  GraphNode* eb_l = add(eb,
                        Named{{"table", tp(QYNET_COEFF, DTYPE_FP32, {100, 64})},
                              {"idx", tp(QYNET_NEURON, DTYPE_INT32, {7})},
                              {"offs", tp(QYNET_NEURON, DTYPE_INT32, {3})}},
                        Named{{"bags", tp(QYNET_NEURON, DTYPE_FP32, {3, 64})}});
  // Each of the two index tuples has two components, which select along the axes of 4 and 5 and
  // leave the axis of 6, hence the {2, 6} output.
  layer_param gn(QYNET_GATHER_ND_TF);
  GraphNode* gn_l = add(gn,
                        Named{{"params", tp(QYNET_NEURON, DTYPE_FP16, {4, 5, 6})},
                              {"indices", tp(QYNET_NEURON, DTYPE_INT32, {2, 2})}},
                        Named{{"gathered", tp(QYNET_NEURON, DTYPE_FP16, {2, 6})}});
  // The three addresses become the first three words of the record, in the order input, indices,
  // output.
  addr("params", 0x1000);
  addr("indices", 0x2000);
  addr("gathered", 0x3000);
  layer_param ip(QYNET_INDEX_PUT);
  ip.layer_param_u.index_put_param = {1, 0};  // no buffer allocated: the word is all ones
  GraphNode* ip_l = add(ip,
                        Named{{"ip_x", tp(QYNET_NEURON, DTYPE_FP32, {5, 3})},
                              {"ip_i", tp(QYNET_NEURON, DTYPE_INT32, {2})},
                              {"ip_v", tp(QYNET_NEURON, DTYPE_FP32, {2, 3})}},
                        Named{{"ip_y", tp(QYNET_NEURON, DTYPE_FP32, {5, 3})}});
  layer_param is(QYNET_INDEX_SELECT);
  is.layer_param_u.index_select_param = {-1, 1, 9};  // index_num is not carried
  GraphNode* is_l = add(is,
                        Named{{"is_x", tp(QYNET_NEURON, DTYPE_FP32, {4, 5})},
                              {"is_i", tp(QYNET_COEFF, DTYPE_INT32, {3})}},
                        Named{{"is_y", tp(QYNET_NEURON, DTYPE_FP32, {4, 3})}});
  // The first two axes match the mask and the last is broadcast. Neighbouring axes of the same
  // kind are merged, so 2 and 3 become 6 and the record holds {6, 4} against {6, 1}, which a
  // single call can cover.
  layer_param mf(QYNET_MASKED_FILL);
  mf.layer_param_u.masked_fill_param.value = -2.5f;
  GraphNode* mf_l = add(mf,
                        Named{{"mf_x", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4})},
                              {"mf_m", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 1})}},
                        Named{{"mf_y", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4})}});
  addr("mf_x", 0x10);
  addr("mf_m", 0x20);
  addr("mf_y", 0x30);
  // Aligned from the right, the {3, 1} mask is broadcast along 2, matched along 3 and broadcast
  // along 4. The outer 2 can't be merged, so it becomes two calls: 3 * 4 FP32 elements are 48
  // bytes, which moves the input from 0x110 to 0x140 and the output from 0x130 to 0x160.
  GraphNode* mf2_l = add(mf,
                         Named{{"mf2_x", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4})},
                               {"mf2_m", tp(QYNET_NEURON, DTYPE_FP32, {3, 1})}},
                         Named{{"mf2_y", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4})}});
  addr("mf2_x", 0x110);
  addr("mf2_m", 0x120);
  addr("mf2_y", 0x130);
  // The flag occupies one byte in the record. Setting 7 here and expecting 1 tells a normalised
  // flag from a copied one.
  layer_param ms(QYNET_MASKED_SELECT);
  ms.layer_param_u.masked_select_param.bcast_from_begin = 7;  // written as 1
  ms.layer_param_u.masked_select_param.reserved[0] = 0x55;    // the slot is not the source
  ms.global_buffer_addr = 0x8000;
  GraphNode* ms_l = add(ms,
                        Named{{"ms_x", tp(QYNET_NEURON, DTYPE_FP32, {2, 3})},
                              {"ms_m", tp(QYNET_NEURON, DTYPE_INT8, {2, 3})}},
                        Named{{"ms_y", tp(QYNET_NEURON, DTYPE_FP32, {6})}});
  // In contrast to masked select, this flag is a full 32-bit word that keeps its value, so 7 is
  // expected back. The four inputs are three data tensors and the mask, and the first two axes
  // values are the ones that reach the record.
  layer_param wsg(QYNET_WHERE_SQUEEZE_GATHER);
  wsg.layer_param_u.where_squeeze_gather_param.bcast_from_begin = 7;  // written as it is
  wsg.layer_param_u.where_squeeze_gather_param.input_num = 4;
  wsg.layer_param_u.where_squeeze_gather_param.axes[0] = 1;
  wsg.layer_param_u.where_squeeze_gather_param.axes[1] = 2;
  wsg.layer_param_u.where_squeeze_gather_param.axes[2] = 5;  // not carried
  wsg.global_buffer_addr = 0x9000;
  GraphNode* wsg_l = add(wsg,
                         Named{{"w0", tp(QYNET_NEURON, DTYPE_FP32, {4, 6})},
                               {"w1", tp(QYNET_NEURON, DTYPE_FP32, {4, 6})},
                               {"w2", tp(QYNET_NEURON, DTYPE_FP32, {4, 6})},
                               {"wm", tp(QYNET_NEURON, DTYPE_INT8, {4, 6})}},
                         Named{{"v0", tp(QYNET_NEURON, DTYPE_FP32, {24})},
                               {"v1", tp(QYNET_NEURON, DTYPE_FP32, {24})},
                               {"v2", tp(QYNET_NEURON, DTYPE_FP32, {24})}});
  // The shapes agree with each other: 7668 / 4 coordinates are 1917 priors, and 1917 * 21 classes
  // are the 40257 confidences.
  layer_param ssd(QYNET_SSD_DETECT_OUT);
  ssd.layer_param_u.ssd_detect_out_param = {21, 1, 0, 2, 0, 200, 0.01f, 0.45f, 1.0f, 400, 0};
  GraphNode* ssd_l = add(ssd,
                         Named{{"loc", tp(QYNET_NEURON, DTYPE_FP32, {1, 7668})},
                               {"conf", tp(QYNET_NEURON, DTYPE_FP32, {1, 40257})},
                               {"prior", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 7668})}},
                         Named{{"det", tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 200, 7})}});
  // Three heads of 3 * (4 + 1 + 80) = 255 channels. The input count and the batch in the record
  // come from the layer's tensors, so the expected values are 3 and 2 although the parameter says
  // 9 inputs.
  layer_param y3(QYNET_YOLOV3_DETECT_OUT);
  yolov3_detect_out_layer_param& y3p = y3.layer_param_u.yolov3_detect_out_param;
  y3p.input_num = 9;  // the record counts the layer's inputs
  y3p.num_classes = 80;
  y3p.num_boxes = 3;
  y3p.mask_group_size = 3;
  y3p.keep_top_k = 100;
  y3p.confidence_threshold = 0.25f;
  y3p.nms_threshold = 0.45f;
  for (int i = 0; i < 18; ++i) y3p.bias[i] = static_cast<float>(10 + i);
  y3p.anchor_scale[0] = 32.0f;
  y3p.anchor_scale[1] = 16.0f;
  y3p.anchor_scale[2] = 8.0f;
  // Float in the parameter but int32 in the record, like the anchor scales above: a copy of the
  // raw bytes would give the bit patterns of the floats instead of 0 to 8.
  for (int i = 0; i < 9; ++i) y3p.mask[i] = static_cast<float>(i);
  y3p.from_paddle = 0;  // a Paddle-fused layer is refused (FatalPaths)
  y3p.clip_bbox = 1;
  y3p.scale_x_y = 1.05f;
  GraphNode* y3_l = add(y3,
                        Named{{"h0", tp(QYNET_NEURON, DTYPE_FP32, {2, 255, 13, 13})},
                              {"h1", tp(QYNET_NEURON, DTYPE_FP32, {2, 255, 26, 26})},
                              {"h2", tp(QYNET_NEURON, DTYPE_FP32, {2, 255, 52, 52})}},
                        Named{{"boxes", tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 100, 7})}});
  // The parameter's 3 by 3 differs on purpose from the output's 7 by 6; the record must show 7 and
  // 6. Height and width differ as well, so swapping them would be noticed.
  layer_param rp(QYNET_ROIPOOLING);
  rp.layer_param_u.roipooling_param = {3, 3, 0.0625f, 0};  // pooled size from the output
  GraphNode* rp_l = add(rp,
                        Named{{"fm", tp(QYNET_NEURON, DTYPE_FP16, {1, 256, 38, 50})},
                              {"rois", tp(QYNET_NEURON, DTYPE_FP32, {10, 5})}},
                        Named{{"pooled", tp(QYNET_NEURON, DTYPE_FP16, {10, 256, 7, 6})}});
  layer_param ra(QYNET_ROIALIGN);
  ra.layer_param_u.roialign_param = {7, 7, 0.125f, 2, 0, 1, 0};
  GraphNode* ra_l = add(ra,
                        Named{{"ra_fm", tp(QYNET_NEURON, DTYPE_FP32, {1, 64, 32, 32})},
                              {"ra_rois", tp(QYNET_NEURON, DTYPE_FP32, {4, 5})}},
                        Named{{"aligned", tp(QYNET_NEURON, DTYPE_FP32, {4, 64, 7, 7})}});
  // The same layer serves the global and the local YOLO record. Its parameter supplies the words
  // 3, 80, 4, 0, 1 of both, while the addresses and the extents differ between them.
  layer_param yo(QYNET_YOLO);
  yo.layer_param_u.yolo_param = {3, 80, 4, 0, 1};
  yo.global_buffer_addr = 0x300;
  GraphNode* yo_l = add(yo, Named{{"yx", tp(QYNET_NEURON, DTYPE_FP32, {1, 255, 13, 13})}},
                        Named{{"yy", tp(QYNET_NEURON, DTYPE_FP32, {1, 255, 13, 13})}});
  addr("yx", 0x100);
  addr("yy", 0x200);

  // Each list is a fixed array of eight floats followed by its count. Elements beyond the count
  // are filled with 99 here and must be zero in the record, so the 99 of the four minimum sizes
  // and of the two maximum sizes may not appear.
  layer_param pb(QYNET_PRIORBOX);
  priorbox_layer_param& pbp = pb.layer_param_u.priorbox_param;
  const float mins[4] = {30.0f, 60.0f, 111.0f, 99.0f};  // the fourth is past the count
  for (int i = 0; i < 4; ++i) pbp.min_sizes[i] = mins[i];
  pbp.min_num = 3;
  pbp.max_sizes[0] = 60.0f;
  pbp.max_sizes[1] = 99.0f;
  pbp.max_num = 1;
  pbp.aspect_ratios[0] = 2.0f;
  pbp.aspect_ratios[1] = 3.0f;
  pbp.ar_num = 2;
  const float var[4] = {0.1f, 0.1f, 0.2f, 0.2f};
  for (int i = 0; i < 4; ++i) pbp.variance[i] = var[i];
  pbp.var_num = 4;
  pbp.num_priors = 6;
  pbp.step_w = pbp.step_h = 8.0f;
  pbp.offset = 0.5f;
  pbp.bottom_0_width = pbp.bottom_0_height = 38;
  pbp.bottom_1_width = pbp.bottom_1_height = 300;
  pbp.has_dim = 7;  // written as 1
  pbp.flip = 1;
  GraphNode* pb_l = add(pb,
                        Named{{"pb_fm", tp(QYNET_NEURON, DTYPE_FP32, {1, 512, 38, 38})},
                              {"pb_img", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 300, 300})}},
                        Named{{"priors", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 7668})}});
  // The record doesn't follow the order of these assignments: the minimum size comes second and
  // the base size only after the two thresholds. Two scales times three ratios make 6 anchors,
  // which fits the 2 * 6 = 12 score and 4 * 6 = 24 delta channels.
  layer_param rpn(QYNET_RPN);
  rpn_layer_param& rpp = rpn.layer_param_u.rpn_param;
  rpp.feat_stride_ = 16;
  rpp.base_size_ = 12;
  rpp.min_size_ = 4;
  rpp.pre_nms_topN_ = 6000;
  rpp.post_nms_topN_ = 300;
  rpp.nms_thresh_ = 0.7f;
  rpp.score_thresh_ = 0.05f;
  rpp.scale_val_ = 9.0f;  // not carried
  rpp.scales_num_ = 2;
  rpp.ratios_num_ = 3;
  // Only the first scales_num_ = 2 and ratios_num_ = 3 elements count; the 99s and 9s behind them
  // are expected as zeros.
  const int scales[5] = {8, 16, 99, 99, 99};
  const float ratios[5] = {0.5f, 1.0f, 2.0f, 9.0f, 9.0f};
  for (int i = 0; i < 5; ++i) {
    rpp.anchor_scales_[i] = scales[i];
    rpp.ratios_[i] = ratios[i];
  }
  rpp.distribute_fpn_proposals_flag_ = 1;
  rpp.score_out_flag_ = 1;
  GraphNode* rpn_l = add(rpn,
                         Named{{"rpn_score", tp(QYNET_NEURON, DTYPE_FP32, {1, 12, 14, 14})},
                               {"rpn_delta", tp(QYNET_NEURON, DTYPE_FP32, {1, 24, 14, 14})},
                               {"im_info", tp(QYNET_NEURON, DTYPE_FP32, {1, 3})}},
                         Named{{"proposals", tp(QYNET_NEURON, DTYPE_FP32, {300, 5, 1, 1})},
                               {"proposal_scores", tp(QYNET_NEURON, DTYPE_FP32, {300, 1})}});
  // The anchor counts and lists are left unset. The expected record then has scales 8, 16, 32 and
  // ratios 0.5, 1, 2, which is 9 anchors and agrees with the 2 * 9 = 18 score and 4 * 9 = 36 delta
  // channels.
  layer_param rpn0(QYNET_RPN);
  rpn_layer_param& rp0 = rpn0.layer_param_u.rpn_param;
  rp0.feat_stride_ = 16;
  rp0.base_size_ = 16;
  rp0.min_size_ = 2;
  rp0.pre_nms_topN_ = 40;
  rp0.post_nms_topN_ = 8;
  rp0.nms_thresh_ = 0.7f;
  rp0.score_thresh_ = -9.0f;
  GraphNode* rpn0_l = add(rpn0,
                          Named{{"rpn0_score", tp(QYNET_NEURON, DTYPE_FP32, {1, 18, 4, 5})},
                                {"rpn0_delta", tp(QYNET_NEURON, DTYPE_FP32, {1, 36, 4, 5})},
                                {"im0_info", tp(QYNET_NEURON, DTYPE_FP32, {1, 3})}},
                          Named{{"proposals0", tp(QYNET_NEURON, DTYPE_FP32, {1, 5, 1, 1})}});
  // The layer has two data inputs and one mask. The count 2 leaves out the mask, where the
  // where-squeeze-gather count includes it.
  layer_param mms(QYNET_MULTI_MASKED_SELECT);
  mms.layer_param_u.multi_masked_select_param.bcast_from_begin = 7;  // written as 1
  mms.layer_param_u.multi_masked_select_param.multi_num = 2;
  mms.global_buffer_addr = 0xA000;
  GraphNode* mms_l = add(mms,
                         Named{{"mx0", tp(QYNET_NEURON, DTYPE_FP32, {2, 3})},
                               {"mx1", tp(QYNET_NEURON, DTYPE_INT32, {2, 3})},
                               {"mm", tp(QYNET_NEURON, DTYPE_INT8, {2, 3})}},
                         Named{{"my0", tp(QYNET_NEURON, DTYPE_FP32, {6})},
                               {"my1", tp(QYNET_NEURON, DTYPE_INT32, {6})}});

  // All layers, addresses and fixtures exist before this body starts; binding the entries and
  // replacing pointers in the library's cache happen inside it.
  QY_IN_CHILD(false, {
    bind_entries();
    const struct {
      // One row per layer. A row with both an entry and a type number compares both paths with the
      // same fixture, which also proves that the static record and the IR block are byte for byte
      // the same.
      GraphNode* layer;
      const char* fixture;
      const char* entry;  // null: IR only
      int fw_type;        // -1: static only
    } cases[] = {
        {eb_l, "embedding_bag", "backend_api_embedding_bag_global", 124},
        {gn_l, "gather_nd", "backend_api_gather_nd_tf_global", -1},
        {ip_l, "index_put", "backend_api_index_put_global", 126},
        {is_l, "index_select", "backend_api_index_select", 96},
        {mf_l, "masked_fill", "backend_api_masked_fill_global", -1},
        {ms_l, "masked_select", nullptr, 94},
        {wsg_l, "where_squeeze_gather", nullptr, 103},
        {ssd_l, "ssd", nullptr, 76},
        {y3_l, "yolov3", nullptr, 93},
        {rp_l, "roi_pooling", "backend_api_roi_pooling_global", 60},
        {ra_l, "roi_align", "backend_api_roi_align_global", 123},
        {yo_l, "yolo_global", "backend_api_yolo_global", -1},
        {pb_l, "prior_box", nullptr, 16},
        {rpn_l, "proposal", nullptr, 21},
        {mms_l, "multi_masked_select", nullptr, 117},
        {rpn0_l, "proposal_default", nullptr, 21},
    };
    for (const auto& c : cases) {
      // A new object for each row, so nothing an earlier layer stored can influence the record.
      auto obj = object_for(c.layer);
      ASSERT_NE(obj, nullptr) << c.fixture;
      if (c.entry != nullptr) {
        // Uses at(), which throws for a fixture that was never loaded, where operator[] would
        // compare with an empty record.
        EXPECT_EQ(run_global(*obj, c.layer, c.entry), fx.at(c.fixture)) << c.fixture;
      }
      auto* d = dynamic_cast<dynamic_layer*>(obj.get());
      // Checks the class in both directions: a row with a type number must be a dynamic_layer, and
      // a row with -1 must not be one.
      EXPECT_EQ(d != nullptr, c.fw_type >= 0) << c.fixture;
      if (d == nullptr) continue;
      // The IR writer works on the object alone and gets no layer id as an argument, so the id has
      // to be set first.
      obj->set_layer_id(c.layer->id);
      EXPECT_EQ(qy7104x_ir_block(*d), fx.at(c.fixture)) << c.fixture;
      EXPECT_EQ(d->get_fw_layer_type(), c.fw_type) << c.fixture;
    }

    auto split_fill = object_for(mf2_l);
    Context fill_ctx;
    fill_ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x4000);
    g_calls.clear();
    split_fill->global_layer_proc_with_param(&fill_ctx, mf2_l->id);
    ASSERT_EQ(g_calls.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      // The index ties each call to its position, so the outer positions must also be issued in
      // ascending order.
      EXPECT_EQ(g_calls[k].name, "backend_api_masked_fill_global");
      EXPECT_EQ(g_calls[k].record, fx.at("masked_fill_part" + std::to_string(k))) << k;
    }

    // The gather_nd entry is bound once and kept by the object.
    auto gather = object_for(gn_l);
    run_global(*gather, gn_l, "backend_api_gather_nd_tf_global");
    QYFunc::lib->cache["backend_api_gather_nd_tf_global"] = nullptr;
    EXPECT_EQ(run_global(*gather, gn_l, "backend_api_gather_nd_tf_global"), fx.at("gather_nd"));

    // The local YOLO step takes the slice the generic local step stored.
    auto yolo = std::dynamic_pointer_cast<qycompiler_yololayer>(object_for(yo_l));
    ASSERT_NE(yolo, nullptr);
    yolo->input_offset = 0x40;
    yolo->output_offset = 0x2000;
    yolo->buffer_offset = 0x5000;
    yolo->n = 2;
    yolo->c = 255;
    yolo->h = 5;
    yolo->w = 13;
    yolo->input_dtype = DTYPE_FP32;
    g_calls.clear();
    yolo->qytpu_forward_local();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].name, "backend_api_yolo_local");
    EXPECT_EQ(g_calls[0].record, fx.at("yolo_local"));
  });
}

// One sizing case: the layer and its description for the Python rules.
struct SizeCase {
  // Used as a lookup key together with the chip and written to a text file that is read back word
  // by word. It must therefore be unique and contain no blanks.
  std::string name;
  std::string python;  // keyword arguments of the case
  // Belongs to the net, not to this struct; the cases are copied freely while the node stays where
  // it is.
  GraphNode* layer;
  bool local;  // YOLO local buffer of the slice in `slice`
  // The extents n, c, h, w handed to the local query; empty for cases that ask for the global
  // buffers.
  std::vector<int> slice;
};

// Each case is created twice from the same arguments, as a layer and as keyword text for a Python
// function. Python computes the expected bytes for both chips and writes them to a file, and the
// child compares them with the classes' answers. Python integers don't overflow, so a 32-bit
// product in a class shows up in the large cases.
TEST_F(QY7104XGatherDetection, BufferSizesMatchThePythonRules) {
  std::vector<SizeCase> cases;
  // Gives {4, 6} as "[4,6,]". The trailing comma is valid in a Python list, and an empty vector
  // gives "[]".
  auto shape_text = [](const std::vector<int>& s) {
    std::string t = "[";
    for (int v : s) t += std::to_string(v) + ",";
    return t + "]";
  };
  // Builds a named tensor from a vector, so shapes can be passed through the case builders. Both
  // the shape and the dynamic shape are filled, so they agree whichever one a class reads.
  auto tensor = [&](const std::string& name, DATA_TYPE_T t, const std::vector<int>& s) {
    tensor_param p(QYNET_NEURON, t);
    p.dims = static_cast<int>(s.size());
    for (size_t i = 0; i < s.size(); ++i) p.shape[i] = p.shape_dyn[i] = s[i];
    return std::make_pair(name, p);
  };
  // One counter for all builders, which keeps the case names and the tensor names derived from
  // them distinct.
  int k = 0;
  // The table always has 1000 rows and there are always 4 bags. Neither is passed to Python,
  // because the expected size depends on the number of indices, the width and the element size
  // alone.
  auto embedding_bag = [&](DATA_TYPE_T t, int rows, int width) {
    const std::string n = "eb" + std::to_string(k++);
    layer_param p(QYNET_EMBEDDING_BAG);
    p.layer_param_u.embedding_bag_param = {{1000, width, 0}};
    GraphNode* l =
        add(p,
            Named{tensor(n + "t", t, {1000, width}), tensor(n + "i", DTYPE_INT32, {rows}),
                  tensor(n + "o", DTYPE_INT32, {4})},
            Named{tensor(n + "y", t, {4, width})});
    cases.push_back({n,
                     "kind='eb', dtype=" + std::to_string(t) + ", rows=" + std::to_string(rows) +
                         ", width=" + std::to_string(width),
                     l,
                     false,
                     {}});
  };
  // 100 * 64 * 1 byte = 6400 bytes; the next case is 37 * 300 * 2 = 22200.
  embedding_bag(DTYPE_INT8, 100, 64);
  embedding_bag(DTYPE_BFP16, 37, 300);
  // 70000 * 16384 * 4 = 4587520000 bytes, which is beyond an unsigned 32-bit value as well.
  embedding_bag(DTYPE_FP32, 70000, 16384);  // past 2^31 bytes
  // The Python table answers 0 for a type number it doesn't list, so the expected request has no
  // bytes whatever the rows and the width are.
  embedding_bag(DTYPE_UNKNOWN, 100, 64);
  // A buffer is expected only when values are accumulated. It then has the size of the values
  // tensor, not of the {9, 3} input.
  auto index_put = [&](int accumulate, DATA_TYPE_T t, const std::vector<int>& values) {
    const std::string n = "ip" + std::to_string(k++);
    layer_param p(QYNET_INDEX_PUT);
    p.layer_param_u.index_put_param = {1, accumulate};
    GraphNode* l = add(p,
                       Named{tensor(n + "x", t, {9, 3}), tensor(n + "i", DTYPE_INT32, {2}),
                             tensor(n + "v", t, values)},
                       Named{tensor(n + "y", t, {9, 3})});
    cases.push_back({n,
                     "kind='ip', acc=" + std::to_string(accumulate) +
                         ", dtype=" + std::to_string(t) + ", shape=" + shape_text(values),
                     l,
                     false,
                     {}});
  };
  // Without accumulation the expected size is 0. The same shape with accumulation needs 15 * 4 =
  // 60 bytes, and mode 2 below shows that any non-zero mode counts: 42 * 2 = 84.
  index_put(0, DTYPE_FP32, {5, 3});
  index_put(1, DTYPE_FP32, {5, 3});
  index_put(2, DTYPE_FP16, {2, 3, 7});
  struct In {
    DATA_TYPE_T t;
    std::vector<int> shape;
  };
  // Builds a case with any number of data inputs. outs may not be longer than ins, because output
  // i takes the type of input i. The order of ins matters: the rule takes the last 4-byte type it
  // meets and the first of the largest inputs.
  auto wsg = [&](const std::vector<In>& ins, const In& mask,
                 const std::vector<std::vector<int>>& outs) {
    const std::string n = "wsg" + std::to_string(k++);
    layer_param p(QYNET_WHERE_SQUEEZE_GATHER);
    // The mask is counted as an input too, so two data inputs give 3.
    p.layer_param_u.where_squeeze_gather_param.input_num = static_cast<int>(ins.size()) + 1;
    Named in, out;
    std::string py = "kind='wsg', ins=[";
    for (size_t i = 0; i < ins.size(); ++i) {
      in.push_back(tensor(n + "x" + std::to_string(i), ins[i].t, ins[i].shape));
      py += "(" + std::to_string(ins[i].t) + "," + shape_text(ins[i].shape) + "),";
    }
    in.push_back(tensor(n + "m", mask.t, mask.shape));
    py += "], mask=(" + std::to_string(mask.t) + "," + shape_text(mask.shape) + "), outs=[";
    for (size_t i = 0; i < outs.size(); ++i) {
      out.push_back(tensor(n + "y" + std::to_string(i), ins[i].t, outs[i]));
      py += shape_text(outs[i]) + ",";
    }
    cases.push_back({n, py + "]", add(p, in, out), false, {}});
  };
  // No input has a 4-byte type, so the staging element stays at 1 byte even for FP16 data. With 10
  // output elements the first buffer is 10 + 10 = 20 bytes and the second is 4 * 10 = 40.
  wsg({{DTYPE_FP16, {4, 6}}, {DTYPE_FP16, {4, 6}}}, {DTYPE_INT8, {4, 6}}, {{10}, {10}});
  // The second input is larger, so its 30 outputs count and not the 12 of the first. INT32 data
  // and an FP32 mask take 4 bytes each: 120 + 120 = 240 for the first buffer and 4 * 30 = 120 for
  // the second.
  wsg({{DTYPE_FP16, {4, 6}}, {DTYPE_INT32, {8, 6}}}, {DTYPE_FP32, {8, 6}}, {{12}, {30}});
  // Both inputs hold 24 elements and the comparison is strict, so the first one is kept with its 7
  // outputs: 7 * 4 + 7 * 1 = 35 bytes. The FP16 input that follows doesn't reset the 4-byte type
  // chosen by the first.
  wsg({{DTYPE_FP32, {4, 6}}, {DTYPE_FP16, {6, 4}}}, {DTYPE_INT8, {4}}, {{7}, {9}});  // tie
  // Divisions by a largest extent of 0 (empty mask, empty input) give 0.
  wsg({{DTYPE_UINT32, {3, 5}}, {DTYPE_FP32, {2, 2}}, {DTYPE_INT8, {16}}}, {DTYPE_INT16, {0}},
      {{3}, {1}, {11}});
  // The empty input is the only candidate and stays selected. Five outputs give 5 + 5 = 10 bytes,
  // and the second buffer is 4 * 5 = 20 since the mask term is only 5 / 2 = 2.
  wsg({{DTYPE_INT8, {0}}}, {DTYPE_INT8, {2}}, {{5}});
  // Four bytes for each of 16000000 outputs would be 64000000. The limit is half of all local
  // memory: 64 * 0x40000 / 2 = 8388608 on QY7104X and 32 * 0x18000 / 2 = 1572864 on Corvid2.
  wsg({{DTYPE_FP32, {4000, 4000}}}, {DTYPE_INT8, {4000, 4000}}, {{16000000}});  // the cap binds
  // Past the cap, the data or the mask staging area decides.
  wsg({{DTYPE_FP32, {3000, 3000}}}, {DTYPE_INT32, {2}}, {{9000000}});
  // The mirror of the case before it. Here the mask term wins, 4 * 9000000 / 2 = 18000000, where
  // the previous case reaches the same number through the data term.
  wsg({{DTYPE_FP16, {2, 2}}}, {DTYPE_INT32, {3000, 3000}}, {{9000000}});
  // Adds one global case and, if a slice is given, a second case on the same layer for the local
  // buffer. The two have unrelated rules, so the slice need not fit inside the layer's own shape.
  auto yolo = [&](int softmax, int classes, int background, const std::vector<int>& in_shape,
                  const std::vector<int>& slice) {
    const std::string n = "yolo" + std::to_string(k++);
    layer_param p(QYNET_YOLO);
    p.layer_param_u.yolo_param = {3, classes, 4, background, softmax};
    GraphNode* l = add(p, Named{tensor(n + "x", DTYPE_FP32, in_shape)},
                       Named{tensor(n + "y", DTYPE_FP32, in_shape)});
    cases.push_back({n,
                     "kind='yolo', softmax=" + std::to_string(softmax) +
                         ", classes=" + std::to_string(classes) +
                         ", bg=" + std::to_string(background) + ", shape=" + shape_text(in_shape),
                     l,
                     false,
                     {}});
    // The suffix keeps the local case's name apart from the global one; with equal names the later
    // result would replace the earlier in the map.
    if (!slice.empty()) {
      cases.push_back(
          {n + "local", "kind='yolo_local', slice=" + shape_text(slice), l, true, slice});
    }
  };
  // Globally 3 * 1 * 80 * 13 * 13 * 4 = 162240 bytes. Locally on QY7104X, 4 channel rows of 11 *
  // 16 values in 4 bytes are 2816, which gives 44 * 128 + 192 + 768 = 6592; on Corvid2 the same
  // slice takes 11968.
  yolo(1, 80, 0, {1, 255, 13, 13}, {1, 255, 13, 13});
  yolo(0, 80, 0, {1, 255, 13, 13}, {7, 255, 13, 13});    // n does not count locally
  // The background adds a class: 3 * 16 * 81 * 416 * 416 * 4 = 2691366912 bytes, more than a
  // signed 32-bit value holds.
  yolo(1, 80, 1, {16, 255, 416, 416}, {2, 75, 52, 52});  // past 2^31 bytes
  // Softmax 2 requests a buffer just as 1 does. The slice's 3 * 70 = 210 points are no multiple of
  // 16 or 4, so the rounding to whole vectors matters: 14 * 16 = 224 points on QY7104X and 53 * 4
  // = 212 on Corvid2.
  yolo(2, 20, 1, {2, 75, 19, 19}, {1, 100, 3, 70});

  // The rules as written for the two chips, in Python.
  const std::string dir = make_temp_dir();
  // The CHIPS tuples are unpacked as npu, eu and lmem. Both kinds of query return a pair, with 0
  // as the second size where there is none. The script ends inside an open with block, so every
  // line appended afterwards must be indented by four spaces.
  std::string script = R"(
from math import prod
CHIPS = {'QY7104X': (64, 16, 0x40000), 'Corvid2': (32, 4, 0x18000)}
def esize(t):
    return {0: 4, 6: 4, 7: 4, 1: 2, 4: 2, 5: 2, 8: 2, 2: 1, 3: 1}.get(t, 0)
def ceil(a, b):
    return (a + b - 1) // b
def sizes(chip, kind, **c):
    npu, eu, lmem = CHIPS[chip]
    if kind == 'eb':
        return c['rows'] * c['width'] * esize(c['dtype']), 0
    if kind == 'ip':
        return (esize(c['dtype']) * prod(c['shape']) if c['acc'] else 0), 0
    if kind == 'wsg':
        ins, outs = c['ins'], c['outs']
        t, best = 2, 0
        for i, (dt, shape) in enumerate(ins):
            if dt in (0, 6, 7):
                t = dt
            if prod(shape) > prod(ins[best][1]):
                best = i
        O = prod(outs[best])
        E, M = esize(t), esize(c['mask'][0])
        max_mask, max_in = max(c['mask'][1]), max(ins[best][1])
        second = max(min(npu * lmem // 2, 4 * O), E * O // max_mask if max_mask else 0,
                     M * O // max_in if max_in else 0)
        return E * O + M * O, second
    if kind == 'yolo':
        s = c['shape']
        return (3 * s[0] * (c['classes'] + c['bg']) * s[2] * s[3] * 4 if c['softmax'] else 0), 0
    if kind == 'yolo_local':
        s = c['slice']
        L = ceil(s[1], npu) * ceil(s[2] * s[3], eu) * eu * 4
        # two work areas, the exp coefficient block (192) and the exp table (768)
        return (L + 63) // 64 * 128 + 192 + 768, 0
with open('sizes.txt', 'w') as f:
)";
  for (const char* chip : {"QY7104X", "Corvid2"}) {
    for (const SizeCase& c : cases) {
      // Produces lines such as "eb0 QY7104X 6400 0". The star spreads the returned pair over the
      // two %d, and the doubled backslash leaves a \n for Python to interpret.
      script += "    f.write('%s %s %d %d\\n' % ('" + c.name + "', '" + chip + "', *sizes('" +
                chip + "', " + c.python + ")))\n";
    }
  }
  // Stops the test here, because without the file there would be nothing to compare with.
  ASSERT_EQ(run_python(dir, script), 0);
  std::map<std::string, std::pair<uint64_t, uint64_t>> want;
  {
    std::ifstream f(dir + "/sizes.txt");
    std::string name, chip;
    // 64 bits wide, since several expected sizes don't fit into 32.
    uint64_t a, b;
    while (f >> name >> chip >> a >> b) want[name + "@" + chip] = {a, b};
  }
  // Fails if a line could not be parsed or if two cases share a name, either of which would leave
  // cases unchecked.
  ASSERT_EQ(want.size(), 2 * cases.size());

  QY_IN_CHILD(false, {
    for (const char* chip : {"QY7104X", "Corvid2"}) {
      // Created for its effect on the current chip; the pointer itself isn't needed. It has to
      // come before object_for, because the class of a layer depends on the architecture.
      new TPUInfo(chip);
      for (const SizeCase& c : cases) {
        auto obj = object_for(c.layer);
        const auto& w = want.at(c.name + "@" + chip);
        if (c.local) {
          // The local query takes one shape pointer per input, and YOLO has one input.
          const int* shapes[1] = {c.slice.data()};
          // The cast makes both sides unsigned 64-bit; a negative answer would turn into a huge
          // number and fail.
          EXPECT_EQ(static_cast<uint64_t>(obj->get_local_buffer_size(c.layer->id, shapes)), w.first)
              << c.name << " on " << chip;
          continue;
        }
        qycompiler_layer::intermedia_buf_info_st info;
        // Values no rule produces by default. A class that returns without writing a field leaves
        // 77, or the true below, and fails, even where the right answer is 0.
        info.size = info.size2 = 77;
        info.use_arm_reserved = true;
        obj->get_global_buffer_size(c.layer->id, info);
        EXPECT_EQ(info.size, w.first) << c.name << " on " << chip;
        EXPECT_EQ(info.size2, w.second) << c.name << " on " << chip;
        EXPECT_FALSE(info.use_arm_reserved) << c.name << " on " << chip;
      }
    }
  });
}

// Asks freshly created classes for their fixed placement answers. YOLO isn't in the table because
// its answer depends on a parameter, and masked select isn't because its class differs between the
// chips; both are checked after the loop.
TEST_F(QY7104XGatherDetection, PlacementAnswersOnBothChips) {
  // has_local_layer, if_set_to_global_layer, must_dynamic_run,
  // output_shape_is_dynamic, and whether the class writes IR.
  const struct {
    // The columns follow the order named above. Every row is checked on both chips, so a type
    // whose answers differ between them can't be listed here.
    layer_type type;
    bool local, global, dynamic_run, dynamic_shape, ir;
  } rows[] = {
      {QYNET_EMBEDDING_BAG, false, true, true, false, true},  // its rows gather on the HAU
      {QYNET_GATHER_ND_TF, false, true, false, false, false},
      {QYNET_INDEX_PUT, false, true, false, false, true},
      {QYNET_INDEX_SELECT, false, true, false, false, true},
      {QYNET_MASKED_FILL, false, true, false, false, false},
      {QYNET_WHERE_SQUEEZE_GATHER, false, true, false, true, true},
      {QYNET_SSD_DETECT_OUT, false, true, false, true, true},
      {QYNET_YOLOV3_DETECT_OUT, false, true, false, true, true},
      {QYNET_ROIPOOLING, false, true, true, false, true},
      {QYNET_PSROIPOOLING, false, true, false, false, false},
      {QYNET_ROIALIGN, false, true, false, false, true},
      {QYNET_PRIORBOX, false, true, false, false, true},
      {QYNET_RPN, false, true, false, true, true},
      {QYNET_MULTI_MASKED_SELECT, false, true, false, true, true},
  };
  // The queries need an existing layer id, and this small layer supplies it. The objects are
  // created by type from the registry, so the node being a ReLU has no influence on which class
  // answers.
  layer_param any(QYNET_RELU);
  GraphNode* l = add(any, Named{{"px", tp(QYNET_NEURON, DTYPE_FP32, {1, 2})}},
                     Named{{"py", tp(QYNET_NEURON, DTYPE_FP32, {1, 2})}});
  QY_IN_CHILD(false, {
    for (const char* chip : {"QY7104X", "Corvid2"}) {
      new TPUInfo(chip);
      // Here the class is requested by type for the current architecture and not through
      // object_for, which starts from a node.
      for (const auto& r : rows) {
        auto obj =
            QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), r.type);
        ASSERT_NE(obj, nullptr) << chip << " " << r.type;
        // Attaches the net before the queries, which receive only a layer id and need the net to
        // find the layer behind it.
        obj->setParam(net.get());
        EXPECT_EQ(obj->has_local_layer(l->id), r.local) << chip << " " << r.type;
        EXPECT_EQ(obj->if_set_to_global_layer(l->id), r.global) << chip << " " << r.type;
        EXPECT_EQ(obj->must_dynamic_run(l->id), r.dynamic_run) << chip << " " << r.type;
        EXPECT_EQ(obj->output_shape_is_dynamic(l->id), r.dynamic_shape) << chip << " " << r.type;
        // Whether the object is a dynamic_layer decides if it can write a record into the IR; the
        // record test relies on the same cast.
        EXPECT_EQ(dynamic_cast<dynamic_layer*>(obj.get()) != nullptr, r.ir)
            << chip << " " << r.type;
      }
    }
    // Masked select is the QY7104X's only.
    new TPUInfo("QY7104X");
    auto ms = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                   QYNET_MASKED_SELECT);
    ASSERT_NE(dynamic_cast<dynamic_layer*>(ms.get()), nullptr);
    EXPECT_TRUE(ms->output_shape_is_dynamic(l->id));
    EXPECT_TRUE(ms->if_set_to_global_layer(l->id));
    new TPUInfo("Corvid2");
    EXPECT_EQ(
        dynamic_cast<dynamic_layer*>(QycompilerLayerRegistry::createlayer(
                                         TPUInfo::current().get_qytpu_arch(), QYNET_MASKED_SELECT)
                                         .get()),
        nullptr);
  });
  // YOLO runs globally only for a softmax.
  for (int softmax : {0, 1, 3}) {
    // The value 3 shows that any non-zero softmax counts, not just 1.
    layer_param yo(QYNET_YOLO);
    yo.layer_param_u.yolo_param.softmax = softmax;
    GraphNode* y =
        add(yo, Named{{"yx" + std::to_string(softmax), tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 3, 3})}},
            Named{{"yy" + std::to_string(softmax), tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 3, 3})}});
    QY_IN_CHILD(false, {
      for (const char* chip : {"QY7104X", "Corvid2"}) {
        new TPUInfo(chip);
        auto obj = object_for(y);
        // A layer without softmax isn't forced to run globally, yet the check below expects no
        // local layer for it either.
        EXPECT_EQ(obj->if_set_to_global_layer(y->id), softmax != 0) << chip;
        EXPECT_FALSE(obj->has_local_layer(y->id)) << chip;
      }
    });
  }
  // The kernels take FP32 channels of whole anchors (3 of 85 features
  // here): the rest is refused before the kernel is called, naming it.
  const struct {
    // A head has 3 * 85 = 255 channels. 510 is two of those and passes; 170 is a multiple of 85
    // but only two anchors, so divisibility by 85 isn't enough; 254 isn't a multiple of either.
    DATA_TYPE_T t;
    int c;
    const char* pattern;  // nullptr: emitted
  } anchor_cases[] = {
      {DTYPE_FP32, 255, nullptr},
      {DTYPE_FP32, 510, nullptr},
      {DTYPE_FP32, 254,
       "name=ya2: a YOLO region of 254 channels has no QY7104X kernel: it takes 3 anchors of 85 "
       "features \\(4 coordinates, the objectness, 80 classes\\) or a multiple of them"},
      {DTYPE_FP32, 170, "name=ya3: a YOLO region of 170 channels has no QY7104X kernel"},
      {DTYPE_FP16, 255, "name=ya4: a YOLO region in a 16-bit type has no QY7104X kernel"},
  };
  for (const auto& c : anchor_cases) {
    // The tag is the row's index in the table and becomes the output tensor's name, which the
    // patterns quote as ya2, ya3 and ya4. Inserting or moving a row means renumbering those
    // patterns.
    const std::string tag = "ya" + std::to_string(&c - anchor_cases);
    layer_param yo(QYNET_YOLO);
    yo.layer_param_u.yolo_param = {3, 80, 4, 0, 0};
    GraphNode* y = add(yo, Named{{tag + "_x", tp(QYNET_NEURON, c.t, {1, c.c, 13, 13})}},
                       Named{{tag, tp(QYNET_NEURON, c.t, {1, c.c, 13, 13})}});
    // Wrapped in a lambda so that the passing and the failing branch run the same steps. It is
    // called only as the body of a child.
    auto emit = [&] {
      bind_entries(false);
      Context ctx;
      object_for(y)->global_layer_proc_with_param(&ctx, y->id);
    };
    if (c.pattern == nullptr) {
      QY_IN_CHILD(false, emit());
    } else {
      // The pattern is a regular expression, hence the escaped parentheses in the table; 255 is
      // the exit status expected of the refusing child.
      QY_CHILD_DIES(false, 255, c.pattern, emit());
    }
  }
}

// Each block builds a layer that must be refused and runs it as the body of a child that is
// expected to exit with 255 and print a matching message. The blocks differ in the step that
// refuses: the global step, the writing of the IR record or a buffer query.
TEST_F(QY7104XGatherDetection, FatalPaths) {
  // The shapes are valid, {2, 1} tuples over {4, 5} giving {2, 5}, so the missing entry is the
  // only reason to stop. bind_entries(false) caches a null pointer for it.
  layer_param gn(QYNET_GATHER_ND_TF);
  GraphNode* gn_l = add(gn,
                        Named{{"params", tp(QYNET_NEURON, DTYPE_FP32, {4, 5})},
                              {"indices", tp(QYNET_NEURON, DTYPE_INT32, {2, 1})}},
                        Named{{"gathered", tp(QYNET_NEURON, DTYPE_FP32, {2, 5})}});
  QY_CHILD_DIES(false, 255,
                "global_func && \"can't find symbol: backend_api_gather_nd_tf_global\"(.|\n)*"
                "ASSERT info: none\\.",
                {
                  bind_entries(false);
                  Context ctx;
                  object_for(gn_l)->global_layer_proc_with_param(&ctx, gn_l->id);
                });

  // Only the boxes are FP16 while the feature map stays FP32, which shows that the type check
  // looks at the second input.
  layer_param ra(QYNET_ROIALIGN);
  GraphNode* ra_l = add(ra,
                        Named{{"fm", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4})},
                              {"rois", tp(QYNET_NEURON, DTYPE_FP16, {4, 5})}},
                        Named{{"al", tp(QYNET_NEURON, DTYPE_FP32, {4, 8, 2, 2})}});
  QY_CHILD_DIES(false, 255, "name=al: the QY7104X ROI align kernel takes FP32 boxes, not data type 1", {
    bind_entries();
    Context ctx;
    object_for(ra_l)->global_layer_proc_with_param(&ctx, ra_l->id);
  });

  // Consistent shapes again: 98 channels are 2 * 7 * 7, one group of 2 output channels for each of
  // the 49 bins.
  layer_param ps(QYNET_PSROIPOOLING);
  ps.layer_param_u.psroipooling_param.spatial_scale = 0.5f;
  GraphNode* ps_l = add(ps,
                        Named{{"psx", tp(QYNET_NEURON, DTYPE_FP32, {1, 98, 14, 14})},
                              {"psr", tp(QYNET_NEURON, DTYPE_FP32, {3, 5})}},
                        Named{{"psy", tp(QYNET_NEURON, DTYPE_FP32, {3, 2, 7, 7})}});
  // The message uses the node's own name, so it is read from the node and built into the pattern.
  const std::string ps_name = ps_l->get_name();
  QY_CHILD_DIES(false, 255,
                "layer " + ps_name + " .*position-sensitive ROI pooling has no backend entry", {
                  bind_entries();
                  Context ctx;
                  object_for(ps_l)->global_layer_proc_with_param(&ctx, ps_l->id);
                });

  // Counts copied into fixed arrays are refused before the copy.
  const struct {
    // One row per count, each exactly one above its array: 9 for the arrays of eight, 6 for the
    // arrays of five. The limits themselves are covered by no row here.
    layer_type type;
    int field;  // which count is too large
    const char* pattern;
  } counts[] = {
      {QYNET_PRIORBOX, 0, "layer .*: min_sizes_num 9 exceeds 8"},
      {QYNET_PRIORBOX, 1, "layer .*: max_sizes_num 9 exceeds 8"},
      {QYNET_PRIORBOX, 2, "layer .*: aspect_ratios_num 9 exceeds 8"},
      {QYNET_PRIORBOX, 3, "layer .*: variance_num 9 exceeds 8"},
      {QYNET_RPN, 0, "layer .*: scales_num 6 exceeds 5"},
      {QYNET_RPN, 1, "layer .*: ratios_num 6 exceeds 5"},
  };
  int n = 0;
  for (const auto& c : counts) {
    layer_param p(c.type);
    if (c.type == QYNET_PRIORBOX) {
      priorbox_layer_param& b = p.layer_param_u.priorbox_param;
      // The order must agree with the field numbers and messages of the table: 0 is min_sizes, 1
      // max_sizes, 2 aspect_ratios and 3 variance.
      int32_t* fields[4] = {&b.min_num, &b.max_num, &b.ar_num, &b.var_num};
      *fields[c.field] = 9;
    } else {
      rpn_layer_param& r = p.layer_param_u.rpn_param;
      (c.field == 0 ? r.scales_num_ : r.ratios_num_) = 6;
    }
    // Numbered separately from the field, since two layer types use the same field numbers and
    // tensor names must not repeat.
    const std::string tag = "c" + std::to_string(n++);
    GraphNode* l = add(p, Named{{tag + "x", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 3, 3})}},
                       Named{{tag + "y", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 8})}});
    QY_CHILD_DIES(false, 255, c.pattern, {
      auto obj = object_for(l);
      std::vector<uint8_t> block(1024);
      dynamic_cast<dynamic_layer&>(*obj).write_global_ir_param(block.data());
    });
  }

  // The chip's SSD detection output decodes one box per prior shared by
  // all classes, centre-size coded (an ONNX-style NMS takes its boxes as
  // given): the other forms are refused when the record is written, naming
  // the layer, not stopped by the kernel in the run.
  const struct {
    // The rows show how the three interact: box coding 1 is refused on its own but accepted with
    // onnx_mode set, while share_location 0 is refused in either mode.
    int share_location, code_type, onnx_mode;
    const char* pattern;  // nullptr: the record is written
    // Rows that don't test the limit leave it out and get 400. It has to remain the last member
    // for that to work.
    int top_k = 400;
  } ssd_forms[] = {
      {1, 2, 0, nullptr},
      {1, 1, 1, nullptr},
      // At most 1000 candidates a class before the suppression; -1: no cut.
      {1, 2, 0, nullptr, 1000},
      {1, 2, 0, nullptr, -1},
      {1, 2, 0,
       "name=ssd_f[0-9]: a top_k of 1001 has no QY7104X kernel: it keeps at most 1000 candidates "
       "a class before the suppression",
       1001},
      {0, 2, 0,
       "layer_id=[0-9]+ type=QYNET_SSD_DETECT_OUT name=ssd_f[0-9]: share_location 0 \\(a box per "
       "class\\) has no QY7104X kernel"},
      {0, 2, 1, "name=ssd_f[0-9]: share_location 0 \\(a box per class\\) has no QY7104X kernel"},
      {1, 1, 0,
       "layer_id=[0-9]+ type=QYNET_SSD_DETECT_OUT name=ssd_f[0-9]: box coding 1 has no QY7104X "
       "kernel \\(it decodes centre-size boxes, code 2\\)"},
      {1, 3, 0, "name=ssd_f[0-9]: box coding 3 has no QY7104X kernel"},
  };
  for (const auto& f : ssd_forms) {
    // The patterns match a single digit after ssd_f, so the table may grow to ten rows before they
    // need to change.
    const std::string tag = "ssd_f" + std::to_string(&f - ssd_forms);
    SCOPED_TRACE(tag);
    layer_param sp(QYNET_SSD_DETECT_OUT);
    sp.layer_param_u.ssd_detect_out_param = {
        21, f.share_location, 0, f.code_type, 0, 200, 0.01f, 0.45f, 1.0f, f.top_k, f.onnx_mode};
    GraphNode* l = add(sp,
                       Named{{tag + "_loc", tp(QYNET_NEURON, DTYPE_FP32, {1, 7668})},
                             {tag + "_conf", tp(QYNET_NEURON, DTYPE_FP32, {1, 40257})},
                             {tag + "_prior", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 7668})}},
                       Named{{tag, tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 200, 7})}});
    // Writes the record without binding any entry: the refusal comes from the writer itself.
    auto write = [&] {
      auto obj = object_for(l);
      // Set before the record is written; some of the patterns expect a layer_id number in the
      // message.
      obj->set_layer_id(l->id);
      std::vector<uint8_t> block(1024);
      dynamic_cast<dynamic_layer&>(*obj).write_global_ir_param(block.data());
    };
    if (f.pattern == nullptr) {
      QY_IN_CHILD(false, write());
    } else {
      QY_CHILD_DIES(false, 255, f.pattern, write());
    }
  }

  // Paddle's yolo boxes are pixels of a run-time image size the fused layer
  // has lost: refused rather than decoded for a 0x0 image.
  layer_param y3(QYNET_YOLOV3_DETECT_OUT);
  // A single head that would otherwise be acceptable, with 3 * 85 = 255 channels, so from_paddle
  // is what causes the refusal.
  yolov3_detect_out_layer_param& y3p = y3.layer_param_u.yolov3_detect_out_param;
  y3p.input_num = 1;
  y3p.num_classes = 80;
  y3p.num_boxes = y3p.mask_group_size = 3;
  y3p.anchor_scale[0] = 32.0f;
  y3p.from_paddle = 1;
  GraphNode* y3_l = add(y3, Named{{"paddle_head", tp(QYNET_NEURON, DTYPE_FP32, {1, 255, 13, 13})}},
                        Named{{"paddle_boxes", tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 100, 7})}});
  // Named by the output tensor of the yolo_box it was fused from.
  QY_CHILD_DIES(false, 255,
                "layer_id=[0-9]+ type=QYNET_YOLOV3_DETECT_OUT name=paddle_boxes: YOLOv3 detection "
                "output fused from Paddle yolo boxes needs the run-time image size",
                {
                  auto obj = object_for(y3_l);
                  obj->set_layer_id(y3_l->id);
                  std::vector<uint8_t> block(1024);
                  dynamic_cast<dynamic_layer&>(*obj).write_global_ir_param(block.data());
                });

  // All three layers are refused by a buffer query, and no entry is bound beforehand. In the last
  // row the axes are shifted by the missing batch: the channel count is read from axis 1, which
  // holds 13.
  const struct {
    DATA_TYPE_T t;
    std::initializer_list<int> shape;
    // Chooses the query, because either one can be the first to see the layer. The first two rows
    // expect the same message from both.
    bool local;
    const char* pattern;
  } yolo_cases[] = {
      // Named on the final types, before any code.
      {DTYPE_FP16, {1, 255, 13, 13}, true,
       "name=yy0: a YOLO region in a 16-bit type has no QY7104X kernel \\(FP32 only\\)"},
      {DTYPE_FP16, {1, 255, 13, 13}, false,
       "name=yy1: a YOLO region in a 16-bit type has no QY7104X kernel \\(FP32 only\\)"},
      {DTYPE_FP32, {255, 13, 13}, false,
       "name=yy2: a YOLO region of 13 channels has no QY7104X kernel"},
  };
  int k = 0;
  for (const auto& c : yolo_cases) {
    layer_param yo(QYNET_YOLO);
    yo.layer_param_u.yolo_param = {3, 80, 4, 0, 1};
    // Gives the output names yy0, yy1 and yy2 that the patterns expect, in table order.
    const std::string tag = std::to_string(k++);
    GraphNode* y = add(yo, Named{{"yx" + tag, tp(QYNET_NEURON, c.t, c.shape)}},
                       Named{{"yy" + tag, tp(QYNET_NEURON, c.t, c.shape)}});
    QY_CHILD_DIES(false, 255, c.pattern, {
      auto obj = object_for(y);
      const int slice[4] = {1, 255, 13, 13};
      const int* shapes[1] = {slice};
      if (c.local) {
        // The slice itself has valid extents; the refusal must come from the tensor type.
        obj->get_local_buffer_size(y->id, shapes);
      } else {
        qycompiler_layer::intermedia_buf_info_st info;
        obj->get_global_buffer_size(y->id, info);
      }
    });
  }
}

// The embedding bag's and gather-nd's kernel limits at their edges: the
// largest layer that fits is written, one past it is refused naming the
// node before the kernel could stop in the run.
TEST_F(QY7104XGatherDetection, KernelLimitsAreMetOrRefusedNamingTheNode) {
  // Shared by both builders, so the numbering runs on from the bags to the gathers: bag0 to bag7,
  // then gnd8 to gnd10. The elements of a braced list are evaluated left to right, which is what
  // makes the names in the patterns predictable.
  int k = 0;
  // One column of the largest bag beside its transpose in 14 banks; the
  // bags of constant offsets are known, those of run-time offsets are the
  // kernel's run-time check.
  auto bag = [&](DATA_TYPE_T t, int indices, int mode, int second = 0, bool constant = true) {
    const std::string n = "bag" + std::to_string(k++);
    layer_param p(QYNET_EMBEDDING_BAG);
    p.layer_param_u.embedding_bag_param = {{100, 8, mode}};
    tensor_param offsets = tp(constant ? QYNET_COEFF : QYNET_NEURON, DTYPE_INT32, {2});
    // Stores the offsets as host data of the constant tensor, where the size of each bag can be
    // computed before the run. For a run-time tensor nothing is stored.
    if (constant) offsets.host_mem.assign_vector(std::vector<int32_t>{0, second});
    return add(p,
               Named{{n + "t", tp(QYNET_COEFF, t, {100, 8})},
                     {n + "i", tp(QYNET_NEURON, DTYPE_INT32, {indices})},
                     {n + "o", offsets}},
               Named{{n, tp(QYNET_NEURON, t, {2, 8})}});
  };
  // The last extent of indices is the number of components per tuple. {3, 2} tuples over {4, 5, 6}
  // select along two axes and give {3, 6}.
  auto gather = [&](std::initializer_list<int> params, std::initializer_list<int> indices,
                    std::initializer_list<int> out) {
    const std::string n = "gnd" + std::to_string(k++);
    return add(layer_param(QYNET_GATHER_ND_TF),
               Named{{n + "p", tp(QYNET_NEURON, DTYPE_FP32, params)},
                     {n + "i", tp(QYNET_NEURON, DTYPE_INT32, indices)}},
               Named{{n, tp(QYNET_NEURON, DTYPE_FP32, out)}});
  };
  // For FP32, 45056 indices take 180224 of the 229376 bytes and leave 49152 for the transpose; for
  // FP16, 73728 indices take 147456 and leave 81920. The split rows show that the largest bag
  // counts, not the total: 90112 indices cut at 45056 fit, cut at 45055 they leave a bag of 45057.
  const struct {
    GraphNode* layer;
    // Selects the step that has to refuse: the embedding bags are checked while writing the IR
    // record, the gathers in the global step because their class writes no IR.
    bool dynamic;
    const char* pattern;  // nullptr: written
  } cases[] = {
      {bag(DTYPE_FP32, 45056, 0), true, nullptr},
      {bag(DTYPE_FP32, 45057, 1), true,
       "name=bag1: an embedding bag of 45057 indices has no QY7104X kernel: the chip's kernel "
       "keeps a bag's rows and their transpose in 229376 bytes a lane"},
      {bag(DTYPE_FP16, 73728, 2), true, nullptr},
      {bag(DTYPE_BFP16, 73729, 0), true, "name=bag3: an embedding bag of 73729 indices"},
      {bag(DTYPE_FP32, 7, 3), true,
       "name=bag4: an embedding bag of mode 3 has no QY7104X kernel \\(sum, mean, max\\)"},
      {bag(DTYPE_FP32, 90112, 0, 45056), true, nullptr},
      {bag(DTYPE_FP32, 90112, 0, 45055), true, "name=bag6: an embedding bag of 45057 indices"},
      {bag(DTYPE_FP32, 90112, 0, 0, false), true, nullptr},
      {gather({4, 5, 6}, {3, 2}, {3, 6}), false, nullptr},
      {gather({4, 5}, {3, 3}, {3}), false,
       "name=gnd9: a gather of index tuples of 3 components from 2 axes has no QY7104X kernel: "
       "the chip's gather takes tuples of 1 to 15 components, at most the params' axes"},
      {gather({4, 5}, {3, 0}, {3, 4, 5}), false,
       "name=gnd10: a gather of index tuples of 0 components from 2 axes"},
  };
  for (const auto& c : cases) {
    // A null pattern expects the step to succeed, any other expects the refusal, so accepted and
    // refused sizes go through the same code.
    expect_emitted_or_refused(c.pattern, [&] {
      bind_entries();
      if (c.dynamic) {
        std::vector<uint8_t> block(1024);
        // The object is a temporary that lives until the end of this full expression, so the
        // reference from the cast must not be kept for a later statement.
        dynamic_cast<dynamic_layer&>(*object_for(c.layer)).write_global_ir_param(block.data());
      } else {
        Context ctx;
        object_for(c.layer)->global_layer_proc_with_param(&ctx, c.layer->id);
      }
    });
  }
}

}  // namespace
}  // namespace qytest
