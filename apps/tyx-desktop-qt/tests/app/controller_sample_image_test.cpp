// The sample image the projects page offers: only an existing regular JPG, PNG or BMP file of at
// most 10 MiB (the importer's limit) comes back as chosen, for a dropped URL as for a path; every
// refusal is logged with its reason.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"
#include "tyx/fake_device/closed_port.h"
#include "tyx/foundation/platform.h"
#include "tyx/settings/settings_file.h"
#include "tyx/testing/log_records.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

namespace fs = std::filesystem;

QString q(const fs::path& path) { return QString::fromStdString(foundation::path_to_utf8(path)); }

void writeBytes(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(4096, '\x5a');
    for (std::size_t written = 0; written < size; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
}

class ControllerSampleImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::SettingsSnapshot snapshot = defaultToolsSettings();
        static const fake_device::ClosedPort refusing;
        snapshot.deviceProfiles.front().transportConfig.port = refusing.port();
        ASSERT_TRUE(settings::save_settings_file(dir / "settings.xml", snapshot));
    }

    std::size_t refusals(const std::string& prefix) const {
        std::size_t count = 0;
        for (const auto& record : log.records_of("project")) {
            count += record.message.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    testing::TempDir dir{"controller-sample-image"};
    testing::LogRecordCapture log;
};

TEST_F(ControllerSampleImageTest, OnlyAnExistingImageFileWithinTheLimitIsChosen) {
    DesktopAppController controller(dir / "settings.xml");
    SessionHubActionHandler& hub = controller.sessionHubActions();
    QSignalSpy chosen(&hub, &SessionHubActionHandler::sampleImageSelected);

    constexpr std::size_t limit = 10485760;
    writeBytes(dir / "at-limit.png", limit);
    writeBytes(dir / "over-limit.PNG", limit + 1);
    writeBytes(dir / "notes.txt", 10);
    fs::create_directory(dir / "folder.bmp");

    // At the limit, given as a dropped file URL and as a plain path.
    const QString atLimit = q(dir / "at-limit.png");
    EXPECT_TRUE(hub.dispatch(QStringLiteral("sample.uploadImage"), QUrl::fromLocalFile(atLimit).toString()));
    EXPECT_TRUE(hub.dispatch(QStringLiteral("sample.uploadImage"), atLimit));
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(0).at(0).toString(), atLimit);
    EXPECT_EQ(chosen.at(1).at(0).toString(), atLimit);

    struct Case {
        fs::path path;
        std::string reason;
    };
    const Case refused[] = {
        {dir / "over-limit.PNG", "sample image refused: 10485761 bytes exceed the limit of 10485760: "},
        {dir / "notes.txt", "sample image refused: not a local JPG, PNG or BMP file: "},
        {dir / "missing.jpg", "sample image refused: file does not exist: "},
        {dir / "folder.bmp", "sample image refused: not a regular file: "},
    };
    for (const Case& c : refused) {
        const QString url = QUrl::fromLocalFile(q(c.path)).toString();
        EXPECT_FALSE(hub.dispatch(QStringLiteral("sample.uploadImage"), url)) << c.path;
        EXPECT_EQ(refusals(c.reason), 1U) << c.reason;
    }
    EXPECT_EQ(chosen.count(), 2);
}

}  // namespace
}  // namespace tyx::desktop
