#pragma once

// The real zendrel-cli --serve for the console benchmarks: started on a settings folder, its port read from
// what it says, its memory read from /proc.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

namespace bench {

/// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"); -1 when the process is gone.
inline long status_kib(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

/// A settings folder in `dir` (made anew) whose head office is `head_office` (its database path), no terminal
/// database of its own, and a console account `name` with `role` and `password`.
inline void make_console_folder(const std::filesystem::path& dir, const std::string& head_office,
                                const std::string& password_of_head_office, const std::string& name,
                                const std::string& role, const std::string& password) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "dbxconnections.ini") << "[Kelvra]\r\nDatabase=" << head_office
                                               << "\r\nUser_Name=SYSDBA\r\nPassword=" << password_of_head_office
                                               << "\r\n";
    std::filesystem::permissions(dir / "dbxconnections.ini",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ofstream(dir / "zendrel.ini") << "[default]\r\nPOS_LOC=POS_LOC\r\n";
    std::string add = std::string(ZENDREL_CLI) + " --config-dir='" + dir.string() + "' --console-account=" + name +
                      " --role=" + role + " 2>/dev/null";
    FILE* pipe = ::popen(add.c_str(), "w");
    if (!pipe) throw std::runtime_error("cannot add the console account");
    std::fprintf(pipe, "%s\n", password.c_str());
    if (::pclose(pipe) != 0) throw std::runtime_error("cannot add the console account");
}

/// zendrel-cli --serve=127.0.0.1:0 on `config_dir`; `journal` is the read end of its standard error, from which
/// the caller goes on reading (or it blocks once the pipe is full).
struct ConsoleProcess {
    pid_t pid = -1;
    int port = 0;
    int journal = -1;
};

inline ConsoleProcess start_console(const std::filesystem::path& config_dir) {
    int err[2];
    if (::pipe(err) != 0) throw std::runtime_error("pipe");
    ConsoleProcess console;
    console.pid = ::fork();
    if (console.pid == 0) {
        ::dup2(err[1], 2);
        ::execl(ZENDREL_CLI, ZENDREL_CLI, ("--config-dir=" + config_dir.string()).c_str(), "--serve=127.0.0.1:0",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    console.journal = err[0];
    std::string said;
    std::smatch found;
    char buffer[512];
    while (!std::regex_search(said, found, std::regex("listens on http://127\\.0\\.0\\.1:(\\d+)/"))) {
        ssize_t got = ::read(err[0], buffer, sizeof buffer);
        if (got <= 0) throw std::runtime_error("the console did not start: " + said);
        said.append(buffer, static_cast<size_t>(got));
    }
    console.port = std::stoi(found[1]);
    return console;
}

}  // namespace bench
