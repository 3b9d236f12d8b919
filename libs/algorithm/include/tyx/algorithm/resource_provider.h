#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/element_catalogue.h"

namespace tyx::algorithm {

struct MeasuredShare;  // measured_shares.h
using MeasuredShares = std::vector<MeasuredShare>;
struct IncompleteChargeRow;  // incomplete_charge.h
using IncompleteChargeRows = std::vector<IncompleteChargeRow>;

// Line weights of the quantification, keyed "<element>|<line>".
using ElementLineWeights = std::map<std::string, double, std::less<>>;
using AtomicWeightTable = std::map<std::string, AtomicWeight, std::less<>>;

// Resource files of the spectrum analysis, addressed by a path relative to the resource
// directory (forward slashes). The parsed tables are asked of the provider too, so that a
// caching provider can serve them without parsing; the defaults read and parse on every call.
class AlgorithmResourceProvider {
public:
    virtual ~AlgorithmResourceProvider() = default;
    // Whether anything exists at the relative path (std::filesystem::exists semantics: a status
    // error other than non-existence throws std::filesystem::filesystem_error).
    virtual bool exists(const std::string& relative_path) const = 0;
    // The whole file, or no value when it cannot be opened. An empty file gives "".
    virtual std::optional<std::string> read(const std::string& relative_path) const = 0;

    // Null when a file cannot be read; an invalid catalogue is returned as parsed.
    virtual std::shared_ptr<const ElementCatalogue> element_catalogue(const std::string& periodic_table_path,
                                                                      const std::string& element_lines_path) const;
    // Null when either file cannot be read.
    virtual std::shared_ptr<const ElementDatabase> element_database(const std::string& atomic_data_path,
                                                                    const std::string& edge_energy_path) const;
    // Null when the file cannot be read.
    virtual std::shared_ptr<const ElementLineWeights> element_line_weights(const std::string& relative_path) const;
    // Null when the file cannot be read.
    virtual std::shared_ptr<const AtomicWeightTable> atomic_weights(const std::string& relative_path) const;
    // The line table's weights at a beam energy and take-off angle (line_weights_at); null when
    // a file cannot be read.
    virtual std::shared_ptr<const ElementLineWeights> element_line_weights_at(const std::string& element_lines_path,
                                                                              const std::string& atomic_data_path,
                                                                              const std::string& edge_energy_path,
                                                                              double e0_kev, double takeoff_deg) const;
    // element_line_weights_at with the families the standards measured (measured_line_shares,
    // none for an empty shares path) parted as they showed (with_measured_weights over the
    // catalogue); the weights at the beam alone where the shares or a valid catalogue cannot be
    // had, null where those cannot be formed.
    virtual std::shared_ptr<const ElementLineWeights> measured_line_weights_at(
        const std::string& element_lines_path, const std::string& atomic_data_path,
        const std::string& edge_energy_path, const std::string& periodic_table_path, const std::string& shares_path,
        double e0_kev, double takeoff_deg) const;
    // The line shares measured standards showed, with their emitted shares (with_emitted against
    // the line table and the atomic data); null where a file cannot be read or parsed.
    virtual std::shared_ptr<const MeasuredShares> measured_line_shares(const std::string& shares_path,
                                                                       const std::string& element_lines_path,
                                                                       const std::string& atomic_data_path,
                                                                       const std::string& edge_energy_path) const;
    // The incomplete-charge tail shares measured standards showed (read_incomplete_charge); null
    // where the file cannot be read or parsed.
    virtual std::shared_ptr<const IncompleteChargeRows> incomplete_charge(const std::string& relative_path) const;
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
