// Temporary: services whose subsystems are still being written. Each definition moves to its
// own file when that subsystem lands.
#include "api/services.h"
#include "loader/app_header.h"
#include "options/option_table.h"
#include "platform/process_end.h"

void option_table_init() {}
void func6(api_reader&) { fatal_line("func6: not built yet"); }
void jv01_getcmdlin(api_reader&) { fatal_line("jv01_getcmdlin: not built yet"); }
void junk_fclose(api_reader&) { fatal_line("junk_fclose: not built yet"); }
void jv01_fopen(api_reader&) { fatal_line("jv01_fopen: not built yet"); }
void junk_freadwrite(api_reader&) { fatal_line("junk_freadwrite: not built yet"); }
void junk_zib(api_reader&) { fatal_line("junk_zib: not built yet"); }
void console_control(api_reader&) { fatal_line("console_control: not built yet"); }
