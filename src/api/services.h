// The services an application reaches through `c_api`, each reading its own parameters.
#pragma once
#include "api/api_reader.h"

// The host's one service dispatcher, entered through api_entry with frame word 0.
void c_api(uint32_t* frame);

// The service of one function code, its parameters read from `r` (the dispatcher's loop
// handles code 3, batches).
void run_service(api_reader& r, int32_t code);

// Function codes.
[[noreturn]] void func4(api_reader& r);  // end the process
void func5(api_reader& r);               // print text

// The service group (function code 0xffffff), by sub-function.
void junk_fclose(api_reader& r);      // 2
void jv01_fopen(api_reader& r);       // 3
void junk_freadwrite(api_reader& r);  // 4
void junk_zib(api_reader& r);         // 7: packed data and the relative-jump filter
void console_control(api_reader& r);  // 12
