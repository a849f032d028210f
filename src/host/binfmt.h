// Registration of trob as the kernel's binfmt_misc handler for application files, so that an
// executable .v01 file runs by its path.
#pragma once

// Registers the handlers NAME (VELTRA01 magic) and NAME-packed (packed header) for this trob
// binary; NAME is "trob" when `value` is null. Ends the process: 0 on success, else 1 after one
// line saying why.
[[noreturn]] void binfmt_install(const char* value);

// Removes the handlers NAME and NAME-packed. Ends the process like binfmt_install.
[[noreturn]] void binfmt_remove(const char* value);
