// Firmware layer kinds of the dynamic-run IR: the id that opens every layer
// record and that a coefficient load names for its consumer, and the kinds
// the chip's interpreter has a global or a local control for. Shared by
// libqycompiler (writer) and the backend's interpreter (reader).
#ifndef FW_LAYER_TYPES_H_
#define FW_LAYER_TYPES_H_

// X(id, name): every firmware layer kind, in id order.
#define FW_QYNET_TYPES(X)            \
  X(0, CONV)                         \
  X(1, POOL)                         \
  X(2, LRN)                          \
  X(3, FC)                           \
  X(4, SPLIT)                        \
  X(5, DATA)                         \
  X(6, RELU)                         \
  X(7, CONCAT)                       \
  X(8, BATCHNORM)                    \
  X(9, SCALE)                        \
  X(10, ELTWISE)                     \
  X(11, PRELU)                       \
  X(12, LSTM)                        \
  X(13, PERMUTE)                     \
  X(14, NORMALIZE)                   \
  X(15, REORG)                       \
  X(16, PRIORBOX)                    \
  X(17, FLATTEN)                     \
  X(18, RESHAPE)                     \
  X(19, SOFTMAX)                     \
  X(20, INTERP)                      \
  X(21, RPN)                         \
  X(22, DECONV)                      \
  X(23, CROP)                        \
  X(24, MULSHIFT)                    \
  X(25, POOLTF)                      \
  X(26, PAD)                         \
  X(27, ARG)                         \
  X(28, TILE)                        \
  X(29, SELECT)                      \
  X(30, REDUCE)                      \
  X(31, BROADCAST_BINARY)            \
  X(32, CONST_BINARY)                \
  X(33, ELTWISE_BINARY)              \
  X(34, BIASADD)                     \
  X(35, ACTIVE)                      \
  X(36, TENSOR_ARITHMETIC)           \
  X(37, SPLIT_TF)                    \
  X(38, SHAPE_REF)                   \
  X(39, SHAPE_CONST)                 \
  X(40, SHAPE_OP)                    \
  X(41, SHAPE_SLICE)                 \
  X(42, SHAPE_PACK)                  \
  X(43, SHAPE_ASSIGN)                \
  X(44, SHAPE_REORDER)               \
  X(45, EXPAND_DIM)                  \
  X(46, SQUEEZE_DIM)                 \
  X(47, REF_PAD)                     \
  X(48, REF_CROP)                    \
  X(49, TRANSPOSE)                   \
  X(50, REDUCE_FULL)                 \
  X(51, STRIDESLICE)                 \
  X(52, SPACE2BATCH)                 \
  X(53, BATCH2SPACE)                 \
  X(54, OUTPUT)                      \
  X(55, EXPAND)                      \
  X(56, EMBEDDING)                   \
  X(57, TOPK)                        \
  X(58, CUMSUM)                      \
  X(59, SHAPE_ADDN)                  \
  X(60, ROIPOOLING)                  \
  X(61, CONSTANT_FILL)               \
  X(62, SIMPLE_CROP)                 \
  X(63, SLICELIKE)                   \
  X(64, ADAPTIVEPOOLING)             \
  X(65, BATCH_MATMUL)                \
  X(66, UPSAMPLE)                    \
  X(67, SHAPE_RANGE)                 \
  X(68, SHAPE_TILE)                  \
  X(69, SHAPE_REVERSE)               \
  X(70, SHAPE_EXPAND_NDIMS)          \
  X(71, SHAPE_CAST)                  \
  X(72, SHAPE_RESHAPE)               \
  X(73, SHAPE_REDUCE)                \
  X(74, DTYPE_CONVERT)               \
  X(75, YOLO)                        \
  X(76, SSD_DETECT_OUT)              \
  X(77, HOST2DEVICE)                 \
  X(78, DEVICE2HOST)                 \
  X(79, TENSOR_ARRAY)                \
  X(80, TA_WRITE)                    \
  X(81, TA_READ)                     \
  X(82, TA_SIZE)                     \
  X(83, TA_SCATTER)                  \
  X(84, TA_GATHER)                   \
  X(85, TA_SPLIT)                    \
  X(86, TA_CONCAT)                   \
  X(87, PSROIPOOLING)                \
  X(88, SHAPE_UNARY)                 \
  X(89, SHAPE_SPLIT)                 \
  X(90, SHAPE_SQUEEZE)               \
  X(91, RANK)                        \
  X(92, WHERE)                       \
  X(93, YOLOV3_DETECT_OUT)           \
  X(94, MASKED_SELECT)               \
  X(95, SORT_PER_DIM)                \
  X(96, INDEX_SELECT)                \
  X(97, NMS)                         \
  X(98, SLICE)                       \
  X(99, SHAPE_SIZESLICE)             \
  X(100, COEFF2NEURON)               \
  X(101, SHAPE_SELECT)               \
  X(102, DEPTH2SPACE)                \
  X(103, WHERE_SQUEEZE_GATHER)       \
  X(104, REVERSE)                    \
  X(105, BROADCAST_LIKE)             \
  X(106, LUT)                        \
  X(107, MATRIX_BAND_PART)           \
  X(108, ARITH_SHIFT)                \
  X(109, CONV3D)                     \
  X(110, POOL3D)                     \
  X(111, STRIDECALC)                 \
  X(112, INTERLEAVE)                 \
  X(113, BITWISE)                    \
  X(114, BINARY_SHIFT)               \
  X(115, GRU)                        \
  X(116, PYTORCH_LSTM)               \
  X(117, MULTI_MASKED_SELECT)        \
  X(118, TPU)                        \
  X(119, SEQUENCE_GEN)               \
  X(120, UPSAMPLEMASK)               \
  X(121, QUANT_DIV)                  \
  X(122, GROUP_NORM)                 \
  X(123, ROI_ALIGN)                  \
  X(124, EMBEDDING_BAG)              \
  X(125, TRIANGULARIZE)              \
  X(126, INDEX_PUT)

