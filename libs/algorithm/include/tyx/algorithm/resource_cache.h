#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/element_catalogue.h"
#include "tyx/algorithm/resource_provider.h"

namespace tyx::algorithm {

// Resource provider whose file texts and parsed tables are kept process-wide, keyed by the
// file's path, size and modification time: an edited file is read again by the next call, an
// unchanged one is neither re-read nor re-parsed. Every call still stats the files it uses, so
// the files on disk remain the truth. Safe to use from several threads.
class CachedResourceProvider final : public AlgorithmResourceProvider {
public:
    explicit CachedResourceProvider(std::filesystem::path root);

    bool exists(const std::string& relative_path) const override;
    std::optional<std::string> read(const std::string& relative_path) const override;

    using AtomicWeights = AtomicWeightTable;
    std::shared_ptr<const AtomicWeightTable> atomic_weights(const std::string& relative_path) const override;
    std::shared_ptr<const ElementCatalogue> element_catalogue(const std::string& periodic_table_path,
                                                              const std::string& element_lines_path) const override;
    std::shared_ptr<const ElementDatabase> element_database(const std::string& atomic_data_path,
                                                            const std::string& edge_energy_path) const override;
    using LineWeights = ElementLineWeights;
    std::shared_ptr<const ElementLineWeights> element_line_weights(const std::string& relative_path) const override;
    // Computed once per beam energy, take-off angle and version of the three files.
    std::shared_ptr<const ElementLineWeights> element_line_weights_at(const std::string& element_lines_path,
                                                                      const std::string& atomic_data_path,
                                                                      const std::string& edge_energy_path,
                                                                      double e0_kev, double takeoff_deg) const override;
    // Formed once per beam energy, take-off angle and version of the five files: the
    // quantification and its line parts ask for every spectrum.
    std::shared_ptr<const ElementLineWeights> measured_line_weights_at(const std::string& element_lines_path,
                                                                       const std::string& atomic_data_path,
                                                                       const std::string& edge_energy_path,
                                                                       const std::string& periodic_table_path,
                                                                       const std::string& shares_path, double e0_kev,
                                                                       double takeoff_deg) const override;
    // Parsed once per version of the four files: every stage of a spectrum's analysis asks.
    std::shared_ptr<const MeasuredShares> measured_line_shares(const std::string& shares_path,
                                                               const std::string& element_lines_path,
                                                               const std::string& atomic_data_path,
                                                               const std::string& edge_energy_path) const override;
    // Parsed once per version of the file.
    std::shared_ptr<const IncompleteChargeRows> incomplete_charge(const std::string& relative_path) const override;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// Number of times a resource file was actually read from disk by any cached provider; lets a
// caller see that unchanged files are served from memory.
std::uint64_t cached_resource_disk_reads();

}  // namespace tyx::algorithm
