// The firmware thread of a node chip: its argument, filled by the C model
// that starts the thread, and the firmware's entry the thread runs.
#ifndef NODECHIP_THREAD_H_
#define NODECHIP_THREAD_H_

#include <pthread.h>

// Argument of a node chip's firmware thread.
typedef struct {
  int nodechip_idx;
  int rand_num;   // set by the starter, read by nobody
  int stop_flag;  // set by the firmware thread when it sees the stop message
  pthread_t thread;
} cmodel_nodechip_t;

#ifdef __cplusplus
extern "C" {
#endif

// The firmware a node chip's firmware thread runs (defined by the firmware,
// firmware_main.cpp); returns 0 when the stop message has been seen.
int firmware_main(cmodel_nodechip_t* arg);

#ifdef __cplusplus
}
#endif

#endif  // NODECHIP_THREAD_H_