// Turns one row of the kind list into an enumerator with its id written out, so X(98, SLICE)
// becomes FW_QYNET_SLICE = 98. The ## pastes the bare name onto the prefix. Since each value is
// explicit, moving a row within the list does not change its id.
#define FW_QYNET_ENUM_ENTRY_(id, name) FW_QYNET_##name = id,
// The list is expanded here, which is why the helper macro can be undefined straight afterwards.
// Each row brings its own trailing comma, so the end marker follows without a separator. The
// marker is one past the last id, 126, and is no layer kind itself. A kind added as 127 has to
// push it to 128. The ids are what the writer puts in a record and the reader dispatches on, so
// renumbering an existing kind changes the meaning of records already written.
typedef enum { FW_QYNET_TYPES(FW_QYNET_ENUM_ENTRY_) FW_QYNET_TYPE_END = 127 } FW_QYNET_TYPE_T;
#undef FW_QYNET_ENUM_ENTRY_

// Slots of the interpreter's control tables: ids 0..127.
#define FW_QYNET_CONTROL_SLOTS 128

// X(id, control): the kinds the interpreter runs as a whole-tensor (global)
// layer, with the name of the control that runs them.
#define FW_QYNET_GLOBAL_CONTROLS(X)                          \
  X(0, dynamic_glb_conv_layer_ctrl)                          \
  X(1, dynamic_glb_pooling_layer_ctrl)                       \
  X(3, dynamic_glb_fc_layer_ctrl)                            \
  X(6, dynamic_glb_relu_layer_ctrl)                          \
  X(7, dynamic_glb_concat_ctrl)                              \
  X(10, dynamic_glb_eltwise_ctrl)                            \
  X(13, dynamic_glb_transpose_layer_ctrl)                    \
  X(16, dynamic_glb_prior_box_layer_ctrl)                    \
  X(18, dynamic_glb_reshape_layer_ctrl)                      \
  X(19, dynamic_glb_softmax_layer_ctrl)                      \
  X(21, dynamic_glb_rpn_layer_ctrl)                          \
  X(26, dynamic_glb_pad_layer_ctrl)                          \
  X(31, dynamic_glb_bcbinary_ctrl)                           \
  X(32, dynamic_glb_constbinary_layer_ctrl)                  \
  X(33, dynamic_glb_eltbinary_layer_ctrl)                    \
  X(35, dynamic_glb_active_ctrl)                             \
  X(38, dynamic_glb_shape_ref_ctrl)                          \
  X(39, dynamic_glb_shape_const_ctrl)                        \
  X(40, dynamic_glb_shape_op_ctrl)                           \
  X(41, dynamic_glb_shape_slice_ctrl)                        \
  X(42, dynamic_glb_shape_pack_ctrl)                         \
  X(43, dynamic_glb_shape_assign_layer_ctrl)                 \
  X(44, dynamic_glb_shape_reorder_layer_ctrl)                \
  X(45, dynamic_glb_expand_dims_ctrl)                        \
  X(46, dynamic_glb_squeeze_dims_ctrl)                       \
  X(49, dynamic_glb_transpose_layer_ctrl)                    \
  X(50, dynamic_glb_reduce_full_ctrl)                        \
  X(51, dynamic_glb_strideslice_ctrl)                        \
  X(57, dynamic_glb_topk_layer_ctrl)                         \
  X(60, dynamic_glb_roi_pooling_layer_ctrl)                  \
  X(61, dynamic_glb_constant_fill_layer_ctrl)                \
  X(64, dynamic_glb_adaptive_pool_layer_ctrl)                \
  X(65, dynamic_glb_batch_matmul_ctrl)                       \
  X(67, dynamic_glb_shape_range_layer_ctrl)                  \
  X(70, dynamic_glb_shape_expand_ndims_layer_ctrl)           \
  X(71, dynamic_glb_shape_cast_layer_ctrl)                   \
  X(74, dynamic_glb_cast_ctrl)                               \
  X(76, dynamic_glb_ssd_detect_out_layer_ctrl)               \
  X(77, dynamic_glb_host2device_layer_ctrl)                  \
  X(78, dynamic_glb_device2host_layer_ctrl)                  \
  X(88, dynamic_glb_shape_unary_layer_ctrl)                  \
  X(93, dynamic_glb_yolov3_detect_out_layer_ctrl)            \
  X(94, dynamic_glb_masked_select_ctrl)                      \
  X(96, dynamic_glb_index_select_ctrl)                       \
  X(98, dynamic_glb_slice_ctrl)                              \
  X(100, dynamic_glb_coeff2neuron_ctrl)                      \
  X(103, dynamic_glb_where_squeeze_gather_ctrl)              \
  X(116, dynamic_glb_pytorch_lstm_layer_ctrl)                \
  X(117, dynamic_glb_multi_masked_select_ctrl)               \
  X(121, dynamic_glb_quant_div_layer_ctrl)                   \
  X(123, dynamic_glb_roi_align_ctrl)                         \
  X(124, dynamic_glb_embedding_bag_layer_ctrl)               \
  X(126, dynamic_glb_index_put_ctrl)

