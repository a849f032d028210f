/*
 * Passes the arguments to host_main; if that returns, main yields 0.
 */
#include "host/host_main.h"

int main(int argc, char** argv) {
    host_main(argc, argv);
}
