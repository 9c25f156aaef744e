// Every entry of the backend's table against recording kernels: a record
// filled with offset-tagged values goes in, and the kernel each entry picks
// and every argument it hands over (width, zero or sign extension,
// truncated floats, converted codes, local copies) are checked against the
// entry's row, written in the table's own notation.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "call_notation.h"
#include "recording_kernels.h"
#include "tpu_kernel.h"


// Runs backend entries on prepared records and compares what reaches the recording kernels with
// what a row or test expects. Record-only entries go through run_entry, descriptor entries through
// call_pass_entry; both empty g_calls first, so afterwards it holds just the calls of that run.
// What the recorders keep is steered by g_peek_counts and g_api_record_bytes, which have to be set
// before the entry is called. Expected process exits run in a child process, before any
// AssertSwitchOff object of the same scope exists. The entry declared here is linked directly,
// because record_entry returns its address without a lookup by name.
int backend_api_strideslice(const void* param, int param_size, cmd_id_node* node);

namespace {

// One expected call of a record-only entry. An entry with several branches has one row per tested
// branch, so the entry name alone does not identify a row.
struct row {
  const char* entry;
  // Size of the tagged record and also the param_size handed to the entry.
  int bytes;
  // Pairs are separated by spaces. In "108=2 132.b=0" the 2 fills the four bytes at 108, while the
  // 0 fills byte 132 alone; that matters because the same row expects b[133], the neighbouring
  // byte, to arrive as its own argument.
  const char* set;   // "n=v" (32-bit) or "n.b=v" (one byte) written after the tags
  // A bare number stands for a constant or a computed result instead of a field. With "24=5 28=7
  // 32=2" the local upsample row expects {1, 3, 10, 14}: the first two sizes are unchanged, and
  // the last two are 5 * 2 and 7 * 2. The table's rows give the complete argument list, whereas
  // tests that read the recorded arguments themselves use a shortened call.
  const char* call;  // kernel(arguments) in the table's notation
};

using record_entry_t = int (*)(const void*, int, cmd_id_node*);

// Resolves an entry to a function taking record, size and node. Descriptor entries take further
// pointers in between, so they must go through call_pass_entry; the cast here would hide the
// mismatch.
record_entry_t record_entry(const std::string& name) {
  if (name == "backend_api_strideslice") return backend_api_strideslice;
  // dlsym searches the symbols visible to the whole process and returns null for a name that is
  // not exported, which run_entry reports under the entry's name.
  return reinterpret_cast<record_entry_t>(dlsym(RTLD_DEFAULT, name.c_str()));
}

// Runs a record-only entry on a record.
void run_entry(const row& r, const tagged_record& rec) {
  // Rows run one after another in one process, so without this the count of one call would fail
  // from the second row on.
  g_calls.clear();
  // Has to come before the call: arrays that an entry builds as local copies are gone once it
  // returns, so the recorder needs to know during the call how many elements to read from each
  // pointer.
  g_peek_counts = peek_counts(parse_call(r.call));
  record_entry_t fn = record_entry(r.entry);
  // Leaves only this helper, not the test. g_calls is then still empty, so check_call stops at its
  // own count check.
  ASSERT_NE(fn, nullptr) << r.entry;
  cmd_id_node node{};
  EXPECT_EQ(fn(rec.data(), r.bytes, &node), 0);
}

// Compares the single recorded call with the row, argument by argument. It relies on run_entry
// having just run for the same row and record, since the expected values are worked out from rec.
void check_call(const row& r, const tagged_record& rec) {
  const parsed_call want = parse_call(r.call);
  // Guards the g_calls[0] below: no call at all, or a second kernel call, ends the comparison
  // here.
  ASSERT_EQ(g_calls.size(), 1u);
  const recorded_call& got = g_calls[0];
  EXPECT_EQ(got.kernel, want.kernel);
  // Keeps the loop from indexing past the recorded arguments; a kernel with one argument too few
  // or too many is reported as a count instead of as a chain of shifted mismatches.
  ASSERT_EQ(got.args.size(), want.args.size()) << got.kernel;
  for (size_t i = 0; i < want.args.size(); ++i) {
    // check_arg answers with an empty string on a match and otherwise with text that becomes part
    // of the failure, so the loop can go on and list each wrong argument of the call.
    EXPECT_EQ(check_arg(rec, want.args[i], got.args[i]), "")
        << "argument " << i << " " << want.args[i];
  }
}

void check_row(const row& r) {
  // The set string is part of the trace because rows share entries: the four rows of
  // backend_api_prelu_global differ only in the value at 56, which picks the kernel or its last
  // argument.
  SCOPED_TRACE(std::string(r.entry) + " [" + r.set + "]");
  // The same record object serves both steps, so the fields chosen by r.set are seen by the entry
  // and by the comparison alike.
  const tagged_record rec(r.bytes, r.set, r.call);
  run_entry(r, rec);
  check_call(r, rec);
}

// clang-format off
const row kRecordRows[] = {
    {"backend_api_arg_global", 48, "", "nodechip_arg_parallel([0], [8], ALL1, [16], [20], [24], [28], [32], [36], [40], 0, DT[44])"},
    {"backend_api_arg_global_2", 56, "", "nodechip_arg_parallel([0], [8], [16], [24], [28], [32], [36], [40], [44], [48], 1, DT[52])"},
    {"backend_api_arg_local", 44, "", "nodechip_arg_local([0], [4], -1, [8], [12], [16], [20], [24], [28], [32], [36], 0, DT[40])"},
    {"backend_api_arg_local_2", 48, "", "nodechip_arg_local([0], [4], [8], [12], [16], [20], [24], [28], [32], [36], [40], 1, DT[44])"},
    {"backend_api_arithmetic_shift_global", 96, "", "nodechip_arithmetic_shift([0], [8], [16], &[32], [64], [68], [72], DT[76], DT[80], DT[84], [88])"},
    {"backend_api_arithmetic_shift_local", 96, "", "nodechip_arithmetic_shift_local([0], [8], [16], [24], &[32], [64], [68], [72], DT[76], DT[80], DT[84], [88])"},
    {"backend_api_batchnorm", 72, "0.b=1", "nodechip_batchnorm_layer_local([8], [32], [16], [24], [40], [44], [48], [52], [56], f[60], DT[64])"},
    {"backend_api_batchnorm", 72, "0.b=0", "nodechip_batchnorm_forward([8], [16], [24], [32], [40], [44], f[60], [48], [52], [56], DT[64])"},
    {"backend_api_conv3d_global", 184, "124=1", "nodechip_conv3d_float_parallel([0], [8], [16], [24], &[32], [52], f[144], [56], &[60], &[72], &[84], &[96], nz[120], nz[140], DT[124], DT[136])"},
    {"backend_api_conv3d_global", 184, "124=2", "nodechip_conv3d_quant_asym_parallel([0], [8], [16], q[152], q[160], [24], &[32], [52], [56], &[60], &[72], &[84], &[96], nz[120], b[168], b[169], [172], [176], DT[124], DT[128], DT[132], DT[180])"},
    {"backend_api_conv3d_local", 160, "112=1", "nodechip_conv3d_float_local([0], [4], [8], [12], [16], &[20], f[132], [40], [44], &[48], &[60], &[72], &[84], nz[108], nz[128], DT[112], DT[124])"},
    {"backend_api_conv3d_local", 160, "112=2", "nodechip_conv3d_quant_local([0], [4], [8], [136], [140], [12], [16], &[20], [40], [44], &[48], &[60], &[72], &[84], nz[108], b[144], b[145], [148], [152], DT[112], DT[116], DT[156], DT[120])"},
    {"backend_api_cumsum", 40, "36=1", "nodechip_cumsum([0], [8], [16], [20], [24], [28], [32], DT[36])"},
    {"backend_api_deconv_global", 176, "108=1", "nodechip_deconv3d_float_parallel([0], [8], [16], [24], {[32], [36], 1, [40], [44]}, [48], f[128], [52], {1, [56], [60]}, {1, [64], [68]}, {1, [72], [76]}, {0, 0, [80], [84], [88], [92]}, {0, [96], [100]}, nz[104], nz[124], DT[108], DT[120])"},
    {"backend_api_deconv_global", 176, "108=2 132.b=1", "nodechip_deconv_quant_asym_parallel([0], [8], [16], q[136], q[144], [24], &[32], [48], [52], &[56], &[64], &[72], &[80], &[96], nz[104], b[152], b[153], [156], [164], [160], DT[108], DT[112], DT[116], DT[168], nz[124], i(f[128]))"},
    {"backend_api_deconv_global", 176, "108=2 132.b=0", "nodechip_deconv_quant_sym_parallel([0], [8], [16], [24], &[32], [48], [52], &[56], &[64], &[72], &[80], &[96], nz[104], nz[124], i(f[128]), b[133], DT[108], DT[112], DT[116], DT[120])"},
    {"backend_api_deconv_local", 144, "88=1", "nodechip_deconv_float_local([0], [4], [8], [12], [16], &[20], f[108], [36], [40], &[44], &[52], &[60], &[68], nz[84], nz[104], DT[88], DT[92], DT[96], DT[100])"},
    {"backend_api_deconv_local", 144, "88=2 112.b=1", "nodechip_deconv_quant_asym_local([0], [4], [8], [116], [120], [12], [16], &[20], [36], [40], &[44], &[52], &[60], &[68], nz[84], b[124], b[125], [128], [136], [132], DT[88], DT[92], DT[96], DT[140], nz[104], i(f[108]))"},
    {"backend_api_deconv_local", 144, "88=2 112.b=0", "nodechip_deconv_quant_sym_local([0], [4], [8], [12], [16], &[20], [36], [40], &[44], &[52], &[60], &[68], nz[84], nz[104], i(f[108]), b[113], DT[88], DT[92], DT[96], DT[100])"},
    {"backend_api_deconv3d_global", 200, "136=1", "nodechip_deconv3d_float_parallel([0], [8], [16], [24], &[32], [52], f[156], [56], &[60], &[72], &[84], &[96], &[120], nz[132], nz[152], DT[136], DT[148])"},
    {"backend_api_deconv3d_global", 200, "136=2", "nodechip_deconv3d_quant_asym_parallel([0], [8], [16], q[160], q[168], [24], &[32], [52], [56], &[60], &[72], &[84], &[96], &[120], nz[132], b[176], b[177], [180], [188], [184], DT[136], DT[140], DT[144], DT[192])"},
    {"backend_api_deconv3d_local", 164, "112=2", "nodechip_deconv3d_quant_asym_local([0], [4], [8], [136], [140], [12], [16], &[20], [40], [44], &[48], &[60], &[72], &[84], nz[108], b[144], b[145], [148], [156], [152], DT[112], DT[116], DT[120], DT[160])"},
    {"backend_api_depth2space_global", 80, "48=3", "nodechip_depth2space([0], [8], {[16], [20], [24]}, [48], {[52], [56]}, [60], [64], [68], [72], DT[76])"},
    {"backend_api_dequant_float_global", 56, "", "nodechip_dequant_float([0], [8], [16], [24], [28], [32], f[44], [36], b[40], h[48], DT[52])"},
    {"backend_api_dequant_float_local", 56, "", "nodechip_dequant_float_local([0], [8], [16], [24], [28], [32], [36], f[44], bb[40], sh[48], DT[52])"},
    {"backend_api_dequant_int_global", 80, "", "nodechip_dequant_int([0], [8], [16], [28], [32], [36], [40], b[44], [48], sb[52], h[56], [60], [64], DT[68], DT[72], RM[76])"},
    {"backend_api_dequant_int_local", 80, "", "nodechip_dequant_int_local([0], [8], [16], [24], [28], [32], [36], [40], b[44], [48], sb[52], h[56], [60], [64], DT[68], DT[72], RM[76])"},
    {"backend_api_gather_nd_tf_global", 104, "", "nodechip_gather_nd_tf([0], [8], [16], &[24], [56], &[60], [92], [96], DT[100])"},
    {"backend_api_glu", 40, "36=0", "nodechip_glu([0], [8], [16], [20], [24], [28], [32], DT[36])"},
    {"backend_api_grid_sample_global", 64, "", "nodechip_grid_sample([0], [8], [16], [24], [28], [32], [36], [40], [44], [48], [52], [56], DT[60])"},
    {"backend_api_group_norm_global", 72, "", "nodechip_group_norm([0], [8], [16], [24], [36], [40], f[60], [44], [48], [56], [64], DT[68])"},
    {"backend_api_group_norm_local", 72, "", "nodechip_group_norm_local([0], [8], [16], [32], [24], [36], f[60], [40], [44], [48], [52], [56], [64], DT[68])"},
    {"backend_api_gru", 88, "84=0", "nodechip_gru([0], [8], [16], [24], [32], [40], q[48], b[56], [60], [64], [68], [72], b[76], b[77], [80])"},
    {"backend_api_interp_global", 64, "", "nodechip_interp_parallel([0], [8], [16], [20], [24], [28], [32], [36], [40], [44], b[48], b[49], [52], DT[56])"},
    {"backend_api_interp_local", 52, "", "nodechip_interp_local([0], [4], [8], [12], [16], [20], [24], [28], [32], [36], b[40], b[41], [44], DT[48])"},
    {"backend_api_lrn_global", 56, "48=0", "nodechip_lrn([0], [8], [16], [20], [24], [28], f[36], f[40], f[44], [32])"},
    {"backend_api_lut", 88, "80=1", "nodechip_lut_local([0], [8], [16], [24], &[28], [64], DT[68], DT[72], DT[76])"},
    {"backend_api_lut", 88, "80=0", "nodechip_lut([0], [8], [16], &[28], [60], [64], DT[68], DT[72], DT[76])"},
    {"backend_api_masked_fill_global", 104, "", "nodechip_masked_fill([0], [8], [16], &[24], &[56], [88], f[96], [92], DT[100])"},
    {"backend_api_mulshift_global", 64, "", "nodechip_mulshift_fix8b([0], [8], [20], [24], [28], [32], [36], [40], DT[44], DT[48], DT[52], RM[56])"},
    {"backend_api_mulshift_local", 64, "", "nodechip_mulshift_fix8b_local([0], [16], [8], {[20], [24], [28], [32]}, [36], [40], DT[44], DT[48], DT[52], RM[56])"},
    {"backend_api_normalize_global", 64, "", "nodechip_normalize_forward([0], [8], [16], b[32], b[33], [36], f[52], f[56], [40], [44], [48], [60])"},
    {"backend_api_normalize_local", 64, "", "nodechip_normalize_forward_local([0], [8], [16], [24], b[32], b[33], f[52], f[56], [36], [40], [44], [48], [60])"},
    {"backend_api_pad3d", 96, "0.b=0", "nodechip_pad3d([8], [16], [24], [28], [32], [36], f[88], [40], &[44], [84], DT[92])"},
    {"backend_api_pool3d_global", 144, "116=1", "nodechip_pool3d_fp([0], [8], &[20], [48], [52], [56], f[112], q[64], q[72], q[80], q[88], b[96], [100], nz[108], DT[116])"},
    {"backend_api_pool3d_global", 144, "116=4", "nodechip_pool3d_fix8b([0], [8], &[20], [48], [52], [56], f[132], f[136], q[64], q[72], q[80], q[88], b[96], [100], RM[104], nz[108], i(f[112]), DT[116], DT[120], [124], b[128])"},
    {"backend_api_pool3d_local", 144, "116=1", "nodechip_pool3d_local_fp([0], [8], [16], &[20], [48], [52], [56], *q[64], *q[72], *q[80], *q[88], bb[96], [100], nz[108], f[112], DT[116])"},
    {"backend_api_pool3d_local", 144, "116=4", "nodechip_pool3d_local_fix8b([0], [8], [16], &[20], [48], [52], [56], *q[64], *q[72], *q[80], *q[88], bb[96], [100], RM[104], nz[108], i(f[112]), DT[116], DT[120], [124], bb[128], f[132], f[136])"},
    {"backend_api_prelu_global", 64, "56=1", "nodechip_prelu([0], [16], [8], [24], [28], [32], f[44], f[52], [36], [40], DT[56])"},
    {"backend_api_prelu_global", 64, "56=2", "nodechip_prelu_fix8b([0], [16], [8], [24], [28], [32], [36], [40], i(f[44]), [48], i(f[52]), 1)"},
    {"backend_api_prelu_local", 64, "56=1", "nodechip_prelu_local([0], [16], [8], [24], [28], [32], f[44], f[52], [36], [40], DT[56])"},
    {"backend_api_prelu_local", 64, "56=2", "nodechip_prelu_fix8b_local([0], [16], [8], [24], [28], [32], [36], [40], i(f[44]), [48], i(f[52]), 5, 1)"},
    {"backend_api_prelu_global", 64, "56=3", "nodechip_prelu_fix8b([0], [16], [8], [24], [28], [32], [36], [40], i(f[44]), [48], i(f[52]), 0)"},
    {"backend_api_prelu_local", 64, "56=3", "nodechip_prelu_fix8b_local([0], [16], [8], [24], [28], [32], [36], [40], i(f[44]), [48], i(f[52]), 5, 0)"},
    {"backend_api_reorg_global", 64, "", "nodechip_reorg([0], [16], &[24], [40], [44], [48], [52], DT[56])"},
    {"backend_api_reorg_local", 64, "", "nodechip_reorg_local([0], [8], [16], &[24], [40], [44], [48], [52], DT[56])"},
    {"backend_api_requant_float_global", 72, "64=1", "nodechip_requant_float([0], [8], [16], [28], [32], [36], f[48], [40], b[44], zw[52], DT[56], DT[60], [64], RM[68])"},
    {"backend_api_requant_float_local", 72, "64=1", "nodechip_requant_float_local([0], [8], [16], [24], [28], [32], [36], [40], b[44], f[48], zw[52], DT[56], DT[60], [64], RM[68])"},
    {"backend_api_requant_int_global", 88, "60=2 68=0 64=2", "nodechip_requant_int_with_zx([0], [8], [16], [28], [32], [36], [40], b[44], [48], sb[52], zb[56], [76], DT[60], DT[64], [72], RM[80])"},
    {"backend_api_requant_int_global", 88, "60=6 68=1 64=4", "nodechip_requant_int([0], [8], [16], [28], [32], [36], [40], b[44], [48], sb[52], zh[56], DT[60], DT[64], [68], [72], RM[80])"},
    {"backend_api_requant_int_local", 88, "60=3 68=2 64=6", "nodechip_requant_int_with_zx_local([0], [8], [16], [24], [28], [32], [36], [40], b[44], [48], sb[52], zh[56], [76], DT[60], DT[64], RM[80])"},
    {"backend_api_requant_int_local", 88, "60=6 68=0 64=6", "nodechip_requant_int_local([0], [8], [16], [24], [28], [32], [36], [40], b[44], [48], sb[52], zw[56], DT[60], DT[64], [68], RM[80])"},
    {"backend_api_round_fp_global", 72, "", "nodechip_round_fp([0], [8], &[20], [52], DT[56], [60])"},
    {"backend_api_round_fp_local", 72, "", "nodechip_round_fp_local([0], [8], [16], &[20], DT[56], [60], [64])"},
    {"backend_api_scale_global", 104, "96=1", "nodechip_scale_forward([0], [8], [16], [32], [40], [44], f[72], [48], [52], [56], [60], [64], [68], [88], DT[96])"},
    {"backend_api_scale_global", 104, "96=2", "nodechip_bnscale_fix8b_forward_with_split_c([0], [8], [16], [24], [32], [40], [44], [48], [52], [76], [80], [84], [68], i(f[72]), [88], RM[92], [100])"},
    {"backend_api_scale_fixed_local", 72, "52=2 56=5 60=6", "nodechip_bnscale_fix8b_local_forward([0], [20], [4], [8], [12], [16], q[24], S[52], S[56], S[60], [32], i(f[36]), [40], [44], [48], RM[64], [68])"},
    {"backend_api_scale_float_local", 56, "52=1", "nodechip_scale_local_forward([0], [4], [8], [12], q[16], q[24], f[40], [32], [36], [44], [48], DT[52])"},
    {"backend_api_select", 96, "88.b=1", "nodechip_select_local_fp([0], [8], [16], b[32], [24], b[33], f[36], f[40], &[44], DT[80], DT[84])"},
    {"backend_api_select", 96, "88.b=0", "nodechip_select_fp([0], [8], [16], b[32], [24], b[33], f[36], f[40], &[44], [76], DT[80], DT[84])"},
    {"backend_api_shift_global", 72, "", "nodechip_shift([0], [8], &[16], [48], [52], [56], [60], DT[64])"},
    {"backend_api_shuffle_channel", 64, "", "nodechip_shuffle_channel([0], [8], &[16], [48], [52], DT[56])"},
    {"backend_api_sort_per_dim", 64, "", "nodechip_sort_per_dim([0], [8], [16], [24], q[32], [40], [44], [48], [52], [56], DT[60])"},
    {"backend_api_split_global", 80, "", "nodechip_split([0], [8], &[16], [48], [52], q[64], [56], DT[72])"},
    {"backend_api_split_local", 56, "", "nodechip_split_local([0], q[8], &[16], [32], q[40], [36], DT[48])"},
    {"backend_api_ssd_detect_out", 88, "", "nodechip_ssd_detect_out([0], [8], [16], [24], [32], [36], f[72], f[76], f[80], [40], [44], [48], [52], [56], [60], [64], [68], [84], {0})"},
    {"backend_api_strideslice", 96, "92.b=1", "nodechip_stride_slice_local([0], [8], &[16], [48], [52], [56], q[64], q[72], q[80], DT[88])"},
    {"backend_api_strideslice", 96, "92.b=0", "nodechip_stride_slice([0], [8], &[16], [48], [52], [56], q[64], q[72], q[80], DT[88])"},
    {"backend_api_tile_global", 104, "", "nodechip_tile([0], [8], [16], &[24], &[56], [88], [92], DT[96])"},
    {"backend_api_tile_local", 84, "", "nodechip_tile_local([0], [4], &[8], &[40], [72], [76], DT[80])"},
    {"backend_api_tile_1d_global", 72, "", "nodechip_tile_1d([0], [8], &[16], [48], [52], [56], [60], DT[64])"},
    {"backend_api_upsample_global", 48, "", "nodechip_upsample([0], [8], [16], [20], [24], [28], [32], [36], DT[40])"},
    {"backend_api_upsample_local", 48, "16=1 20=3 24=5 28=7 32=2", "nodechip_upsample_local([0], [8], {1, 3, 5, 7}, {1, 3, 10, 14}, [32], [36], DT[40])"},
    {"backend_api_upsamplemask_global", 56, "", "nodechip_upsample_mask_forward([0], [8], [16], [24], [28], [32], [36], [40], [44], [48])"},
    {"backend_api_where_global", 72, "", "nodechip_where([0], [8], [16], [24], &[36], [32], DT[68])"},
    {"backend_api_yolo_global", 64, "", "nodechip_yolo_parallel([0], [8], [16], [24], [28], [32], [36], [40], [44], [48], [52], [56], DT[60])"},
    {"backend_api_yolo_local", 52, "", "nodechip_yolo_local([0], [4], [8], [12], [16], [20], [24], [28], [32], [36], [40], [44], DT[48])"},
};
// clang-format on

TEST(EntryTable, RecordOnlyEntriesHandTheirKernelTheRowsArguments) {
  // The fatal assertions sit in helpers and return from those alone, so one bad row does not keep
  // the rows after it from being checked.
  for (const row& r : kRecordRows) check_row(r);
}

// ---- entries that hand the whole record to their kernel

struct pass_row {
  // Looked up by name in call_pass_entry. Two entries may share a kernel: the eltbinary entries
  // are expected to end in the bcbinary kernels.
  const char* entry;
  // Used both as the size passed to the entry and as the number of bytes the recorder keeps, so it
  // has to cover the kernel's whole record; a smaller number would leave the tail of the copy
  // unchecked.
  int bytes;
  const char* kernel;
  // Selects the function type for the call. A local entry takes a local_sec_info pointer ahead of
  // the two descriptor pointers, so a wrong flag would shift the arguments after the size.
  bool local;
};

// clang-format off
const pass_row kPassRows[] = {
    {"backend_api_active_global", 36, "api_active_global", false},
    {"backend_api_active_local", 40, "api_active_local", true},
    {"backend_api_adaptive_pool", 12, "api_adaptive_pool_global", false},
    {"backend_api_batch_matmul_global", 44, "api_batch_matmul_global", false},
    {"backend_api_batch_matmul_local", 48, "api_batch_matmul_local", true},
    {"backend_api_bcbinary_global", 28, "api_bcbinary_global", false},
    {"backend_api_eltbinary_global", 28, "api_bcbinary_global", false},
    {"backend_api_bcbinary_local", 40, "api_bcbinary_local", true},
    {"backend_api_eltbinary_local", 40, "api_bcbinary_local", true},
    {"backend_api_binary_shift_global", 28, "api_binary_shift_global", false},
    {"backend_api_binary_shift_local", 32, "api_binary_shift_local", true},
    {"backend_api_cast_global", 12, "api_cast_global", false},
    {"backend_api_cast_local", 16, "api_cast_local", true},
    {"backend_api_concat_global", 16, "api_concat_global", false},
    {"backend_api_concat_local", 16, "api_concat_local", true},
    {"backend_api_constant_fill_global", 8, "api_constant_fill_global", false},
    {"backend_api_constant_fill_local", 8, "api_constant_fill_local", true},
    {"backend_api_constbinary_global", 32, "api_constbinary_global", false},
    {"backend_api_constbinary_local", 36, "api_constbinary_local", true},
    {"backend_api_conv_global", 108, "api_conv_global", false},
    {"backend_api_conv_local", 148, "api_conv_local", true},
    {"backend_api_eltwise_global", 128, "api_eltwise_global", false},
    {"backend_api_eltwise_local", 372, "api_eltwise_local", true},
    {"backend_api_embedding_bag_global", 24, "api_embedding_bag_global", false},
    {"backend_api_fc_global", 52, "api_fc_global", false},
    {"backend_api_index_put_global", 16, "api_index_put_global", false},
    {"backend_api_index_select", 8, "api_index_select_global", false},
    {"backend_api_pad", 40, "api_pad", false},
    {"backend_api_pad_local", 40, "api_pad_local", true},
    {"backend_api_pooling_global", 96, "api_pooling_global", false},
    {"backend_api_pooling_local", 100, "api_pooling_local", true},
    {"backend_api_quant_div_global", 8, "api_quant_div_global", false},
    {"backend_api_quant_div_local", 12, "api_quant_div_local", true},
    {"backend_api_reduce_full_global", 80, "api_reduce_full_global", false},
    {"backend_api_reduce_full_local", 64, "api_reduce_full_local", true},
    {"backend_api_relu_global", 4, "api_relu_global", false},
    {"backend_api_relu_local", 4, "api_relu_local", true},
    {"backend_api_reshape_local", 36, "api_reshape_local", true},
    {"backend_api_roi_align_global", 28, "api_roi_align_global", false},
    {"backend_api_roi_pooling_global", 20, "api_roi_pooling_global", false},
    {"backend_api_softmax_global", 48, "api_softmax_global", false},
    {"backend_api_softmax_local", 48, "api_softmax_local", true},
    {"backend_api_softmax_tflite_fix8b", 56, "api_softmax_tflite_fix8b", false},
    {"backend_api_strideslice_global", 104, "api_strideslice_global", false},
    {"backend_api_strideslice_local", 104, "api_strideslice_local", true},
    {"backend_api_transpose", 64, "api_transpose", false},
    {"backend_api_triangularize_global", 8, "api_triangularize_global", false},
    {"backend_api_triangularize_local", 12, "api_triangularize_local", true},
};
// clang-format on

using global_entry_t = int (*)(const void*, int, const local_tensor_spec*, const local_tensor_spec*,
                               cmd_id_node*);
using local_entry_t = int (*)(const void*, int, const local_sec_info*, const local_tensor_spec*,
                              const local_tensor_spec*, cmd_id_node*);

// Calls a descriptor entry with `size` bytes of `record`; the kernel keeps
// `bytes` of its copy.
void call_pass_entry(const char* entry, bool local, const std::vector<uint8_t>& record, int size,
                     int bytes, const local_sec_info* sec, const local_tensor_spec* in,
                     const local_tensor_spec* out) {
  g_calls.clear();
  // Kept apart from size so that a shortened record can be passed while the full copy is still
  // recorded, which is how the zero fill at its end becomes visible.
  g_api_record_bytes = bytes;
  void* fn = dlsym(RTLD_DEFAULT, entry);
  // On a missing symbol only this helper returns; callers notice through their own check that
  // exactly one call was recorded.
  ASSERT_NE(fn, nullptr) << entry;
  cmd_id_node node{};
  // dlsym yields an untyped pointer, so the signature has to be chosen here. For a global entry
  // sec is not passed on at all.
  if (local) {
    EXPECT_EQ(reinterpret_cast<local_entry_t>(fn)(record.data(), size, sec, in, out, &node), 0);
  } else {
    EXPECT_EQ(reinterpret_cast<global_entry_t>(fn)(record.data(), size, in, out, &node), 0);
  }
}

// Each row runs twice, once with its full size and once four bytes short. The descriptors stay
// zeroed, because only their addresses are compared: the kernel must get the caller's own
// pointers.
TEST(EntryTable, DescriptorEntriesHandTheRecordCopyAndDescriptorsOver) {
  local_tensor_spec in[2] = {}, out[1] = {};
  local_sec_info sec{};
  for (const pass_row& r : kPassRows) {
    SCOPED_TRACE(r.entry);
    std::vector<uint8_t> record(r.bytes);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a shifted copy
    // shows up. Byte 0 is 1, byte 1 is 8, and byte 40 is 281 cut to 25. The last four bytes of
    // each row's record are non-zero, so the zeros expected from the shortened call cannot come
    // from the pattern.
    for (int i = 0; i < r.bytes; ++i) record[i] = static_cast<uint8_t>(i * 7 + 1);
    call_pass_entry(r.entry, r.local, record, r.bytes, r.bytes, &sec, in, out);
    // Being in the test body, this ends the whole test at the first row without exactly one call;
    // g_calls[0] is read right below.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].kernel, r.kernel);
    // Compares contents, so both the length of the recorded copy and each byte have to agree.
    EXPECT_EQ(g_calls[0].record, record);
    EXPECT_EQ(g_calls[0].in, in);
    EXPECT_EQ(g_calls[0].out, out);
    // The same &sec is handed to call_pass_entry for each row, but only local entries have a
    // parameter for it; for global rows the recorded pointer has to be null.
    EXPECT_EQ(g_calls[0].sec, r.local ? &sec : nullptr);
    // Four bytes short: the kernel's copy ends in a zero field.
    call_pass_entry(r.entry, r.local, record, r.bytes - 4, r.bytes, &sec, in, out);
    ASSERT_EQ(g_calls.size(), 1u);
    std::vector<uint8_t> short_copy = record;
    // Only the bytes beyond the passed size turn to zero. For the relu rows, whose record is 4
    // bytes, the second call passes size 0 and the whole copy is expected to be zero.
    std::fill(short_copy.end() - 4, short_copy.end(), 0);
    EXPECT_EQ(g_calls[0].record, short_copy);
  }
  // A record one byte too large names its record type.
  std::vector<uint8_t> record(149);
  // The row for this entry uses 148 bytes, so 149 is the smallest size over the limit. The record
  // really has 149 bytes, which keeps the size argument truthful. Parentheses are escaped because
  // the message is matched as a regular expression.
  EXPECT_EXIT(
      IN_CHILD(call_pass_entry("backend_api_conv_local", true, record, 149, 148, &sec, in, out)),
      testing::ExitedWithCode(233),
      "Assertion \"\\(size_t\\)param_size <= sizeof\\(conv_local_param_t\\)\" failed.");
}

TEST(EntryTable, LstmKernelByTheSixteenBitFlag) {
  // No section info is passed below, since the entry is called through the global signature.
  local_tensor_spec in[3] = {}, out[1] = {};
  std::vector<uint8_t> record(104, 0);
  call_pass_entry("backend_api_pytorch_lstm", false, record, 104, 104, nullptr, in, out);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].kernel, "api_pytorch_lstm_global");
  // Setting the second byte makes the little-endian field 0x100, that is 256, while its lowest
  // byte stays 0. An entry that looked at byte 100 alone would still pick the kernel of the first
  // call.
  record[101] = 1;  // the 32-bit field at 100, non-zero
  call_pass_entry("backend_api_pytorch_lstm", false, record, 104, 104, nullptr, in, out);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].kernel, "api_pytorch_lstm_fp16_global");
  // The flag only chooses the kernel; the record is still expected to arrive unchanged, with the
  // flag in it.
  EXPECT_EQ(g_calls[0].record, record);
}

