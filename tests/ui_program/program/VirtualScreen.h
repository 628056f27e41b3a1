#pragma once
// The screen and the hand of the whole-system scenarios: a virtual screen
// (Xvfb) that every program started afterwards shows its windows on, and the
// window program's window, clicked at the places of the window's layout with
// xdotool.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "settings/HandshakeNames.h"
#include "ui_program/window/WindowLayout.h"

extern char** environ;

namespace ovra::test {

// Standard output of a shell command.
inline std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[256];
    std::size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    pclose(pipe);
    return out;
}

// A virtual screen; every program started after Start shows its windows there.
class VirtualScreen {
public:
    bool Start() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        const std::string fd = std::to_string(pipeFds[1]);
        // -noreset: between two scenarios no client is left, and a server that
        // resets then refuses the next program for a moment.
        std::vector<std::string> args{"Xvfb", "-displayfd", fd,    "-screen", "0",
                                      "1280x800x24", "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (error != 0) {
            close(pipeFds[0]);
            return false;
        }
        std::string display;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') display.push_back(c);
        close(pipeFds[0]);
        if (display.empty()) return false;
        setenv("DISPLAY", (":" + display).c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GDK_SCALE", "1", 1);
        return true;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// The window program's window, found by its title; clicks land at the centre
// of a control of the layout.
class Window {
public:
    bool Find() {
        const std::string title = kMainWindowTitle;
        id_ = Output("timeout 30 xdotool search --sync --onlyvisible --name '" + title + "' | head -1");
        while (!id_.empty() && (id_.back() == '\n' || id_.back() == ' ')) id_.pop_back();
        return !id_.empty();
    }
    void Click(int control) const {
        const auto at = Centre(control);
        // Time between the pointer's arrival and the press, as a hand takes.
        Xdotool("mousemove " + At(at) + " sleep 0.15 click 1 sleep 0.3");
    }
    // Drags the hue ring's picker round and back to the top: hue 0, red.
    void PickRed() const {
        const auto picker = Centre(ui::layout::kHuePicker);
        const auto ring = Centre(ui::layout::kHueCircle);
        Xdotool("mousemove " + At(picker) + " sleep 0.15 mousedown 1 sleep 0.15 mousemove " +
                At({picker.x + 28, picker.y + 14}) + " sleep 0.15 mousemove " + At({ring.x, picker.y}) +
                " sleep 0.15 mouseup 1 sleep 0.3");
    }

private:
    // A control's centre in the window.
    static ui::Point Centre(int control) {
        const auto* place = ui::layout::FindControl(control);
        if (!place) {
            ADD_FAILURE() << "no control " << control << " in the layout";
            return {0, 0};
        }
        return {place->rect.x + place->rect.width / 2, place->rect.y + place->rect.height / 2};
    }
    // A point of the window as screen coordinates for xdotool.
    std::string At(ui::Point p) const {
        int x = 0, y = 0;
        std::istringstream(Output("xwininfo -id " + id_ +
                                  " | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} "
                                  "END {print x, y}'")) >>
            x >> y;
        return std::to_string(x + p.x) + " " + std::to_string(y + p.y);
    }
    static void Xdotool(const std::string& steps) {
        if (std::system(("xdotool " + steps).c_str()) != 0) ADD_FAILURE() << "xdotool " << steps;
    }

private:
    std::string id_;
};

}  // namespace ovra::test
