#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <fstream>

#include "oscilloscopy/osc_waveform_quick_item.h"
#include "oscilloscopy/osc_waveform_render.h"
#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_repository.h"

using namespace tyx::desktop;
namespace osc = tyx::oscilloscopy;

namespace {

constexpr std::uint32_t kBits[] = {0, 5, 10};
constexpr std::uint32_t kMask = (1u << 0) | (1u << 5) | (1u << 10);

// Channel 0 is constant 7, channel 5 ramps 0..N-1, channel 10 alternates 0 and 3.
std::int64_t valueOf(std::uint32_t bit, std::uint64_t sample) {
    if (bit == 0) return 7;
    if (bit == 5) return static_cast<std::int64_t>(sample);
    return (sample % 2) * 3;
}

// A repository of the three-signal lane layout written directly to disk.
std::shared_ptr<const osc::WaveformRepository> buildRepository(const QString& folder, std::uint64_t samples) {
    const std::filesystem::path dir = folder.toStdString();
    std::filesystem::create_directories(dir);
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t i = 0; i < samples; ++i) {
        for (std::uint32_t bit : kBits) {
            const auto& signal = osc::lane_signal_definition(bit);
            const auto word = (static_cast<std::uint32_t>(valueOf(bit, i)) & signal.valueMask()) << signal.bitOffset;
            for (std::uint32_t k = 0; k < signal.storageBytes; ++k) {
                bytes.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
            }
            for (std::uint32_t k = signal.storageBytes; k < 4; ++k) {
                bytes.push_back(0);
            }
        }
    }
    std::ofstream(dir / "waveform.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    osc::WaveformMetadata m;
    m.formatVersion = 1;
    m.byteOrder = "little-endian";
    m.layout = "sample-major-interleaved";
    m.waveMask = kMask;
    m.validSample = samples;
    m.validByte = bytes.size();
    m.decim = 1;
    m.fs = 1000.0;
    m.capturedAt = "2026-01-02T03:04:05.678Z";
    m.applicationVersion = "tyx-test";
    m.channels = osc::make_channel_directory(kMask);
    osc::build_envelope_index(dir / "waveform.bin", dir / "envelope.idx", kMask, samples, m.validByte,
                              osc::fnv1a_update(osc::kFnvOffsetBasis, bytes.data(), bytes.size()));
    std::ofstream(dir / "waveform.json", std::ios::binary) << osc::format_waveform_json(m);
    return osc::WaveformRepository::open(dir);
}

struct RenderFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        repository = buildRepository(dir.filePath(QStringLiteral("repo")), 100);
        state.repository = repository;
    }
    QTemporaryDir dir;
    std::shared_ptr<const osc::WaveformRepository> repository;
    WaveformRenderState state;
};

const QVariantMap& rangeOf(const WaveformFrame& frame, std::uint32_t bit) {
    for (const QVariant& entry : frame.channelRanges) {
        if (entry.toMap()[QStringLiteral("bit")].toUInt() == bit) {
            static QVariantMap found;
            found = entry.toMap();
            return found;
        }
    }
    static const QVariantMap none;
    return none;
}

}  // namespace

TEST_F(RenderFixture, NothingToDrawGivesThePlainGridAndAxes) {
    for (bool hideAll : {false, true}) {
        WaveformRenderState empty;
        if (hideAll) {
            empty = state;
            empty.hidden = {0, 5, 10};
        }
        const WaveformFrame frame = computeWaveformFrame(empty, 400, 300);
        EXPECT_TRUE(frame.traces.empty());
        EXPECT_EQ(frame.grid.size(), 22u) << "five horizontal and six vertical segments";
        EXPECT_EQ(frame.axes.size(), 4u);
        EXPECT_TRUE(frame.channelRanges.isEmpty());
        EXPECT_DOUBLE_EQ(frame.grid[2].y(), 14.0 + 252.0 * 0.25);
    }
}

TEST_F(RenderFixture, VisibleRangesFollowPaddingZoomAndFixedRanges) {
    // Constant 7: 6..8 widened by 6 % of the span on each side, then scaled about the centre.
    WaveformFrame frame = computeWaveformFrame(state, 400, 300);
    ASSERT_EQ(frame.traces.size(), 3u);
    QVariantMap constant = rangeOf(frame, 0);
    EXPECT_NEAR(constant[QStringLiteral("minimum")].toDouble(), 5.88, 1e-12);
    EXPECT_NEAR(constant[QStringLiteral("maximum")].toDouble(), 8.12, 1e-12);
    EXPECT_TRUE(constant[QStringLiteral("constant")].toBool());
    EXPECT_EQ(constant[QStringLiteral("constantValue")].toLongLong(), 7);
    EXPECT_FALSE(rangeOf(frame, 5).contains(QStringLiteral("constantValue")));

    state.zoom = 2.0;
    state.fixedRanges.insert(5, {1.0, 2.0});
    frame = computeWaveformFrame(state, 400, 300);
    constant = rangeOf(frame, 0);
    EXPECT_NEAR(constant[QStringLiteral("minimum")].toDouble(), 4.76, 1e-12);
    EXPECT_NEAR(constant[QStringLiteral("maximum")].toDouble(), 9.24, 1e-12);
    EXPECT_EQ(rangeOf(frame, 5)[QStringLiteral("minimum")].toDouble(), 1.0);
    EXPECT_EQ(rangeOf(frame, 5)[QStringLiteral("maximum")].toDouble(), 2.0);
    // Channel 10 (0..3): padded to -0.18..3.18, doubled about 1.5.
    EXPECT_NEAR(frame.overallMinimum, 1.5 - 3.36, 1e-12);
    EXPECT_NEAR(frame.overallMaximum, 9.24, 1e-12) << "channel 0's zoomed range reaches highest";
}