// X(id, control): the kinds the interpreter runs slice by slice in local
// memory, inside a layer group.
#define FW_QYNET_LOCAL_CONTROLS(X)            \
  X(0, dynamic_conv_layer_ctrl)               \
  X(1, dynamic_pool_layer_ctrl)               \
  X(6, dynamic_relu_layer_ctrl)               \
  X(7, dynamic_concat_layer_ctrl)             \
  X(10, dynamic_eltwise_layer_ctrl)           \
  X(18, dynamic_reshape_layer_ctrl)           \
  X(19, dynamic_softmax_layer_ctrl)           \
  X(31, dynamic_bcbinary_layer_ctrl)          \
  X(32, dynamic_constbinary_layer_ctrl)       \
  X(33, dynamic_eltbinary_layer_ctrl)         \
  X(35, dynamic_active_layer_ctrl)            \
  X(50, dynamic_reduce_full_layer_ctrl)       \
  X(51, dynamic_strideslice_layer_ctrl)       \
  X(74, dynamic_cast_layer_ctrl)              \
  X(114, dynamic_binaryshift_layer_ctrl)      \
  X(121, dynamic_quant_div_layer_ctrl)

// Keeps the id of a control row and drops the control's name, so the two functions below compile
// in files where no control function is declared. It has to stay defined until both switches have
// expanded it.
#define FW_QYNET_ID_CASE_(id, control) case id:
// Whether the interpreter has a global / local control for the kind.
static inline int fw_qynet_has_global_control(int fw_type) {
  // The parameter is a plain int, so an id read from a record can be passed without a cast. The
  // answer is 1 or 0 rather than bool, which keeps the header usable from C.
  switch (fw_type) {
    // Expands to a run of labels, case 0: case 1: case 3: and so on, with no statement between
    // them, so every listed id falls through to the one return below. An id entered twice in the
    // list is a duplicate case label and stops the build. Two ids may still share a control: 13
    // and 49 both name dynamic_glb_transpose_layer_ctrl and are separate labels here.
    FW_QYNET_GLOBAL_CONTROLS(FW_QYNET_ID_CASE_)
    return 1;
    // Takes kinds without a row, such as 2 (LRN), as well as the end marker 127, negative values
    // and anything larger. A caller therefore needs no range check before asking.
    default:
      return 0;
  }
}
// Answers from the local list alone, and neither answer implies the other. CONV (0) has both
// controls, FC (3) only a global one, BINARY_SHIFT (114) only a local one, and LRN (2) neither.
// Code choosing between the two ways of running a layer has to ask both functions.
static inline int fw_qynet_has_local_control(int fw_type) {
  switch (fw_type) {
    // Same stacked labels as in the global query, built from the shorter list, so adding a row to
    // that list is enough to change the answer here.
    FW_QYNET_LOCAL_CONTROLS(FW_QYNET_ID_CASE_)
    return 1;
    // FC (3) ends here although it has a global control, as does any value that is no kind at all.
    default:
      return 0;
  }
}
#undef FW_QYNET_ID_CASE_

