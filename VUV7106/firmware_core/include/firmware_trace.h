// Printable names of the firmware's layer kinds (the call-stack printer of
// the fatal checks is in backend_assert.h).
#ifndef FIRMWARE_TRACE_H_
#define FIRMWARE_TRACE_H_

#ifdef __cplusplus
extern "C" {
#endif

// The printable name of a firmware layer kind ("FW_QYNET_CONV" for 0) for
// ids 0..120, else the id in decimal; a new string the caller frees.
char* layer_type_str(int id);

#ifdef __cplusplus
}
#endif

#endif  // FIRMWARE_TRACE_H_
