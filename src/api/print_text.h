// The print service's text: every character read through getnum_api in character mode, or, for
// a sequence of bytes, a bulk path that writes whole runs of the application's memory at once
// and gives exactly the characters, state and reader position the character path would.
#pragma once
#include "api/api_reader.h"

// The print service after its function code: sub-code, text, flush. `bulk` false reads every
// character through getnum_api; the two must be indistinguishable.
void print_service(api_reader& r, bool bulk);
