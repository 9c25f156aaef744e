// The three call shapes of the backend's exported entries, one declaration
// for both libraries: the backend declares every entry with one of them
// before defining it (a definition of another shape does not compile), and
// the core calls the addresses it binds by name through the same types.
#ifndef BACKEND_ENTRY_SHAPES_H_
#define BACKEND_ENTRY_SHAPES_H_

#include "cmd_id_node.h"
#include "dynamic_layer_ir.h"

// Record only: the kernel's arguments are all in the record.
typedef int backend_record_entry_fn(const void* param, int param_size, cmd_id_node* node);
// Global: the record and the descriptors of the inputs and outputs.
typedef int backend_global_entry_fn(const void* param, int param_size,
                                    const local_tensor_spec* inputs,
                                    const local_tensor_spec* outputs, cmd_id_node* node);
// Local: the same with the slice at the current time step.
typedef int backend_local_entry_fn(const void* param, int param_size, const local_sec_info* sec,
                                   const local_tensor_spec* inputs,
                                   const local_tensor_spec* outputs, cmd_id_node* node);

#endif  // BACKEND_ENTRY_SHAPES_H_
