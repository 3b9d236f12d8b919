/*
 * Exercises the layer between the project entry form and the project controller: form JSON becomes
 * a create request, paths are routed to open or import, and history entries become variant maps.
 * The fixture builds the adapter over a real controller in a temporary folder and swaps its
 * prompts and failure reports for recorders. Tests then either let the remaining hooks work on
 * disk or call recordOnly() first, so that only the adapter's own decisions are seen. The tests
 * without the fixture call the free functions, or an adapter whose hooks are empty or left as
 * installed. Those that change the process environment restore it before their checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/geometry_names.h"
#include "app/project_entry_adapter.h"
#include "main/crash_handlers.h"
#include "tyx/persistence/project_history.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {
namespace {

namespace fs = std::filesystem;

// The path's bytes are read as UTF-8, so names such as 样品 survive the conversion on a system whose
// paths are UTF-8.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The default content is for tests where only the file's presence and name matter, such as the
// routing of project.xml and project25.xml.
void writeFile(const fs::path& file, const std::string& bytes = "x") {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read as soon as the function returns.
    std::ofstream(file, std::ios::binary) << bytes;
}

// A recorder for the hooks that would otherwise open a modal dialog or report a failure.
struct Calls {
    // The counters and lists add up until a test assigns calls = {}, so a loop over cases has to
    // reset them before it expects exact numbers.
    int namePrompts = 0;
    int folderPickers = 0;
    int filePickers = 0;
    // Filled only after recordOnly(); without it the create hook goes to the controller and leaves
    // no trace here. The same holds for opened, imported and deleted.
    std::vector<ProjectCreateRequest> created;
    std::vector<std::pair<QString, QString>> createFailures;  // root, error
    std::vector<QString> opened;
    std::vector<QString> imported;
    std::vector<std::pair<QString, QString>> openFailures;
    std::vector<QString> deleted;
    std::vector<std::pair<QString, QString>> deleteFailures;
};

// The adapter over a real controller with every dialog and failure box replaced.
class ProjectEntryAdapterTest : public ::testing::Test {
protected:
    // The selection is given as a function that reads the member when it is called, so the entries
    // set in the body below still reach a project created later. The body replaces only the
    // prompts and failure hooks; creating, opening, importing, deleting and the history stay
    // connected to the controller.
    ProjectEntryAdapterTest()
        : controller(dir / "app" / "recent-projects.json"),
          adapter(makeProjectEntryAdapter(controller, [this] { return selection; })) {
        // A selection that is not the default one, so the comparison with the created project's
        // elementSelection proves it was carried over.
        selection.sourceRevision = "catalogue";
        selection.entries = {{"Fe", 26}, {"Ni", 28}};
        // The answer is read at the moment of the call. Left empty, as it is by default, it stands
        // for a dialog the user cancelled.
        adapter.projectNamePrompt = [this] {
            ++calls.namePrompts;
            return promptAnswer;
        };
        adapter.saveLocationPicker = [this] {
            ++calls.folderPickers;
            return folderAnswer;
        };
        adapter.projectFilePicker = [this] {
            ++calls.filePickers;
            return fileAnswer;
        };
        adapter.createProjectFailedHandler = [this](const ProjectCreateRequest& request, const QString& error) {
            // Keeps the derived project root instead of the request, the same path that the
            // installed report shows to the user.
            calls.createFailures.emplace_back(projectRootPathForRequest(request), error);
        };
        adapter.openProjectFailedHandler = [this](const QString& path, const QString& error) {
            calls.openFailures.emplace_back(path, error);
        };
        adapter.deleteProjectFailedHandler = [this](const QString& path, const QString& error) {
            calls.deleteFailures.emplace_back(path, error);
        };
    }

    // Hooks that only record, for the routing tests.
    void recordOnly() {
        // Each of the four hooks reports success without touching the disk, so the paths in these
        // tests need not exist. What the adapter checks before it calls a hook still applies, and
        // a refused request leaves the lists empty.
        adapter.createProjectHandler = [this](const ProjectCreateRequest& request) {
            calls.created.push_back(request);
            return ProjectCreateResult{true, {}};
        };
        adapter.openProjectHandler = [this](const QString& path) {
            calls.opened.push_back(path);
            return ProjectOpenResult{true, {}};
        };
        adapter.importLegacyProjectHandler = [this](const QString& path) {
            calls.imported.push_back(path);
            return ProjectOpenResult{true, {}};
        };
        adapter.deleteProjectHandler = [this](const QString& path) {
            calls.deleted.push_back(path);
            return ProjectDeleteResult{true, {}};
        };
    }

    // The order of these members matters: the folder must exist before the controller gets its
    // history path from it, and the controller before the adapter is built over it. Destruction
    // runs the other way, so the folder goes last.
    tyx::testing::TempDir dir{"entry-adapter"};
    workstation::ProjectEntryController controller;
    models::ElementSelectionSnapshot selection;
    ProjectEntryAdapter adapter;
    Calls calls;
    QString promptAnswer;
    QString folderAnswer;
    QString fileAnswer;
};

TEST_F(ProjectEntryAdapterTest, CreatesARealProjectFromTheFormJson) {
    const fs::path image = dir / "photos" / "样品 1.png";
    fs::create_directories(image.parent_path());
    // A real PNG in a folder outside the project. It enters the form as a file URL, and the test
    // later looks for the asset below the project root.
    QImage pixels(4, 3, QImage::Format_RGB32);
    pixels.fill(Qt::darkCyan);
    ASSERT_TRUE(pixels.save(q(image), "PNG"));

    // The form mixes good and odd values on purpose: padded text that must be trimmed, a thickness
    // that is not a number, and a key the parser does not know. None of them may stop the
    // creation.
    const QString json = QStringLiteral(R"({
        "displayName": "  Steel: batch 7 ",
        "saveLocation": "%1",
        "description": "quench test",
        "sampleName": "样品 A",
        "areaName": "Area north",
        "sampleCode": "S-17",
        "materialCategory": "steel",
        "sampleStatus": "ready",
        "coatingState": "YES",
        "surfaceFlatness": "NOT_FLAT",
        "sampleTiltDeg": " 12.5 ",
        "sampleImagePath": "%2",
        "sampleLength": "10",
        "sampleWidth": " 5.5 ",
        "sampleThickness": "thin",
        "sampleUnit": "um",
        "microscopeModel": "SEM-1",
        "acceleratingVoltage": "20",
        "liveTime": "60",
        "liveTimeUnit": "min",
        "beamCurrentMode": "high",
        "unknownKey": 7
    })")
                           .arg(q(dir.path()), QUrl::fromLocalFile(q(image)).toString());
    ASSERT_TRUE(adapter.createProject(json));
    EXPECT_EQ(calls.namePrompts, 0);
    EXPECT_EQ(calls.folderPickers, 0);
    EXPECT_TRUE(calls.createFailures.empty());

    // "Steel: batch 7": the colon and the space both become underscores.
    const fs::path root = dir / "Steel__batch_7";
    ASSERT_TRUE(fs::is_regular_file(root / "project.xml"));
    const auto project = controller.active_project();
    ASSERT_TRUE(project.has_value());
    const models::ProjectMetadata& m = project->metadata;
    EXPECT_EQ(m.displayName, "Steel: batch 7");
    EXPECT_EQ(m.projectRoot, root.string());
    EXPECT_EQ(m.description, "quench test");
    // The form has no createdBy key, so this is the default; the next test shows that a given name
    // replaces it.
    EXPECT_EQ(m.createdBy, "管理员");
    EXPECT_EQ(m.applicationVersion, "TYX_QT");
    EXPECT_EQ(m.defaultLengthUnit, "um");
    // 32 hexadecimal digits and 4 hyphens make 36 characters; braces would make it 38.
    EXPECT_EQ(m.projectId.size(), 36u);  // a UUID without braces
    // 10 characters of date, the T, 8 of time and the Z make 20, so fractions of a second or a
    // numeric offset would fail here.
    EXPECT_EQ(m.createdAt.size(), 20u);  // yyyy-MM-ddTHH:mm:ssZ
    EXPECT_EQ(m.createdAt.back(), 'Z');

    ASSERT_EQ(project->samples.size(), 1u);
    const models::SampleRecord& s = project->samples.front();
    EXPECT_EQ(s.displayName, "样品 A");
    EXPECT_EQ(s.sampleCode, "S-17");
    EXPECT_EQ(s.status, "ready");
    EXPECT_EQ(s.coatingState, models::CoatingState::Yes);
    EXPECT_EQ(s.surfaceFlatness, models::SurfaceFlatness::NotFlat);
    EXPECT_EQ(s.sampleTiltDeg, 12.5);
    EXPECT_EQ(s.dimensions.lengthValue, 10.0);
    EXPECT_EQ(s.dimensions.widthValue, 5.5);
    // "thin" does not parse as a number, so the value is left out rather than stored as 0, while
    // the unit below is still set from sampleUnit.
    EXPECT_FALSE(s.dimensions.thicknessValue.has_value());
    EXPECT_EQ(s.dimensions.lengthUnit, "um");
    EXPECT_EQ(s.dimensions.thicknessUnit, "um");
    EXPECT_FALSE(s.imageAssetId.empty());
    // An ASSERT, because front() on the next line must not be called on an empty list.
    ASSERT_EQ(project->assetReferences.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(root / project->assetReferences.front().relativePath));
    ASSERT_EQ(project->areas.size(), 1u);
    EXPECT_EQ(project->areas.front().displayName, "Area north");

    const models::InstrumentDefaults& i = project->instrumentDefaults;
    EXPECT_EQ(i.microscopeModel, "SEM-1");
    EXPECT_EQ(i.acceleratingVoltageValue, 20.0);
    EXPECT_EQ(i.acceleratingVoltageUnit, "kV");
    EXPECT_EQ(i.liveTimeValue, 60.0);
    EXPECT_EQ(i.liveTimeUnit, "min");
    EXPECT_EQ(i.beamCurrentMode, "high");
    EXPECT_EQ(project->elementSelection, selection);

    // The same name again: refused before the controller is asked, naming the existing root.
    QString refusal;
    // The same JSON derives the same root, which now exists. The reason comes back through the
    // second argument for the form to show, and the failure hook, which stands for the message
    // box, stays silent.
    ASSERT_FALSE(adapter.createProject(json, &refusal));
    EXPECT_EQ(refusal, QStringLiteral("同名项目文件夹已存在：") + q(root));
    EXPECT_TRUE(calls.createFailures.empty());
}

// Covers keys that are missing or not understood: an unknown surface word becomes Unknown, a
// missing unit becomes mm, and no image path means no asset. The tilt here is a JSON number, where
// the test above gave it as text, and -90 is still inside the range.
TEST_F(ProjectEntryAdapterTest, SurfaceWordsAndUnitsFallBack) {
    ASSERT_TRUE(adapter.createProject(QStringLiteral(
        R"({"displayName":"p","saveLocation":"%1","coatingState":"yes","surfaceFlatness":"FLAT","sampleTiltDeg":-90,"createdBy":"李"})")
                                          .arg(q(dir.path()))));
    const auto project = controller.active_project();
    ASSERT_TRUE(project.has_value());
    const models::SampleRecord& s = project->samples.front();
    EXPECT_EQ(s.coatingState, models::CoatingState::Unknown);  // the word is case-sensitive
    EXPECT_EQ(s.surfaceFlatness, models::SurfaceFlatness::Flat);
    EXPECT_EQ(s.sampleTiltDeg, -90.0);
    EXPECT_EQ(s.dimensions.widthUnit, "mm");
    EXPECT_EQ(project->metadata.defaultLengthUnit, "mm");
    EXPECT_EQ(project->metadata.createdBy, "李");
    EXPECT_TRUE(project->assetReferences.empty());
}

TEST_F(ProjectEntryAdapterTest, TiltForms) {
    recordOnly();
    struct Case {
        const char* tiltJson;  // the value after "sampleTiltDeg":, or nullptr for no key
        bool created;
        // The tilt text expected in the parsed request, also for refused values. A boolean, array
        // or object carries empty text just as a missing key does, yet is refused, so the text
        // alone cannot tell valid from invalid.
        const char* carried;
    };
    // 90.000000000000014 is the next double above 90, since doubles of that size are about 1.4e-14
    // apart. Written with fewer digits it would round to 90 and be accepted, which is why the
    // number is carried with 17. "inf" and "1e999" check that a value must also be finite.
    const Case cases[] = {
        {nullptr, true, ""},
        {"null", true, ""},
        {"\"\"", true, ""},
        {"\"  \"", true, ""},
        {"90", true, "90"},
        {"-90", true, "-90"},
        {"\"90\"", true, "90"},
        {"0.1", true, "0.10000000000000001"},  // a JSON number is carried with 17 digits
        {"90.000000000000014", false, "90.000000000000014"},
        {"\"90.0001\"", false, "90.0001"},
        {"\"steep\"", false, "steep"},
        {"\"inf\"", false, "inf"},
        {"\"1e999\"", false, "1e999"},
        {"true", false, ""},
        {"[1]", false, ""},
        {"{\"deg\":1}", false, ""},
    };
    for (const Case& c : cases) {
        QString json = QStringLiteral(R"({"displayName":"p","saveLocation":"/tmp/x")");
        if (c.tiltJson != nullptr) json += QStringLiteral(",\"sampleTiltDeg\":") + QString::fromUtf8(c.tiltJson);
        json += u'}';
        // Only created is emptied between cases. The failure list keeps growing, so its emptiness
        // below covers all the cases run so far.
        calls.created.clear();
        QString refusal;
        EXPECT_EQ(adapter.createProject(json, &refusal), c.created) << c.tiltJson;
        EXPECT_EQ(calls.created.size(), c.created ? 1u : 0u) << c.tiltJson;
        EXPECT_TRUE(calls.createFailures.empty()) << "refusals call no failure hook";
        // The form hears why: the same words as the tilt field's own error.
        EXPECT_EQ(refusal, c.created ? QString() : QStringLiteral("样品倾角必须是 -90 到 90 度之间的有限数值"))
            << c.tiltJson;
        // Parsed separately because a refused request never reaches the create hook, so its
        // carried text could not be read from calls.created.
        EXPECT_EQ(parseCreateRequestJson(json).sampleTiltDeg, q(c.carried)) << c.tiltJson;
    }
}

// Calls the hook directly, without the form and the checks in createProject(). The tilt limit must
// therefore also hold for a request built in code, and no project folder may be left behind.
TEST_F(ProjectEntryAdapterTest, CreateHookRefusesAnInvalidTiltItself) {
    ProjectCreateRequest request;
    request.displayName = QStringLiteral("p");
    request.saveLocation = q(dir.path());
    request.sampleTiltDeg = QStringLiteral("91");
    const ProjectCreateResult result = adapter.createProjectHandler(request);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, QStringLiteral("样品倾角必须是 -90 到 90 度之间的有限数值"));
    EXPECT_FALSE(fs::exists(dir / "p"));
}

TEST_F(ProjectEntryAdapterTest, MissingNameAndFolderAreAskedForBeforeAnyCheck) {
    recordOnly();
    // Unreadable or empty form: both questions, then a request of just those two values.
    promptAnswer = QStringLiteral("  Asked  ");
    folderAnswer = QStringLiteral(" /data/projects ");
    // Five ways to have no usable name or folder: nothing, blanks, text that is not JSON, JSON
    // that is not an object, and a name that is a number and not text. Each must end in the same
    // two questions instead of an error.
    for (const char* json : {"", "   ", "not json", "[1, 2]", "{\"displayName\": 5}"}) {
        calls = {};
        EXPECT_TRUE(adapter.createProject(q(json))) << json;
        EXPECT_EQ(calls.namePrompts, 1) << json;
        EXPECT_EQ(calls.folderPickers, 1) << json;
        ASSERT_EQ(calls.created.size(), 1u);
        ProjectCreateRequest expected;
        // The answers were given with blanks around them, so equality here shows that what a
        // dialog returns is trimmed like the form's own text.
        expected.displayName = QStringLiteral("Asked");
        expected.saveLocation = QStringLiteral("/data/projects");
        const ProjectCreateRequest& got = calls.created[0];
        EXPECT_EQ(got.displayName, expected.displayName);
        EXPECT_EQ(got.saveLocation, expected.saveLocation);
        EXPECT_TRUE(got.description.isEmpty() && got.sampleName.isEmpty() && got.sampleTiltDeg.isEmpty());
        // A request without a tilt counts as valid; otherwise a form that leaves the field blank
        // could not be created.
        EXPECT_TRUE(got.sampleTiltDegValid);
    }

    // A cancelled name prompt still shows the folder dialog, then stops without a box.
    calls = {};
    // The folder answer stays set from above, so the missing name alone is what stops the
    // creation.
    promptAnswer.clear();
    EXPECT_FALSE(adapter.createProject(QString()));
    EXPECT_EQ(calls.namePrompts, 1);
    EXPECT_EQ(calls.folderPickers, 1);
    EXPECT_TRUE(calls.created.empty());
    EXPECT_TRUE(calls.createFailures.empty());

    // A cancelled folder dialog.
    calls = {};
    promptAnswer = QStringLiteral("Asked");
    // The form supplies the name this time, so only the folder is asked for and only its absence
    // stops the creation.
    folderAnswer.clear();
    EXPECT_FALSE(adapter.createProject(QStringLiteral(R"({"displayName":"given"})")));
    EXPECT_EQ(calls.namePrompts, 0);
    EXPECT_EQ(calls.folderPickers, 1);
    EXPECT_TRUE(calls.created.empty());

    // Without a create hook nothing is asked at all.
    calls = {};
    // The hook has to be checked before the prompts, or the user would answer two dialogs for an
    // action that cannot run.
    adapter.createProjectHandler = nullptr;
    EXPECT_FALSE(adapter.createProject(QString()));
    EXPECT_EQ(calls.namePrompts + calls.folderPickers, 0);
}

TEST(ProjectEntryAdapterFunctions, SampleImagePaths) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The extension counts without regard to case and must be the last one, so a.PNG passes while
    // a.png.txt and a file named just png do not. Percent codes in a URL are decoded, and C:/ is
    // kept as a path rather than read as a URL scheme. A path that is not accepted comes back
    // empty.
    const Case cases[] = {
        {"file:///data/photos/a.PNG", "/data/photos/a.PNG"},
        {"  file:///data/photos/%E6%A0%B7.jpeg ", "/data/photos/样.jpeg"},
        {"/data/photos/a.bmp", "/data/photos/a.bmp"},
        {"C:/photos/a.jpg", "C:/photos/a.jpg"},
        {"file:///data/photos/a.gif", ""},
        {"/data/photos/png", ""},
        {"/data/photos/a.png.txt", ""},
        {"", ""},
    };
    // The test creates none of these files: the result follows from the text of the path and says
    // nothing about whether the image exists.
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeSampleImagePath(q(c.input)), q(c.expected)) << c.input;
    }
    // A GIF in the form means no image.
    EXPECT_TRUE(parseCreateRequestJson(QStringLiteral(R"({"sampleImagePath":"file:///a/b.gif"})"))
                    .sampleImagePath.isEmpty());

    // An adapter built on its own has no hooks set, so the calls that need a picker must cope with
    // its absence and return an empty path.
    ProjectEntryAdapter adapter;
    EXPECT_TRUE(adapter.resolveSampleImagePath(QString()).isEmpty());  // no picker
    EXPECT_EQ(adapter.resolveSampleImagePath(QStringLiteral(" /a/b.jpg ")), QStringLiteral("/a/b.jpg"));
    // The picker's answer goes through the same clean-up as typed text: the blanks are trimmed and
    // the URL becomes a plain path. A blank argument, as passed below, counts as no path and so
    // leads to the picker.
    adapter.sampleImagePicker = [] { return QStringLiteral(" file:///picked/c.png "); };
    EXPECT_EQ(adapter.resolveSampleImagePath(QStringLiteral("  ")), QStringLiteral("/picked/c.png"));
    EXPECT_TRUE(adapter.chooseSaveLocation().isEmpty());
    adapter.saveLocationPicker = [] { return QStringLiteral(" /data "); };
    EXPECT_EQ(adapter.chooseSaveLocation(), QStringLiteral("/data"));
}

TEST(ProjectEntryAdapterFunctions, ProjectRootAndNumbers) {
    ProjectCreateRequest request;
    request.saveLocation = QStringLiteral("/data/projects");
    request.displayName = QStringLiteral(R"(  a\b/c:d*e?f"g<h>i|j   k	 l )");
    EXPECT_EQ(projectRootPathForRequest(request), QStringLiteral("/data/projects/a_b_c_d_e_f_g_h_i_j_k_l"));
    // The colon and the space are replaced separately and the results are not merged, which gives
    // two underscores in a row.
    request.displayName = QStringLiteral("Fe: 样品");
    EXPECT_EQ(projectRootPathForRequest(request), QStringLiteral("/data/projects/Fe__样品"));

    EXPECT_EQ(parseOptionalNumber(QStringLiteral(" 2.5e1 ")), 25.0);
    EXPECT_EQ(parseOptionalNumber(QStringLiteral("-1000")), -1000.0);  // no range check
    // A comma is not taken as a decimal point, so the text is no number at all, rather than 2 or
    // 2.5.
    EXPECT_FALSE(parseOptionalNumber(QStringLiteral("2,5")).has_value());
    EXPECT_FALSE(parseOptionalNumber(QString()).has_value());
    EXPECT_FALSE(parseSampleTilt(QStringLiteral("90.5")).valid);
    EXPECT_EQ(parseSampleTilt(QStringLiteral("-45.25")).angle, -45.25);
    // Blank text is valid but has no angle, so a caller must test both: valid says whether to
    // refuse, angle whether there is a value to store.
    EXPECT_TRUE(parseSampleTilt(QStringLiteral(" ")).valid);
    EXPECT_FALSE(parseSampleTilt(QStringLiteral(" ")).angle.has_value());
}

// What stands in the way of a new project is told as the user types, on its own field; creation
// refuses it before anything is made and without a box.
TEST_F(ProjectEntryAdapterTest, UnusableNameOrPlaceIsRefusedBeforeCreation) {
    // Sets up one obstacle for each refusal: a folder that already has the project's name, a plain
    // file where a folder is needed, and a folder with mode 0500, which can be read and entered
    // but not written to.
    fs::create_directories(dir / "taken");
    { std::ofstream(dir / "plain-file") << "x"; }
    fs::create_directories(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0500);
    // The superuser may write in spite of the mode, as is common in containers. The result is
    // measured here so that the locked case expects no problem there instead of failing.
    const bool rootIgnoresModes = ::access((dir / "locked").c_str(), W_OK) == 0;
    const QString place = q(dir.path());
    // The path is longer than 4000 characters and no such folder exists; the check must report its
    // length.
    const QString deep = place + QLatin1Char('/') + QString(4000, u'd');
    // The field says which input of the form the message belongs to, and an empty field with an
    // empty message means no problem. An empty name or location is not a problem here, since the
    // user may not have typed it yet and creation asks for what is missing. The name limit counts
    // UTF-8 bytes: 85 characters of 3 bytes make exactly 255 and pass, 86 make 258 and are
    // refused.
    const struct {
        QString name;
        QString location;
        const char* field;
        QString message;
    } cases[] = {
        {QStringLiteral("fresh"), place, "", QString()},
        {QString(), place, "", QString()},
        {QStringLiteral("fresh"), QString(), "", QString()},
        {QStringLiteral(" taken "), place, "projectName", QStringLiteral("同名项目文件夹已存在：") + q(dir / "taken")},
        {QStringLiteral(".."), place, "projectName", QStringLiteral("项目名称不能是“.”或“..”")},
        {QString(86, u'钢'), place, "projectName",
         QStringLiteral("项目名称过长：作为文件夹名最多 255 字节（约 85 个汉字），现为 258 字节")},
        {QString(85, u'钢'), place, "", QString()},
        {QStringLiteral("fresh"), deep, "saveLocation", QStringLiteral("保存位置的路径过长，请选择层级更浅的文件夹")},
        {QStringLiteral("fresh"), q(dir / "plain-file"), "saveLocation", QStringLiteral("保存位置不是文件夹")},
        {QStringLiteral("fresh"), q(dir / "locked"), rootIgnoresModes ? "" : "saveLocation",
         rootIgnoresModes ? QString() : QStringLiteral("保存位置没有写入权限")},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters so that a failure in the case of the very long path keeps a
        // readable trace.
        SCOPED_TRACE(c.name.toStdString() + " @ " + c.location.left(80).toStdString());
        const ProjectLocationProblem problem = checkNewProjectLocation(c.name, c.location);
        EXPECT_EQ(problem.field, QLatin1String(c.field));
        EXPECT_EQ(problem.message, c.message);
    }

    recordOnly();
    QString refusal;
    // The same check must also run inside createProject(): the message is the one from the table
    // above, and neither the create hook nor the failure hook is reached.
    EXPECT_FALSE(adapter.createProject(
        QStringLiteral(R"({"displayName":"taken","saveLocation":"%1"})").arg(place), &refusal));
    EXPECT_EQ(refusal, QStringLiteral("同名项目文件夹已存在：") + q(dir / "taken"));
    EXPECT_TRUE(calls.created.empty());
    EXPECT_TRUE(calls.createFailures.empty());
    ::chmod((dir / "locked").c_str(), 0700);
}

TEST_F(ProjectEntryAdapterTest, OpenRoutesFoldersAndFiles) {
    recordOnly();
    // This folder holds the current file and two legacy ones whose names differ only in case, so
    // the test needs a file system that tells them apart.
    const fs::path both = dir / "both";
    writeFile(both / "project.xml");
    writeFile(both / "PROJECT25.XML");
    writeFile(both / "project25.xml");
    const fs::path legacyOnly = dir / "legacy";
    writeFile(legacyOnly / "project25.xml");
    const fs::path upperOnly = dir / "upper";
    writeFile(upperOnly / "Project25.Xml");
    const fs::path plain = dir / "plain";
    writeFile(plain / "project.xml");

    struct Case {
        QString path;
        const char* route;  // "open", "import"
        QString target;
    };
    // A chosen legacy file, its name matched without regard to case, gives way to a project.xml
    // beside it: both/PROJECT25.XML opens both/project.xml. Without such a neighbour the legacy
    // file itself is imported. A folder is imported only if it has project25.xml and no
    // project.xml. Everything else, even a missing path, goes to the open hook, whose job it is to
    // report the failure.
    const Case cases[] = {
        {q(both / "PROJECT25.XML"), "open", q(both / "project.xml")},
        {q(upperOnly / "Project25.Xml"), "import", q(upperOnly / "Project25.Xml")},
        {q(legacyOnly), "import", q(legacyOnly)},
        {QStringLiteral("  ") + q(legacyOnly) + QStringLiteral(" "), "import", q(legacyOnly)},
        {q(both), "open", q(both)},
        {q(plain / "project.xml"), "open", q(plain / "project.xml")},
        {q(upperOnly), "open", q(upperOnly)},  // the folder test is case-sensitive
        {q(dir / "missing"), "open", q(dir / "missing")},
    };
    for (const Case& c : cases) {
        calls = {};
        EXPECT_TRUE(adapter.openProject(c.path)) << c.path.toStdString();
        const auto& hit = std::string(c.route) == "open" ? calls.opened : calls.imported;
        // The other list is checked as well, so a path handed to both hooks would not pass.
        const auto& miss = std::string(c.route) == "open" ? calls.imported : calls.opened;
        ASSERT_EQ(hit.size(), 1u) << c.path.toStdString();
        EXPECT_EQ(hit[0], c.target);
        EXPECT_TRUE(miss.empty());
        EXPECT_EQ(calls.filePickers, 0);
    }

    // Empty path: the file dialog; cancelled, nothing happens.
    calls = {};
    // A blank path counts as none, so the file dialog is asked; its empty answer is a cancellation
    // and not a failure to report.
    EXPECT_FALSE(adapter.openProject(QStringLiteral(" ")));
    EXPECT_EQ(calls.filePickers, 1);
    EXPECT_TRUE(calls.opened.empty() && calls.imported.empty() && calls.openFailures.empty());
    calls = {};
    // The dialog's answer takes the same route as a given path: a legacy file with no project.xml
    // beside it is imported.
    fileAnswer = q(legacyOnly / "project25.xml");
    EXPECT_TRUE(adapter.openProject(QString()));
    EXPECT_EQ(calls.imported, std::vector<QString>{fileAnswer});

    // Without an import hook a legacy path takes the open route.
    calls = {};
    adapter.importLegacyProjectHandler = nullptr;
    EXPECT_TRUE(adapter.openProject(q(legacyOnly)));
    EXPECT_EQ(calls.opened, std::vector<QString>{q(legacyOnly)});
    adapter.openProjectHandler = nullptr;
    EXPECT_FALSE(adapter.openProject(q(legacyOnly)));

    // A failure reports the target handed to the hook.
    adapter.openProjectHandler = [](const QString&) { return ProjectOpenResult{false, QStringLiteral("not found")}; };
    calls = {};
    // The caller passed project25.xml but the hook was given the project.xml next to it, so the
    // failure names the path that was really tried.
    EXPECT_FALSE(adapter.openProject(q(both / "project25.xml")));
    ASSERT_EQ(calls.openFailures.size(), 1u);
    EXPECT_EQ(calls.openFailures[0].first, q(both / "project.xml"));
    EXPECT_EQ(calls.openFailures[0].second, QStringLiteral("not found"));
}

// The same routes without recordOnly(), so the steps change real folders and the controller's
// active project. The steps build on each other: Alpha must exist before it can be opened and
// later deleted.
TEST_F(ProjectEntryAdapterTest, OpensImportsAndDeletesThroughTheController) {
    ASSERT_TRUE(adapter.createProject(QStringLiteral(R"({"displayName":"Alpha","saveLocation":"%1"})").arg(q(dir.path()))));
    const fs::path alpha = dir / "Alpha";
    ASSERT_TRUE(adapter.openProject(q(alpha)));
    EXPECT_EQ(controller.active_project()->metadata.displayName, "Alpha");

    // A legacy single-file project is imported in place.
    const fs::path legacy = dir / "old";
    writeFile(legacy / "project25.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<ProjectNode DisplayName=\"Old steel\" Description=\"\" Version=\"2.5\">\n"
              "  <SampleNode DisplayName=\"S\"><Children><AreaNode DisplayName=\"R\" /></Children></SampleNode>\n"
              "</ProjectNode>\n");
    ASSERT_TRUE(adapter.openProject(q(legacy / "project25.xml")));
    EXPECT_EQ(controller.active_project()->metadata.displayName, "Old steel");
    // The import writes project.xml next to the old file, so by the routing rules above this
    // folder now opens as a current project.
    EXPECT_TRUE(fs::is_regular_file(legacy / "project.xml"));
    EXPECT_TRUE(calls.openFailures.empty());

    // A path that is not a project fails with the controller's message.
    EXPECT_FALSE(adapter.openProject(q(dir / "nothing-here")));
    ASSERT_EQ(calls.openFailures.size(), 1u);
    // Only the presence of a message is checked, as its words belong to the controller and not to
    // the adapter.
    EXPECT_FALSE(calls.openFailures[0].second.isEmpty());

    // Deletion: white space is refused before the controller; a real project goes.
    EXPECT_FALSE(adapter.deleteProject(QStringLiteral("  \t")));
    EXPECT_TRUE(calls.deleteFailures.empty());
    // The path is padded with blanks, so a deletion that works shows that it was trimmed before
    // the controller looked for the folder.
    EXPECT_TRUE(adapter.deleteProject(QStringLiteral(" ") + q(alpha) + QStringLiteral(" ")));
    EXPECT_FALSE(fs::exists(alpha));
    // The controller refuses a folder that is not a project; the trimmed path is reported.
    fs::create_directories(dir / "plain-folder");
    // Deleting removes a whole folder, so the refusal matters more than the message: the last
    // check makes sure the folder is still on disk.
    EXPECT_FALSE(adapter.deleteProject(q(dir / "plain-folder") + QStringLiteral("  ")));
    ASSERT_EQ(calls.deleteFailures.size(), 1u);
    EXPECT_EQ(calls.deleteFailures[0].first, q(dir / "plain-folder"));
    EXPECT_TRUE(fs::exists(dir / "plain-folder"));
}

TEST_F(ProjectEntryAdapterTest, HistoryListsAndRefreshes) {
    for (const char* name : {"One", "Two"}) {
        // Both placeholders are filled in one call, and %1 occurs twice, so project One gets the
        // code C-One. This ties each history entry to the form it came from.
        ASSERT_TRUE(adapter.createProject(
            QStringLiteral(R"({"displayName":"%1","saveLocation":"%2","sampleCode":"C-%1","sampleLength":"10",
                "sampleWidth":"5","sampleThickness":"1","acceleratingVoltage":"20"})")
                .arg(q(name), q(dir.path()))));
    }
    ProjectHistoryListResult history = adapter.projectHistory();
    EXPECT_TRUE(history.success);
    EXPECT_EQ(history.unavailableCount, 0u);
    ASSERT_EQ(history.items.size(), 2);
    for (const QVariant& item : history.items) {
        const QVariantMap map = item.toMap();
        // The number of keys is pinned here and in HistoryEntryMap, so adding or removing a key
        // means updating both tests.
        EXPECT_EQ(map.size(), 45);
        EXPECT_EQ(map.value(QStringLiteral("openPath")), map.value(QStringLiteral("projectFile")));
        EXPECT_TRUE(map.value(QStringLiteral("available")).toBool());
        // The type is checked separately because toULongLong() would also convert an int or a
        // numeric string and hide a change of type.
        EXPECT_EQ(map.value(QStringLiteral("sampleCount")).typeId(), QMetaType::ULongLong);
        EXPECT_EQ(map.value(QStringLiteral("sampleCount")).toULongLong(), 1u);
        // Two keys carry the same count under different names, and they must not drift apart.
        EXPECT_EQ(map.value(QStringLiteral("areaSamplingCount")), map.value(QStringLiteral("surfaceResultCount")));
        EXPECT_TRUE(map.value(QStringLiteral("sampleCode")).toString().startsWith(QStringLiteral("C-")));
    }

    // A project folder removed behind the controller's back is found by the refresh.
    fs::remove_all(dir / "One");
    // The refresh looks at the disk again. One is still listed, now marked unavailable and
    // counted, because an entry is kept when its folder is gone.
    const ProjectHistoryListResult refreshed = adapter.refreshProjectHistory();
    EXPECT_TRUE(refreshed.success);
    EXPECT_EQ(refreshed.unavailableCount, 1u);
    int unavailable = 0;
    for (const QVariant& item : refreshed.items) {
        const QVariantMap map = item.toMap();
        if (!map.value(QStringLiteral("available")).toBool()) {
            ++unavailable;
            EXPECT_EQ(map.value(QStringLiteral("unavailableReason")).toString(), QStringLiteral("missing-root"));
            EXPECT_EQ(map.value(QStringLiteral("unavailableReasonText")).toString(), QStringLiteral("项目目录不存在"));
        }
    }
    EXPECT_EQ(unavailable, 1);
    // The plain history does not count unavailable entries.
    EXPECT_EQ(adapter.projectHistory().unavailableCount, 0u);

    // A history file that does not parse: the listing fails with the controller's message.
    writeFile(dir / "app" / "recent-projects.json", "{ broken");
    // The file was overwritten after earlier listings had succeeded, so this failure shows that
    // the list is read from disk again and not served from memory.
    history = adapter.projectHistory();
    EXPECT_FALSE(history.success);
    EXPECT_TRUE(history.items.isEmpty());
    EXPECT_FALSE(history.message.isEmpty());

    // Without hooks the listing fails too, but with an empty message, unlike the broken file
    // above, where the controller supplies a reason.
    ProjectEntryAdapter empty;
    const ProjectHistoryListResult none = empty.projectHistory();
    EXPECT_FALSE(none.success);
    EXPECT_TRUE(none.items.isEmpty());
    EXPECT_TRUE(none.message.isEmpty());
    EXPECT_FALSE(empty.refreshProjectHistory().success);
}

// The shown name joins a label for the kind with the number from the id, so "point" and "roi-12"
// give 点12. The kind multiline shares the label 线.
TEST(ProjectEntryAdapterFunctions, GeometryNamesAreTheWorkspaceOnes) {
    models::GeometryReference geometry;
    geometry.geometryId = "roi-12";
    geometry.kind = "point";
    EXPECT_EQ(geometryDisplayName(geometry), "点12");
    EXPECT_EQ(geometryKindLabel("multiline"), "线");
}

// Converts an entry filled in by hand, without a controller or disk, to reach values the created
// projects above do not have: a blank project file and non-zero result counts.
TEST(ProjectEntryAdapterFunctions, HistoryEntryMap) {
    persistence::ProjectHistoryEntry entry;
    entry.projectId = "id-1";
    entry.displayName = "样品项目";
    entry.projectRoot = "/data/p";
    // Blank but not empty. It must still count as missing, so openPath falls back to the project
    // root instead of passing on two spaces.
    entry.projectFile = "  ";
    entry.available = false;
    entry.unavailableReason = "missing-project-file";
    // Three different counts, so that a mix-up of the point, line and surface keys would show.
    entry.pointResultCount = 3;
    entry.lineResultCount = 2;
    entry.surfaceResultCount = 1;
    entry.liveTime = "60 s";
    QVariantMap map = historyEntryToVariantMap(entry);
    EXPECT_EQ(map.size(), 45);
    EXPECT_EQ(map.value(QStringLiteral("openPath")).toString(), QStringLiteral("/data/p"));
    EXPECT_EQ(map.value(QStringLiteral("displayName")).toString(), QStringLiteral("样品项目"));
    EXPECT_EQ(map.value(QStringLiteral("unavailableReasonText")).toString(), QStringLiteral("project.xml 不存在"));
    EXPECT_EQ(map.value(QStringLiteral("pointSamplingCount")).toULongLong(), 3u);
    EXPECT_EQ(map.value(QStringLiteral("lineSamplingCount")).toULongLong(), 2u);
    EXPECT_EQ(map.value(QStringLiteral("areaSamplingCount")).toULongLong(), 1u);
    EXPECT_EQ(map.value(QStringLiteral("liveTime")).toString(), QStringLiteral("60 s"));

    // Known codes are translated by exact match. Anything else is returned as it came, including a
    // known code in other letter case, so the user still sees some reason for an unfamiliar one.
    EXPECT_EQ(unavailableReasonText(QStringLiteral("missing-root")), QStringLiteral("项目目录不存在"));
    EXPECT_EQ(unavailableReasonText(QStringLiteral("invalid-project-path")),
              QStringLiteral("项目路径无效（无法识别的字符编码）"));
    EXPECT_EQ(unavailableReasonText(QString()), QString());
    EXPECT_EQ(unavailableReasonText(QStringLiteral("disk-offline")), QStringLiteral("disk-offline"));
    EXPECT_EQ(unavailableReasonText(QStringLiteral("Missing-Root")), QStringLiteral("Missing-Root"));
}

TEST(ProjectEntryAdapterFunctions, RecentProjectsFileUnderXdgDataHome) {
    tyx::testing::TempDir dir("recent");
    // The variable and the application names belong to the whole process. They are put back before
    // the first check, since a failed ASSERT leaves the test at once and would pass the changed
    // values on to later tests.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const QString savedOrg = QCoreApplication::organizationName();
    const QString savedApp = QCoreApplication::applicationName();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "data").string()));
    QCoreApplication::setOrganizationName(QStringLiteral("TYX"));
    QCoreApplication::setApplicationName(QStringLiteral("TYX"));

    const fs::path file = recentProjectsFilePath();

    QCoreApplication::setOrganizationName(savedOrg);
    QCoreApplication::setApplicationName(savedApp);
    // A null array means the variable was not set, which is different from set but empty, so it is
    // removed rather than written back.
    if (saved.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", saved);
    }
    // The two TYX levels are the organization name and the application name, in that order, below
    // the data folder.
    EXPECT_EQ(file, dir / "data" / "TYX" / "TYX" / "recent-projects.json");
    ASSERT_TRUE(fs::is_directory(file.parent_path()));
    EXPECT_FALSE(fs::exists(file));  // the file is written by the first history change
    // The two upper levels are checked as well as the last, since none of them existed before the
    // call and each must be closed to other users.
    for (const fs::path& folder : {dir / "data", dir / "data" / "TYX", file.parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits that st_mode also holds, leaving the permissions alone
        // to compare.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

// The project pickers open among the user's documents, never in the working folder (the source
// checkout under ./run.sh); without a documents folder, in the home folder.
TEST(ProjectEntryAdapterFunctions, PickersOpenInTheUsersDocuments) {
    tyx::testing::TempDir dir("home");
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(dir.path().string()));
    // Qt reads the user's folder settings from user-dirs.dirs in the configuration folder.
    // Pointing it at a folder that does not exist keeps the settings of whoever runs the test from
    // deciding the result.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
    const QString withoutDocuments = userDocumentsFolder();
    // The function is called before and after this line with nothing else changed, so the two
    // results differ only because the folder now exists.
    fs::create_directories(dir / "Documents");
    const QString withDocuments = userDocumentsFolder();
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    // qputenv() with a null array would leave the variable set but empty, so one that was not set
    // before has to be removed.
    if (savedConfig.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(withoutDocuments, QString::fromStdString(dir.path().string()));
    EXPECT_EQ(withDocuments, QString::fromStdString((dir / "Documents").string()));
}

// The installed failure report: a warning through the application's Qt message handler and a
// modal box, closed here by a timer once it shows.
TEST(ProjectEntryAdapterFunctions, InstalledFailureReportLogsAndShowsABox) {
    // Does not use the fixture, because the fixture replaces the failure hook that is under test
    // here.
    tyx::testing::TempDir dir("failure-box");
    workstation::ProjectEntryController controller(dir / "recent-projects.json");
    // The element selection function can stay empty, as no project is created and only the failure
    // hook is called.
    const ProjectEntryAdapter adapter = makeProjectEntryAdapter(controller, {});

    QString title;
    QString text;
    QTimer closer;
    // The box is modal, so the call to the failure hook does not return until it is closed. The
    // timer fires inside the box's own event loop, and it has to be started before the call. It
    // repeats every 10 ms and does nothing until a message box is active.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            // The title and text are copied first, because the click ends the box and the pointer
            // must not be used afterwards.
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(10);

    tyx::testing::LogCapture log;
    // Qt's messages must pass through the application's own handler to reach the captured log with
    // the [qt] mark. The nullptr after the call puts Qt's default handler back for the tests that
    // follow.
    qInstallMessageHandler(&qt_message_handler);
    ProjectCreateRequest request;
    // The space becomes an underscore but the percent sign is kept, so the root ends in Rate_50%2
    // and carries something that looks like a placeholder into the message.
    request.displayName = QStringLiteral("Rate 50%2");
    request.saveLocation = q(dir.path());
    adapter.createProjectFailedHandler(request, QStringLiteral("project root already exists"));
    qInstallMessageHandler(nullptr);
    closer.stop();

    const QString root = q(dir / "Rate_50%2");
    EXPECT_EQ(title, QStringLiteral("创建项目失败"));
    // The path keeps its "%2": both placeholders are filled in one pass.
    // The reason in words; the log keeps the original for support.
    EXPECT_EQ(text, QStringLiteral("无法创建项目：\n") + root + QStringLiteral("\n\n同名项目文件夹已存在"));
    // Exactly one warning is expected, holding the untranslated English reason, while the box
    // shows the same reason in Chinese.
    const auto lines = log.messages_containing("创建项目失败:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[WARN] [qt] 创建项目失败: " + root.toStdString() + " project root already exists");
}

}  // namespace
}  // namespace tyx::desktop
