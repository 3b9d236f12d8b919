#pragma once

// In-memory resource provider for the quantification and matrix-correction tests.

#include "tyx/algorithm/resource_provider.h"

#include "tests/atomic_data_fixture.h"

#include <map>
#include <optional>
#include <string>

namespace tyx::algorithm::test {

class MemoryResourceProvider : public AlgorithmResourceProvider {
public:
    std::map<std::string, std::string> files;

    bool exists(const std::string& path) const override { return files.count(path) != 0; }
    std::optional<std::string> read(const std::string& path) const override {
        const auto it = files.find(path);
        if (it == files.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    // The fixture atomic data under the paths the quantification step uses.
    static MemoryResourceProvider with_atomic_data() {
        MemoryResourceProvider provider;
        provider.files["databases/ElamDB_Brief.ndb"] = quant_fixture("elements.ndb");
        provider.files["databases/edge_energies.csv"] = quant_fixture("edge_energies.csv");
        return provider;
    }
};

}  // namespace tyx::algorithm::test
