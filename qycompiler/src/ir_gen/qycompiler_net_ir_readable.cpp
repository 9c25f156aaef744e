// The readable dump of a subnet's dynamic-run IR: the subnet's inputs and
// outputs, every group's header, inputs and outputs, and per time step one
// line for each layer record and each tensor move, read from the stored
// records (which stay unchanged).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "ir_gen/ir_v1_layer_blocks.h"
#include "ir_gen/qycompiler_net_ir.h"
#include "layers/dynamic_layer.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// One value of a block: w int32, b uint8, c int8, h int16, H/L the upper and
// lower half of a word, f float, t float truncated to int, p a bit of a byte.
struct field {
  // Selects the read in block_reader::value and the step width in width(). A kind that value has
  // no case for reads as 0.
  char kind;
  // Byte offset from the start of the layer's parameter block, not from the start of the record
  // that holds it.
  int off;
  // Bit number counted from the least significant bit. Only kind 'p' looks at it; for the other
  // kinds it stays 0 unless the spec carries a ".n" suffix.
  int bit;
};

// A printed part of a type's line: a format whose conversions take the
// fields of `args` in order; or, when `list` is set, the literal, then "%d "
// per element, then "}, ", the count taken from `args` ("#n" for a number)
// and the elements from `elem` (start offset, stepping by the field width).
struct part {
  // A printf format for a plain part, but for a list it is written with fputs, so a percent sign
  // in a list's opening text is not interpreted.
  std::string text;
  // Space-separated field specs such as "w0 f4 p9.1", kept as text and parsed by parse_fields each
  // time the part is printed.
  std::string args;
  // An empty string marks a plain part, and print_any decides by this alone. The default lets a
  // plain part be written with two values in braces.
  std::string elem = {};
};

// Ties a firmware layer type number to its output: `name` is written as is, then the parts follow
// in vector order. Layers whose text depends on more than the block have an empty part list here,
// and write_timestep_layer_readable_info adds the rest by type number.
struct layer_format {
  int fw;
  const char* name;
  std::vector<part> parts;
};

// Turns a spec string into fields, reading one kind letter, a decimal offset and an optional
// ".bit" at a time. "w8 p9.1" gives {w, 8, 0} and {p, 9, 1}. Kind letters are not checked here,
// and a null or blank spec gives an empty vector, which callers that take element [0] must avoid.
std::vector<field> parse_fields(const char* spec) {
  std::vector<field> out;
  if (spec == nullptr) return out;
  const char* p = spec;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    // Trailing blanks can lead to the terminator inside this pass. Without the test the terminator
    // would be taken as a kind letter and p would step past the end of the string.
    if (*p == '\0') break;
    // Consuming the kind letter first guarantees progress, so the loop ends even when no digits
    // follow; the offset is then 0.
    field f{*p++, 0, 0};
    // strtol moves p to the first character after the digits, which is where the test for '.' and
    // the next pass pick up. The cast is needed because strtol takes its end pointer as char**
    // while p points to const text.
    f.off = static_cast<int>(std::strtol(p, const_cast<char**>(&p), 10));
    if (*p == '.') {
      ++p;
      f.bit = static_cast<int>(std::strtol(p, const_cast<char**>(&p), 10));
    }
    // Order is kept, since print_part pairs fields with conversions purely by position.
    out.push_back(f);
  }
  return out;
}

// Bytes from one list element to the next. The default of 4 covers 'w', 'f' and 't' and also 'H'
// and 'L', whose halves sit in a full word, so a list of halves would step word by word. A new
// kind of another size needs its own case, or print_list would walk the array with the wrong
// stride.
int width(char kind) {
  switch (kind) {
    case 'b':
    case 'c':
    case 'p':
      return 1;
    case 'h':
      return 2;
    default:
      return 4;
  }
}

// Typed reads at byte offsets in one layer's parameter block. It does no range checks of its own:
// scalar offsets come from offsetof through the field macros, and print_list checks each element
// before asking for it.
class block_reader {
 public:
  explicit block_reader(const uint8_t* b) : b_(b) {}
  int32_t w(int off) const { return get<int32_t>(off); }
  bool is_float(char kind) const { return kind == 'f'; }
  // Widened to double because that is what printf's %f and %g take.
  double f(int off) const { return static_cast<double>(get<float>(off)); }
  // Reads a field as an integer, whatever its kind. There is no case for 'f', so a float field
  // paired with %d would print 0; such a field needs %f or %g, or the truncating kind 't'. The
  // widest result fits in 32 bits, which is why callers can narrow it to int for printing.
  long long value(const field& x) const {
    switch (x.kind) {
      case 'w':
        return w(x.off);
      case 'b':
        return b_[x.off];
      // Signed reading of the byte: 0xFF gives -1 here and 255 under 'b'.
      case 'c':
        return static_cast<int8_t>(b_[x.off]);
      case 'h':
        return get<int16_t>(x.off);
      // The cast to unsigned comes before the shift so that a set top bit is not smeared into the
      // result. The word 0x00400080 gives 64 here and 128 under 'L', which a convolution's ic_oc
      // field prints as "ic 64, oc 128".
      case 'H':
        return static_cast<uint32_t>(w(x.off)) >> 16;
      case 'L':
        return static_cast<uint32_t>(w(x.off)) & 0xFFFF;
      // Conversion drops the fraction toward zero, so 2.9 shows as 2 and -2.9 as -2. It lets float
      // arrays go through the "%d " of print_list.
      case 't':
        return static_cast<int>(get<float>(x.off));
      // Shifts the wanted bit down to position 0 and masks the others: a byte of 2 gives 0 for bit
      // 0 and 1 for bit 1.
      case 'p':
        return (b_[x.off] >> x.bit) & 1;
      default:
        return 0;
    }
  }

 private:
  // Copies the bytes instead of casting the pointer, so an offset that is not aligned for V and a
  // byte array that never held a V are both fine. The value is taken in the host's byte order.
  template <typename V>
  V get(int off) const {
    V v;
    std::memcpy(&v, b_ + off, sizeof(v));
    return v;
  }
  // Borrowed, so the record that holds the block must outlive the reader.
  const uint8_t* b_;
};

// Writes `fmt`, each conversion taking the next field.
void print_part(FILE* file, const char* fmt, const std::vector<field>& args,
                const block_reader& r) {
  // Index of the next unused field. It moves only when a conversion is printed, so literal text
  // between conversions does not disturb the pairing.
  size_t k = 0;
  // Collects literal text up to and including the next conversion, so that each fprintf call gets
  // a format with exactly one conversion and one argument. The number of arguments is known only
  // at run time, which rules out a single call.
  std::string piece;
  for (const char* p = fmt; *p != '\0'; ++p) {
    // Any percent sign starts a conversion, and "%%" is not treated as an escape, so formats in
    // the table cannot use it.
    if (*p != '%') {
      piece += *p;
      continue;
    }
    // Takes the percent sign, then everything up to the letter that ends the conversion. Flags,
    // width and precision pass through, but d, f, g and x are the only end letters known; another
    // one would be skipped over and swallow the text after it.
    piece += *p++;
    while (*p != '\0' && std::strchr("dfgx", *p) == nullptr) piece += *p++;
    // The format ended in the middle of a conversion. Leaving here keeps the loop's ++p from
    // stepping over the terminator, and the unfinished piece is then written as plain text.
    if (*p == '\0') break;
    piece += *p;
    // With no field left, the conversion is dropped together with the literal text gathered before
    // it, so a short argument list never makes fprintf read a missing argument.
    if (k < args.size()) {
      const field& a = args[k++];
      // The conversion letter, not the field's kind, decides how the bytes are read: %f and %g
      // take four bytes as a float even if the spec says 'w'. The kind counts only for %d and %x.
      if (*p == 'f' || *p == 'g') {
        std::fprintf(file, piece.c_str(), r.f(a.off));
      } else {
        // Narrowed to int because %d and %x without a length modifier expect an argument of int
        // size; the long long from value would not match.
        std::fprintf(file, piece.c_str(), static_cast<int>(r.value(a)));
      }
    }
    // Starts the next piece empty whether or not anything was printed, otherwise the old
    // conversion would be sent again.
    piece.clear();
  }
  // Text after the last conversion, such as the closing ", ". It goes through fputs because it may
  // hold an unfinished conversion that must not be interpreted.
  if (!piece.empty()) std::fputs(piece.c_str(), file);
}

// Writes the opening text, up to n elements and the closing brace. With the text "order={ " and
// elements 0, 2, 1 the output is "order={ 0 2 1 }, ". A count of zero or less gives an empty list
// with both braces. The part needs a non-empty `args` and a valid `elem`, since the first
// character and the first parsed field of each are used unchecked.
void print_list(FILE* file, const part& pt, const block_reader& r) {
  std::fputs(pt.text.c_str(), file);
  long long n = 0;
  // A leading '#' means a count fixed by the array's declared length, "#4" giving 4; otherwise the
  // spec names the field of the block that stores the count.
  if (pt.args[0] == '#') {
    n = std::strtol(pt.args.c_str() + 1, nullptr, 10);
  } else {
    n = r.value(parse_fields(pt.args.c_str())[0]);
  }
  // The first element's field. Its offset is the base of the array and its kind sets both the read
  // and the stride.
  const field e = parse_fields(pt.elem.c_str())[0];
  // A count beyond the block is a damaged record: print what the block holds.
  for (long long i = 0; i < n; ++i) {
    // For an element spec "w16" the third element (i = 2) lies at 16 + 2 * 4 = 24; for "b16" it
    // lies at 18.
    const int off = e.off + static_cast<int>(i) * width(e.kind);
    // The whole element has to fit, not just its first byte. The early exit also bounds the loop,
    // so a huge stored count costs at most one pass over the block.
    if (off < 0 || off + width(e.kind) > kIrLayerParamBytes) break;
    // A fresh field with bit 0 is built for each element, so a list cannot show single bits.
    // Elements print as integers, which is why float arrays are listed with kind 't'.
    std::fprintf(file, "%d ", static_cast<int>(r.value(field{e.kind, off, 0})));
  }
  // Written even when the loop stopped early, so the parts that follow still start on a
  // well-formed separator.
  std::fputs("}, ", file);
}

