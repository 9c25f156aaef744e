// The qynetp program's own source, its main renamed for the fork server's
// host (forkserver_host.cpp), which calls it in each run.
#define main qynetp_program_main
#include "../../tools/qynetp.cpp"