// This entry takes descriptors like the pass-through ones, but calls a kernel with separate
// arguments, so the arguments are checked instead of a record copy.
TEST(EntryTable, BatchToSpaceReadsTheFirstDescriptors) {
  local_tensor_spec in[1] = {}, out[1] = {};
  // Both addresses need more than 32 bits, so a cut to 32 bits would be seen: this one would
  // become 0x23456789.
  in[0].addr = 0x123456789ull;
  in[0].dtype = 4;  // DTYPE_INT16
  in[0].shape[0] = 2;
  in[0].shape[1] = 8;
  out[0].addr = 0xABCDEF000ull;
  std::vector<uint8_t> record(32);
  // The fields at 8 and 12 come back as the fifth argument {2, 2}, and the four from 16 on as the
  // sixth, {0, 1, 0, 1}.
  const int32_t fields[8] = {0, 0, 2, 2, 0, 1, 0, 1};
  std::memcpy(record.data(), fields, 32);
  // One count per kernel argument. call_pass_entry does not touch g_peek_counts, so without this
  // line the counts of an earlier run would still apply; the last argument needs 4 elements, the
  // two arrays before it 2 each.
  g_peek_counts = {2, 2, 2, 2, 2, 4};
  // The recorder is told to keep 0 record bytes, as this kernel is given no record.
  call_pass_entry("backend_api_batch2space", false, record, 32, 0, nullptr, in, out);
  ASSERT_EQ(g_calls.size(), 1u);
  const recorded_call& c = g_calls[0];
  EXPECT_EQ(c.kernel, "nodechip_batch2space");
  ASSERT_EQ(c.args.size(), 6u);
  EXPECT_EQ(c.args[0].value, 0x123456789ll);
  EXPECT_EQ(c.args[1].value, 0xABCDEF000ll);
  EXPECT_EQ(c.args[2].value, 7);  // DT_INT16
  // The shape comes from the first input descriptor, not from the record: 2 and 8 are the two
  // dimensions set above.
  EXPECT_EQ(c.args[3].peek, (std::vector<int32_t>{2, 8}));
  EXPECT_EQ(c.args[4].peek, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(c.args[5].peek, (std::vector<int32_t>{0, 1, 0, 1}));
}

// ---- choices, copies and zero points with chosen values

// Runs a row on its tagged record with further 32-bit fields set.
recorded_call run_with(const row& r, std::vector<std::pair<int, uint32_t>> fields) {
  // The extra fields are written after r.set, so they win over both the tags and the row's own
  // values.
  tagged_record rec(r.bytes, r.set, r.call);
  for (auto& f : fields) rec.set32(f.first, f.second);
  run_entry(r, rec);
  // Anything but exactly one call yields an empty recorded_call. Callers therefore check
  // args.size() or use at() before reading an argument by index.
  return g_calls.size() == 1 ? g_calls[0] : recorded_call{};
}

TEST(EntryTable, RequantZeroPointByModeAndOutputType) {
  // The empty argument list is enough because the test reads the arguments itself and never calls
  // check_call. The code at 60 stays 6 in each case, and the kernel expected for it has 16
  // arguments.
  const row r = {"backend_api_requant_int_global", 88, "60=6", "nodechip_requant_int()"};
  struct Case {
    // Written to the fields at 68 and 64, in this order.
    uint32_t mode, out_type;
    int64_t zero_point;
  };
  // The field at 56 holds 0x7F000185, so the expected value shows how many bytes were read. In
  // modes 0 and 1, output types 2 and 3 take one byte, 4 and 5 take two, 6 and 7 all four, and
  // type 0 gives 0. In modes 2 and 3 the listed types 2, 6 and 7 take two bytes. 0x85 has its top
  // bit set, so sign extension would give -123 instead of 133.
  const Case cases[] = {
      {0, 2, 0x85},   {1, 3, 0x85},   {2, 2, 0x0185},  // the bytes 0x85 0x01 at 56
      {0, 4, 0x0185}, {1, 5, 0x0185}, {0, 6, 0x7F000185}, {0, 7, 0x7F000185}, {0, 0, 0},
      {2, 6, 0x0185}, {3, 7, 0x0185}, {2, 1, 0},          {5, 8, 0},
  };
  for (const Case& c : cases) {
    // The field at 80 is given a code explicitly: the table's rows convert it as RM[80], and the
    // shortened call does not mention it.
    const recorded_call got =
        run_with(r, {{56, 0x7F000185u}, {68, c.mode}, {64, c.out_type}, {80, 0}});
    ASSERT_EQ(got.args.size(), 16u);
    // The zero point has to arrive as a 64-bit argument, even where it was read from one byte.
    EXPECT_EQ(got.args[10].size, 8);
    EXPECT_EQ(got.args[10].value, c.zero_point) << c.mode << " " << c.out_type;
  }
  // The float requantisation passes the bits at 52 in modes 0 and 1 only.
  const row f = {"backend_api_requant_float_global", 72, "", "nodechip_requant_float()"};
  const uint32_t half = 0x3F000000u;  // 0.5f, passed as its bits
  // Argument 9 is the zw[52] position of the table's row. at() throws when run_with returned an
  // empty call, which fails the test instead of reading past the vector. The cast widens the
  // unsigned bits, so 0x3F000000 is expected as 1056964608.
  EXPECT_EQ(run_with(f, {{52, half}, {64, 1}, {56, 2}, {60, 2}, {68, 0}}).args.at(9).value,
            static_cast<int64_t>(half));
  // Mode 2 with the same bits at 52 has to give 0, so the mode decides and not the field's
  // content.
  EXPECT_EQ(run_with(f, {{52, half}, {64, 2}, {56, 2}, {60, 2}, {68, 0}}).args.at(9).value, 0);
}

TEST(EntryTable, UpsampleOutputShapeAndDepthToSpaceCount) {
  // Only the shape of the call matters: two braces of four tell the recorder to read four elements
  // from the third and fourth arguments. The zeros in them are not compared.
  const row up = {"backend_api_upsample_local", 48, "40=0", "k(0, 0, {0, 0, 0, 0}, {0, 0, 0, 0})"};
  recorded_call c = run_with(up, {{16, 1}, {20, 3}, {24, 5}, {28, 7}, {32, 2}});
  ASSERT_EQ(c.args.size(), 7u);
  EXPECT_EQ(c.args[2].peek, (std::vector<int32_t>{1, 3, 5, 7}));
  // The last two sizes are multiplied by the value at 32: 5 * 2 = 10 and 7 * 2 = 14. The first two
  // stay 1 and 3.
  EXPECT_EQ(c.args[3].peek, (std::vector<int32_t>{1, 3, 10, 14}));
  // A count above 8: refused with the switch on, cut to the 8 copied entries with it off.
  const row d2s = {"backend_api_depth2space_global", 80, "76=0",
                   "k(0, 0, {0, 0, 0, 0, 0, 0, 0, 0})"};
  // Has to run before the switch is turned off below, because the refusal is expected only while
  // it is on. The count sits at 48, directly behind the eight 32-bit entries at 16 to 47.
  EXPECT_EXIT(IN_CHILD(run_with(d2s, {{48, 9}})), testing::ExitedWithCode(233),
              "backend_api_depth2space_global: Assertion \"count <= 8\" failed.");
  AssertSwitchOff off;
  c = run_with(d2s, {{48, 9}});
  ASSERT_EQ(c.args.size(), 10u);
  // The 9 in the record arrives as 8, matching the number of copied entries.
  EXPECT_EQ(c.args[3].value, 8);
  // Entry 7 lies at 16 + 7 * 4 = 44, so the last copied entry has to carry that offset's tag; this
  // shows that all eight places were filled.
  EXPECT_EQ(c.args[2].peek[7], static_cast<int32_t>(tag(44)));
}

// ---- refusals and the rows without a kernel

TEST(EntryTable, RefusalsInBothSwitchStates) {
  struct Case {
    row r;
    // Two ways to end occur: the table's own refusals exit with kAssertStatus, the failed
    // Assertion in the deconvolution code with 233.
    int status;
    const char* message;
    const char* kernel_with_switch_off;  // "" when nothing runs
  };
  const Case cases[] = {
      {{"backend_api_cumsum", 40, "36=4", "k()"},
       kAssertStatus,
       "^ASSERT backend_api/src/backend_api_table: backend_api_cumsum: 20: false\n"
       "ASSERT info: 7104X CUMSUM only support fp32, fp16 or bf16! \n",
       ""},
      {{"backend_api_glu", 40, "36=1", "k()"},
       kAssertStatus,
       "^ASSERT backend_api/src/backend_api_table: backend_api_glu: 7: false\n"
       "ASSERT info: glu only support fp32!\n",
       "nodechip_glu"},
      {{"backend_api_pad3d", 96, "0.b=1", "k()"},
       kAssertStatus,
       "^ASSERT backend_api/src/backend_api_table: backend_api_pad3d: 7: false\n"
       "ASSERT info: pad3d not support local layer\n",
       ""},
      {{"backend_api_deconv_local", 144, "88=4", "k()"},
       233,
       "^backend_api/src/backend_api_conv:174: backend_api_deconv_local: Assertion "
       "\"0 && \\\"TODO\\\"\" failed.\n",
       ""},
  };
  // Each case is tried first with the switch on, where the process must end, and then with it off,
  // where run_entry also expects the entry to return 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r.entry);
    const tagged_record rec(c.r.bytes, c.r.set, c.r.call);
    EXPECT_EXIT(IN_CHILD(run_entry(c.r, rec)), testing::ExitedWithCode(c.status), c.message);
    // Declared inside the loop body, after the exit check, so its lifetime ends with the iteration
    // and the next case starts with the switch on again.
    AssertSwitchOff off;
    run_entry(c.r, rec);
    if (c.kernel_with_switch_off[0] == '\0') {
      // run_entry has emptied g_calls, so an empty list means that this call reached no recording
      // kernel, and not merely that an older one was dropped.
      EXPECT_TRUE(g_calls.empty());
    } else {
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(g_calls[0].kernel, c.kernel_with_switch_off);
      // Only the glu case gets here. Its code 1 at 36 is the last kernel argument and has to
      // arrive converted to 3, so the conversion still takes place after the refusal is passed
      // over.
      EXPECT_EQ(g_calls[0].args.back().value, 3);  // DT_FP16
    }
  }
}