// Spells a list part, with the third argument filling `elem` and so sending it to print_list. The
// count is either an N_ text or the spec of a count field.
#define L_(text, count, elem) \
  part { text, count, elem }

// A field of a block of ir_v1_layer_blocks.h as the parts' "<kind><offset>":
// its type gives the kind, or `kind` reads it another way (H/L the halves of
// a word, b its low byte).
template <typename T>
constexpr char kind_of() {
  using E = std::remove_extent_t<T>;
  // Tested before the sizes, because a float has the same size as a word and would otherwise be
  // read as an integer. Arrays were already reduced to their element type, so an array field
  // yields the kind of one element.
  if (std::is_floating_point_v<E>) return 'f';
  // Only one-byte fields keep their signedness. Two-byte and wider integer fields are read as
  // signed whatever their declared type.
  if (sizeof(E) == 1) return std::is_signed_v<E> ? 'c' : 'b';
  if (sizeof(E) == 2) return 'h';
  return 'w';
}

// Builds the text that parse_fields takes apart again: kind 'w' and offset 12 give "w12".
std::string field_spec(char kind, size_t off) { return kind + std::to_string(off); }

// The fields' specs, space-separated, in order.
std::string fields(std::initializer_list<std::string> specs) {
  // The order of the specs must follow the order of the conversions in the part's format, because
  // print_part matches them by position and nothing checks the names.
  std::string out;
  for (const std::string& s : specs) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// Takes both the kind and the offset from the block's declaration, so moving or retyping a field
// in the struct changes the dump without an edit here. A signed byte at offset 5 becomes "c5".
// This macro and several of its neighbours stay defined after the table, because the concat and
// tensor array code in write_timestep_layer_readable_info builds parts with them too.
#define F_(block, f) field_spec(kind_of<decltype(ir_v1::block::f)>(), offsetof(ir_v1::block, f))
// Takes the kind from the caller, with no check against the declared type, so the caller has to
// make sure that the width it reads is the one it wants.
#define FK_(block, f, kind) field_spec(kind, offsetof(ir_v1::block, f))
// "<name> %d, " and "<name>=<conv>, ", the name the field's own.
#define SP_(block, f) \
  part { #f " %d, ", F_(block, f) }
// The label is the member's own name turned into text, so renaming a member in the block also
// renames it in the dump. `conv` has to be a string literal, as it is joined to its neighbours at
// compile time: axis with "%d" becomes "axis=%d, ".
#define EQ_(block, f, conv) \
  part { #f "=" conv ", ", F_(block, f) }
// Entry k of an array field; the count of an array field as a list's "#n".
#define FI_(block, f, k)                           \
  field_spec(kind_of<decltype(ir_v1::block::f)>(), \
             offsetof(ir_v1::block, f) + (k) * sizeof(ir_v1::block::f[0]))
// The length comes from the array's type, so an int[4] gives "#4" and a resized array is followed
// automatically. On a field that is not an array the extent is 0 and the list would come out
// empty.
#define N_(block, f) ("#" + std::to_string(std::extent_v<decltype(ir_v1::block::f)>))
// The two halves of a word: "<a> %d, <b> %d, ".
#define HL_(block, f, a, b) \
  part { a " %d, " b " %d, ", fields({FK_(block, f, 'H'), FK_(block, f, 'L')}) }
// The window of a 2-D convolution's block, after its kernel size.
#define CONV_WINDOW_(block)                                                                   \
  SP_(block, dh), SP_(block, dw), SP_(block, pad_h), SP_(block, pad_w), SP_(block, stride_h), \
      SP_(block, stride_w), SP_(block, using_bias), SP_(block, if_relu)
// One part with two conversions: %d takes if_relu and %g takes relu_upper_limit, so the two specs
// must stay in this order.
#define RELU_(block)                                                                               \
  part {                                                                                           \
    "if_relu=%d, relu_upper_limit=%g, ", fields({F_(block, if_relu), F_(block, relu_upper_limit)}) \
  }

// The GRU's and the PyTorch LSTM's shared fields.
#define RECURRENT_                                                                       \
  EQ_(ir_v1_recurrent_block, bias, "%d"), EQ_(ir_v1_recurrent_block, bidirection, "%d"), \
      EQ_(ir_v1_recurrent_block, batch_first, "%d")
// Bit `bit` of a byte field.
#define BIT_(block, f, bit) (FK_(block, f, 'p') + "." #bit)
// A float array field, each entry shown truncated, all of them.
#define TRUNC_LIST_(block, f) L_(#f "={ ", N_(block, f), FK_(block, f, 't'))
// A split's count, axis and part sizes.
#define SPLIT_(block)                                                    \
  {                                                                      \
    EQ_(block, split_num, "%d"), EQ_(block, axis, "%d"),                 \
        L_("split_size={ ", F_(block, split_num), F_(block, split_size)) \
  }
// A slice's begin, end and stride lists, as long as its shape.
#define SLICE_INDEX_(block)                                            \
  L_("begin_index={ ", F_(block, shape_size), F_(block, begin_index)), \
      L_("end_index={ ", F_(block, shape_size), F_(block, end_index)), \
      L_("stride={ ", F_(block, shape_size), F_(block, stride))
// A move between space and batch, `edge` its pad or crop.
#define SPACE_BATCH_(block, edge)                                           \
  EQ_(block, block_is_dynamic, "%d"), EQ_(block, edge##_is_dynamic, "%d"),  \
      L_("block_sizes={ ", N_(block, block_sizes), F_(block, block_sizes)), \
      L_(#edge "_sizes={ ", N_(block, edge##_sizes), F_(block, edge##_sizes))
// Shared by types 45 and 70, whose blocks are different structs with the same two member names.
#define EXPAND_DIM_(block) EQ_(block, axis, "%d"), EQ_(block, ndims, "%d")
// Takes no block argument because types 46 and 90 both read their parameters through
// ir_v1_squeeze_block.
#define SQUEEZE_() \
  L_("axis_list={ ", F_(ir_v1_squeeze_block, axis_num), F_(ir_v1_squeeze_block, axis_list))

// The table that maps a layer type number to its text. Entries are found by number, not by
// position, so gaps such as 4, 17 and 121 need no filler and a new type can be added anywhere. The
// order of the parts within an entry is the order in the printed line. If a number were entered
// twice, the first entry would win in find_format.
const std::vector<layer_format>& layer_formats() {
  // Built on the first call and kept for the life of the program. It is const, so the pointers
  // that find_format hands out stay valid.
  static const std::vector<layer_format> table = {
      {0,
       "FW_QYNET_CONV ",
       {HL_(ir_v1_conv_block, ic_oc, "ic", "oc"), SP_(ir_v1_conv_block, concat_c),
        SP_(ir_v1_conv_block, groups), HL_(ir_v1_conv_block, kh_kw, "kh", "kw"),
        CONV_WINDOW_(ir_v1_conv_block)}},
      {1,
       "FW_QYNET_POOL ",
       {SP_(ir_v1_pool_block, ic),
        HL_(ir_v1_pool_block, kh_kw, "kh", "kw"),
        SP_(ir_v1_pool_block, up_pad_h),
        SP_(ir_v1_pool_block, down_pad_h),
        SP_(ir_v1_pool_block, left_pad_w),
        SP_(ir_v1_pool_block, right_pad_w),
        SP_(ir_v1_pool_block, stride_h),
        SP_(ir_v1_pool_block, stride_w),
        {"is_avg_pool %d", F_(ir_v1_pool_block, is_avg_pool)}}},
      {2,
       "FW_QYNET_LRN ",
       {{"ic %d, alpha %f, beta %f, k %f, size %d, ",
         fields({F_(ir_v1_lrn_block, ic), F_(ir_v1_lrn_block, alpha), F_(ir_v1_lrn_block, beta),
                 F_(ir_v1_lrn_block, k), F_(ir_v1_lrn_block, size)})}}},
      {3,
       "FW_QYNET_FC ",
       {SP_(ir_v1_fc_block, input_neuron_num),
        SP_(ir_v1_fc_block, output_neuron_num),
        SP_(ir_v1_fc_block, transpose),
        SP_(ir_v1_fc_block, using_bias),
        {"if_activated %d active_type %d channel_shared %d shared_slope %f, ",
         fields({F_(ir_v1_fc_block, if_activated), F_(ir_v1_fc_block, active_type),
                 F_(ir_v1_fc_block, channel_shared), F_(ir_v1_fc_block, shared_slope)})}}},
      {7, "FW_QYNET_CONCAT ", {}},
      {8,
       "FW_QYNET_BATCHNORM ",
       {EQ_(ir_v1_batchnorm_block, ic, "%d"), EQ_(ir_v1_batchnorm_block, scale_axis, "%d"),
        EQ_(ir_v1_batchnorm_block, scale_axis_num, "%d"),
        EQ_(ir_v1_batchnorm_block, scale_ma, "%g"), EQ_(ir_v1_batchnorm_block, scale_bias, "%d"),
        EQ_(ir_v1_batchnorm_block, eps, "%g"), EQ_(ir_v1_batchnorm_block, if_relu, "%d"),
        EQ_(ir_v1_batchnorm_block, relu_upper_limit, "%g")}},
      {9,
       "FW_QYNET_SCALE ",
       {SP_(ir_v1_scale_block, ic), SP_(ir_v1_scale_block, shape_axis),
        SP_(ir_v1_scale_block, shape_axis_num), SP_(ir_v1_scale_block, using_bias)}},
      {10,
       "FW_QYNET_ELTWISE ",
       {SP_(ir_v1_eltwise_block, ic), SP_(ir_v1_eltwise_block, op_code),
        SP_(ir_v1_eltwise_block, in_num), SP_(ir_v1_eltwise_block, if_relu)}},
      {11,
       "FW_QYNET_PRELU ",
       {{"ic %d, channel_shared %d, shared_slope %f, ",
         fields({F_(ir_v1_prelu_block, ic), F_(ir_v1_prelu_block, channel_shared),
                 F_(ir_v1_prelu_block, shared_slope)})}}},
      {12,
       "FW_QYNET_LSTM, ",
       {EQ_(ir_v1_lstm_block, input_n, "%d"), EQ_(ir_v1_lstm_block, seq_len, "%d"),
        EQ_(ir_v1_lstm_block, input_dim, "%d"), EQ_(ir_v1_lstm_block, input_static_dim, "%d"),
        EQ_(ir_v1_lstm_block, output_dim, "%d"), EQ_(ir_v1_lstm_block, user_define_cont, "%d"),
        EQ_(ir_v1_lstm_block, with_input_static, "%d"),
        EQ_(ir_v1_lstm_block, expose_hidden, "%d")}},
      {13,
       "FW_QYNET_PERMUTE ",
       {L_("order={ ", N_(ir_v1_permute_block, order), F_(ir_v1_permute_block, order))}},
      {14,
       "FW_QYNET_NORMALIZE ",
       {{"ic %d eps %f scale_val %f across_spatial %d channel_shared %d, ",
         fields({F_(ir_v1_normalize_block, ic), F_(ir_v1_normalize_block, eps),
                 F_(ir_v1_normalize_block, scale_val), F_(ir_v1_normalize_block, across_spatial),
                 F_(ir_v1_normalize_block, channel_shared)})}}},
      {15,
       "FW_QYNET_REORG, ",
       {{"stride %d, reverse %d, out_split_c %d, out_merge_c %d",
         fields({F_(ir_v1_reorg_block, stride), F_(ir_v1_reorg_block, reverse),
                 F_(ir_v1_reorg_block, out_split_c), F_(ir_v1_reorg_block, out_merge_c)})}}},
      {16, "", {{"FW_QYNET_PRIORBOX ic %d, ", F_(ir_v1_priorbox_block, dim)}}},
      {18,
       "FW_QYNET_RESHAPE ",
       {{"new_shape={ ", F_(ir_v1_reshape_block, new_shape_size),
         F_(ir_v1_reshape_block, new_shape)},
        EQ_(ir_v1_reshape_block, bottom_n, "%d"),
        EQ_(ir_v1_reshape_block, bottom_c, "%d"),
        EQ_(ir_v1_reshape_block, bottom_tensor_id, "%d")}},
      {19, "FW_QYNET_SOFTMAX ", {SP_(ir_v1_softmax_block, softmax_dim)}},
      {20,
       "FW_QYNET_INTERP, ",
       {EQ_(ir_v1_interp_block, shape_is_fixed, "%d"), EQ_(ir_v1_interp_block, pad_bag, "%d"),
        EQ_(ir_v1_interp_block, pad_end, "%d"), EQ_(ir_v1_interp_block, platform_sp, "%d"),
        L_("shape={ ", F_(ir_v1_interp_block, shape_dims), F_(ir_v1_interp_block, shape))}},
      {21,
       "FW_QYNET_RPN ",
       {{"feat_stride %d, base_size %d, min_size_ %d, nms_thresh %f",
         fields({F_(ir_v1_rpn_block, feat_stride), F_(ir_v1_rpn_block, base_size),
                 F_(ir_v1_rpn_block, min_size), F_(ir_v1_rpn_block, nms_thresh)})}}},
      {22,
       "FW_QYNET_DECONV ",
       {HL_(ir_v1_deconv_block, ic_oc, "ic", "oc"), SP_(ir_v1_deconv_block, groups),
        HL_(ir_v1_deconv_block, kh_kw, "kh", "kw"), CONV_WINDOW_(ir_v1_deconv_block)}},
      {23,
       "FW_QYNET_CROP ",
       {{"input n %d, offset n %d c %d h %d w %d, output n %d c %d h %d w %d, ",
         fields({F_(ir_v1_crop_block, input_n), FI_(ir_v1_crop_block, offsets, 0),
                 FI_(ir_v1_crop_block, offsets, 1), FI_(ir_v1_crop_block, offsets, 2),
                 FI_(ir_v1_crop_block, offsets, 3), F_(ir_v1_crop_block, output_n),
                 F_(ir_v1_crop_block, output_c), F_(ir_v1_crop_block, output_h),
                 F_(ir_v1_crop_block, output_w)})}}},
      {24,
       "FW_QYNET_MULSHIFT ",
       {{"ic %d mulvalue %d mulshiftnum %d, ",
         fields({F_(ir_v1_mulshift_block, ic), F_(ir_v1_mulshift_block, mul_val),
                 F_(ir_v1_mulshift_block, rshift_num)})}}},
      {25, "FW_QYNET_POOLTF ", {}},
      {26,
       "FW_QYNET_PAD ",
       {{"ic %d, mode %d, pad_val: %f, padings[%d, %d, %d, %d]",
         fields({F_(ir_v1_pad_block, ic), F_(ir_v1_pad_block, mode), F_(ir_v1_pad_block, pad_val),
                 FI_(ir_v1_pad_block, paddings, 4), FI_(ir_v1_pad_block, paddings, 5),
                 FI_(ir_v1_pad_block, paddings, 6), FI_(ir_v1_pad_block, paddings, 7)})}}},
      {27,
       "FW_QYNET_ARG ",
       {{"ic %d, axis %d, method: %d", fields({F_(ir_v1_arg_block, ic), F_(ir_v1_arg_block, axis),
                                               F_(ir_v1_arg_block, method)})}}},
      {28,
       "FW_QYNET_TILE ",
       {EQ_(ir_v1_tile_block, input_is_coeff, "%d"), EQ_(ir_v1_tile_block, type, "%d"),
        EQ_(ir_v1_tile_block, coeff_is_fixed, "%d"), EQ_(ir_v1_tile_block, input_dims, "%d"),
        L_("input_shape={ ", F_(ir_v1_tile_block, input_dims), F_(ir_v1_tile_block, input_shape)),
        L_("tile_coeff={ ", F_(ir_v1_tile_block, input_dims), F_(ir_v1_tile_block, tile_coeff))}},
      {29,
       "FW_QYNET_SELECT ",
       {EQ_(ir_v1_select_block, s0_is_const, "%d"), EQ_(ir_v1_select_block, s0_value, "%g"),
        EQ_(ir_v1_select_block, s1_is_const, "%d"), EQ_(ir_v1_select_block, s1_value, "%g"),
        RELU_(ir_v1_select_block)}},
      {30, "FW_QYNET_REDUCE ", {EQ_(ir_v1_reduce_block, reduce_method, "%d")}},
      {31,
       "FW_QYNET_BROADCAST_BINARY ",
       {EQ_(ir_v1_broadcast_binary_block, binary_op, "%d"), RELU_(ir_v1_broadcast_binary_block)}},
      {32,
       "FW_QYNET_CONST_BINARY ",
       {EQ_(ir_v1_const_binary_block, binary_op, "%d"),
        EQ_(ir_v1_const_binary_block, inversed, "%d"), EQ_(ir_v1_const_binary_block, b_value, "%g"),
        RELU_(ir_v1_const_binary_block)}},
      {33,
       "FW_QYNET_ELTWISE_BINARY ",
       {RELU_(ir_v1_eltwise_binary_block), EQ_(ir_v1_eltwise_binary_block, binary_op, "%d"),
        EQ_(ir_v1_eltwise_binary_block, a_is_coeff, "%d"),
        EQ_(ir_v1_eltwise_binary_block, b_is_coeff, "%d")}},
      {34, "FW_QYNET_BIASADD ", {RELU_(ir_v1_biasadd_block)}},
      {35,
       "FW_QYNET_ACTIVE ",
       {{"ic %d active type %d if relu %d relu_upper_limit %f, ",
         fields({F_(ir_v1_active_block, ic), F_(ir_v1_active_block, active_type),
                 FK_(ir_v1_active_block, if_relu, 'b'),
                 F_(ir_v1_active_block, relu_upper_limit)})}}},
      {37, "FW_QYNET_SPLIT_TF ", SPLIT_(ir_v1_split_tf_block)},
      {38, "FW_QYNET_SHAPE_REF ", {EQ_(ir_v1_shape_ref_block, input_is_shape, "%d")}},
      {39,
       "FW_QYNET_SHAPE_CONST ",
       {L_("shape={ ", F_(ir_v1_shape_const_block, dims), F_(ir_v1_shape_const_block, shape))}},
      {40, "FW_QYNET_SHAPE_OP ", {EQ_(ir_v1_shape_op_block, binary_op, "%d")}},
      {41,
       "FW_QYNET_SHAPE_SLICE ",
       {EQ_(ir_v1_shape_slice_block, begin, "%d"), EQ_(ir_v1_shape_slice_block, end, "%d"),
        EQ_(ir_v1_shape_slice_block, step, "%d"), EQ_(ir_v1_shape_slice_block, begin_mask, "%d"),
        EQ_(ir_v1_shape_slice_block, end_mask, "%d"),
        EQ_(ir_v1_shape_slice_block, shrink_axis_mask, "%d"),
        SLICE_INDEX_(ir_v1_shape_slice_block)}},
      {42,
       "FW_QYNET_SHAPE_PACK ",
       {{"num_inputs=%d, ", F_(ir_v1_shape_pack_block, input_num)},
        EQ_(ir_v1_shape_pack_block, axis, "%d")}},
      {43, "FW_QYNET_SHAPE_ASSIGN ", {}},
      {44,
       "FW_QYNET_SHAPE_REORDER ",
       {L_("order={ ", N_(ir_v1_shape_reorder_block, order),
           F_(ir_v1_shape_reorder_block, order))}},
      {45,
       "FW_QYNET_EXPAND_DIM ",
       {EXPAND_DIM_(ir_v1_expand_dim_block), EQ_(ir_v1_expand_dim_block, is_coeff, "%d"),
        L_("input_shape={ ", F_(ir_v1_expand_dim_block, input_dims),
           F_(ir_v1_expand_dim_block, input_shape))}},
      {46, "FW_QYNET_SQUEEZE_DIM ", {SQUEEZE_()}},
      {47,
       "FW_QYNET_REF_PAD ",
       {EQ_(ir_v1_ref_pad_block, pad_mode, "%d"), EQ_(ir_v1_ref_pad_block, pad_val, "%g")}},
      {48, "FW_QYNET_REF_CROP ", {}},
      {49,
       "FW_QYNET_TRANSPOSE ",
       {L_("order={ ", N_(ir_v1_transpose_block, order), F_(ir_v1_transpose_block, order))}},
      {50,
       "FW_QYNET_REDUCE_FULL ",
       // keep_dims as the 16-bit word that holds the constant byte above it
       {EQ_(ir_v1_reduce_full_block, reduce_method, "%d"),
        {"keep_dims=%d, ", FK_(ir_v1_reduce_full_block, keep_dims, 'h')},
        L_("axis_list={ ", F_(ir_v1_reduce_full_block, axis_num),
           F_(ir_v1_reduce_full_block, axis_list))}},
      {51,
       "FW_QYNET_STRIDESLICE ",
       {EQ_(ir_v1_strideslice_block, begin_mask, "%d"),
        EQ_(ir_v1_strideslice_block, end_mask, "%d"),
        EQ_(ir_v1_strideslice_block, shrink_axis_mask, "%d"),
        EQ_(ir_v1_strideslice_block, new_axis_mask, "%d"),
        EQ_(ir_v1_strideslice_block, ellipsis_mask, "%d"), SLICE_INDEX_(ir_v1_strideslice_block)}},
      {52, "FW_QYNET_SPACE2BATCH ", {SPACE_BATCH_(ir_v1_space2batch_block, pad)}},
      {53, "FW_QYNET_BATCH2SPACE ", {SPACE_BATCH_(ir_v1_batch2space_block, crop)}},
      {54, "FW_QYNET_OUTPUT, ", {}},
      {55,
       "FW_QYNET_EXPAND, ",
       {EQ_(ir_v1_expand_block, input_is_coeff, "%d"), EQ_(ir_v1_expand_block, input_dims, "%d"),
        L_("input_shape={ ", F_(ir_v1_expand_block, input_dims),
           F_(ir_v1_expand_block, input_shape)),
        EQ_(ir_v1_expand_block, output_shape_is_fixed, "%d"),
        EQ_(ir_v1_expand_block, output_dim, "%d"),
        L_("output_shape={ ", F_(ir_v1_expand_block, output_dim),
           F_(ir_v1_expand_block, output_shape))}},
      {56, "FW_QYNET_EMBEDDING, ", {EQ_(ir_v1_embedding_block, padding_idx, "%d")}},
      {57, "FW_QYNET_TOPK, ", {EQ_(ir_v1_topk_block, k, "%d"), EQ_(ir_v1_topk_block, dim, "%d")}},
      {58, "FW_QYNET_CUMSUM, ", {EQ_(ir_v1_cumsum_block, dim, "%d")}},
      {59, "FW_QYNET_SHAPE_ADDN, ", {EQ_(ir_v1_shape_addn_block, input_num, "%d")}},
      {60, "FW_QYNET_ROIPOOLING, ", {EQ_(ir_v1_roipooling_block, spatial_scale, "%g")}},
      {61,
       "FW_QYNET_CONSTANT_FILL, ",
       {EQ_(ir_v1_constant_fill_block, type_len, "%d"),
        EQ_(ir_v1_constant_fill_block, value, "%d")}},
      {62,
       "FW_QYNET_SIMPLE_CROP, ",
       {L_("crop_sizes={ ", N_(ir_v1_simple_crop_block, crop_sizes),
           F_(ir_v1_simple_crop_block, crop_sizes))}},
      {63,
       "FW_QYNET_SLICELIKE, ",
       {L_("axis={ ", F_(ir_v1_slicelike_block, axis_num), F_(ir_v1_slicelike_block, axis))}},
      {64,
       "FW_QYNET_ADAPTIVEPOOLING, ",
       {EQ_(ir_v1_adaptive_pool_block, pooled_h, "%d"),
        EQ_(ir_v1_adaptive_pool_block, pooled_w, "%d")}},
      {65,
       "FW_QYNET_BATCH_MATMUL, ",
       {EQ_(ir_v1_batch_matmul_block, in0_is_coeff, "%d"),
        L_("in0_shape={ ", F_(ir_v1_batch_matmul_block, in0_dims),
           F_(ir_v1_batch_matmul_block, in0_shape)),
        EQ_(ir_v1_batch_matmul_block, in1_is_coeff, "%d"),
        L_("in1_shape={ ", F_(ir_v1_batch_matmul_block, in1_dims),
           F_(ir_v1_batch_matmul_block, in1_shape)),
        RELU_(ir_v1_batch_matmul_block)}},
      {66, "FW_QYNET_UPSAMPLE, ", {EQ_(ir_v1_upsample_block, size, "%d")}},
      {67, "FW_QYNET_SHAPE_RANGE, ", {}},
      // The dump shows the first four of the eight counts.
      {68,
       "FW_QYNET_SHAPE_TILE, ",
       {L_("tile_coeff={ ", "#4", F_(ir_v1_shape_tile_block, tile_coeff))}},
      {69, "FW_QYNET_SHAPE_REVERSE, ", {EQ_(ir_v1_reverse_block, axis, "%d")}},
      {70, "FW_QYNET_SHAPE_EXPAND_NDIMS, ", {EXPAND_DIM_(ir_v1_shape_expand_ndims_block)}},
      {71, "FW_QYNET_SHAPE_CAST, ", {EQ_(ir_v1_shape_cast_block, dst_type, "%d")}},
      {72, "FW_QYNET_SHAPE_RESHAPE, ", {}},
      {73,
       "FW_QYNET_SHAPE_REDUCE, ",
       {EQ_(ir_v1_shape_reduce_block, keep_dims, "%d"),
        EQ_(ir_v1_shape_reduce_block, reduce_method, "%d"),
        L_("axis_list={ ", F_(ir_v1_shape_reduce_block, axis_num),
           F_(ir_v1_shape_reduce_block, axis_list))}},
      {74,
       "FW_QYNET_DTYPE_CONVERT, ",
       {EQ_(ir_v1_dtype_convert_block, src_type, "%d"),
        EQ_(ir_v1_dtype_convert_block, dst_type, "%d"),
        EQ_(ir_v1_dtype_convert_block, src_stmode, "%d"),
        EQ_(ir_v1_dtype_convert_block, dst_stmode, "%d")}},
      {75,
       "FW_QYNET_YOLO, ",
       {{"n %d, classes %d, coords %d, background %d, softmax %d",
         fields({F_(ir_v1_yolo_block, n), F_(ir_v1_yolo_block, classes),
                 F_(ir_v1_yolo_block, coords), F_(ir_v1_yolo_block, background),
                 F_(ir_v1_yolo_block, softmax)})}}},
      {76,
       "FW_QYNET_SSD_DETECT_OUT, ",
       {EQ_(ir_v1_ssd_detect_out_block, num_classes, "%d"),
        EQ_(ir_v1_ssd_detect_out_block, share_location, "%d"),
        EQ_(ir_v1_ssd_detect_out_block, background_label_id, "%d"),
        EQ_(ir_v1_ssd_detect_out_block, code_type, "%d"),
        EQ_(ir_v1_ssd_detect_out_block, variance_encoded_in_target, "%d"),
        EQ_(ir_v1_ssd_detect_out_block, keep_top_k, "%d"),
        EQ_(ir_v1_ssd_detect_out_block, confidence_threshold, "%g"),
        EQ_(ir_v1_ssd_detect_out_block, nms_threshold, "%g"),
        EQ_(ir_v1_ssd_detect_out_block, eta, "%g"), EQ_(ir_v1_ssd_detect_out_block, top_k, "%d"),
        EQ_(ir_v1_ssd_detect_out_block, onnx_nms, "%d")}},
      {77, "FW_QYNET_HOST2DEVICE, ", {}},
      {78, "FW_QYNET_DEVICE2HOST, ", {}},
      {79, "FW_QYNET_TENSOR_ARRAY, ", {}},
      {80, "FW_QYNET_TA_WRITE, ", {}},
      {81, "FW_QYNET_TA_READ, ", {}},
      {82, "FW_QYNET_TA_SIZE, ", {}},
      {83, "FW_QYNET_TA_SCATTER, ", {}},
      {84, "FW_QYNET_TA_GATHER, ", {}},
      {85, "FW_QYNET_TA_SPLIT, ", {}},
      {86, "FW_QYNET_TA_CONCAT, ", {}},
      {87, "FW_QYNET_PSROIPOOLING, ", {EQ_(ir_v1_psroipooling_block, spatial_scale, "%g")}},
      {88, "FW_QYNET_SHAPE_UNARY, ", {EQ_(ir_v1_shape_unary_block, method, "%d")}},
      {89, "FW_QYNET_SHAPE_SPLIT, ", SPLIT_(ir_v1_shape_split_block)},
      {90, "FW_QYNET_SHAPE_SQUEEZE", {SQUEEZE_()}},
      {91, "FW_QYNET_RANK, ", {EQ_(ir_v1_shape_ref_block, input_is_shape, "%d")}},
      {92, "FW_QYNET_WHERE ", {}},
      {93,
       "FW_QYNET_YOLOV3_DETECT_OUT, ",
       {EQ_(ir_v1_yolov3_detect_out_block, num_classes, "%d"),
        EQ_(ir_v1_yolov3_detect_out_block, num_boxes, "%d"),
        EQ_(ir_v1_yolov3_detect_out_block, mask_group_size, "%d"),
        EQ_(ir_v1_yolov3_detect_out_block, keep_top_k, "%d"),
        EQ_(ir_v1_yolov3_detect_out_block, confidence_threshold, "%g"),
        EQ_(ir_v1_yolov3_detect_out_block, nms_threshold, "%g"),
        TRUNC_LIST_(ir_v1_yolov3_detect_out_block, bias),
        TRUNC_LIST_(ir_v1_yolov3_detect_out_block, anchor_scale),
        TRUNC_LIST_(ir_v1_yolov3_detect_out_block, mask),
        EQ_(ir_v1_yolov3_detect_out_block, yolo_box_flag, "%d"),
        EQ_(ir_v1_yolov3_detect_out_block, clip_bbox, "%d"),
        EQ_(ir_v1_yolov3_detect_out_block, scale, "%g")}},
      {94, "FW_QYNET_MASKED_SELECT ", {}},
      {95, "FW_QYNET_SORT_PER_DIM ", {}},
      {96, "FW_QYNET_INDEX_SELECT ", {}},
      {97, "FW_QYNET_NMS ", {}},
      {98, "FW_QYNET_SLICE, ", {EQ_(ir_v1_slice_block, slice_mask, "%d")}},
      {99, "FW_QYNET_SHAPE_SIZESLICE, ", {EQ_(ir_v1_shape_sizeslice_block, slice_mask, "%d")}},
      {100,
       "FW_QYNET_COEFF2NEURON, ",
       {L_("shape={ ", F_(ir_v1_coeff2neuron_block, dims), F_(ir_v1_coeff2neuron_block, shape)),
        EQ_(ir_v1_coeff2neuron_block, dtype, "%d")}},
      {101,
       "FW_QYNET_SHAPE_SELECT, ",
       {EQ_(ir_v1_shape_select_block, s0_is_const, "%d"),
        EQ_(ir_v1_shape_select_block, s0_value, "%g"),
        EQ_(ir_v1_shape_select_block, s1_is_const, "%d"),
        EQ_(ir_v1_shape_select_block, s1_value, "%g")}},
      {102,
       "FW_QYNET_DEPTH2SPACE, ",
       {EQ_(ir_v1_depth2space_block, in_is_nchw, "%d"),
        EQ_(ir_v1_depth2space_block, is_inversed, "%d"),
        {"out_is_nchw=%d, ", BIT_(ir_v1_depth2space_block, layout, 0)},
        {"is_crd=%d, ", BIT_(ir_v1_depth2space_block, layout, 1)},
        L_("block_sizes={ ", N_(ir_v1_depth2space_block, block_sizes),
           F_(ir_v1_depth2space_block, block_sizes))}},
      {103, "FW_QYNET_WHERE_SQUEEZE_GATHER ", {}},
      {104, "FW_QYNET_REVERSE, ", {EQ_(ir_v1_reverse_block, axis, "%d")}},
      {105,
       "FW_QYNET_BROADCAST_LIKE, ",
       {L_("lhs_axes={ ", F_(ir_v1_broadcast_like_block, axes_count),
           F_(ir_v1_broadcast_like_block, lhs_axes)),
        L_("rhs_axes={ ", F_(ir_v1_broadcast_like_block, axes_count),
           F_(ir_v1_broadcast_like_block, rhs_axes))}},
      {106,
       "FW_QYNET_LUT, ",
       {EQ_(ir_v1_lut_block, lut_is_coeff, "%d"), EQ_(ir_v1_lut_block, index_is_coeff, "%d"),
        EQ_(ir_v1_lut_block, index_dim, "%d"), EQ_(ir_v1_lut_block, stmode_dtype, "%d"),
        EQ_(ir_v1_lut_block, dtype, "%d"),
        L_("index_shape={ ", F_(ir_v1_lut_block, index_dim), F_(ir_v1_lut_block, index_shape))}},
      {107,
       "FW_QYNET_MATRIX_BAND_PART, ",
       {EQ_(ir_v1_matrix_band_part_block, lower, "%d"),
        EQ_(ir_v1_matrix_band_part_block, upper, "%d")}},
      {108,
       "FW_QYNET_ARITH_SHIFT, ",
       {EQ_(ir_v1_arith_shift_block, shift_type, "%d"),
        EQ_(ir_v1_arith_shift_block, shift_num, "%d"),
        EQ_(ir_v1_arith_shift_block, shift_mode, "%d"),
        EQ_(ir_v1_arith_shift_block, shift_is_const, "%d"),
        EQ_(ir_v1_arith_shift_block, is_num_neuron, "%d"),
        EQ_(ir_v1_arith_shift_block, ROUND_RSHIFT_OUTDTYPE, "%d")}},
      {109,
       "FW_QYNET_CONV3D, ",
       {EQ_(ir_v1_conv3d_block, ic, "%d"),          EQ_(ir_v1_conv3d_block, oc, "%d"),
        EQ_(ir_v1_conv3d_block, groups, "%d"),      EQ_(ir_v1_conv3d_block, kt, "%d"),
        EQ_(ir_v1_conv3d_block, kh, "%d"),          EQ_(ir_v1_conv3d_block, kw, "%d"),
        EQ_(ir_v1_conv3d_block, pad_t, "%d"),       EQ_(ir_v1_conv3d_block, pad_t_after, "%d"),
        EQ_(ir_v1_conv3d_block, pad_h, "%d"),       EQ_(ir_v1_conv3d_block, pad_h_after, "%d"),
        EQ_(ir_v1_conv3d_block, pad_w, "%d"),       EQ_(ir_v1_conv3d_block, pad_w_after, "%d"),
        EQ_(ir_v1_conv3d_block, stride_t, "%d"),    EQ_(ir_v1_conv3d_block, stride_h, "%d"),
        EQ_(ir_v1_conv3d_block, stride_w, "%d"),    EQ_(ir_v1_conv3d_block, method, "%d"),
        EQ_(ir_v1_conv3d_block, scale_axis, "%d"),  EQ_(ir_v1_conv3d_block, scale_axis_num, "%d"),
        EQ_(ir_v1_conv3d_block, using_bias, "%d"),  EQ_(ir_v1_conv3d_block, with_eltwise_add, "%d"),
        EQ_(ir_v1_conv3d_block, if_relu, "%d"),     EQ_(ir_v1_conv3d_block, relu_upper_limit, "%g"),
        EQ_(ir_v1_conv3d_block, input_sign, "%d"),  EQ_(ir_v1_conv3d_block, output_sign, "%d"),
        EQ_(ir_v1_conv3d_block, weight_sign, "%d"), EQ_(ir_v1_conv3d_block, bias_sign, "%d"),
        EQ_(ir_v1_conv3d_block, rshift_num, "%d")}},
      {110,
       "FW_QYNET_POOL3D, ",
       {EQ_(ir_v1_pool3d_block, kt, "%d"),
        EQ_(ir_v1_pool3d_block, kh, "%d"),
        EQ_(ir_v1_pool3d_block, kw, "%d"),
        EQ_(ir_v1_pool3d_block, pad_t, "%d"),
        EQ_(ir_v1_pool3d_block, pad_t_after, "%d"),
        EQ_(ir_v1_pool3d_block, pad_h, "%d"),
        EQ_(ir_v1_pool3d_block, pad_h_after, "%d"),
        EQ_(ir_v1_pool3d_block, pad_w, "%d"),
        EQ_(ir_v1_pool3d_block, pad_w_after, "%d"),
        EQ_(ir_v1_pool3d_block, stride_t, "%d"),
        EQ_(ir_v1_pool3d_block, stride_h, "%d"),
        EQ_(ir_v1_pool3d_block, stride_w, "%d"),
        EQ_(ir_v1_pool3d_block, is_avg_pool, "%d"),
        EQ_(ir_v1_pool3d_block, is_global_pool, "%d"),
        EQ_(ir_v1_pool3d_block, out_ceil_mode, "%d"),
        EQ_(ir_v1_pool3d_block, using_bias, "%d"),
        EQ_(ir_v1_pool3d_block, rshift_num, "%d"),
        EQ_(ir_v1_pool3d_block, rshift_type, "%d"),
        EQ_(ir_v1_pool3d_block, opd0_sign, "%d"),
        EQ_(ir_v1_pool3d_block, opd1_sign, "%d"),
        EQ_(ir_v1_pool3d_block, opd2_sign, "%d"),
        EQ_(ir_v1_pool3d_block, res0_sign, "%d")}},
      {111,
       "FW_QYNET_STRIDECALC, ",
       {EQ_(ir_v1_stridecalc_block, op_code, "%d"),
        L_("offset={ ", N_(ir_v1_stridecalc_block, offset), F_(ir_v1_stridecalc_block, offset)),
        L_("stride={ ", N_(ir_v1_stridecalc_block, a_stride), F_(ir_v1_stridecalc_block, a_stride)),
        L_("b_stride={ ", N_(ir_v1_stridecalc_block, b_stride),
           F_(ir_v1_stridecalc_block, b_stride))}},
      {112,
       "FW_QYNET_INTERLEAVE",
       {EQ_(ir_v1_interleave_block, axis, "%d"), EQ_(ir_v1_interleave_block, step, "%d")}},
      {113,
       "FW_QYNET_BITWISE, ",
       {EQ_(ir_v1_bitwise_block, if_const, "%d"), EQ_(ir_v1_bitwise_block, b_value, "%d"),
        EQ_(ir_v1_bitwise_block, bitwise_op, "%d")}},
      {114,
       "FW_QYNET_BINARY_SHIFT",
       {EQ_(ir_v1_binary_shift_block, binary_op, "%d"),
        EQ_(ir_v1_binary_shift_block, rshift_num, "%d")}},
      {115, "FW_QYNET_GRU, ", {RECURRENT_}},
      {116, "FW_QYNET_PYTORCH_LSTM, ", {RECURRENT_}},
      {117, "FW_QYNET_MULTI_MASKED_SELECT ", {}},
      {118, "FW_QYNET_TPU, ", {EQ_(ir_v1_tpu_block, op_type, "%d")}},
      {119, "FW_QYNET_SEQUENCE_GEN", {}},
      {120, "FW_QYNET_UPSAMPLEMASK", {EQ_(ir_v1_upsample_mask_block, size, "%d")}},
      {122,
       "FW_QYNET_GROUP_NORM",
       {EQ_(ir_v1_group_norm_block, group_num, "%d"), EQ_(ir_v1_group_norm_block, affine, "%d"),
        EQ_(ir_v1_group_norm_block, eps, "%g")}},
  };
  return table;
}

#undef SQUEEZE_
#undef SPACE_BATCH_
#undef SLICE_INDEX_
#undef EXPAND_DIM_
#undef SPLIT_
#undef TRUNC_LIST_
#undef BIT_
#undef L_

// Sends a part to the list or the plain printer according to `elem`. Passing a list to print_part
// instead would print its opening text and drop the elements, since that text has no conversion.
void print_any(FILE* file, const part& p, const block_reader& b) {
  if (!p.elem.empty()) {
    print_list(file, p, b);
  } else {
    print_part(file, p.text.c_str(), parse_fields(p.args.c_str()), b);
  }
}

// Linear search by type number. Null means that the table has no entry, and the caller must test
// for it before using the name or the parts.
const layer_format* find_format(uint32_t fw) {
  for (const layer_format& f : layer_formats()) {
    if (static_cast<uint32_t>(f.fw) == fw) return &f;
  }
  return nullptr;
}

// Finishes a layer's line with its tensors and the newline. Each path through
// write_timestep_layer_readable_info that prints a line must call it exactly once, as nothing else
// there ends the line. A record without tensors gets just the newline.
void write_entries(FILE* file, const ir_layer_info& r, bool local) {
  for (const ir_tensor_info& e : r.tensors) {
    // `local` comes from the group and holds for all entries of the record: in a group that does
    // not have exactly one time step, tensors are shown by their local offset and is_io is left
    // out.
    if (local) {
      std::fprintf(file, "tensor_id %d, local_offset 0x%x, ", e.tensor_id, e.local_offset);
    } else if (e.is_io == 0) {
      // The global offset is shown only when is_io is 0; the branch below prints such a tensor's
      // id without an address.
      std::fprintf(file, "is_io %d, tensor_id %d, global_offset 0x%llx, ", e.is_io, e.tensor_id,
                   static_cast<unsigned long long>(e.global_offset));
    } else {
      std::fprintf(file, "is_io %d, tensor_id %d, ", e.is_io, e.tensor_id);
    }
  }
  std::fputs("\n", file);
}

// Copies the front of a move's raw payload into the struct T. Nothing here can tell whether T is
// the right type, so each case of the switch on fw_gdma_type must name the struct that belongs to
// its number. The copy also avoids any demand on the payload's alignment.
template <typename T>
T payload_as(const ir_tensor_gdma_info& g) {
  // Stops the build if a payload struct outgrows the record, where the memcpy would otherwise read
  // past the array.
  static_assert(sizeof(T) <= sizeof(g.payload), "payload fits the record");
  T v;
  std::memcpy(&v, g.payload, sizeof(v));
  return v;
}

// uint64_t may be unsigned long on some platforms, while %llx wants unsigned long long; the cast
// makes the argument match on either.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

// Writes the dump from top to bottom in one pass: net inputs and outputs, then for each group its
// header, its tensors and its time steps. Layer lines come from one of two writers, chosen by the
// chip's dynamic version, and tensor moves share a single writer. The caller supplies an open
// stream and still owns it afterwards, since it is not closed here.
void qycompiler_net_ir::write_readable_ir_to_file(FILE* file) {
  std::cout << "======== write readable IR file ===========" << std::endl;
  std::fputs("NN Input tensors:", file);
  for (uint32_t id : input_ids) std::fprintf(file, " %d", static_cast<int>(id));
  std::fputs("\nNN Output tensors:", file);
  for (uint32_t id : output_ids) std::fprintf(file, " %d", static_cast<int>(id));
  std::fputs("\n", file);
  std::fprintf(file, "The number of layer groups: %d\n", static_cast<int>(group_num));
  // Read once, since the version belongs to the chip and not to a group. It decides below both
  // where a step's layer list comes from and which function prints each layer.
  const int version = chip_of(graph_).get_dynamic_version();
  // Stops at the shorter of the announced count and the stored headers, so the number printed
  // above can exceed the groups that follow. The group's inputs and outputs are indexed with the
  // same g and need an entry for each header visited.
  for (uint32_t g = 0; g < group_num && g < group_headers.size(); ++g) {
    const fw_timestep_base_info& h = group_headers[g];
    // Null when the table has no entry for this group. That is acceptable for a group with one
    // time step; a group with more steps is stopped further down if version 2 needs the table.
    NetTimeStep* ts = g < time_steps.size() ? time_steps[g] : nullptr;
    std::fprintf(file, "//Group %d:\n", static_cast<int>(g));
    // "h is splited" shows the masked flag as it stands, so a set flag appears as the value of
    // FW_GROUP_H_SPLIT, and a clear one as 0.
    std::fprintf(file,
                 "Base group info: timestep num %d, splited tensor num %d, max nslice %d, input "
                 "num %d, output num %d, h is splited %d, swpipl stage num %d\n",
                 h.timestep_num, h.splited_tensor_num, static_cast<int>(h.max_nslice), h.input_num,
                 h.output_num, h.group_flags & FW_GROUP_H_SPLIT, h.swpipl_stage_num);
    std::fputs("  //group input info:\n", file);
    for (size_t k = 0; k < group_inputs[g].size(); ++k) {
      const fw_input_tensor_info& in = group_inputs[g][k];
      std::fprintf(file,
                   "  input %d: tensor_id %d, max_hslice %d, global_stride_h %d, global_kh %d, "
                   "global_up_pad_h %d, global_down_pad_h %d, global_pool_kh %d\n",
                   static_cast<int>(k), in.tensor_id, in.max_hslice, in.global_stride_h,
                   in.global_kh, in.global_up_pad_h, in.global_down_pad_h,
                   static_cast<int>(in.global_pool_kh));
    }
    std::fputs("  //group output info:\n", file);
    // Each output is packed into one word, with the tensor id in the upper 16 bits and the number
    // of consumers in the lower 16. 0x00050002 prints as tensor 5 with 2 consumers.
    for (uint32_t w : group_outputs[g]) {
      std::fprintf(file, "  out_tensor_id %d, consumer_number %d\n", static_cast<int>(w >> 16),
                   static_cast<int>(w & 0xFFFF));
    }
    // Whether the group works in local memory is inferred from its step count: exactly one step
    // means global. The value selects the layer list for version 2 and, for version 1, the form of
    // the tensor entries and the block layout of a concat.
    const bool local = h.timestep_num != 1;
    for (uint32_t s = 0; s < h.timestep_num; ++s) {
      std::fprintf(file, "  ////time step %d\n", static_cast<int>(s));
      // Version 1 prints the records built for the step's layers; version 2
      // the step's layers themselves (a single-layer group keeps no rows).
      std::vector<int> layers;
      // In version 2 `layers` holds real layer ids. In version 1 it only carries the number of
      // records, and the loop below passes its index k instead.
      if (version >= 2) {
        // Has to come before get_layers, which is called through ts. A group with one step never
        // gets there, because its ids come from groups[g].
        if (local && ts == nullptr) {
          QY_FATAL_NO_TRACE("group %u has %d time steps but no time-step table", g, h.timestep_num);
        }
        // A group with several steps asks the table for the layers of step s; a group with one
        // step runs all its layers in that step, so the group's id list is the answer.
        layers = local ? ts->get_layers(static_cast<int>(s)) : groups[g].ids;
      } else if (s < layer_infos[g].size()) {
        // The zeros are placeholders that are never printed; only the size matters. When the step
        // has no row in layer_infos, the vector stays empty and the dump reports 0 layers.
        layers.assign(layer_infos[g][s].size(), 0);
      }
      std::fprintf(file, "    Layer number: %d\n", static_cast<int>(layers.size()));
      for (size_t k = 0; k < layers.size(); ++k) {
        std::fputs("    ", file);
        // The version 1 writer finds its record by position k within the step, the version 2
        // writer its layer by id. Swapping the two arguments would still compile, as both are
        // integers.
        if (version < 2) {
          write_timestep_layer_readable_info(file, g, s, static_cast<uint32_t>(k), local);
        } else {
          write_timestep_layer_readable_info_v2(file, g, ts, s, layers[k], local);
        }
      }
      // A step beyond the stored rows counts as having no moves. This keeps the at() calls of the
      // move writer within range for the indices used here.
      const size_t moves = s < gdma_infos[g].size() ? gdma_infos[g][s].size() : 0;
      std::fprintf(file, "    Tensor gdma: %d\n", static_cast<int>(moves));
      for (size_t k = 0; k < moves; ++k) {
        std::fputs("    ", file);
        write_timestep_tensor_gdma_readable_info(file, g, s, static_cast<uint32_t>(k));
      }
    }
  }
}

// Prints one stored layer record as a single line: the common header, the text from the format
// table, extras for types 7, 10 and 79, and finally the tensors. Steps are strictly in output
// order, so moving a call moves its text in the line.
void qycompiler_net_ir::write_timestep_layer_readable_info(FILE* file, uint32_t group,
                                                           uint32_t step, uint32_t index,
                                                           bool local) {
  // An unknown group or step throws std::out_of_range from at(), while a bad record index is
  // reported below with its numbers.
  const std::vector<ir_layer_info>& records = layer_infos.at(group).at(step);
  if (index >= records.size()) {
    QY_FATAL_NO_TRACE("group %u, time step %u: no layer record %u to print (%zu records)", group,
                      step, index, records.size());
  }
  // A copy of the record. The block_reader made below points into this copy's `param`, so `r` must
  // stay alive until the last part has been printed.
  const ir_layer_info r = records[index];
  // Handled before the header and the table lookup, so a CPU layer's line carries no stage, layer
  // id or type, and its type number does not have to be in the table. It still lists its tensors,
  // and write_entries ends the line before the return.
  if (r.is_cpu_layer != 0) {
    std::fputs("cpu layer ir placeholder : ", file);
    QYLOG(3) << "write cpu layer ir placeholder";
    write_entries(file, r, local);
    return;
  }
  // The stage is the upper half of the header word: 0x00020000 prints as stage 2. The lower half
  // is not shown.
  std::fprintf(file, "swpipl_stage %d, layer_id %d, fw_layer_type %d, ",
               static_cast<int>(r.header >> 16), r.layer_id, static_cast<int>(r.fw_layer_type));
  // Looked up after the common header has been written, so an unsupported type leaves that header
  // as a partial line in the stream, which shows the layer where the dump stopped.
  const layer_format* f = find_format(r.fw_layer_type);
  if (f == nullptr) QY_FATAL_NO_TRACE("not supported fw layer type %u", r.fw_layer_type);
  std::fputs(f->name, file);
  const block_reader b(r.param);
  // Types 7 and 79 have no parts in the table and print nothing here; the branches below supply
  // their text.
  for (const part& p : f->parts) print_any(file, p, b);
  // A concat's parameter bytes have two layouts, ir_v1_concat_local_block and ir_v1_concat_block,
  // and only `local` tells which applies. The table is keyed by type number alone and cannot
  // choose, so the choice is made here.
  if (r.fw_layer_type == 7) {
    if (local) {
      // The three specs are joined into one string and parsed again, so that a single format can
      // take output_c, output_h and output_w in turn.
      const std::string sizes =
          fields({F_(ir_v1_concat_local_block, output_c), F_(ir_v1_concat_local_block, output_h),
                  F_(ir_v1_concat_local_block, output_w)});
      print_part(file, "concat local_param: output c %d h %d w %d, ", parse_fields(sizes.c_str()),
                 b);
    } else {
      // Static, so the strings are built once and not for each concat. The last entry has three
      // values, which makes it a list of base_dims elements taken from base_shape.
      static const part concat_parts[] = {
          EQ_(ir_v1_concat_block, concat_axis, "%d"),
          EQ_(ir_v1_concat_block, input_num, "%d"),
          EQ_(ir_v1_concat_block, base_dims, "%d"),
          {"base_shape={ ", F_(ir_v1_concat_block, base_dims), F_(ir_v1_concat_block, base_shape)}};
      for (const part& p : concat_parts) print_any(file, p, b);
      // The descriptors are the record's extra block, 8 bytes per input.
      const uint8_t* extra = r.extra_buffer.get();
      // Read as a single byte, so it is at most 255 and the 8 * k + 8 in the loop below cannot
      // overflow.
      const uint32_t inputs = r.param[IR_V1_OFF(ir_v1_concat_block, input_num)];
      // Stops at the first descriptor that does not fit completely. With 3 inputs and an extra_len
      // of 20, k = 0 needs 8 bytes and k = 1 needs 16, but k = 2 needs 24, so two are printed. A
      // record without an extra block prints none.
      for (uint32_t k = 0; k < inputs && extra != nullptr && 8 * k + 8 <= r.extra_len; ++k) {
        int32_t size;
        // In each descriptor byte 0 is is_coeff, byte 1 is st_way and bytes 4 to 7 hold the size;
        // for input 1 the size is at bytes 12 to 15. It is copied out because the buffer is plain
        // bytes with no promise of alignment for an int32_t.
        std::memcpy(&size, extra + 8 * k + 4, 4);
        std::fprintf(file, "%d:{is_coeff=%d, st_way=%d, concat_size=%d} ", static_cast<int>(k),
                     extra[8 * k], extra[8 * k + 1], size);
      }
    }
  } else if (r.fw_layer_type == 10 && r.param[IR_V1_OFF(ir_v1_eltwise_block, op_code)] == 1) {
    // For this op_code the per-input coefficients follow the fields already printed from the
    // table. They are stored with the tensor entries and not in the parameter block, which is why
    // a part cannot describe them.
    const uint32_t inputs = r.param[IR_V1_OFF(ir_v1_eltwise_block, in_num)];
    // Input i is paired with tensor entry i, so the inputs must come first in `tensors`. The
    // second bound keeps a stored in_num larger than the list from reading past its end.
    for (uint32_t i = 0; i < inputs && i < r.tensors.size(); ++i) {
      std::fprintf(file, "coeff_%d %f, ", static_cast<int>(i),
                   static_cast<double>(r.tensors[i].coeff));
    }
  } else if (r.fw_layer_type == 79) {
    // Printed in code because one of its pieces is conditional, which the table's fixed part lists
    // cannot express. The order is dtype, the optional shape, then the remaining fields.
    print_any(file, EQ_(ir_v1_tensor_array_block, dtype, "%d"), b);
    // An element without dimensions shows no shape list.
    if (b.w(IR_V1_OFF(ir_v1_tensor_array_block, elem_dims)) > 0) {
      print_any(file,
                part{"elem_shape={ ", F_(ir_v1_tensor_array_block, elem_dims),
                     F_(ir_v1_tensor_array_block, elem_shape)},
                b);
    }
    // elem_dims appears here even when the shape was left out, so the line still shows why there
    // is no list.
    static const part rest[] = {EQ_(ir_v1_tensor_array_block, elem_dims, "%d"),
                                EQ_(ir_v1_tensor_array_block, clear_after_read, "%d"),
                                EQ_(ir_v1_tensor_array_block, dynamic_size, "%d"),
                                EQ_(ir_v1_tensor_array_block, elem_identical, "%d")};
    for (const part& p : rest) print_any(file, p, b);
  }
  // Comes last because it writes the newline; text added after it would land at the start of the
  // next line.
  write_entries(file, r, local);
}

// Hands the whole line to the layer object, which formats itself from its id and the time-step
// table, so neither the stored layer records nor the format table is used. The unnamed group and
// local parameters play no part. `ts` can be null for a group with a single time step, and it is
// passed on unchanged.
void qycompiler_net_ir::write_timestep_layer_readable_info_v2(FILE* file, uint32_t, NetTimeStep* ts,
                                                              uint32_t step, int layer_id, bool) {
  get_layer_instance(layer_id)->write_ir_readable(layer_id, ts, static_cast<int>(step), file);
}

// Prints one tensor move as a line: the stage and type number, then the fields of the payload
// struct that the type selects. The cases differ only in struct and format, so a new move type
// needs both, and each format must list its arguments in the order of its conversions.
void qycompiler_net_ir::write_timestep_tensor_gdma_readable_info(FILE* file, uint32_t group,
                                                                 uint32_t step, uint32_t index) {
  // Each at() throws on an index that is out of range. A reference is enough, since payload_as
  // copies what it needs.
  const ir_tensor_gdma_info& g = gdma_infos.at(group).at(step).at(index);
  // The stage sits in the upper 16 bits of the header, as it does for layer records. This goes out
  // before the switch, so an unsupported type leaves its number in the stream.
  std::fprintf(file, "swpipl_stage %d, fw_gdma_type %d, ", static_cast<int>(g.header >> 16),
               static_cast<int>(g.fw_gdma_type));
  switch (g.fw_gdma_type) {
    case 0: {
      // The line gives only the local side of the load; unlike case 2 it shows no global offset.
      const auto p = payload_as<fw_gdma_ld_in_neuron_t>(g);
      std::fprintf(file,
                   "LD_IN_NEURON tensor_id %d, channel %d, local_offset 0x%x, concat_c %d, "
                   "refer_id %d, cidx %d",
                   p.tensor_id, p.channel, p.local_offset, p.concat_c, p.refer_id, p.cidx);
      break;
    }
    case 1: {
      // As with the input load, only the local offset is shown. The concat fields and the two
      // channel split fields are printed as stored.
      const auto p = payload_as<fw_gdma_st_out_neuron_t>(g);
      std::fprintf(file,
                   "ST_OUT_NEURON tensor_id %d, channel %d, local_offset 0x%x, concat_c %d, c_idx "
                   "%d, concat_tensor_id %d, merge_npu_c %d, split_c_num %d",
                   p.tensor_id, p.channel, p.local_offset, p.concat_c, p.c_idx, p.concat_tensor_id,
                   p.merge_npu_c, p.split_c_num);
      break;
    }
    case 2: {
      // Shows both ends of the transfer. The global offset is 64 bits wide and passes through
      // ull() to match %llx, while the local one fits a plain %x.
      const auto p = payload_as<fw_gdma_ld_itm_neuron_t>(g);
      std::fprintf(file,
                   "LD_ITM_NEURON tensor_id %d, channel %d, local_offset 0x%x, global_offset "
                   "0x%llx, concat_c %d, refer_id %d, cidx %d",
                   p.tensor_id, p.channel, p.local_offset, ull(p.global_offset), p.concat_c,
                   p.refer_id, p.cidx);
      break;
    }
    case 3: {
      // Case 1's fields plus a global offset, which is placed right after the local one.
      const auto p = payload_as<fw_gdma_st_itm_neuron_t>(g);
      std::fprintf(file,
                   "ST_ITM_NEURON tensor_id %d, channel %d, local_offset 0x%x, global_offset "
                   "0x%llx, concat_c %d, c_idx %d, concat_tensor_id %d, merge_npu_c %d, "
                   "split_c_num %d",
                   p.tensor_id, p.channel, p.local_offset, ull(p.global_offset), p.concat_c,
                   p.c_idx, p.concat_tensor_id, p.merge_npu_c, p.split_c_num);
      break;
    }
    case 4: {
      // A coefficient load is described by its shape, ic, oc, kh and kw, and has no tensor id to
      // print.
      const auto p = payload_as<fw_gdma_coeff_t>(g);
      std::fprintf(file,
                   "LD_COEFF ic %d, oc %d, kh %d, kw %d, local_offset 0x%x, global_offset 0x%llx, "
                   "one_time %d",
                   p.ic, p.oc, p.kh, p.kw, p.local_offset, ull(p.global_offset), p.one_time);
      break;
    }
    case 5: {
      // The last value is a packed field printed as one raw number, so the version and the
      // one-time flag are not separated in the dump.
      const auto p = payload_as<fw_gdma_coeff_neuron_t>(g);
      std::fprintf(file,
                   "LD_COEFF_NERUON local_offset 0x%x, global_offset 0x%llx, n_is_one %d, channel "
                   "%d, height %d, width %d, pad_h_top %d, h_step %d, max_hslice %d, "
                   "version_and_one_time %d",
                   p.local_offset, ull(p.global_offset), p.n_is_one, p.channel, p.height, p.width,
                   p.pad_h_top, p.h_step, p.max_hslice, p.version_and_one_time);
      break;
    }
    case 6: {
      const auto p = payload_as<fw_gdma_coeff_winograd_t>(g);
      // kh_kw is split unevenly: the top 8 bits are kh and the low 24 bits are kw, so 0x03000005
      // prints as kh 3 and kw 5. The HL_ fields of the layer blocks split 16/16 instead, so the
      // two must not be read the same way.
      std::fprintf(file,
                   "LD_COEFF_WINOGRAD ic %d, oc %d, kh %d, kw %d, local_offset 0x%x, "
                   "global_offset 0x%llx, one_time %d",
                   p.ic, p.oc, static_cast<int>(p.kh_kw >> 24),
                   static_cast<int>(p.kh_kw & 0xFFFFFF), p.local_offset, ull(p.global_offset),
                   p.one_time);
      break;
    }
    case 7: {
      // A move from one global offset to another, so there is a source and a destination and no
      // local offset.
      const auto p = payload_as<fw_gdma_mv_itm_neuron_t>(g);
      std::fprintf(file,
                   "MV_ITM_NEURON tensor_id %d, channel %d, src_global_offset 0x%llx, "
                   "dst_global_offset 0x%llx, concat_c %d, c_idx %d, concat_tensor_id %d",
                   p.tensor_id, p.channel, ull(p.src_global_offset), ull(p.dst_global_offset),
                   p.concat_c, p.c_idx, p.concat_tensor_id);
      break;
    }
    case 8: {
      // Only the source address is printed; the line identifies the destination by tensor id
      // alone.
      const auto p = payload_as<fw_gdma_mv_out_neuron_t>(g);
      std::fprintf(file,
                   "MV_OUTPUT_NEURON tensor_id %d, channel %d, src_global_offset 0x%llx, concat_c "
                   "%d, c_idx %d, concat_tensor_id %d",
                   p.tensor_id, p.channel, ull(p.src_global_offset), p.concat_c, p.c_idx,
                   p.concat_tensor_id);
      break;
    }
    case 9: {
      // Prints the same fields as case 7, but from a struct of its own, so the two layouts can
      // differ and the struct must not be swapped.
      const auto p = payload_as<fw_gdma_mv_itm_extend_neuron_t>(g);
      std::fprintf(file,
                   "MV_ITM_EXTEND_NEURON tensor_id %d, channel %d, src_global_offset 0x%llx, "
                   "dst_global_offset 0x%llx, concat_c %d, c_idx %d, concat_tensor_id %d",
                   p.tensor_id, p.channel, ull(p.src_global_offset), ull(p.dst_global_offset),
                   p.concat_c, p.c_idx, p.concat_tensor_id);
      break;
    }
    case 10: {
      // The counterpart of case 3 with its own struct. The fields and their order in the line
      // match that case.
      const auto p = payload_as<fw_gdma_st_itm_extend_neuron_t>(g);
      std::fprintf(file,
                   "ST_ITM_EXTEND_NEURON tensor_id %d, channel %d, local_offset 0x%x, "
                   "global_offset 0x%llx, concat_c %d, c_idx %d, concat_tensor_id %d, "
                   "merge_npu_c %d, split_c_num %d",
                   p.tensor_id, p.channel, p.local_offset, ull(p.global_offset), p.concat_c,
                   p.c_idx, p.concat_tensor_id, p.merge_npu_c, p.split_c_num);
      break;
    }
    case 11: {
      // The destination is an offset in L2 and the size is a flat length, so no channel or concat
      // fields appear.
      const auto p = payload_as<fw_gdma_ld_g2l2_t>(g);
      std::fprintf(file,
                   "LD_G2L2 tensor_id %d, global_offset 0x%llx, l2_offset 0x%x, length %d, "
                   "tensor_type %d",
                   p.tensor_id, ull(p.global_offset), p.l2_offset, p.length, p.tensor_type);
      break;
    }
    case 12: {
      // Matches case 1 field for field, read through a different struct.
      const auto p = payload_as<fw_gdma_st_out_extend_neuron_t>(g);
      std::fprintf(file,
                   "ST_OUTPUT_EXTEND_NEURON tensor_id %d, channel %d, local_offset 0x%x, concat_c "
                   "%d, c_idx %d, concat_tensor_id %d, merge_npu_c %d, split_c_num %d",
                   p.tensor_id, p.channel, p.local_offset, p.concat_c, p.c_idx, p.concat_tensor_id,
                   p.merge_npu_c, p.split_c_num);
      break;
    }
    case 13: {
      // Matches case 2 field for field, read through a different struct.
      const auto p = payload_as<fw_gdma_ld_itm_extend_neuron_t>(g);
      std::fprintf(file,
                   "LD_ITM_EXTEND_NEURON tensor_id %d, channel %d, local_offset 0x%x, "
                   "global_offset 0x%llx, concat_c %d, refer_id %d, cidx %d",
                   p.tensor_id, p.channel, p.local_offset, ull(p.global_offset), p.concat_c,
                   p.refer_id, p.cidx);
      break;
    }
    default:
      // An unknown number gives no struct to read the payload with, so the dump stops here instead
      // of printing the bytes under a wrong layout.
      QY_FATAL_NO_TRACE("not supported fw gdma type %u", g.fw_gdma_type);
  }
  // Ends the line for all cases, which is why none of their formats carries a newline.
  std::fputs("\n", file);
}

#undef RECURRENT_
#undef RELU_
#undef CONV_WINDOW_
#undef HL_
#undef N_
#undef FI_
#undef EQ_
#undef SP_
#undef FK_
#undef F_

}  // namespace qycompiler
