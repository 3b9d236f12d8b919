// How long the window takes to appear: from loading Main (the QML compiled ahead of time by
// qmlcachegen through the module) to its first frame, offscreen, without a controller behind the
// bridge. Budget: 2 s. The counter "first_frame_ms" is the same time in milliseconds.
//
// Canvas repaints of the analysis charts, offscreen: one repaint of the spectrum chart in full
// view with background, fit and six components at 4096 and 16384 channels (budget 30 ms: the live
// spectrum repaints on every 100 ms poll), and one repaint of the element heat map, a 512 x 512
// map pooled into a 300 px canvas and a six-element composite (budget 50 ms). A repaint is timed
// from the request to the rendered frame: an update request delivered at once makes the window
// polish (the canvas runs its painting script), rasterise and render, without waiting for the next
// frame tick.
//
// One repaint of the live SEM image: a 256 x 256 preview of a 1024-pixel scan painted into a
// 1024 x 1024 frame, from the repaint request to the rendered frame. Budget: 16 ms, so
// that scans arriving row by row never stall the window. The counter "repaint_ms" is the mean.
//
// Wall times swing on a loaded machine; instruction counts do not. Under
//   valgrind --tool=callgrind --collect-atstart=no bench_ui --benchmark_filter=...
// only the timed repaints are counted, so the total divided by the iterations is one repaint.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "oscilloscopy/osc_waveform_quick_item.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TYX_COUNT_BEGIN() CALLGRIND_TOGGLE_COLLECT
#define TYX_COUNT_END() CALLGRIND_TOGGLE_COLLECT
#else
#define TYX_COUNT_BEGIN()
#define TYX_COUNT_END()
#endif

Q_IMPORT_QML_PLUGIN(TyxDesktopPlugin)

namespace {

void BM_MainToFirstFrame(benchmark::State& state) {
    double totalMs = 0;
    for (auto _ : state) {
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QElapsedTimer timer;
        timer.start();
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/TyxDesktop/src/qml/Main.qml")));
        auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        if (window == nullptr) {
            state.SkipWithError("Main did not load");
            break;
        }
        QEventLoop loop;
        bool drawn = false;
        QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
            drawn = true;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (!drawn) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
        state.SetIterationTime(seconds);
        totalMs += seconds * 1000.0;
        std::printf("Main to first frame: %.1f ms\n", seconds * 1000.0);
    }
    if (state.iterations() > 0) {
        state.counters["first_frame_ms"] = totalMs / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BM_MainToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A window holding one component of the module, created from inline QML.
struct Scene {
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    QQuickItem* item = nullptr;

    explicit Scene(const QByteArray& qml) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("file:///bench_scene.qml")));
        root.reset(component.create());
        if (!root) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return;
        }
        window = qobject_cast<QQuickWindow*>(root.get());
        item = root->findChild<QQuickItem*>(QStringLiteral("subject"));
        if (window != nullptr) {
            window->show();
            renderFrame();
        }
    }

    // One frame now: polish (layouts, canvas painting), synchronise and render.
    void renderFrame() {
        QEvent update(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window, &update);
        QCoreApplication::processEvents();
    }
};

QVariantList gaussianSpectrum(int n, const std::vector<std::pair<double, double>>& peaks, double base) {
    QVariantList list;
    list.reserve(n);
    for (int ch = 0; ch < n; ++ch) {
        double v = base * std::exp(-3.0 * ch / n);
        for (const auto& [centre, height] : peaks) {
            const double d = (ch - centre * n) / (0.003 * n + 3.0);
            v += height * std::exp(-0.5 * d * d);
        }
        list.append(v);
    }
    return list;
}

// Times `repaint` followed by a synchronous frame; the canvas must have painted once more.
void timeRepaints(benchmark::State& state, Scene& scene, QObject* canvas, const char* countProperty,
                  const char* label) {
    if (scene.window == nullptr || scene.item == nullptr || canvas == nullptr) {
        state.SkipWithError("scene did not load");
        return;
    }
    double totalMs = 0;
    for (auto _ : state) {
        const int before = scene.item->property(countProperty).toInt();
        QElapsedTimer timer;
        timer.start();
        TYX_COUNT_BEGIN();
        QMetaObject::invokeMethod(canvas, "requestPaint");
        scene.renderFrame();
        TYX_COUNT_END();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (scene.item->property(countProperty).toInt() <= before) {
            state.SkipWithError("the canvas did not repaint");
            break;
        }
        state.SetIterationTime(seconds);
        totalMs += seconds * 1000.0;
    }
    if (state.iterations() > 0) {
        const double mean = totalMs / static_cast<double>(state.iterations());
        state.counters["repaint_ms"] = mean;
        std::printf("%s: %.1f ms per repaint\n", label, mean);
    }
}

