#pragma once

// Helpers of the handler tests: a recorder of signal names where the order across signals
// matters, hooks that record their arguments and answer scripted values, and the driver of
// modal file dialogs on a real display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tyx::desktop::testing {

inline std::string text(const QVariant& value) { return value.toString().toStdString(); }

// Appends "name" (or "name(argument)") for every emission of the signals it is told about.
class SignalRecorder {
public:
    template <typename Sender>
    void record(Sender* sender, void (Sender::*signal)(), const std::string& name) {
        QObject::connect(sender, signal, [this, name] { names.push_back(name); });
    }
    template <typename Sender, typename Argument>
    void record(Sender* sender, void (Sender::*signal)(Argument), const std::string& name) {
        QObject::connect(sender, signal, [this, name](Argument argument) {
            names.push_back(name + "(" + QVariant::fromValue(argument).toString().toStdString() + ")");
        });
    }
    template <typename Sender>
    void record(Sender* sender, void (Sender::*signal)(int, QString), const std::string& name) {
        QObject::connect(sender, signal, [this, name](int first, const QString& second) {
            names.push_back(name + "(" + std::to_string(first) + "," + second.toStdString() + ")");
        });
    }

    std::vector<std::string> take() { return std::exchange(names, {}); }

    std::vector<std::string> names;
};

// Calls of one hook: the arguments of each call as text, and the answer it gives.
template <typename Answer>
struct ScriptedHook {
    std::vector<std::vector<QVariant>> calls;
    Answer answer{};

    template <typename... Args>
    auto hook() {
        return [this](const Args&... args) {
            calls.push_back({QVariant::fromValue(args)...});
            return answer;
        };
    }
};

inline bool onDisplay() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

// Runs `answer` on the next modal file dialog from inside its own event loop. Polls the event
// loop until the dialog is up; gives up (and the test fails on what the call answered) when
// none appears.
inline void answerNextFileDialog(std::function<void(QFileDialog*)> answer) {
    auto attempts = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [answer = std::move(answer), attempts, weakPoll = std::weak_ptr(poll)] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            answer(dialog);
            return;
        }
        if (++*attempts < 1000) {
            if (auto again = weakPoll.lock()) {
                QTimer::singleShot(5, [again] { (*again)(); });
            }
        }
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
}

}  // namespace tyx::desktop::testing
