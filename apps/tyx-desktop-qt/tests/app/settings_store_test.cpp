#include <gtest/gtest.h>

#include <QString>
#include <QVariantMap>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "tyx/settings/settings_file.h"
#include "tyx/settings/settings_normalizer.h"
#include "tyx/testing/log_records.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::optional<std::string> fileText(const fs::path& path) { return settings::read_file_text(path); }

class SettingsStoreTest : public ::testing::Test {
protected:
    // Counts the change notices and keeps the snapshot of the last one.
    void watch(SettingsStore& store) {
        store.setChangedHandler([this](const settings::SettingsSnapshot& current) {
            ++notices;
            noticed = current;
        });
    }

    testing::TempDir dir{"settings-store"};
    fs::path file = dir / "settings.xml";
    testing::LogRecordCapture log;
    int notices = 0;
    settings::SettingsSnapshot noticed;
};

TEST_F(SettingsStoreTest, ASaveIsNormalisedWrittenWholeMadeCurrentAndNoticedOnce) {
    SettingsStore store(file);
    watch(store);
    settings::SettingsSnapshot fallback;
    fallback.acquisition.maxLiveTimeS = 60;
    EXPECT_EQ(store.load(fallback), SettingsStore::LoadOutcome::Missing);
    EXPECT_EQ(store.current(), fallback);
    EXPECT_FALSE(fs::exists(file));  // loading writes nothing

    settings::SettingsSnapshot next = store.current();
    next.acquisition.maxLiveTimeS = 90;
    next.acquisition.point.maxLiveTimeS = 0;  // filled from the general value by the normaliser
    ASSERT_TRUE(store.save(next));
    EXPECT_EQ(store.current(), settings::normalize_settings(next));
    EXPECT_EQ(store.current().acquisition.point.maxLiveTimeS, 90U);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(noticed, store.current());
    EXPECT_EQ(settings::load_settings_file(file), store.current());
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.xml"});  // no temporary left

    // A category's values over the current snapshot, the same way.
    ASSERT_TRUE(store.applyCategory(QStringLiteral("acquisition"), QVariantMap{{QStringLiteral("maxLiveTimeS"), 75}}));
    EXPECT_EQ(store.current().acquisition.maxLiveTimeS, 75U);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(settings::load_settings_file(file), store.current());

    // A fresh store reads what was saved.
    SettingsStore reopened(file);
    EXPECT_EQ(reopened.load(fallback), SettingsStore::LoadOutcome::Loaded);
    EXPECT_EQ(reopened.current(), store.current());
}

TEST_F(SettingsStoreTest, ARefusedSaveChangesNothing) {
    settings::SettingsSnapshot plainChange;
    plainChange.acquisition.maxLiveTimeS = 120;
    settings::SettingsSnapshot refusedProfile;
    settings::DeviceProfile profile;
    profile.profileId = "bench";
    profile.beamCurrentNa = -1.0;  // the settings' own check refuses it
    refusedProfile.deviceProfiles = {profile};

    struct Case {
        const char* name;
        bool blockedFolder;  // the file's folder is a regular file: refused for root too
        std::function<bool(SettingsStore&)> change;
    };
    const std::vector<Case> cases{
        {"save to an unwritable place", true, [&](SettingsStore& store) { return store.save(plainChange); }},
        {"category to an unwritable place", true,
         [](SettingsStore& store) {
             return store.applyCategory(QStringLiteral("acquisition"),
                                        QVariantMap{{QStringLiteral("maxLiveTimeS"), 75}});
         }},
        {"invalid snapshot", false, [&](SettingsStore& store) { return store.save(refusedProfile); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir caseDir{"settings-store-refused"};
        fs::path path = caseDir / "settings.xml";
        if (c.blockedFolder) {
            std::ofstream(caseDir / "blocker") << "a file, not a folder";
            path = caseDir / "blocker" / "settings.xml";
        }
        SettingsStore store(path);
        settings::SettingsSnapshot start;
        start.acquisition.maxLiveTimeS = 60;
        store.load(start);
        if (!c.blockedFolder) {
            ASSERT_TRUE(store.save(start));
        }
        const settings::SettingsSnapshot before = store.current();
        const std::optional<std::string> fileBefore = fileText(path);
        watch(store);

        EXPECT_FALSE(c.change(store));
        EXPECT_EQ(store.current(), before);
        EXPECT_EQ(fileText(path), fileBefore);
        EXPECT_EQ(notices, 0);
    }
}

TEST_F(SettingsStoreTest, AnUnreadableFileIsKeptAndTheFallbackRunsWithAWarning) {
    const std::string broken = "<settings schemaVersion=\"2.1\"><deviceProfiles><profile";
    std::ofstream(file, std::ios::binary) << broken;
    SettingsStore store(file);
    settings::SettingsSnapshot fallback;
    fallback.acquisition.maxLiveTimeS = 60;
    EXPECT_EQ(store.load(fallback), SettingsStore::LoadOutcome::Unreadable);
    EXPECT_EQ(store.current(), fallback);
    EXPECT_EQ(fileText(file), broken);
    const auto warnings = log.lines_of("settings");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "WARN settings file not loaded, running on defaults without overwriting it: " + file.string()),
              warnings.end());
}

}  // namespace
}  // namespace tyx::desktop
