#include "app/core/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "transfer/database/unique_fd.h"

namespace core {
namespace {

std::runtime_error cannot_write(const std::filesystem::path& path, int error) {
    return std::runtime_error("cannot write the report " + path.string() + ": " + std::strerror(error));
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

/// A new, empty owner-only file in the report's folder (mkstemp makes it 0600), closed again on every path.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& report) {
        // Hidden and in the same folder: the rename stays on one file system, and a reader listing *.json
        // never picks up a half-written file.
        std::string pattern = (folder_of(report) / ("." + report.filename().string() + ".XXXXXX")).string();
        name_.assign(pattern.begin(), pattern.end());
        name_.push_back('\0');
        fd_.reset(::mkostemp(name_.data(), O_CLOEXEC));
        if (fd_.get() < 0) throw cannot_write(report, errno);
    }
    ~TemporaryFile() {
        fd_.close();
        if (!kept_) ::unlink(name_.data());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    const char* name() const { return name_.data(); }
    /// Closes the file, reporting a failure of the last write that only the close reveals.
    int close() { return fd_.close(); }
    void keep() { kept_ = true; }

private:
    std::vector<char> name_;
    transfer::UniqueFd fd_;
    bool kept_ = false;
};

void write_all(int fd, const std::string& text, const std::filesystem::path& report) {
    for (size_t written = 0; written < text.size();) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw cannot_write(report, n < 0 ? errno : ENOSPC);
        written += static_cast<size_t>(n);
    }
}

}  // namespace

ReportFile::ReportFile(std::filesystem::path path) : path_(std::move(path)) {
    struct stat status {};
    if (::stat(path_.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) throw cannot_write(path_, EISDIR);
    TemporaryFile probe(path_);  // made and removed: the folder exists and takes new files
}

void ReportFile::replace(const std::string& text) const {
    TemporaryFile file(path_);
    write_all(file.fd(), text, path_);
    // On disk before it takes the report's name, so a crash leaves the old report or the new one whole.
    if (::fsync(file.fd()) != 0 || file.close() != 0) throw cannot_write(path_, errno);
    if (::rename(file.name(), path_.c_str()) != 0) throw cannot_write(path_, errno);
    file.keep();
    int folder = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);  // the rename itself; a folder that cannot be synced still holds the new name
        ::close(folder);
    }
}

}  // namespace core
