#pragma once

// The receiving end of the SEM image scan: the scan's state and settings, the image lines the
// session queues checked and kept as rows, the page's preview of at most 256 x 256 values, and
// the scan itself at its full resolution.
//
// Its state belongs to the device adapter: every member function is called with the adapter's
// mutex held, and none waits on the electronics. The adapter sends the start and stop commands
// and keeps the last error; a bad line's code is written to the `lastError` it hands in.

#include <cstdint>
#include <vector>

#include <QString>
#include <QVariantMap>

#include "tyx/driver/device_payloads.h"
#include "tyx/settings/settings_snapshot.h"

namespace tyx::device_session {
class DeviceSessionService;
}

namespace tyx::desktop {

// The device units one pixel of an image scan of `resolution` lines spans (the scan window's
// width over the scan's visible width), as the live status and a stored scan carry it.
double imageDeviceUnitsPerPixel(std::uint32_t resolution);

struct ScannedImage {
    std::int32_t width = 0;  // 0: nothing received
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // row after row in the image's coordinate space; rows not received are 0
    std::int32_t receivedRows = 0;
    double deviceUnitsPerPixel = 0.0;  // the scan window's device units over its width, per pixel
};

class ImageScanReceiver {
public:
    // The pulse generator's brightness and contrast of both channels and the scan directions.
    struct PulseGenerator {
        std::int32_t brightnessAdc1 = 50;
        std::int32_t contrastAdc1 = 50;
        std::int32_t brightnessAdc2 = 50;
        std::int32_t contrastAdc2 = 50;
        std::int32_t reverseX = 0;
        std::int32_t reverseY = 0;
    };
    // What a start asks of the scan.
    struct Settings {
        std::uint32_t resolution = 0;
        std::uint32_t sampleCount = 1;
        std::uint32_t lineDelayUs = 1;
        std::uint32_t dwellTimeUs = 50;
    };

    // `session` is only stored: its queued lines and drop count are read while receiving.
    explicit ImageScanReceiver(tyx::device_session::DeviceSessionService& session);

    void setPulseGenerator(const tyx::settings::DetectorTuning& tuning);
    const PulseGenerator& pulseGenerator() const { return generator; }
    // "image-pixel-bottom-left" from the request, else "image-pixel".
    void takeCoordinateSpace(const QVariantMap& request);

    // The scan's state.
    bool active() const { return scanActive; }
    void prepare(const Settings& settings);  // "preparing", nothing received yet
    void beginScanning();                    // active, "scanning"
    void markStopping();                     // "stopping", still active
    void markStopRefused();                  // "error", still active: the device may go on
    void fail();                             // ended, "error"
    void end();                              // ended, "idle"
    void idleUnlessActive();                 // "idle" unless a scan is active
    void clear();                            // ended, "idle", and no rows any more

    // Lines queued since the last call are stored; the page's status when anything changed,
    // otherwise an empty map. `source` names the endpoint in that status.
    QVariantMap receive(const QString& source, QString& lastError);
    // Checks one line and stores it as its row: false for a line that changed nothing, or for
    // a bad one, which ends the scan with its code in `lastError` and leaves the other rows.
    bool applyLine(const tyx::driver::ImageFrameData& line, QString& lastError);
    // The lines of this scan the session dropped at its queue limit, as it counts them now.
    void noteQueueDrops();
    std::size_t receivedRows() const { return rows.size(); }
    std::uint64_t queueFramesDropped() const { return queueDropped; }

    // The scan's part of the device status.
    QVariantMap statusValues() const;
    ScannedImage scannedImage() const;

private:
    friend struct DeviceAdapterTestAccess;

    QVariantMap previewStatus(const QString& source) const;

    tyx::device_session::DeviceSessionService& session;
    bool scanActive = false;
    QString state;
    QString coordinateSpace;
    Settings settings;  // its resolution follows the lines received
    PulseGenerator generator;
    std::vector<std::vector<std::uint8_t>> rows;
    // Image lines of this scan the session dropped at its queue limit.
    std::uint64_t queueDropped = 0;
};

}  // namespace tyx::desktop
