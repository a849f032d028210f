#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/process_end.h"

namespace {

bool checked = false;
bool raw_mode = false;  // standard input is a terminal in key mode
// What the host changed, and only that, is put back: another program on the same terminal
// (a second key-polling application that started while this one ran) may have changed the rest.
bool changed = false;
tcflag_t cleared_flags = 0;
cc_t saved_vmin, saved_vtime;

void enter_raw_mode_once() {
    if (checked) return;
    checked = true;
    termios saved;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    cleared_flags = saved.c_lflag & (ICANON | ECHO);
    saved_vmin = saved.c_cc[VMIN];
    saved_vtime = saved.c_cc[VTIME];
    if (cleared_flags == 0 && saved_vmin == 1 && saved_vtime == 0) {
        raw_mode = true;  // already in key mode: nothing to change or put back
        return;
    }
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        raw_mode = changed = true;
        at_process_end(restore_terminal);
    }
}

bool input_ready() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP));
}

}  // namespace

int poll_key_byte() {
    enter_raw_mode_once();
    if (!input_ready()) return -1;
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    return raw_mode ? -1 : -2;
}

bool key_byte_waiting() {
    return input_ready();
}

void restore_terminal() {
    termios now;
    if (!changed || tcgetattr(STDIN_FILENO, &now) != 0) return;
    now.c_lflag |= cleared_flags;
    now.c_cc[VMIN] = saved_vmin;
    now.c_cc[VTIME] = saved_vtime;
    tcsetattr(STDIN_FILENO, TCSANOW, &now);
}
