#pragma once

// A misspelled key or section of a settings file would otherwise pass in silence, its value never used.

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/ini_file.h"

namespace core {

/// What a settings file may hold besides the names its reader asked for (IniFile::asked()).
struct KnownNames {
    /// Keys read elsewhere, or accepted and ignored (a driver parameter another program wrote): section, key.
    std::vector<IniFile::Name> also_known;
    /// False for a file that other programs share: a section of another name is reported only when it lies
    /// so near a known one that it is likely a typing error.
    bool every_section_is_ours = true;
};

/// One line for each section and each key of `file` that neither its reader asked for nor `known` names (the
/// keys of an unknown section are not named one by one), with the nearest known name, appended to `notices`:
/// "FILE: [options] ConectTimeout is not a setting zendrel knows (nearest: ConnectTimeout); it is ignored".
void name_unknown_settings(const IniFile& file, const std::filesystem::path& path, const KnownNames& known,
                           std::vector<std::string>& notices);

}  // namespace core
