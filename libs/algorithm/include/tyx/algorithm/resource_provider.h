#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::algorithm {

// Resource files of the spectrum analysis, addressed by a path relative to the resource
// directory (forward slashes). Nothing is cached: every caller reads the files it needs anew.
class AlgorithmResourceProvider {
public:
    virtual ~AlgorithmResourceProvider() = default;
    // Whether anything exists at the relative path (std::filesystem::exists semantics: a status
    // error other than non-existence throws std::filesystem::filesystem_error).
    virtual bool exists(const std::string& relative_path) const = 0;
    // The whole file, or no value when it cannot be opened. An empty file gives "".
    virtual std::optional<std::string> read(const std::string& relative_path) const = 0;
};

class FilesystemAlgorithmResourceProvider final : public AlgorithmResourceProvider {
public:
    explicit FilesystemAlgorithmResourceProvider(const std::filesystem::path& root);

    bool exists(const std::string& relative_path) const override;
    std::optional<std::string> read(const std::string& relative_path) const override;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// The text rules shared by every comma-separated resource file: LF-separated lines trimmed of
// space, tab, CR and LF; empty lines and lines starting with "#" dropped.
std::vector<std::string> split_resource_lines(std::string_view text);

// Fields split at every "," and trimmed; empty middle fields are kept, a trailing "," yields no
// trailing empty field. No quoting.
std::vector<std::string> split_trimmed_fields(std::string_view line);

}  // namespace tyx::algorithm
