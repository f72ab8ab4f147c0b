#pragma once

// zendrel-cli as a child process, for the suites that run it the way a person or a scheduler does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace zendrel_test {

/// zendrel-cli (ZENDREL_CLI) with its standard output and standard error read separately.
class Cli {
public:
    explicit Cli(const std::vector<std::string>& arguments) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> words = {ZENDREL_CLI};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, ZENDREL_CLI, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ~Cli() {
        if (pid_ > 0 && status_ < 0) {
            // A program still running at the end of a failed test must not outlive it.
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    /// Reads until standard output holds `text` (or the program ends); true when it does.
    bool wait_for_output(const std::string& text) {
        while (out.find(text) == std::string::npos)
            if (!read_some(-1)) return false;
        return true;
    }
    enum class Stream { Out, Err };
    /// Reads until `stream` holds `text` `times` times; false when the program ended or `limit` passed first.
    bool wait_for(Stream stream, const std::string& text, std::chrono::seconds limit, int times = 1) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (occurrences(stream == Stream::Out ? out : err, text) < times) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
        return true;
    }
    /// Reads what has arrived within `milliseconds`.
    void drain(int milliseconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return;
        }
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    /// Reads everything and waits for the end: the exit status, or -signal when a signal ended it.
    int finish() {
        while (read_some(-1)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_fd_);
        ::close(err_fd_);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return status_;
    }

    static int occurrences(const std::string& text, const std::string& part) {
        int found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
        return found;
    }

    std::string out;
    std::string err;

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int status_ = -1;
    bool out_open_ = true;
    bool err_open_ = true;

    // False once both streams are closed or nothing arrived within `timeout_ms` (-1: no limit).
    bool read_some(int timeout_ms) {
        if (!out_open_ && !err_open_) return false;
        pollfd fds[2] = {{out_open_ ? out_fd_ : -1, POLLIN, 0}, {err_open_ ? err_fd_ : -1, POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout_ms);
        if (ready <= 0) return false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                (i == 0 ? out_open_ : err_open_) = false;
            } else {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(got));
            }
        }
        return true;
    }
};

}  // namespace zendrel_test
