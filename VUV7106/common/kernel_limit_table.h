// The limits of the QY7104X kernels that a layer's shape, type and
// attributes can break, one row per backend entry, so that the compiler
// meets or refuses them before it emits instead of stopping inside a kernel.
//
// A row names the entry (as backend_entry_names.h lists it, without
// "backend_api_"), the limits in words (the refusal lines quote them), and
// the query that decides them: a function in a header of this folder that
// the kernel's own assertion calls too, so the two cannot drift apart.
// A test walks each query against its kernel's assertion.
//
// A new entry gets its row in kKernelLimits (the build's test fails without),
// put the rule into a header here (see bcbinary_limits.h), make the
// kernel's assertion call it, and have the compiler's layer ask it.
#ifndef KERNEL_LIMIT_TABLE_H_
#define KERNEL_LIMIT_TABLE_H_

#include "backend_entry_names.h"

namespace kernel_limits {

// A row is three pointers to string literals, so the table needs no construction at run time and
// can be read in constant expressions; rows_match_entries depends on that, and a member that
// allocates memory would end it. The members share one type and the rows are filled by position,
// so two texts in the wrong order still compile: keep the order entry, limits, query.
struct limit_row {
  // The key of the row. It is compared character by character with the names in
  // backend_entry::kAllNames, so the spelling and the case must agree exactly, and the prefix
  // "backend_api_" must be left off: with it, a row counts as unlisted and rows_match_entries is
  // false.
  const char* entry;
  // Prose for people, which no function here parses, so a number quoted in it does not follow a
  // changed constant in the query's header and has to be edited along with it. A text may lean on
  // another row ("as arg_global with the values beside the indices"), so changing one row can
  // change the meaning of those that refer to it. Longer texts are adjacent literals that the
  // language joins without a separator: the space between two pieces must stand inside one of
  // them.
  const char* limits;
  // The names of the deciding functions as text, not as pointers, so the compiler does not notice
  // when a function is renamed or removed; search this table when doing so. Rows whose limits say
  // that a layer can break none hold "none needed" here. The pointer is set in that case too, so a
  // reader of the table need not expect null.
  const char* query;
};

// clang-format off
inline constexpr limit_row kKernelLimits[] = {
    {"bcbinary_global",
     "A and B fold to 4 broadcast-compatible dimensions; one output row of one item "
     "(C x W of the folded shape) fits 32768 bytes per lane in the slice type",
     "bcbinary_limits::query (the layers plan calls that fit: bcbinary_limits::plan_calls)"},
    // The same function under a second name.
    {"eltbinary_global",
     "as bcbinary_global",
     "bcbinary_limits::query"},
    {"cumsum",
     "every step along the axis stays resident: steps x one lane row of the elements after "
     "the axis (64-byte aligned) fit one lane's 262144 bytes",
     "cumsum_limits::call_fits (the layer plans calls that fit: cumsum_limits::plan_of)"},
    {"reduce_full_global",
     "a float reduction of the last axis keeps a row per lane (28672 FP32, 57344 FP16 "
     "elements); a wider row is folded into rows of fewer columns where one fits, rows that "
     "do not fit one lane together go one a lane, and H and W past the h-and-w kernel are "
     "reduced in two passes (W, then H); a single axis before the last two is moved last and "
     "reduced as such rows, unfolded; other sets of axes go pass by pass, later axes first, "
     "each pass one of these rows or an h-leaf column (the layer refuses what no pass holds "
     "before code generation); at most four axes once axes of extent 1 drop and neighbouring "
     "kept axes merge (the builder makes float reductions of alternating ones reductions of "
     "groups of axes that fit, the parts of a sum or mean in FP32; the layer refuses the "
     "others, the rewrites make none)",
     "reduce_full_limits::plan_fits (over leaf_sections, w_leaf_view, hw_plan, wide_row_fold, "
     "moved_axis_shape and h_leaf_fits) and merged_dims"},
    {"batchnorm",
     "global: no limit a layer can break: more channels than a command's 16-bit field holds "
     "run in blocks of whole lane rounds (65472 channels), each block always fits; local: every "
     "command's N, C, H and W are 1..65535 (a layer of more channels runs global)",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"scale_global",
     "float: one W row of one lane round fits two banks (8192 FP32, 16384 FP16 elements); more "
     "channels than fit together run in blocks of whole lane rounds; 8-bit: pieces of 8192 "
     "channels, a whole item of a piece's lane rows fits two banks or (32768 / k - 63) / W "
     "rows are at least one, k the piece's channels a lane",
     "scale_limits::float_fits and fix8b_fits (the layer refuses the rest before it emits)"},
    {"eltwise_global",
     "float inputs: none a layer can break (flat rows over all lanes, any count); 8-bit "
     "inputs: exactly two (the layer refuses other counts before code generation), and one row "
     "of one item (C x W bytes) fits 32768 bytes per lane; the entry sums a wider row as rows "
     "of 512 over all lanes",
     "eltwise_limits::fix8b_input_count_fits and fix8b_row_fits (the entry plans calls: "
     "eltwise_limits::fix8b_pieces)"},
    {"arg_global",
     "the searched axis of a row stays resident: at most 16384 FP32 elements along W (fewer "
     "with many rows along another axis); the layer refuses a longer one",
     "arg_limits::resident_fits (the refusal quotes arg_limits::longest_axis)"},
    {"arg_global_2",
     "as arg_global with the values beside the indices: at most 10240 elements along W",
     "arg_limits::resident_fits"},
    {"constbinary_local",
     "every local command's N, C, H and W are 1..65535 (the layer group cuts N and H; a layer "
     "of more channels runs global); float DIV in FP32 only (the layer keeps 16-bit DIV in "
     "FP32); an inversed comparison has no form",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    // The broadcast-binary local kernel under a second name, on equal shapes.
    {"eltbinary_local",
     "every local command's N, C, H and W are 1..65535 (a layer of more channels runs global); "
     "float DIV in FP32 only (the layer keeps 16-bit DIV in FP32)",
     "cmd_extent_limits::extent_fits"},
    {"relu_global",
     "no limit a layer can break: the tensor goes as one flat length split, each piece sized "
     "to its buffer",
     "none needed"},
    {"prelu_global",
     "no limit a layer can break: a shared slope goes as one flat length split; per-channel "
     "slopes go in blocks of at most 256 channels with N and H x W cut to the buffer",
     "none needed"},
    {"conv_global",
     "one convolution command carries strides, dilations and pads up to 15; a stride past 15 "
     "is split into kernel blocks (a float layer: with a kernel of 1 or a stride past 15 on the "
     "other axis; not depthwise); a dilation past 15 on an axis of two or more taps is split "
     "into phases in a float layer (the depthwise kernel too), at stride 1 on that axis, with "
     "phase pads up to 15 and, along columns, a dilation of up to 128 bytes of elements (the "
     "DMA's column stride); a float layer's local-memory plan keeps one output channel's "
     "weights and bias in 12 of the 16 banks (10 in the stride-above-15 form) and an output "
     "block's weights, ping/pong input slices (whole images, rows, then columns) and ping/pong "
     "outputs in a lane; where it does not fit, a dilated axis of two or more taps at stride 1 "
     "runs as its phases, else an FP32 layer of one group as blocks of its input channels "
     "accumulated in FP32 (a 16-bit one would round between blocks)",
     "conv_stride_past_cmd, conv_dilation_phases_fit and conv_dilation_view_fits "
     "(conv_cmd_limits.h), conv_float_plan::plan_of and conv_float_plan::form_of "
     "(conv_float_plan.h, the kernel plans with them); the layer refuses the rest before code "
     "generation (the column view and the plan once the types are final, when the layer's code "
     "is begun)"},
    {"conv_local",
     "as conv_global for one command; a dilation past 15 on an axis of two or more taps is "
     "split into phases at stride 1 and one group; a stride past 15 runs the layer global",
     "conv_local_dilation_split_fits and conv_stride_past_cmd (conv_cmd_limits.h)"},
    {"deconv_global",
     "runs as a convolution command of pads (k - 1) * d - pad (plus the output padding on the "
     "far side) and inserts stride - 1 zeros: pads up to 15 and strides up to 15; the layer "
     "refuses larger ones before code generation",
     "deconv_cmd_pad, conv_cmd_pad_fits and conv_stride_past_cmd (conv_cmd_limits.h)"},
    {"deconv_local",
     "as deconv_global",
     "deconv_cmd_pad, conv_cmd_pad_fits and conv_stride_past_cmd (conv_cmd_limits.h)"},
    {"pooling_global",
     "the float kernels pass strides and pads to the pooling command, which carries them up "
     "to 15; the layer refuses larger ones before the layers are grouped; a float window over "
     "the whole plane is the h-and-w reduction kernel's, the plane as it is or as another "
     "plane of its count that kernel holds (the layer refuses a plane none holds; a 16-bit "
     "average whose rows the kernel cuts stays FP32)",
     "conv_cmd_stride_fits and conv_cmd_pad_fits (conv_cmd_limits.h), "
     "reduce_full_limits::whole_plane_view and plane_fits_uncut"},
    {"pooling_local",
     "as pooling_global",
     "conv_cmd_stride_fits and conv_cmd_pad_fits (conv_cmd_limits.h)"},
    {"strideslice_global",
     "a step above 1 on the last sliced axis that goes through local memory loads, for each 64 "
     "channels of its view, at least one row of the view's full width into 65536 bytes a lane, "
     "and copies at most 65535 channels in one command; the entry cuts a slice past either "
     "into halves of its outer axes until each call fits",
     "strideslice_limits::call_fits (the entry plans calls: strideslice_limits::plan_calls)"},
    {"requant_float_global",
     "slices of whole rows of W in one lane's 262144 bytes (input, two outputs, work, table); "
     "a row wider than that is taken as a column of the H x W plane in slices of at most 65535 "
     "rows; where even one element of each channel does not fit (about 63000 channels from "
     "FP32 to 8 bits), or past a command's 65535 channels, each item goes as blocks of whole "
     "lane rows of channels",
     "requant_plan, row_too_wide and channels_too_many (nodechip_requant.cpp), asked by the "
     "kernel itself"},
    {"requant_int_global",
     "without an input zero point the H x W plane is already one column cut into at most "
     "65535 rows; with one, as requant_float_global; channel blocks as there, except for a "
     "per-channel table already arranged per lane, which still stops past about 63000 channels",
     "requant_plan, row_too_wide and channels_too_many (nodechip_requant.cpp), asked by the "
     "kernel itself"},
    {"dequant_float_global",
     "no limit a layer can break: N, H, W and then C are cut until a slice fits 48 KiB a lane, "
     "per-channel tables go in channel blocks of at most 65535",
     "none needed"},
    {"dequant_int_global",
     "no limit a layer can break: as dequant_float_global, in channel blocks of 16384 for a "
     "per-channel integer result of mode 1",
     "none needed"},
    {"pad",
     "a pad on a side of H or W of at most the input's extent there; a reflection less than "
     "the extent and a symmetric pad at most it on every axis; modes 0 to 4, 4 repeating the "
     "edge here but wrapping around in pad_local: the layer refuses a larger pad and any mode "
     "but 0 to 3 before code generation",
     "pad_limits::side_fits, mirror_fits and mode_alike (asked by the pad layer)"},
    {"pad_local",
     "as pad, on the local slice's extents (H and W)",
     "pad_limits::side_fits, mirror_fits and mode_alike (asked by the pad layer)"},
    {"active_local",
     "square, absval, round, ceil, floor, is_finite, hswish and sign in the tensor's float type; "
     "every other activation in FP32 only (its sequences exist in FP32 only): in the 16-bit "
     "layer modes the layer stays FP32, converted around; ReLU and leaky ReLU have kernels of "
     "their own",
     "active_limits::takes_dtype (asked by the layer when the types are assigned)"},
    // The same kernel over sections of the global tensor.
    {"active_global",
     "as active_local",
     "active_limits::takes_dtype"},
    {"masked_fill_global",
     "FP32 data only (in the 16-bit layer modes the layer stays FP32); a mask broadcast over "
     "leading or trailing axes only: the layer drops axes of 1, merges neighbours of one kind "
     "and cuts what still alternates into one call per outer position",
     "masked_fill_takes_dtype and masked_fill_flag_changes (masked_fill_view.h), asked by the "
     "layer"},
    {"tile_local",
     "at most 4 axes; a repeat of each element in a row (a nonzero type) repeats one axis, of "
     "extent 1: the layer runs any other repeat global",
     "tile_limits::local_fits (asked by the layer before the layers are grouped)"},
    {"tile_global",
     "no limit a layer can break: one strided copy per repeated axis, cut to the DMA's fields "
     "by the copy helper; at most 8 axes, which the graph's builders refuse past",
     "none needed"},
    {"tile_1d_global",
     "as tile_global, for one axis",
     "none needed"},
    {"transpose",
     "no limit a layer can break: each rotation of axes takes a view whose part fits half the "
     "local memory, else the general path, which sizes its blocks to it; at most 8 axes, which "
     "the graph's builders refuse past; extents and element counts are 32-bit (tensors under "
     "2^31 elements)",
     "none needed"},
    {"concat_global",
     "no limit a layer can break: one strided global copy per input, cut to the DMA's fields by "
     "the copy helper; at most 8 axes (the builders refuse past); 32-bit element strides",
     "none needed"},
    {"split_global",
     "no limit a layer can break: as concat_global, one strided copy per part; the parts' sizes "
     "are the layer's own (positive, together within the axis)",
     "none needed"},
    {"triangularize_global",
     "no limit a layer can break: any diagonal (one past a corner is one fill or one copy); rows "
     "go in slices of whole lane rounds within a command's 16-bit field, columns and batches in "
     "slices of at most 10240; tensors under 2^31 elements",
     "none needed"},
    {"triangularize_local",
     "every local command's N, C (the rows) and H (the columns) are 1..65535: the layer group "
     "keeps a layer of more rows global; more columns never fit a lane beside their 4-byte index "
     "row",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"cast_global",
     "no limit a layer can break: sections of the flat matrix view, any count; between FP16 and "
     "BF16 and for ties toward plus or minus infinity the value goes through FP32 work areas the "
     "kernel keeps itself",
     "none needed"},
    {"cast_local",
     "every local command's N, C, H and W are 1..65535 (a layer of more channels runs global); "
     "between FP16 and BF16 and for ties toward plus or minus infinity one or two FP32 work "
     "areas of the slice, which the layer's buffer holds",
     "cmd_extent_limits::extent_fits; the layer's work areas (QY7104XDtypeConvert) cover "
     "cast_local_work_areas"},
    {"select",
     "global: no limit a layer can break (sections of the flat matrix view, the operands of the "
     "result's shape); local: every command's N, C, H and W are 1..65535 (a layer of more "
     "channels runs global)",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"index_select",
     "no limit a layer can break: the outer positions, the inner elements and the index list go "
     "in pieces of at most 65535, the picked axis whole; 32-bit strides (tensors under 2^31 "
     "elements)",
     "none needed"},
    {"constbinary_global",
     "float: sections of the flat matrix view, any count; DIV in FP32 only (the layer keeps "
     "16-bit DIV in FP32); an inversed comparison has no form (no front end makes one); 8-bit: an "
     "integer constant, of the input's type for a comparison",
     "qy7104x_binary_takes_dtype (asked when the types are assigned)"},
    {"strideslice_local",
     "at most 4 axes; the channels start on a lane round and go by step 1 (or are one channel): "
     "the layer runs any other slice global; every command's N, C, H and W are 1..65535",
     "strideslice_limits::local_channel_begin_fits and local_channel_step_fits (asked by the "
     "layer before the layers are grouped); cmd_extent_limits::extent_fits"},
    {"concat_local",
     "the joined axis is one the local view keeps apart (of five or more axes only the first "
     "three; in a group over depth only the channels), every command's extents 1..65535",
     "local_view_limits::keeps_axis (the kernel's check; joins of five and six axes along "
     "every axis are placed where it holds); cmd_extent_limits::extent_fits"},
    {"split_local",
     "the cut axis is the c, h or w of the local view and one the view keeps apart (of five or "
     "more axes: the channels or the third axis); the layer runs any other split global; the "
     "parts are the layer's own",
     "local_view_limits::keeps_axis (asked by the layer before the layers are grouped)"},
    {"bcbinary_local",
     "every local command's N, C, H and W are 1..65535 (a layer of more channels runs global); "
     "float DIV in FP32 only (the layer keeps 16-bit DIV in FP32); the operands broadcast only "
     "axes of 1, as the graph's broadcast rule gives them",
     "cmd_extent_limits::extent_fits; qy7104x_binary_takes_dtype"},
    {"reduce_full_local",
     "FP32, FP16, BF16 or 8-bit data reduced by mean, sum, max or min: the layer refuses any "
     "other type or method before code generation, naming the node; every command's extents "
     "1..65535",
     "reduce_full_limits::method_has_kernel (asked by the kernel and the layer); "
     "cmd_extent_limits::extent_fits"},
    {"constant_fill_global",
     "one DMA fill of a 4-byte value: FP32, INT32 and UINT32 elements only (the layer refuses a "
     "narrower fill placed global, naming the node); axes past the fourth fold into w, under "
     "2^31 elements; the shape filled holds no more elements than the output",
     "constant_fill_limits::global_elem_bytes_fit (asked by the kernel and the layer)"},
    {"constant_fill_local",
     "every local command's N, C, H and W are 1..65535 (a layer of more channels runs global); "
     "any element type",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"group_norm_global",
     "FP32 only (16-bit layer modes and lists keep the layer FP32: fp32_kernel_limits); one column of a group (its channels at one position) fits four banks beside "
     "the statistics and, with a weight or bias, both coefficient rows: at most 16352 channels "
     "a group without coefficients, 5440 with (the layer refuses more)",
     "group_norm_limits::global_fits"},
    {"group_norm_local",
     "FP32 only (as group_norm_global); a group never straddles the last lane: the groups divide the 64 lanes evenly "
     "or all channels sit in one lane round (the layer runs the others global)",
     "group_norm_limits::local_fits"},
    {"softmax_global",
     "FP32 and 8-bit data only (a 16-bit layer list keeps the layer in FP32); no size limit "
     "reached at the sizes tried (last axis 32768..70001, channels 1017..70001, H 16385..70001, "
     "attention scores of 12 x 1024 x 1024, batch 1 and 2)",
     "softmax_limits::takes_dtype"},
    {"softmax_local",
     "as softmax_global",
     "softmax_limits::takes_dtype"},
    {"glu",
     "FP32 only (a 16-bit layer list keeps the layer FP32)",
     "fp32_kernel_limits::takes_dtype"},
    {"gru",
     "FP32 only (the kernel reads FP32 whatever the tensors; a 16-bit layer list keeps the "
     "layer FP32); the weights of one layer and direction and the step's tiles fit one lane's "
     "262144 bytes (hidden 1024 at input 8, input 1350 at hidden 4; the layer refuses more)",
     "fp32_kernel_limits::takes_dtype and gru_limits::fits"},
    {"pytorch_lstm",
     "FP32: a slice of the gate weights (resident, or 1024 gate columns) and the step's tiles fit "
     "one lane's 262144 bytes (input 4065 at hidden 4, batch 1; the layer refuses more); FP16 "
     "and BF16 plans not stated yet",
     "lstm_limits::fp32_fits"},
    {"normalize_global",
     "FP32; one whole sample (h is never cut) fits three buffers of one lane's 262144 bytes: "
     "3 x ceil(C / 64) x (H x W rounded up to 16) x 4 bytes (the layer refuses larger samples)",
     "normalize_limits::global_fits"},
    {"fc_global",
     "float: no limit a layer can break: the product's slices are cut to one matrix "
     "command's 65535 rows and columns of M, N and K, and to two banks each (tried M, N and K "
     "of 65535..70001, batch 1..4, FP32, FP16, BF16); 8-bit products not stated yet",
     "cmd_extent_limits::kMaxExtent (the kernel's slice plan keeps within it)"},
    {"batch_matmul_global",
     "as fc_global (the float product per batch item); FP32 operands: no transposed left "
     "operand and no h axis as batch (the layer refuses them before code generation)",
     "cmd_extent_limits::kMaxExtent and batch_matmul_limits::fp32_form_fits"},
    {"conv3d_local",
     "the depth taps step over consecutive planes: no depth dilation (such a layer runs on the "
     "global kernel, which folds the taps into channels); the plane convolutions take height and "
     "width strides, dilations and pads up to 15, which the builders meet first (dilations past "
     "15 folded into the kernel, pads past 15 refused, strides past 15 folded into a 2-D "
     "convolution or refused)",
     "conv3d_limits::local_depth_dilation_fits (asked by the layer when the layers are grouped)"},
    {"deconv3d_local",
     "8-bit only (a float layer runs global); no depth dilation (such a layer runs global); the "
     "plane commands as deconv3d_global",
     "conv3d_limits::local_depth_dilation_fits, and as deconv3d_global (asked by the layer when "
     "the layers are grouped)"},
    {"interp_global",
     "heights and widths, in and out, up to 32767; a whole bilinear enlargement (code 4) of an "
     "exact FP32 scale (interp_limits::bilinear_enlarge_taken; others go the general way) keeps "
     "a batch item's output in two banks a lane or slices of whole output rows: rows of at most "
     "8192 FP32 or 16384 16-bit elements for up to 64 channels, fewer for more; the layer refuses "
     "the rest (the row once the types are final, when the layer's code is begun). Not yet "
     "stated: the gather-index tables of the aligned-corner and general paths (output rows times "
     "columns of a slice up to 65535, index memory up to a quarter of a lane)",
     "interp_limits::extent_fits and bilinear_enlarge_fits (asked by the layer)"},
    {"upsample_global",
     "the smallest section, one input element and its size x size outputs, fits two input and "
     "two output buffers of whole banks: factors up to 169 (FP32) or 239 (16-bit); the layer "
     "refuses a larger one when its code is begun (a local group takes any)",
     "upsample_limits::size_fits (asked by the layer)"},
    {"pool3d_global",
     "every axis's stride and pads (the end pads as a ceil-mode output adjusts them) go to the "
     "pooling command, depth as the rows of a pass of its own: up to 15; the layer refuses "
     "larger ones when the layers are grouped",
     "conv_cmd_stride_fits and conv_cmd_pad_fits (conv_cmd_limits.h), asked by the layer"},
    {"pool3d_local",
     "as pool3d_global, on the slice's pads (at most the layer's)",
     "conv_cmd_stride_fits and conv_cmd_pad_fits (conv_cmd_limits.h), asked by the layer"},
    {"pad3d",
     "a pad on a side of D, H or W of at most the input's extent there, no pad of N or C, "
     "mirrors and modes as pad: the layer refuses the rest when the layers are grouped",
     "pad_limits::side_fits, mirror_fits and mode_alike (asked by the 5-D pad layer)"},
    {"depth2space_global",
     "4 axes; the NCHW column-row-depth form (a pixel shuffle) loads block-width input rows side "
     "by side into a third of a lane: block width x W elements up to 87360 bytes and 65535 "
     "elements, a copy command's W field (W 10920 FP32, 32767 8-bit at block 2); the layer refuses a wider row, when the layers are grouped where even 16-bit "
     "elements would not fit, else when its code is begun; the NCHW depth-column-row "
     "space-to-depth form keeps an input row beside its output row in half a lane (W 21840 FP32 "
     "at block 2), refused so too; the other forms copy one block offset at a time with a DMA "
     "column stride of the small side's channels (NHWC) and Cs x block width (NHWC; block "
     "width in NCHW), each at most 128 bytes (32 FP32 channels at block 2 in NHWC), refused so "
     "too",
     "depth2space_limits::crd_row_fits, dcr_row_fits and general_form_fits (asked by the "
     "layer)"},
    {"grid_sample_global",
     "input heights and widths 1..32767; an item's output positions (4-byte indices) fit the "
     "0x1FB000-byte L2 SRAM: up to 519168; the layer refuses the rest when the layers are "
     "grouped. Not asked by the layer: nearest sampling only (the TorchScript front end's "
     "bilinear sampler stays on the host CPU)",
     "grid_sample_limits::input_extent_fits and index_table_fits (asked by the layer)"},
    {"deconv3d_global",
     "its planes run as 2-D convolution commands that insert stride - 1 zeros and pad by "
     "(k - 1) * d - pad (plus the output padding on the far side) on H and W: strides and such "
     "pads up to 15; the layer refuses larger ones when the layers are grouped. The depth "
     "stride, pads and dilation are the kernel's own loop (depth stride 16 and dilation 2 tried)",
     "deconv_cmd_pad, conv_cmd_pad_fits and conv_stride_past_cmd (conv_cmd_limits.h), asked by "
     "qy7104x_refuse_deconv_cmd_form as for the 2-D layer"},
    {"where_global",
     "the coordinates of fewer than 2^24 elements (flat indices split in FP32); a larger "
     "tensor's where stays on the host",
     "where_limits::elements_fit (asked by the kernel and by the where's offload)"},
    {"roi_align_global",
     "a feature map of 1..65535 rows and columns and at most 2^31 - 1 elements an image, boxes "
     "of 4 or 5 values (of 4: at most one an image), at least one output bin each way, a "
     "spatial scale in (0, 1]; the layer refuses the rest before code generation. A bin's "
     "window and sample indices depend on the boxes' values and stay the kernel's run-time check",
     "roi_limits::first_broken (asked by the layer)"},
    {"roi_pooling_global",
     "as roi_align_global, and at most 259584 output bins a box (8-byte records in the "
     "0x1FB000-byte L2 SRAM)",
     "roi_limits::first_broken (asked by the layer)"},
    {"index_put_global",
     "at most one index a row of the first axis (more indices than rows are refused by the "
     "layer before code generation); accumulation in a float type only. Counts past 65535 "
     "indices or rows go as one scatter or row by row (70000 rows, 65537 repeated indices tried)",
     "index_put_limits::indices_fit and accumulate_fits (asked by the layer)"},
    {"conv3d_global",
     "float: one section's weights (a row of input channels x depth taps, 16-bit rows rounded "
     "up to 32, for each H x W tap, and the bias) fit 12 banks of a lane for one output channel "
     "a lane, and a section of rows or columns of the input and output fits the rest; the layer "
     "refuses the rest before the kernel is called. Pads on H and W up to 15 (the builder "
     "refuses larger ones naming the layer); strides and dilations on H and W past 15 and the "
     "depth's stride, pad and dilation are met (strides 16, dilation 16, depth pad 17 tried)",
     "conv3d_limits::plan_sections and float_coef_bytes (asked by the layer); the 8-bit "
     "kernel's coefficients are not asked yet"},
    {"yolo_global",
     "FP32 only; the channels are whole anchors' features (coordinates, objectness, classes), "
     "at least the layer's anchors of them; the layer refuses the rest before the kernel is "
     "called (YOLOv2's region, softmax, compiled with the check)",
     "yolo_limits::channels_fit (asked by the layer)"},
    {"yolo_local",
     "as yolo_global, without a softmax (YOLOv3-tiny at batch 1 and 2, 64 to 416 pixels, "
     "compiled with the check)",
     "yolo_limits::channels_fit (asked by the layer)"},
    {"ssd_detect_out",
     "boxes shared by the classes, centre-size coded (unless from an ONNX-style NMS), at most "
     "1000 candidates a class before the suppression (top_k); the layer refuses the rest when "
     "it writes its record. Its scratch areas grow with the run's candidates and are checked "
     "by the kernel as it runs",
     "ssd_detect_limits::share_location_fits, code_type_fits and top_k_fits (asked by the "
     "layer)"},
    {"arg_local",
     "every local command's N, C, H and W are 1..65535; along H or W only, in FP32 (the layer "
     "runs other axes and types global); the rest guards the kernel's own buffers (argmax and "
     "argmin along W and H in layer groups, 1 to 16384 along the axis, 70000 channels, tried)",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"arg_local_2",
     "as arg_local, the values beside the indices (10240 along W tried)",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"arithmetic_shift_global",
     "slices cut N and H, then W, and more channels than a command takes (or than fit a lane) "
     "go in blocks of whole lane rounds, each with its shifts; every slice's N, C, H and W within "
     "1..65535, so no shape a layer can make breaks it (tried channels 65535..70001, rows 65537 "
     "and 200003, columns 65536); a constant shift of -32 (right) to 31 (left): the layer refuses "
     "others before the layers are grouped",
     "shift_slice_limits::plan_slices (the kernel plans and asserts with it) and "
     "constant_shift_fits (asked by the layer and the local kernel)"},
    {"binary_shift_global",
     "slices as arithmetic_shift_global, after the refold of C into N and W into H; a broadcast "
     "operand keeps its axes of 1 in every slice (tried prime rows of 40009 and 65537, channels "
     "65535..70001, columns 65536..65537); add, subtract or multiply only: the layer refuses a "
     "minimum or maximum when its code is begun; a constant operand is read in 16 bits "
     "(-32768..65535): the layer refuses one past that before code",
     "shift_slice_limits::plan_slices (the kernel plans and asserts with it), "
     "binary_shift_op_has_kernel (asked by the layer and the local kernel) and "
     "binary_shift_constant_fits"},
    {"arithmetic_shift_local",
     "every local command's N, C, H and W are 1..65535 (the layer group keeps a layer of more "
     "channels or columns global); a constant shift as arithmetic_shift_global",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer); "
     "shift_slice_limits::constant_shift_fits"},
    {"binary_shift_local",
     "every local command's N, C, H and W are 1..65535 (as arithmetic_shift_local); the operands "
     "broadcast only axes of 1, as the graph's broadcast rule gives them; the operations as "
     "binary_shift_global, and its constants",
     "cmd_extent_limits::extent_fits; shift_slice_limits::binary_shift_op_has_kernel and "
     "binary_shift_constant_fits"},
    {"mulshift_global",
     "slices of at most 1023 lane rounds of the N x C channels and at most 65535 rows and columns, "
     "each in four banks' buffers: no shape a layer can make breaks it (the kernel tried at rows "
     "and columns of 65535..65536, 65537 channels and 300001 columns; 8-bit rescaled concat nets "
     "of [1, 1, 1, 65536], [2, 1, 65537, 1] and [1, 65537, 1, 1] compile); 8-bit input, "
     "multiplier and output only: the layer refuses others before the layers are grouped (a "
     "16-bit unified low-precision convolution whose scale is no power of two adds such a "
     "multiply-shift)",
     "cmd_extent_limits::extent_fits (the kernel's slice plan keeps within it); the layer's "
     "8-bit type test (QY7104XMulshift::refuse_types)"},
    {"requant_int_local",
     "every local command's N, C, H and W are 1..65535 (the layer group keeps a layer of more "
     "channels or columns global); modes 0, 1 and 2 (the graph language's builder refuses "
     "others), modes 0 and 1 of INT32 data (the layer refuses others); a per-tensor mode 0 or 1 "
     "shifts by a constant of -32 to 31 where it uses the arithmetic shift (the left shift of "
     "mode 0, any shift into INT32: the layer refuses others). Not yet asked by the layer: per "
     "channel, modes 0 and 1 write INT32, INT16 or INT8 only (the graph language's builder "
     "refuses other outputs)",
     "cmd_extent_limits::extent_fits (asked by the layer group); "
     "shift_slice_limits::constant_shift_fits (asked by the layer and the kernel)"},
    {"requant_float_local",
     "every local command's N, C, H and W are 1..65535 (the layer group keeps a layer of more "
     "channels or columns global); no other limit a layer can break (FP32 into INT8 per tensor "
     "tried at 65535..70001 channels and 65537 rows and columns)",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"dequant_float_local",
     "every local command's N, C, H and W are 1..65535 (the layer group keeps a layer of more "
     "channels or columns global); no other limit a layer can break (INT8 per tensor and per "
     "channel tried at 65535..70001 channels and 65537 rows and columns)",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"dequant_int_local",
     "every local command's N, C, H and W are 1..65535 (the layer group keeps a layer of more "
     "channels or columns global); modes 0 and 1 only (the graph language's builder refuses "
     "others; not yet asked by the layer); mode 0 from INT8 tried at the sizes of "
     "dequant_float_local",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"round_fp_global",
     "no limit a layer can break: sections of the flat matrix view, any count, the buffers sized "
     "by the rounding mode's work (tried floor-division quotients of [1, 65537, 3], "
     "[2, 70001, 1], [1, 3, 65537], [1, 2, 200003] and [2, 3, 65536, 1] in FP32, "
     "[1, 70001, 3] in BF16)",
     "none needed"},
    {"round_fp_local",
     "every local command's N, C, H and W are 1..65535 (the layer group keeps a layer of more "
     "channels or columns global); float data, any rounding code (one outside the kernel's "
     "rules rounds half away from zero)",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"mulshift_local",
     "every local command's N, C, H and W are 1..65535 (the layer group keeps a layer of more "
     "channels or columns global); the types as mulshift_global",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"prelu_local",
     "one multiply-and-select (per-channel slopes read with zero strides) or one PReLU command "
     "(a shared slope) on the slice: every local command's N, C, H and W are 1..65535 (the "
     "layer group cuts N, H and W; a layer of more channels runs global)",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"relu_local",
     "one ReLU command and a minimum for the upper limit on the slice (N is the slice's batch "
     "times its depth): as prelu_local",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"reshape_local",
     "one copy command of the slice (a channel's elements sit contiguously in either shape): as "
     "prelu_local",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"upsample_local",
     "copies of the slice per column phase and per row: their strides (size x the output "
     "width) follow from an output slice that fits local memory, so as prelu_local; a factor "
     "of at least 1 (the layer's own)",
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"shuffle_channel",
     "the groups divide the channels (one strided copy per column of the group table, cut to "
     "the DMA's extents): the interface that makes the layer refuses another count",
     "shuffle_channel_limits::group_fits (asked by qycompiler_net_inf_shufflechannel)"},
    {"batch2space",
     "the block's columns of one element lie side by side in a third of a lane (87360 bytes, "
     "64 a column): at most 1365 block columns; the layer refuses more when its code is begun "
     "(TensorFlow's BatchToSpaceND of 1365 at batch 1 and 2 and of 1366 tried). "
     "Slices of rows, columns and lane rounds are cut to the buffer",
     "depth2space_limits::batch2space_block_fits (asked by the layer)"},
    {"embedding_bag_global",
     "FP32, FP16 or BF16 tables; sum, mean or max; one column of a bag's rows and its "
     "transpose fit fourteen banks a lane (a bag of up to 45056 FP32 or 73728 16-bit indices; "
     "wider rows go in column slices): the layer refuses a larger bag of constant offsets or "
     "another mode when its code is begun (PyTorch bags of 45056 and 45057 tried, FP32 and the "
     "16-bit mode, which keeps the table FP32); bags of run-time offsets stay the kernel's "
     "run-time check",
     "embedding_bag_limits::bag_fits, slice_fits and mode_fits (the kernel splits with them, "
     "the layer asks)"},
    {"gather_nd_tf_global",
     "index tuples of 1 to 15 components, at most the params' axes (the tuples and their "
     "components share the 16 banks), the folded rows and their width 32-bit counts; the layer "
     "refuses the rest (a tuple of no component too, which the kernel leaves unwritten) when its "
     "code is begun; constant indices are copied into device memory (TensorFlow's GatherNd of "
     "constant pairs compiled with the check)",
     "gather_nd_limits::tuple_fits (over components_fit and banks_fit) and rows_fit (asked by "
     "the kernel and the layer)"},
    {"quant_div_global",
     "an INT32 or UINT32 dividend, a constant INT32 scalar divisor (not 0: the layer refuses "
     "it), into FP32 by mode 0 or into INT32 or UINT32 by modes 1 and 2 (the builder refuses "
     "other pairs before a layer is made); no size limit: flat length sections over three "
     "buffers",
     "quant_div_limits::input_fits and mode_fits (over output_fits, mode_pairs and "
     "mode_has_rounding), asked by the kernel and by add_quant_div_layer"},
    {"quant_div_local",
     "as quant_div_global on the slice; every local command's N, C, H and W are 1..65535",
     "quant_div_limits::mode_fits; cmd_extent_limits::extent_fits (asked by the layer group for "
     "every layer)"},
    {"reorg_global",
     "whole groups of stride x stride channels either way (another count left output elements "
     "unwritten); space to depth (reverse 0) reads its input as rows of W x stride elements, one "
     "of which beside its output row of W fits half a lane (W 10920 FP32, 21840 16-bit at "
     "stride 2); the layer refuses the rest when the layers are grouped (the row where even "
     "16-bit elements would not fit), else when its code is begun (Darknet reorgs of W 10920 and "
     "10922 and of 6 channels tried with the check)",
     "depth2space_limits::reorg_channels_fit and dcr_row_fits (asked by the kernel and the "
     "layer)"},
    {"reorg_local",
     "equal strides (the layer's one stride); whole groups of stride x stride channels; space to "
     "depth of one item over whole lane rounds of channels and whole blocks of rows and columns "
     "(the layer runs other shapes global); every command's N, C, H and W are 1..65535",
     "depth2space_limits::reorg_local_s2d_fits and reorg_channels_fit (asked by the layer when "
     "the layers are grouped); cmd_extent_limits::extent_fits"},
    {"shift_global",
     "up to 8 axes (past the fourth folded into w), one of the four view axes, directions 0 to 3, "
     "a count of at least 0 (a count past the axis shifts it all out or rotates by its "
     "remainder), at most 2^31 - 1 elements; the layer refuses the rest when its code is begun. "
     "One strided global copy or fill per moved block",
     "shift_axis_limits::call_fits (over dims_fit, axis_fits, dir_fits and count_fits) and "
     "elements_fit (asked by the kernel and the channel-shift layer)"},
    {"sort_per_dim",
     "1 to 8 axes, the sorted one among them; no QY7104X layer reaches the entry (the unified "
     "front end's SORT_PER_DIM has no QY7104X class and stops before code generation)",
     "sort_limits::shape_fits (the kernel's check)"},
    {"upsamplemask_global",
     "FP32; the top at least the bottom each way (a window of one row and column or more); "
     "whole top planes (12 bytes an element) in a lane, else steps of bottom rows: a step of at "
     "least one row (about 19660 top elements a window row), each step's slice in three buffers "
     "of a lane; the layer refuses the rest when its code is begun (no front end makes the layer)",
     "upsamplemask_limits::plan_fits (over planes_of, row_step and slice_fits, which the kernel "
     "plans and asserts with), asked by the layer"},
    {"adaptive_pool",
     "input and output heights and widths up to 32767 (the bins' 16-bit boxes); the first block "
     "of output positions keeps the widest bin, (h - 1) / oh + 2 by (w - 1) / ow + 2 elements, "
     "and one more in half a lane: bins of up to 32766 FP32, 65534 16-bit or 131070 8-bit "
     "elements (360 x 360 to 2 x 2 in FP32, 508 x 508 in 16-bit; the builders' layers stay FP32 "
     "in the 16-bit modes); the layer refuses the rest when the layers are grouped where even "
     "16-bit data would not fit, else when its code is begun. Not yet asked by the layer: an "
     "average of float data only, a maximum of float or 8-bit data (the builders make float "
     "tensors)",
     "adaptive_pool_limits::fits (over extent_fits, widest_bin and block_positions), asked by "
     "the kernel and the layer"},
    {"lrn_global",
     "FP32 only (in the 16-bit layer modes and lists the layer stays FP32); a window of 1 to "
     "128 channels (half of it within a lane round); slices of whole rows of all channels, six "
     "buffers of one slice in the 131072 bytes beside the ping-pong partner: one row of "
     "ceil(c / 64) lane rows fits 21845 bytes (rows of 5456 FP32 up to 64 channels, 2720 up to "
     "128); the layer refuses the rest when the layers are grouped",
     "lrn_limits::fits (over size_fits, plan_of and plan_fits; the kernel plans with plan_of)"},
    {"lut",
     "8- or 16-bit integer indices; a table of at most two banks (8192 FP32, 16384 16-bit, "
     "32768 8-bit entries); the layer refuses others when the layers are grouped (the graph "
     "language's builder and the optimiser make 256-entry tables of 8-bit indices only); "
     "local: every command's N, C, H and W are 1..65535, a plane of more than 65535 elements "
     "looked up in runs of 65472",
     "lut_limits::index_bytes_fit and table_fits (asked by the kernels and the layer); "
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"interp_local",
     "a whole-number nearest enlargement without pads, heights and widths up to 32767, in code "
     "5, code 3 without aligned corners or code 7 with neither aligned corners nor half-pixel "
     "centres: the layer runs any other resize global; copies of the slice whose extents follow "
     "from an output slice that fits local memory (every command's N, C, H and W 1..65535)",
     "interp_limits::local_form_fits (the kernel's refusals are its parts; asked by the layer "
     "before the layers are grouped); cmd_extent_limits::extent_fits"},
    {"scale_fixed_local",
     "8-bit data by signed scales and biases (the calibrator's) in form 0, or form 10 with the "
     "shifts as per-channel coefficients (the layer's records always carry them so): the layer "
     "refuses others when the layers are grouped, the global 8-bit scale too (it runs this "
     "kernel on its slices); the slice starts on the first lane; every command's N, C, H and W "
     "are 1..65535 (a layer of more channels runs global)",
     "scale_limits::fix8b_signs_fit and fix8b_version_fits (asked by the kernel and the layer); "
     "cmd_extent_limits::extent_fits"},
    {"scale_float_local",
     "float data (the entry has no kernel for others); coefficients of the slice's extent or of "
     "1 on each axis, as the graph's broadcast rule gives them; a coefficient shared over the "
     "channels spreads over the lanes as one command with N folded into H or W (a local slice "
     "always fits one); every command's N, C, H and W are 1..65535 (a layer of more channels "
     "runs global)",
     "scale_limits::local_coeff_extent_fits (the kernel's check); cmd_extent_limits::extent_fits "
     "(asked by the layer group for every layer)"},
    {"batch_matmul_local",
     "a transposed left operand only beside a transposed right one (the global kernels too: the "
     "folding of operand transposes into the product keeps to such forms, and the layer refuses "
     "another when the layers are grouped); the right-transposed product "
     "never accumulates (the entry passes none); 16-bit and 8-bit products only, FP32 runs "
     "global; the operands' slices cut N and, of a batch along H, H; staged operands and the "
     "output go through the layer's buffer, sized by the layer in the same cases; every "
     "command's N, C, H and W are 1..65535",
     "batch_matmul_limits::trans_fits and accumulate_fits (asked by the kernels; trans_fits by "
     "the layer and the transpose folding, qy_filter_batch_matmul); "
     "cmd_extent_limits::extent_fits"},
    {"eltwise_local",
     "1 to 8 inputs (the layer refuses more when it writes its record); float inputs, or 8-bit "
     "inputs only; the inputs' slices of one extent (the layer group cuts them together); every "
     "command's N, C, H and W are 1..65535 (a layer of more channels runs global). Not yet asked "
     "by the layer: the types (the graph gives an eltwise's inputs one type)",
     "eltwise_limits::local_input_count_fits and local_types_fit (the kernel's checks); "
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"normalize_local",
     "FP32 only (in the 16-bit layer modes and lists the layer stays FP32); the whole tensor in "
     "one slice (the layer allows no split), its channel sum one convolution command of C input "
     "channels: every command's N, C, H and W are 1..65535 (a layer of more channels runs "
     "global); the work buffer is the layer's own, inside local memory",
     "fp32_kernel_limits::takes_dtype (asked when the types are assigned); "
     "cmd_extent_limits::extent_fits (asked by the layer group for every layer)"},
    {"softmax_tflite_fix8b",
     "8-bit data by the compiler's 256-entry table of FP32 weights; up to 2039 channels go on "
     "the lanes (a plane of more than one element), more as rows on the lanes in channel "
     "slices, whose per-row column of the slices' sums beside the table fits one lane's 262144 "
     "bytes up to 1391616 channels: the layer refuses more when its code is begun",
     "softmax_limits::tflite_fits (over tflite_on_lanes, tflite_slice_of and tflite_table_at, "
     "which the kernel plans with), asked by the layer"},
};

// clang-format on

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of `a`, and the characters there decide:
  // they are equal only when both texts have ended. For "pad" and "pad3d" it stops after three
  // characters with the terminator against '3', so a name that is a prefix of another does not
  // match it. A shorter `b` stops the loop as well, because its terminator differs from a
  // character of `a`, so neither text is read past its end. Both pointers must be non-null.
  return *a == *b;
}

