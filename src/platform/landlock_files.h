// Confining the files an application can open, with Landlock: the current directory tree, and
// the existing files its arguments name (an argument, or the value after "name:").
#pragma once

// Restricts every later open of this process. Ends the process with one line and status 1 when
// the kernel offers no Landlock or the rules cannot be set up: it never runs unconfined.
void confine_files(int argc, char** argv);
