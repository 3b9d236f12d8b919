#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tyx::fake_device {
class FakeDevice;
}

namespace tyx::desktop::test {

// The scripted device of the app-level page tests, reached from QML as "deviceTestHost": a
// 32-bit-dialect fake device on 127.0.0.1 that answers every oscilloscope capture request with a
// synthetic waveform and sends SEM image lines on request, what it received, and the text of the
// private home's settings.xml.
class FakeDeviceHost : public QObject {
    Q_OBJECT

public:
    FakeDeviceHost(std::filesystem::path settingsFile, QObject* parent = nullptr);
    ~FakeDeviceHost() override;

    Q_INVOKABLE int port() const;
    // Frames received with this sub-command (0xA001 SampleParam, 0xA066 OscCaptureParam, ...).
    Q_INVOKABLE int framesWith(int subcommand) const;
    Q_INVOKABLE QString settingsText() const;
    // Image lines first..last (1-based) of `width` pixels, a diagonal ramp; false when one could
    // not be sent.
    Q_INVOKABLE bool sendImageLines(int first, int last, int width);

private:
    std::filesystem::path settingsFile_;
    std::vector<std::uint8_t> waveform_;
    std::unique_ptr<fake_device::FakeDevice> device_;
};

}  // namespace tyx::desktop::test
