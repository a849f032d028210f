// The option services an application reaches through the dispatcher.
#pragma once
#include "api/api_reader.h"

void func6(api_reader& r);           // declare or query command-line options
void jv01_getcmdlin(api_reader& r);  // service group 1: copy of the whole command line
