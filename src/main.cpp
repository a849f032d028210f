#include "loader/startup.h"

int main(int argc, char** argv) { host_main(argc, argv); }
