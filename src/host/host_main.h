// The host's composition root: host options, the application file, its data and header, the
// launch block, then the application's code.
#pragma once

// Runs the host; never returns.
[[noreturn]] void host_main(int argc, char** argv);