// Each row carries a selector value for which no kernel is expected, and the message must name
// both the entry and that value.
TEST(EntryTable, RowsWithoutAKernelEndTheProcessNamingEntryAndValue) {
  const row rows[] = {
      {"backend_api_conv3d_global", 184, "124=4", "k()"},
      {"backend_api_conv3d_local", 160, "112=5", "k()"},
      {"backend_api_deconv_global", 176, "108=4", "k()"},
      {"backend_api_deconv3d_global", 200, "136=6", "k()"},
      {"backend_api_deconv3d_local", 164, "112=0", "k()"},
      {"backend_api_gru", 88, "84=1", "k()"},
      {"backend_api_lrn_global", 56, "48=1", "k()"},
      {"backend_api_prelu_global", 64, "56=4", "k()"},
      {"backend_api_prelu_local", 64, "56=7", "k()"},
      {"backend_api_scale_global", 104, "96=6", "k()"},
      {"backend_api_scale_fixed_local", 72, "52=1", "k()"},
      {"backend_api_scale_float_local", 56, "52=3", "k()"},
  };
  for (const row& r : rows) {
    const tagged_record rec(r.bytes, r.set, r.call);
    // Takes the text after the first '=', so "124=4" gives "4". This needs rows with a single
    // pair; with a second pair the rest of the string would end up in the expected message.
    const std::string value = std::string(r.set).substr(std::string(r.set).find('=') + 1);
    // The wildcard covers the wording between entry and value, and the newline pins the value to
    // the end of the line, so "4" does not match a message ending in 41.
    const std::string message =
        std::string("ASSERT info: ") + r.entry + " has no kernel for .* " + value + "\n";
    // The exit check runs in a child process, so the loop can go on with the next row after the
    // entry has ended its process.
    EXPECT_EXIT(IN_CHILD(run_entry(r, rec)), testing::ExitedWithCode(kAssertStatus), message)
        << r.entry;
    // The same status and message are required after forbid_atomic_cmodel_assert. It is called
    // inside the child, before the entry, so its effect ends with that process and the next row's
    // first check is not influenced.
    EXPECT_EXIT(IN_CHILD(forbid_atomic_cmodel_assert(); run_entry(r, rec)),
                testing::ExitedWithCode(kAssertStatus), message)
        << r.entry;
  }
}

}  // namespace
