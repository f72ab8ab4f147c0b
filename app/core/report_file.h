#pragma once

#include <filesystem>
#include <string>

namespace core {

/// The file a run report goes to. Its folder is tried when this is made, so a path that cannot be written
/// stops the program before the run instead of after it. Each write replaces the whole file in one step:
/// a reader sees the previous report or the new one, never part of one. Created readable by its owner only.
class ReportFile {
public:
    /// Throws std::runtime_error naming the path when it is a folder or its folder cannot take a new file.
    explicit ReportFile(std::filesystem::path path);

    /// Writes `text` to a new file beside the report and renames it over the report. Throws
    /// std::runtime_error naming the path; the report in place then stays as it was.
    void replace(const std::string& text) const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace core
