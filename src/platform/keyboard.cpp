#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/process_end.h"

namespace {

bool checked = false;
bool raw_mode = false;
termios saved_settings;

void enter_raw_mode_once() {
    if (checked) return;
    checked = true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
    termios raw = saved_settings;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        raw_mode = true;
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
    if (raw_mode) tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
}
