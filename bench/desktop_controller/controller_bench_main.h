#pragma once

// The controller benchmarks' main: offscreen, the recent-projects list kept out of the user's
// folder.

#include <QApplication>
#include <QStandardPaths>
#include <benchmark/benchmark.h>

inline int runControllerBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
