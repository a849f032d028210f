/*
 * Applies the file rules first and the system-call filter second; if the filter cannot be
 * installed, the process ends instead of running unfiltered.
 */
#include "platform/confinement.h"

#include <cstdio>

#include "platform/landlock_files.h"
#include "platform/process_end.h"
#include "platform/seccomp_filter.h"

confinement confinement_settings;

void apply_confinement(int argc, char** argv) {
    if (confinement_settings.files) confine_files(argc, argv);
    if (confinement_settings.syscall_filter && !install_syscall_filter()) {
        std::puts("trob: the system-call filter cannot be installed (-unconfined runs without it)");
        end_process(1);
    }
}
