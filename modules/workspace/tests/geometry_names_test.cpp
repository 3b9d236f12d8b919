#include <gtest/gtest.h>

#include "tyx/workspace/geometry_names.h"

namespace {

using tyx::workspace::geometryDisplayName;
using tyx::workspace::geometryKindLabel;

TEST(GeometryNames, KindLabelsCompareExactly) {
    EXPECT_EQ(geometryKindLabel("point"), "点");
    EXPECT_EQ(geometryKindLabel("line"), "线");
    EXPECT_EQ(geometryKindLabel("multiline"), "线");
    EXPECT_EQ(geometryKindLabel("annotation"), "标注");
    EXPECT_EQ(geometryKindLabel("measurement"), "测量");
    for (const char* other : {"rectangle", "polygon", "grid", "", "Point"}) {
        EXPECT_EQ(geometryKindLabel(other), "区域") << other;
    }
}

TEST(GeometryNames, DisplayNameRules) {
    struct Case {
        const char* id;
        const char* kind;
        const char* label;
        const char* expected;
    };
    const Case cases[] = {
        {"roi-12", "point", "", "点12"},
        {"roi-12", "point", "区域甲", "区域甲"},
        {"roi-12", "line", "roi-12", "线12"},  // a label equal to the id is no label
        {"roi-a", "rectangle", "", "roi-a"},
        {"", "grid", "", "区域"},
        {"7", "measurement", "", "测量7"},
        {"a1b22", "annotation", "", "标注22"},
    };
    for (const Case& c : cases) {
        tyx::models::GeometryReference g;
        g.geometryId = c.id;
        g.kind = c.kind;
        g.label = c.label;
        EXPECT_EQ(geometryDisplayName(g), c.expected) << c.id << " " << c.kind;
    }
}

// An imported spectrum is named by its id, as the analysis page lists it: its digits are no
// count of marked points, and "点2" would read as a second point 2.
TEST(GeometryNames, ImportedSpectrumKeepsItsId) {
    tyx::models::GeometryReference g;
    g.geometryId = "point-2-2";
    g.kind = "point";
    g.purpose = "imported-spectrum";
    EXPECT_EQ(geometryDisplayName(g), "point-2-2");
    g.label = "参考谱";
    EXPECT_EQ(geometryDisplayName(g), "参考谱");
}

}  // namespace