TEST_F(RenderFixture, ReversedWindowOrderAndLanes) {
    state.viewMin = 0.7;
    state.viewMax = 0.3;
    const WaveformFrame reversed = computeWaveformFrame(state, 400, 300);
    state.viewMin = 0.3;
    state.viewMax = 0.7;
    const WaveformFrame ordered = computeWaveformFrame(state, 400, 300);
    ASSERT_EQ(reversed.geometry.size(), ordered.geometry.size());
    EXPECT_EQ(reversed.geometry[1].vertices, ordered.geometry[1].vertices);
    EXPECT_EQ(ordered.traces[1].view.sample_offset, 29u) << "floor(0.3 * 99)";

    state.order = {10, 0};
    const WaveformFrame sorted = computeWaveformFrame(state, 400, 300);
    ASSERT_EQ(sorted.traces.size(), 3u);
    EXPECT_EQ(sorted.traces[0].channel.bit, 10u);
    EXPECT_EQ(sorted.traces[1].channel.bit, 0u);
    EXPECT_EQ(sorted.traces[2].channel.bit, 5u);
    // The constant channel sits at the centre of its lane, the second of three.
    const double laneHeight = 252.0 / 3.0;
    EXPECT_NEAR(sorted.geometry[1].vertices.front().y(), 14.0 + laneHeight * 1.5, 1e-9);
    EXPECT_EQ(sorted.grid.size(), 2u * (4 + 3 + 6));
}

TEST_F(RenderFixture, NarrowItemAndSingleSampleWindow) {
    const WaveformFrame narrow = computeWaveformFrame(state, 50, 300);
    ASSERT_FALSE(narrow.traces.empty());
    for (const QPointF& vertex : narrow.geometry[0].vertices) {
        EXPECT_GE(vertex.x(), 58.0);
        EXPECT_LE(vertex.x(), 59.0) << "the plot is one pixel column wide";
    }

    const auto single = buildRepository(dir.filePath(QStringLiteral("one")), 1);
    state.repository = single;
    const WaveformFrame one = computeWaveformFrame(state, 400, 300);
    ASSERT_EQ(one.geometry.size(), 3u);
    EXPECT_EQ(one.geometry[0].mode, LineMode::Points);
    EXPECT_EQ(one.geometry[0].vertices.size(), 1u);
}

TEST_F(RenderFixture, RegistryHoldsOnlyTheLatestPublishedRepository) {
    publishWaveformRepository(5, repository);
    EXPECT_EQ(findWaveformRepository(5), repository);
    OscWaveformQuickItem item;
    item.setRepositoryVersion(5);
    EXPECT_TRUE(item.sampleAt(5, 42)[QStringLiteral("valid")].toBool());
    EXPECT_EQ(item.sampleAt(5, 42)[QStringLiteral("value")].toLongLong(), 42);

    publishWaveformRepository(6, repository);
    EXPECT_EQ(findWaveformRepository(5), nullptr);
    EXPECT_FALSE(item.sampleAt(5, 42)[QStringLiteral("valid")].toBool());

    publishWaveformRepository(0, repository);
    EXPECT_EQ(findWaveformRepository(6), nullptr);

    QSignalSpy spy(&item, &OscWaveformQuickItem::repositoryVersionChanged);
    item.setRepositoryVersion(7);
    item.setRepositoryVersion(7);
    EXPECT_EQ(spy.count(), 1) << "same version, still unpublished";
    publishWaveformRepository(7, repository);
    item.setRepositoryVersion(7);
    EXPECT_EQ(spy.count(), 2) << "setting it again attaches the published repository";
    publishWaveformRepository(0, nullptr);
}

// The whole road through QML and the scene graph: the constant channel's trace is drawn at the
// centre of its lane in its colour, and the visible ranges come back as properties.
TEST_F(RenderFixture, QmlSceneDrawsTracesWhereTheDataSays) {
    registerOscWaveformQuickItem();
    publishWaveformRepository(11, repository);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import TyxDesktop 1.0
        Window {
            width: 472; height: 348; visible: true; color: "white"
            OscWaveformQuickItem {
                objectName: "wave"; anchors.fill: parent
                hiddenBits: [5, 10]
                channelColors: ["#ff0000"]
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    if (window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        if (qEnvironmentVariableIsSet("TYX_REQUIRE_OPENGL_SCENE")) {
            FAIL() << "no OpenGL scene graph on the virtual display";
        }
        GTEST_SKIP() << "the software scene graph draws no custom geometry; checked on a virtual display";
    }
    auto* item = root->findChild<OscWaveformQuickItem*>(QStringLiteral("wave"));
    ASSERT_NE(item, nullptr);

    // qulonglong properties take no QML literal in Qt 6.4; the page binds it from C++ state.
    item->setRepositoryVersion(11);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item->width() == 472.0 && item->height() == 348.0; }, 5000));
    QSignalSpy ranges(item, &OscWaveformQuickItem::channelValueRangesChanged);
    const QImage image = window->grabWindow();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(ranges.count() > 0 || ranges.wait(5000));
    EXPECT_NEAR(item->visibleValueMin(), 5.88, 1e-12);
    EXPECT_NEAR(item->visibleValueMax(), 8.12, 1e-12);

    // Plot: x 58..458, y 14..314; one lane, value 7 at its centre line y = 164.
    int red = 0;
    for (int x = 80; x < 440; x += 10) {
        for (int y = 162; y <= 166; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) {
                ++red;
                break;
            }
        }
    }
    EXPECT_GE(red, 30) << "the red trace runs along the lane centre";
    EXPECT_NE(image.pixelColor(200, 100), QColor(255, 0, 0)) << "nothing red away from the trace";
    publishWaveformRepository(0, nullptr);
}
