// The firmware thread of a node chip: announces itself in share register 9
// and serves the message ring in share memory until the stop message.
#ifndef FIRMWARE_MAIN_H_
#define FIRMWARE_MAIN_H_

#include "nodechip_thread.h"  // firmware_main, cmodel_nodechip_t
#include "tpu_device.h"       // the share registers

// Written into share register 9 once start-up is complete; the host side
// waits for this value before its first message.
#define FW_READY_MARKER 0x5A5A0001u
// API id of the stop message.
#define FW_API_QUIT 0xFFFFFFFFu
// Words of the message ring at the start of share memory.
#define FW_MSG_RING_WORDS 2048u

#endif  // FIRMWARE_MAIN_H_
