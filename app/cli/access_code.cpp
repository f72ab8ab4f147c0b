#include "app/cli/access_code.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "transfer/database/unique_fd.h"

namespace cli {
namespace {

constexpr const char* kCredentialName = "access-code";
constexpr size_t kLongestFile = 4096;  // an access code is a short word; anything longer is the wrong file

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::string read_access_code_file(const std::filesystem::path& file, bool owner_only) {
    const std::string name = file.string();
    transfer::UniqueFd handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (handle.get() < 0)
        throw std::runtime_error("cannot read the access-code file " + name + ": " + std::strerror(errno));
    // Checked on the file that was opened, so a file swapped in after the check is never read.
    struct stat info {};
    if (::fstat(handle.get(), &info) != 0)
        throw std::runtime_error("cannot read the access-code file " + name + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("the access-code file " + name + " is not a regular file");
    if (owner_only && (info.st_mode & 077) != 0)
        throw std::runtime_error("the access-code file " + name + " is open to other users (mode " +
                                 octal_mode(info.st_mode) +
                                 "): make it readable by its owner only with chmod 600 " + name);
    std::string code;
    char buffer[512];
    for (;;) {
        ssize_t got = ::read(handle.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw std::runtime_error("cannot read the access-code file " + name + ": " +
                                     std::strerror(errno));
        if (got == 0) break;
        code.append(buffer, static_cast<size_t>(got));
        if (code.size() > kLongestFile)
            throw std::runtime_error("the access-code file " + name + " is too long to hold an access code");
    }
    // What an editor or `echo` leaves at the end is no part of the code; anything else is kept as it is.
    if (!code.empty() && code.back() == '\n') {
        code.pop_back();
        if (!code.empty() && code.back() == '\r') code.pop_back();
    }
    if (code.empty()) throw std::runtime_error("the access-code file " + name + " holds no access code");
    return code;
}

std::optional<std::string> resolve_access_code(const Options& options) {
    if (options.access_code) return options.access_code;
    if (options.access_code_file) return read_access_code_file(*options.access_code_file, true);
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (credentials && *credentials) {
        std::filesystem::path credential = std::filesystem::path(credentials) / kCredentialName;
        std::error_code error;
        // The service manager keeps the credentials folder to the service's user: its modes are its own.
        if (std::filesystem::exists(credential, error)) return read_access_code_file(credential, false);
    }
    return std::nullopt;
}

}  // namespace cli
