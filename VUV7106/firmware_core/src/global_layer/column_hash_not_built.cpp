// The column-hash kernels have no body yet: each ends naming itself.
#include "column_hash_kernels.h"
#include "kernel_not_built.h"

extern "C" {
// Every stub leaves its parameters unnamed because none is read, and passes its own name as a
// handwritten literal, so a copied stub needs that string changed along with the function name.
void nodechip_column_hash_global(const column_hash_desc_t*, uint64_t, int) {
  kernel_not_built(__FILE__, "nodechip_column_hash_global");
}
void nodechip_column_hash_global_v2(const column_hash_desc_t*, uint64_t, int) {
  kernel_not_built(__FILE__, "nodechip_column_hash_global_v2");
}
void nodechip_column_hash_global_v3(const column_hash_desc_t*, uint64_t, int, int) {
  kernel_not_built(__FILE__, "nodechip_column_hash_global_v3");
}
void nodechip_column_hash_global_v4(const column_hash_desc_t*, uint64_t, int, int) {
  kernel_not_built(__FILE__, "nodechip_column_hash_global_v4");
}
// This variant and v6 take two 64-bit values before the integers, where the others take one; C
// linkage does not encode parameter types, so callers depend on the shared header for the match.
void nodechip_column_hash_global_v5(const column_hash_desc_t*, uint64_t, uint64_t, int, int) {
  kernel_not_built(__FILE__, "nodechip_column_hash_global_v5");
}
void nodechip_column_hash_global_v6(const column_hash_desc_t*, uint64_t, uint64_t, int, int) {
  kernel_not_built(__FILE__, "nodechip_column_hash_global_v6");
}
void nodechip_column_hash_global_v7(const column_hash_desc_t*, uint64_t, int, int) {
  kernel_not_built(__FILE__, "nodechip_column_hash_global_v7");
}
}
