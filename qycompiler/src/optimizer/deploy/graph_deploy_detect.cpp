// Detection post-processing that front ends leave as chains of CPU layers,
// fused into one chip detection layer: the PaddlePaddle YOLOv3 heads with
// their NMS, and an ONNX-style NMS with the exporter's selection sub-graph.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph/tensor_names.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qycpu_params.h"

namespace qycompiler {

namespace {

// The layer and every layer reached through outputs and consumers within
// `depth` levels.
LayerSet downstream_layers(GraphNode* layer, int depth) {
  LayerSet set{layer};
  std::vector<GraphNode*> level{layer};
  for (int d = 0; d < depth && !level.empty(); ++d) {
    std::vector<GraphNode*> next;
    for (GraphNode* l : level) {
      for (GraphEdge* o : l->outs) {
        for (GraphNode* c : o->get_dst_layers()) {
          // insert reports whether the layer is new, so one reached along several paths is
          // expanded once, at its shortest distance, and cycles end.
          if (set.insert(c).second) next.push_back(c);
        }
      }
    }
    level.swap(next);
  }
  return set;
}

void move_outputs(GraphNode* from, GraphNode* to) {
  // Iterates over a copy because remove_output changes the list of `from`. The outputs land behind
  // those `to` already has, in their old order.
  const std::vector<GraphEdge*> outs = from->outs;
  for (GraphEdge* o : outs) {
    from->remove_output(o);
    to->add_output(o);
  }
}

// Detaches every input and output of each layer into `tensors` and deletes
// the layer.
void delete_detached(Graph* graph, GraphNode* layer, TensorSet& tensors) {
  // Tensors are only collected here, not released: another layer still awaiting deletion may link
  // the same one. The lists are copied because detaching alters them.
  const std::vector<GraphEdge*> ins = layer->ins, outs = layer->outs;
  for (GraphEdge* t : ins) {
    layer->remove_input(t);
    tensors.insert(t);
  }
  for (GraphEdge* t : outs) {
    layer->remove_output(t);
    tensors.insert(t);
  }
  graph->delete_layer_with_ins(layer);
}

// Releases the collected tensors that no layer links any more; one still
// produced or read outside the deleted layers stays in the graph.
void release_unlinked(Graph* graph, TensorSet& tensors) {
  for (GraphEdge* t : tensors) {
    if (t->get_src_layer() == nullptr && t->get_dst_layers().empty()) graph->release_edge(t);
  }
  // Some of these pointers may now refer to released tensors, so the set must not keep them.
  tensors.clear();
}

// Each head owns six consecutive entries of the anchor list: head 2 starts at entry 12. anchor_num
// counts single entries, not pairs, and the caller has checked that they end within the 18.
void add_head(yolov3_detect_out_layer_param& y, int i, const cpu_paddle_yolo_box_param& c) {
  y.anchor_scale[i] = static_cast<float>(c.downsample_ratio);
  memcpy(&y.bias[6 * i], c.anchors, sizeof(int32_t) * c.anchor_num);
}

// Keeps the detection layer's two-dimensional outputs of 6 or 7 columns;
// 6-column outputs are widened to 7 by a fresh tensor.
void filter_yolov3_outputs(Graph* graph, GraphNode* layer, TensorSet& released) {
  // Removing or replacing an output invalidates the loop over `outs`, so the scan restarts after
  // each change. It ends because each change either drops an output or turns 6 columns into 7,
  // which the next scan accepts.
  bool changed = true;
  while (changed) {
    changed = false;
    for (GraphEdge* o : layer->outs) {
      const int dims = o->param.dims, cols = o->param.shape[1];
      if (dims > 2 || dims == 1 || (dims == 2 && cols != 6 && cols != 7)) {
        layer->remove_output(o);
        changed = true;
        break;
      }
      if (dims == 2 && cols == 6) {
        tensor_param p = o->param;
        p.shape[1] = 7;
        GraphEdge* copy = graph->add_tensor(free_tensor_name(*graph, o->get_name() + "@copy"), p);
        layer->replace_output(o, copy);
        // Its readers are deleted with the rest of the set; release it after.
        released.insert(o);
        changed = true;
        break;
      }
    }
  }
}

}  // namespace

// Works across calls, with the graph as its memory: the first YOLO box layer becomes the detection
// layer, later ones are merged into it as further heads, and the multiclass NMS then supplies its
// limits and removes the chain behind it. Box layers must therefore be handled before that NMS.
// While a matrix NMS is in the graph, box layers are left alone.
bool fuse_paddle_yolov3(deploy_ctx_t& ctx, GraphNode* layer) {
  Graph* g = ctx.graph;
  GraphNode* A = g->find_layer([](GraphNode* l) { return l->is(QYNET_YOLOV3_DETECT_OUT); }, true);
  GraphNode* B = g->find_layer([](GraphNode* l) { return l->is(CPU_PADDLE_MATRIX_NMS); }, true);
  const CPU_LAYER_TYPE_T kind = layer->cpu_type();
  if (kind == CPU_PADDLE_YOLO_BOX && B == nullptr) {
    // A copy, because the first head frees the CPU blob below and still reads these values
    // afterwards.
    const cpu_paddle_yolo_box_param c = *layer->cpu_param<cpu_paddle_yolo_box_param>(nullptr);
    // The heads fused so far give the index of this one: with input_num 1 the current layer
    // becomes head 1.
    const int head = A != nullptr ? A->param.layer_param_u.yolov3_detect_out_param.input_num : 0;
    QY_ASSERT(head >= 0 && head < 3, "yolo box layer %s: head %d, at most 3 heads are fused",
              layer->outs.empty() ? "" : layer->outs[0]->get_name().c_str(), head + 1);
    QY_ASSERT(c.anchor_num >= 0 && 6 * head + c.anchor_num <= 18,
              "yolo box layer %s: %d anchor entries from entry %d exceed the 18 of the list",
              layer->outs.empty() ? "" : layer->outs[0]->get_name().c_str(), c.anchor_num,
              6 * head);
    if (A == nullptr) {
      layer->set_cpu_param(nullptr, 0);
      layer->param = layer_param(QYNET_YOLOV3_DETECT_OUT);
      yolov3_detect_out_layer_param& y = layer->param.layer_param_u.yolov3_detect_out_param;
      y.input_num = 1;
      y.num_classes = c.class_num;
      // Anchor entries come in pairs, so 6 entries make 3 boxes.
      y.num_boxes = y.mask_group_size = c.anchor_num >> 1;
      y.confidence_threshold = c.conf_thresh;
      add_head(y, 0, c);
      for (int j = 0; j < 3; ++j) y.mask[j] = static_cast<float>(j);
      y.from_paddle = 1;
      y.clip_bbox = c.clip_bbox;
      y.scale_x_y = c.scale_x_y;
      return false;
    }
    // Later heads add only their scale, anchors and mask; class count, confidence threshold and
    // box options stay those of the first head. Head 1 gets the mask entries 3, 4 and 5.
    yolov3_detect_out_layer_param& y = A->param.layer_param_u.yolov3_detect_out_param;
    y.input_num = head + 1;
    add_head(y, head, c);
    for (int j = 0; j < 3; ++j) y.mask[3 * head + j] = static_cast<float>(3 * head + j);
    const std::vector<GraphEdge*> ins = layer->ins;
    for (GraphEdge* t : ins) {
      if (t->param.dims == 2 || t->get_src_layer() == nullptr) {
        // A two-dimensional input is the image size; one without producer
        // cannot be redirected.
        if (t->param.dims == 2) layer->remove_input(t);
        continue;
      }
      // The producer is switched to a copy that the detection layer reads, so the old tensor can
      // go away with the merged layer.
      GraphEdge* copy = g->add_tensor(free_tensor_name(*g, t->get_name() + "@copy"), t->param);
      A->add_input(copy);
      t->get_src_layer()->replace_output(t, copy);
    }
    // The outputs must move before the deletion, which takes the layer's remaining inputs and
    // outputs with it.
    move_outputs(layer, A);
    g->delete_layer_with_inout(layer);
    return false;
  }
  if (kind == CPU_PADDLE_MULTICLASS_NMS && A != nullptr) {
    const cpu_multiclass_nms_param c = *layer->cpu_param<cpu_multiclass_nms_param>(nullptr);
    yolov3_detect_out_layer_param& y = A->param.layer_param_u.yolov3_detect_out_param;
    y.nms_threshold = c.nms_threshold;
    y.keep_top_k = c.keep_top_k;
    // The detection layer takes over the NMS outputs first, so that the filter below can keep them
    // while the intermediate box outputs are dropped by shape.
    move_outputs(layer, A);
    TensorSet collected;
    // The set is complete before the first deletion, so the walk never follows links that are
    // being cut. It includes the detection layer itself, which is filtered rather than deleted.
    for (GraphNode* l : downstream_layers(A, 100)) {
      if (l->is(QYNET_YOLOV3_DETECT_OUT)) {
        filter_yolov3_outputs(g, l, collected);
      } else {
        delete_detached(g, l, collected);
      }
    }
    release_unlinked(g, collected);
  }
  return false;
}

bool convert_onnx_nms(deploy_ctx_t& ctx, GraphNode* layer) {
  if (!ctx.settings.onnx_nms_tpu_enable || layer->ins.size() < 5 || layer->outs.empty())
    return false;
  Graph* g = ctx.graph;
  const std::vector<GraphEdge*> in = layer->ins;
  const int a = in[1]->param.shape[0];
  // Stays 1 unless the output limit is a one-dimensional int32 constant; it later scales the row
  // count of the output.
  int b = 1;
  layer->set_cpu_param(nullptr, 0);
  layer->param = layer_param(QYNET_SSD_DETECT_OUT);
  ssd_detect_out_layer_param& s = layer->param.layer_param_u.ssd_detect_out_param;
  s.num_classes = in[0]->param.dims == 3 ? in[1]->param.shape[1] : 0;
  if (in[2]->param.dims == 1 && in[2]->is(DTYPE_INT32) && in[2]->has_host_data()) {
    s.top_k = s.keep_top_k = b = in[2]->param.host_mem.int_data()[0];
  }
  // A threshold that is not a one-dimensional float constant with host data leaves the fresh
  // record's initial value in place.
  if (in[3]->param.dims == 1 && in[3]->is(DTYPE_FP32) && in[3]->has_host_data())
    s.nms_threshold = in[3]->param.host_mem.float_data()[0];
  if (in[4]->param.dims == 1 && in[4]->is(DTYPE_FP32) && in[4]->has_host_data())
    s.confidence_threshold = in[4]->param.host_mem.float_data()[0];
  s.share_location = 1;
  s.background_label_id = -1;
  s.code_type = 2;
  s.variance_encoded_in_target = 1;
  s.eta = 1.0f;
  s.onnx_mode = 1;

  // Must be collected before the output is replaced below, since the selection layers are
  // reachable only through the old output.
  LayerSet S = downstream_layers(layer, 500);
  TensorSet T;
  // Drops the one-dimensional inputs, whose values the record now holds, and marks their producers
  // for deletion. They are added to T by hand because constants without a producer would not be
  // collected otherwise. The scan restarts as removal changes the list.
  for (bool found = true; found;) {
    found = false;
    for (GraphEdge* t : layer->ins) {
      if (t->param.dims != 1) continue;
      if (t->get_src_layer() != nullptr) S.insert(t->get_src_layer());
      T.insert(t);
      layer->remove_input(t);
      found = true;
      break;
    }
  }
  // The remaining inputs may also feed side branches that join the selection sub-graph, such as a
  // layer whose first output is read by a layer in S. Such a consumer joins S too, and cutting its
  // link to the input keeps the upward search below from climbing through it into the input's
  // producer.
  const std::vector<GraphEdge*> rest = layer->ins;
  for (GraphEdge* t : rest) {
    if (t->get_dst_layers().size() <= 1) continue;
    const std::vector<GraphNode*> consumers = t->get_dst_layers();
    for (GraphNode* c : consumers) {
      if (S.count(c) || c->outs.empty() || c->outs[0]->get_dst_layers().empty()) continue;
      if (S.count(c->outs[0]->get_dst_layers()[0]) == 0) continue;
      S.insert(c);
      c->remove_input(t);
    }
  }
  // The walk started from this layer, so it is in its own set and would be deleted with the rest.
  S.erase(layer);
  GraphEdge* O = layer->outs[0];
  tensor_param p = O->param;
  p.data_type = DTYPE_FP32;
  p.tensor_type = QYNET_NEURON;
  // One row per batch entry and permitted box: a first score dimension of 2 and a limit of 200
  // give 400 rows of 7 values.
  const int shape[4] = {1, 1, a * b, 7};
  GraphEdge* copy = g->add_tensor(free_tensor_name(*g, O->get_name() + "@copy"), p);
  copy->set_shape(shape, 4);
  // This also leaves the old output without a producer, so the search below cannot reach the
  // converted layer through it.
  layer->replace_output(O, copy);
  T.insert(O);
  // Extends S with the producers of its layers' inputs until none is missing. Inserting changes
  // the set being iterated, hence the restart after each growth.
  for (bool grown = true; grown;) {
    grown = false;
    for (GraphNode* l : S) {
      for (GraphEdge* t : l->ins) {
        GraphNode* src = t->get_src_layer();
        if (src != nullptr && S.count(src) == 0) {
          S.insert(src);
          grown = true;
        }
      }
      if (grown) break;
    }
  }
  for (GraphNode* l : S) delete_detached(g, l, T);
  // Runs after all deletions, when a tensor's links show whether a surviving layer still uses it.
  release_unlinked(g, T);
  return true;
}

}  // namespace qycompiler
