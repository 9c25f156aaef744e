// Flat (C-linkage) interface of the core compiler library.
#ifndef QYCOMPILER_IF_H_
#define QYCOMPILER_IF_H_

#ifdef __cplusplus
extern "C" {
#endif

// While set, every layer added to a graph is marked as built by the graph
// language. Process-wide; false at program start.
void set_layer_qylang_flag(bool flag);
bool get_layer_qylang_flag();

#ifdef __cplusplus
}
#endif

#endif  // QYCOMPILER_IF_H_
