// Temporary: services whose subsystems are still being written. Each definition moves to its
// own file when that subsystem lands.
#include "api/services.h"
#include "loader/app_header.h"
#include "options/option_table.h"
#include "platform/process_end.h"

