// A real terminal for end-to-end tests: a tmux server of its own, with one 80 x 25 window that
// runs a shell command, read back from the screen and driven with keys. Each terminal has a
// socket name no other process or terminal uses, so tests running side by side never meet.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/run_process.h"

namespace test_support {

inline bool have_tmux() {
    return access("/usr/bin/tmux", X_OK) == 0;
}

struct tmux_terminal {
    std::string socket;
    bool ok = false;

    // Runs `command` with the shell in the window, in directory `cwd` when not empty.
    explicit tmux_terminal(const std::string& command, const std::string& cwd = "") {
        static std::atomic<int> count{0};
        socket = "trob-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
        std::vector<std::string> args = {"new-session", "-d", "-x", "80", "-y", "25"};
        if (!cwd.empty()) args.insert(args.end(), {"-c", cwd});
        args.push_back(command);
        ok = tmux(args).status == 0;
    }
    ~tmux_terminal() { tmux({"kill-server"}); }
    tmux_terminal(const tmux_terminal&) = delete;
    tmux_terminal& operator=(const tmux_terminal&) = delete;

    process_result tmux(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/tmux", "-L", socket, "-f", "/dev/null"});
        return run_process(args);
    }
    // The screen's text; with `escapes`, with the escape sequences of its colours.
    std::string screen(bool escapes = false) const {
        std::vector<std::string> args = {"capture-pane", "-p", "-N"};
        if (escapes) args.push_back("-e");
        return tmux(args).out;
    }
    std::vector<std::string> lines(bool escapes = false) const {
        std::vector<std::string> out;
        std::string line;
        for (char c : screen(escapes)) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return out;
    }
    // "x,y" of the cursor.
    std::string cursor() const {
        std::string s = tmux({"display-message", "-p", "#{cursor_x},#{cursor_y}"}).out;
        return s.substr(0, s.find('\n'));
    }
    // Keys as tmux names them ("a", "Enter", "C-c").
    void keys(const std::string& k) const { tmux({"send-keys", k}); }
    // Waits up to 20 seconds for `text` on the screen.
    bool wait_for(const std::string& text) const {
        for (int i = 0; i < 400; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Watches the screen for up to 30 seconds until `end` shows, and returns the last screen.
    // With `marked`, also keeps there the last screen that showed `mark` before `end` did (a
    // progress line that the end overwrites, say).
    std::string watch_until(const std::string& end, const std::string& mark = "",
                            std::string* marked = nullptr) const {
        std::string s;
        for (int i = 0; i < 600 && s.find(end) == std::string::npos; ++i) {
            s = screen();
            if (marked && s.find(mark) != std::string::npos && s.find(end) == std::string::npos)
                *marked = s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return s;
    }
};

// Waits up to 20 seconds for the file `name` in `dir` to end in a newline, as a file the
// terminal's shell writes does once written; returns its content, or "" when it never does.
inline std::string read_when_written(const temp_dir& dir, const std::string& name) {
    for (int i = 0; i < 400; ++i) {
        std::string s = dir.read(name);
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

}  // namespace test_support
