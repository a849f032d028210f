// The command-line options an application accepts, and which argument belongs to which.
#pragma once

// Creates the table with the legacy option set; start-up calls it once the application's name
// is known.
void option_table_init();
