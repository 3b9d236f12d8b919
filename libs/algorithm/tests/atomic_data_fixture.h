#pragma once

// Reads the small atomic-data fixtures kept under tests/data/quant.

#include <fstream>
#include <sstream>
#include <string>

namespace tyx::algorithm::test {

inline std::string quant_fixture(const std::string& name) {
    std::ifstream in(std::string(TYX_SOURCE_DIR) + "/libs/algorithm/tests/data/quant/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace tyx::algorithm::test
