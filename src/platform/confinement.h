// What the host confines an application to, applied just before the launch: the system-call
// filter (on unless the host option -unconfined turns it off) and, with -confine-files, the
// files it can open.
#pragma once

struct confinement {
    bool syscall_filter = true;
    bool files = false;
};
extern confinement confinement_settings;

// Applies `confinement_settings`; `argv` holds the application's name and its arguments. Ends
// the process with one line and status 1 when a confinement asked for cannot be had.
void apply_confinement(int argc, char** argv);
