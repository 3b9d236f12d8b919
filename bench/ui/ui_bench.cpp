// How long the window takes to appear: from loading Main (the QML compiled ahead of time by
// qmlcachegen through the module) to its first frame, offscreen, without a controller behind the
// bridge. Budget: 2 s. The counter "first_frame_ms" is the same time in milliseconds.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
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