#ifdef __cplusplus
// Counts rows at compile time: each one becomes +1, and the 0 in front of the list starts the sum,
// so three rows give 0 +1 +1 +1 = 3. Both arguments are ignored, which lets the same macro count
// the kind list and the two control lists.
#define FW_QYNET_COUNT_(id, name) +1
// Counts rows, not their values: an enum accepts two names with the same id, so keeping the ids
// distinct and in order is up to whoever edits the list. Adding a kind means raising this number
// along with the end marker.
static_assert(0 FW_QYNET_TYPES(FW_QYNET_COUNT_) == 127, "ids 0..126, none left out");
// Adding or removing a global row fails the build until this number is changed too, so a row lost
// in an edit does not silently turn the query's answer to 0.
static_assert(0 FW_QYNET_GLOBAL_CONTROLS(FW_QYNET_COUNT_) == 53, "53 global controls");
static_assert(0 FW_QYNET_LOCAL_CONTROLS(FW_QYNET_COUNT_) == 16, "16 local controls");
#undef FW_QYNET_COUNT_
// Ties the last id, the end marker and the table size together. With the marker at 127 and 128
// slots, the highest index is still in range. A new kind 127 would move the marker to 128, and 128
// < 128 fails until the slot count grows as well.
static_assert(FW_QYNET_INDEX_PUT == 126 && FW_QYNET_TYPE_END < FW_QYNET_CONTROL_SLOTS,
              "every id has a control slot");
// Pins three ids spread over the list, so a row inserted in the middle with the later ones
// renumbered is caught: a new kind at 50 would make SLICE 99 and CONV3D 110. These checks run only
// when the header is compiled as C++.
static_assert(FW_QYNET_SLICE == 98 && FW_QYNET_NORMALIZE == 14 && FW_QYNET_CONV3D == 109,
              "firmware ids are not the compiler's layer types");
#endif

#endif  // FW_LAYER_TYPES_H_
