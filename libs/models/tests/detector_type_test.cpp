#include <gtest/gtest.h>

#include <string>

#include "tyx/models/detector_type.h"

namespace {

using tyx::models::DetectorType;
using tyx::models::detector_type_from_name;
using tyx::models::detector_type_word;

TEST(DetectorType, WordsReadExactlyAndEverythingElseIsUnknown) {
    const struct {
        const char* word;
        DetectorType type;
    } cases[] = {
        {"SDD", DetectorType::SDD},     {"Si(Li)", DetectorType::SiLi},   {"SILI", DetectorType::SiLi},
        {"CdTe", DetectorType::CdTe},   {"CDTE", DetectorType::CdTe},     {"CZT", DetectorType::CZT},
        {"HPGe", DetectorType::HPGe},   {"HPGE", DetectorType::HPGe},     {"Other", DetectorType::Other},
        {"OTHER", DetectorType::Other}, {"", DetectorType::Unknown},      {"sdd", DetectorType::Unknown},
        {"Si(li)", DetectorType::Unknown}, {"UNKNOWN", DetectorType::Unknown}, {" SDD", DetectorType::Unknown},
        {"Czt", DetectorType::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detector_type_from_name(c.word), c.type) << '"' << c.word << '"';
    }
}

TEST(DetectorType, EveryWrittenWordReadsBackAndUnknownCodesAreWrittenUnknown) {
    for (int code = 1; code <= 6; ++code) {
        const auto type = static_cast<DetectorType>(code);
        EXPECT_EQ(detector_type_from_name(detector_type_word(type)), type) << code;
    }
    EXPECT_STREQ(detector_type_word(DetectorType::Unknown), "UNKNOWN");
    EXPECT_STREQ(detector_type_word(static_cast<DetectorType>(7)), "UNKNOWN");
    EXPECT_STREQ(detector_type_word(static_cast<DetectorType>(-1)), "UNKNOWN");
}

}  // namespace
