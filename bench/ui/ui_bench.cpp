// How long the window takes to appear: from loading Main (the QML compiled ahead of time by
// qmlcachegen through the module) to its first frame, offscreen, without a controller behind the
// bridge. Budget: 2 s. The counter "first_frame_ms" is the same time in milliseconds.
//
// One repaint of the live SEM image: a 256 x 256 preview of a 1024-pixel scan painted into a
// 1024 x 1024 frame, from the repaint request to the canvas's "painted" signal. Budget: 16 ms, so
// that scans arriving row by row never stall the window. The counter "repaint_ms" is the mean.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

#include "oscilloscopy/osc_waveform_quick_item.h"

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
    const auto paintOnce = [&]() -> double {
        QEventLoop loop;
        const auto connection = QObject::connect(sem, SIGNAL(painted()), &loop, SLOT(quit()));
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(sem, "requestPaint");
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const qint64 elapsed = timer.nsecsElapsed();
        QObject::disconnect(connection);
        return elapsed < qint64{5'000'000'000} ? static_cast<double>(elapsed) / 1e9 : -1.0;
    };
    paintOnce();  // the first paint sets up the canvas's texture
    double totalMs = 0;
    for (auto _ : state) {
        const double seconds = paintOnce();
        if (seconds < 0) {
            state.SkipWithError("no repaint within 5 s");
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