void BM_SpectrumChartRepaint(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Scene scene(QByteArrayLiteral(
        "import QtQuick\nimport QtQuick.Window\nimport TyxDesktop\n"
        "Window { width: 1000; height: 460; Tokens { id: tokens }\n"
        "AnalysisSpectrumChartView { objectName: \"subject\"; anchors.fill: parent; tokens: tokens } }"));
    if (scene.item == nullptr) {
        state.SkipWithError("chart did not load");
        return;
    }
    const std::vector<std::pair<double, double>> peaks = {
        {0.087, 900}, {0.27, 2600}, {0.32, 9800}, {0.35, 1350}, {0.37, 1100}, {0.295, 420}, {0.115, 300}};
    const QVariantList measured = gaussianSpectrum(n, peaks, 400);
    const QVariantList background = gaussianSpectrum(n, {}, 400);
    const QVariantList fitted = gaussianSpectrum(n, peaks, 400);
    QVariantList components;
    const std::array<const char*, 6> elements = {"Si", "Cr", "Fe", "Ni", "Mn", "Mo"};
    const std::array<const char*, 6> colours = {"#22C55E", "#F97316", "#EAB308", "#EC4899", "#F43F5E", "#A16207"};
    const std::array<std::size_t, 6> peakOf = {0, 1, 2, 4, 5, 6};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& peak = peaks[peakOf[i]];
        components.append(QVariantMap{{QStringLiteral("element"), QString::fromLatin1(elements[i])},
                                      {QStringLiteral("color"), QString::fromLatin1(colours[i])},
                                      {QStringLiteral("counts"), gaussianSpectrum(n, {peak}, 0)},
                                      {QStringLiteral("synthesized"), i == 5}});
    }
    scene.item->setProperty("measuredCounts", measured);
    scene.item->setProperty("backgroundCounts", background);
    scene.item->setProperty("fittedCounts", fitted);
    scene.item->setProperty("fitComponents", components);
    scene.item->setProperty("selectedElementSymbol", QStringLiteral("Cr"));
    scene.item->setProperty("hasFittedSpectrum", true);
    scene.renderFrame();
    auto* canvas = scene.item->findChild<QObject*>(QStringLiteral("qml-analysis-spectrum-canvas"));
    const QByteArray label = "Spectrum chart, " + QByteArray::number(n) + " channels";
    timeRepaints(state, scene, canvas, "paintCount", label.constData());
}
BENCHMARK(BM_SpectrumChartRepaint)->Arg(4096)->Arg(16384)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

QVariantMap mapEntry(const QString& element, int width, int height, int kind) {
    QVariantList values;
    values.reserve(width * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 0;
            switch (kind % 3) {
            case 0: v = 100 + 40 * std::sin(x / 17.0 + kind) * std::cos(y / 23.0); break;
            case 1: v = std::abs(y - x * 0.7 - 20 * kind) < 30 ? 180 : 12; break;
            default: v = 10 + 200 * std::exp(-((x - 90.0 * kind) * (x - 90.0 * kind) + (y - 250.0) * (y - 250.0)) / 4000.0);
            }
            values.append(v);
        }
    }
    return {{QStringLiteral("element"), element}, {QStringLiteral("width"), width}, {QStringLiteral("height"), height},
            {QStringLiteral("unit"), QStringLiteral("cps")}, {QStringLiteral("values"), values}};
}