// Rows of `entry` (1 for every listed entry).
constexpr int rows_of(const char* entry) {
  // Counts from zero, so a name without a row gives 0, which rows_match_entries treats as a
  // failure just like a count of 2.
  int n = 0;
  // Goes through the whole table without stopping at a match; that is what reveals a second row
  // for the same entry. row_of stops at the first match and would hide it.
  for (const limit_row& r : kKernelLimits) n += same_text(r.entry, entry) ? 1 : 0;
  // The count tells the two mistakes apart: 0 is a forgotten row, 2 or more a duplicated one.
  return n;
}

// The stated row of `entry`, or null.
constexpr const limit_row* row_of(const char* entry) {
  // Returns the address of the table's own element, found by a linear search in the order of the
  // rows. Binding by reference matters: with a copy in `r`, the returned pointer would refer to a
  // loop variable that is gone. The table has static storage, so the caller may keep the pointer
  // and must not free it. With duplicate rows the first would win, a case that rows_match_entries
  // rules out.
  for (const limit_row& r : kKernelLimits)
    if (same_text(r.entry, entry)) return &r;
  // Reached for a name without a row, for example one still carrying the "backend_api_" prefix.
  // The caller has to test for null before reading a member.
  return nullptr;
}

// Whether every listed entry has exactly one row and every row names a
// listed entry: the backend's entry table asserts it, so a new entry
// without its row stops the build (the KernelLimitTable test names it).
constexpr bool rows_match_entries() {
  // First direction, from names to rows. Asking for exactly one row catches both a new entry
  // without a row and an entry described twice, where row_of would return the earlier text and
  // ignore the later one. The work is names times rows text comparisons, done by the compiler when
  // the result is asserted.
  for (const char* entry : backend_entry::kAllNames)
    if (rows_of(entry) != 1) return false;
  // Second direction, from rows to names. The first loop looks up known names only, so a surplus
  // row under a misspelt or withdrawn name would pass it unseen; here such a row makes the result
  // false.
  for (const limit_row& r : kKernelLimits)
    if (!backend_entry::is_listed(r.entry)) return false;
  // Reached when both directions hold, so row_of finds a row for each name in
  // backend_entry::kAllNames. It says nothing about the contents of the rows: empty or outdated
  // limits and query texts pass as well. When adding or removing an entry, change the name list
  // and this table together, since either change alone makes the result false.
  return true;
}

}  // namespace kernel_limits

#endif  // KERNEL_LIMIT_TABLE_H_
