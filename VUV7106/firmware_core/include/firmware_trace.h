// Call-stack printing of the backend, used by every fatal check.
#ifndef FIRMWARE_TRACE_H_
#define FIRMWARE_TRACE_H_

#ifdef __cplusplus
extern "C" {
#endif

// Prints "Obtained %d stack frames." and at most 10 frames, innermost first,
// and returns the frame count; prints nothing and returns 0 while the
// switch of set_print_trace_enable (backend_7104x_api.h) is off.
int print_trace(void);

// The printable name of a firmware layer kind ("FW_QYNET_CONV" for 0) for
// ids 0..120, else the id in decimal; a new string the caller frees.
char* layer_type_str(int id);

#ifdef __cplusplus
}
#endif

#endif  // FIRMWARE_TRACE_H_