void BM_HeatmapRepaint(benchmark::State& state) {
    const bool composite = state.range(0) != 0;
    // The map canvas is the frame less 8 px each side: 300 px wide.
    Scene scene(QByteArrayLiteral(
        "import QtQuick\nimport QtQuick.Window\nimport TyxDesktop\n"
        "Window { width: 340; height: 560; Tokens { id: tokens }\n"
        "AnalysisElementDistributionPanel { objectName: \"subject\"; anchors.fill: parent; tokens: tokens } }"));
    if (scene.item == nullptr) {
        state.SkipWithError("panel did not load");
        return;
    }
    QVariantList maps;
    if (composite) {
        QVariantMap all = mapEntry(QStringLiteral("ALL"), 512, 512, 0);
        all.insert(QStringLiteral("selectorId"), QStringLiteral("ALL"));
        all.insert(QStringLiteral("renderMode"), QStringLiteral("composite"));
        all.remove(QStringLiteral("element"));
        maps.append(all);
        const std::array<const char*, 6> elements = {"Fe", "Cr", "Ni", "Si", "Mn", "Mo"};
        for (int i = 0; i < 6; ++i) {
            maps.append(mapEntry(QString::fromLatin1(elements[static_cast<std::size_t>(i)]), 512, 512, i));
        }
    } else {
        maps.append(mapEntry(QStringLiteral("Fe"), 512, 512, 2));
    }
    scene.item->setProperty("elementMaps", maps);
    scene.renderFrame();
    auto* canvas = scene.item->findChild<QObject*>(QStringLiteral("qml-analysis-map-canvas"));
    if (canvas != nullptr && std::lround(canvas->property("width").toDouble()) != 300) {
        std::printf("heat-map canvas is %.0f px wide\n", canvas->property("width").toDouble());
    }
    timeRepaints(state, scene, canvas, "mapPaintCount",
                 composite ? "Heat map, six-element composite of 512 x 512" : "Heat map, 512 x 512 into 300 px");
}
BENCHMARK(BM_HeatmapRepaint)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LiveImageRepaint(benchmark::State& state) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QString root = QStringLiteral("qrc:/qt/qml/TyxDesktop/src/qml/");
    QQmlComponent tokensComponent(&engine, QUrl(root + QStringLiteral("theme/Tokens.qml")));
    QObject* tokens = tokensComponent.create();
    QQmlComponent canvasComponent(&engine, QUrl(root + QStringLiteral("components/images/ImageViewerCanvas.qml")));
    QQuickWindow window;
    window.resize(1200, 1300);
    QVariantList rows;
    for (int r = 0; r < 256; ++r) {
        QVariantList row;
        for (int c = 0; c < 256; ++c) {
            row.append((r * 7 + c * 3) % 256);
        }
        rows.append(QVariant(row));
    }
    auto* canvas = qobject_cast<QQuickItem*>(canvasComponent.createWithInitialProperties(
        {{QStringLiteral("tokens"), QVariant::fromValue(tokens)},
         {QStringLiteral("viewportMode"), QStringLiteral("actual")},
         {QStringLiteral("sourceWidth"), 1024},
         {QStringLiteral("sourceHeight"), 1024},
         {QStringLiteral("width"), 1200},
         {QStringLiteral("height"), 1300},
         {QStringLiteral("semImage"), QVariantMap{{QStringLiteral("rows"), rows},
                                                  {QStringLiteral("resolution"), 1024},
                                                  {QStringLiteral("receivedRows"), 1024}}}}));
    if (canvas == nullptr) {
        state.SkipWithError(qPrintable(canvasComponent.errorString()));
        return;
    }
    canvas->setParentItem(window.contentItem());
    window.show();
    auto* sem = canvas->findChild<QQuickItem*>(QStringLiteral("qml-images-sem-canvas"));
    if (sem == nullptr) {
        state.SkipWithError("no live canvas");
        return;
    }
    // Timed as the charts are: from the request to the rendered frame, polished, synchronised and
    // rendered at once.
    const QSignalSpy painted(sem, SIGNAL(painted()));
    const auto renderFrame = [&window] {
        QEvent update(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &update);
        QCoreApplication::processEvents();
    };
    renderFrame();  // the first paint sets up the item's texture
    double totalMs = 0;
    for (auto _ : state) {
        const qsizetype before = painted.count();
        QElapsedTimer timer;
        timer.start();
        TYX_COUNT_BEGIN();
        QMetaObject::invokeMethod(sem, "requestPaint");
        renderFrame();
        TYX_COUNT_END();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (painted.count() <= before) {
            state.SkipWithError("the live image did not repaint");
            break;
        }
        state.SetIterationTime(seconds);
        totalMs += seconds * 1000.0;
    }
    if (state.iterations() > 0) {
        state.counters["repaint_ms"] = totalMs / static_cast<double>(state.iterations());
        std::printf("Live image repaint (256 x 256 cells into 1024 px): %.1f ms\n",
                    totalMs / static_cast<double>(state.iterations()));
    }
    delete canvas;
    delete tokens;
}
BENCHMARK(BM_LiveImageRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QGuiApplication application(argc, argv);
    tyx::desktop::registerOscWaveformQuickItem();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
