/*
 * Connects the project page with the project controller through a set of replaceable hooks.
 * Creating parses the form's JSON, asks the user for a missing name or place, checks the request
 * and then calls the create hook; opening first decides between a normal open and a legacy import.
 * The member functions work with whatever hooks are set and cope with empty ones, while
 * makeProjectEntryAdapter() installs the real dialogs and controller calls. Outcomes travel back
 * as a success flag with a message, and history entries are turned into variant maps for the page.
 */
#include "app/project_entry_adapter.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>
#include <cmath>
#include <utility>

#include "actions/user_messages.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {
namespace {

// The form's text fields and the keys they arrive under; the tilt is read on its own.
struct TextField {
    const char* key;
    // A pointer to member lets one loop fill the fields from JSON and another trim them.
    QString ProjectCreateRequest::*member;
};

// Drives both parseCreateRequestJson() and completeCreateRequest(). A new text field of the
// request needs a row here, or it stays empty however the form fills it.
constexpr TextField kTextFields[] = {
    {"displayName", &ProjectCreateRequest::displayName},
    {"saveLocation", &ProjectCreateRequest::saveLocation},
    {"description", &ProjectCreateRequest::description},
    {"createdBy", &ProjectCreateRequest::createdBy},
    {"sampleName", &ProjectCreateRequest::sampleName},
    {"areaName", &ProjectCreateRequest::areaName},
    {"sampleCode", &ProjectCreateRequest::sampleCode},
    {"materialCategory", &ProjectCreateRequest::materialCategory},
    {"sampleType", &ProjectCreateRequest::sampleType},
    {"sampleStatus", &ProjectCreateRequest::sampleStatus},
    {"preparationMethod", &ProjectCreateRequest::preparationMethod},
    {"supplier", &ProjectCreateRequest::supplier},
    {"batchNo", &ProjectCreateRequest::batchNo},
    {"sampleNotes", &ProjectCreateRequest::sampleNotes},
    {"coatingState", &ProjectCreateRequest::coatingState},
    {"surfaceFlatness", &ProjectCreateRequest::surfaceFlatness},
    {"sampleImagePath", &ProjectCreateRequest::sampleImagePath},
    {"sampleLength", &ProjectCreateRequest::sampleLength},
    {"sampleWidth", &ProjectCreateRequest::sampleWidth},
    {"sampleThickness", &ProjectCreateRequest::sampleThickness},
    {"sampleUnit", &ProjectCreateRequest::sampleUnit},
    {"microscopeModel", &ProjectCreateRequest::microscopeModel},
    {"detectorModel", &ProjectCreateRequest::detectorModel},
    {"acceleratingVoltage", &ProjectCreateRequest::acceleratingVoltage},
    {"acceleratingVoltageUnit", &ProjectCreateRequest::acceleratingVoltageUnit},
    {"liveTime", &ProjectCreateRequest::liveTime},
    {"liveTimeUnit", &ProjectCreateRequest::liveTimeUnit},
    {"beamCurrentMode", &ProjectCreateRequest::beamCurrentMode},
    {"spectrumResolutionMode", &ProjectCreateRequest::spectrumResolutionMode},
};

std::string utf8(const QString& text) { return text.toStdString(); }
QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Tests for empty, not for blank, so it relies on text that has been trimmed before. The fallback
// has to be a null-terminated UTF-16 literal.
QString orDefault(const QString& text, const char16_t* fallback) {
    return text.isEmpty() ? QString::fromUtf16(fallback) : text;
}

// Shared by createProject() and createWithController(), so both checks refuse a tilt in the same
// words.
QString tiltMessage() { return QStringLiteral("样品倾角必须是 -90 到 90 度之间的有限数值"); }

// Case is ignored, so "PROJECT25.XML" matches as well. This looks at the name alone, not at
// whether the file exists.
bool isLegacyFileName(const QFileInfo& info) {
    return info.fileName().compare(QStringLiteral("project25.xml"), Qt::CaseInsensitive) == 0;
}

// A folder of that name does not count; a link that leads to a file does.
bool hasFile(const QDir& folder, const QString& name) { return QFileInfo(folder, name).isFile(); }

// A warning in the log (no source context, unquoted, parts separated by spaces) and a modal box.
void reportFailure(const char* logPrefix, const QString& loggedPath, const QString& title, const QString& boxText,
                   const QString& shownPath, const QString& error) {
    QMessageLogger().warning().noquote() << logPrefix << loggedPath << error;
    // Both placeholders in one pass: a path that contains "%2" stays as it is.
    QMessageBox::warning(nullptr, title, boxText.arg(QDir::toNativeSeparators(shownPath), reasonInWords(error)),
                         QMessageBox::Ok);
}

// Translates a completed request into the controller's metadata and options. It expects text
// already trimmed and an image path already normalised, as completeCreateRequest() leaves them;
// the UTF-16 text becomes UTF-8 on the way.
ProjectCreateResult createWithController(workstation::ProjectEntryController& controller,
                                         const ElementSelectionProvider& selectionProvider,
                                         const ProjectCreateRequest& request) {
    // createProject() has checked the tilt already, but the number itself is needed here, and this
    // function does not depend on that earlier check.
    const SampleTilt tilt = parseSampleTilt(request.sampleTiltDeg);
    if (!tilt.valid) {
        return {false, tiltMessage()};
    }
    const QString projectRoot = projectRootPathForRequest(request);
    // One UTC time stamp serves as creation and last save, so both are equal in a new project.
    const std::string now = utf8(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));

    models::ProjectMetadata metadata;
    metadata.projectId = utf8(QUuid::createUuid().toString(QUuid::WithoutBraces));
    metadata.displayName = utf8(request.displayName);
    metadata.projectCode.clear();
    metadata.description = utf8(request.description);
    metadata.projectRoot = utf8(projectRoot);
    metadata.createdAt = now;
    metadata.createdBy = utf8(orDefault(request.createdBy, u"管理员"));
    metadata.lastSavedAt = now;
    metadata.lastOpenedAt.clear();
    metadata.sourceSchemaVersion.clear();
    metadata.applicationVersion = "TYX_QT";
    metadata.locale = utf8(QLocale::system().name());
    // One unit covers the project's default length and all three sample dimensions; an empty
    // choice becomes "mm".
    const std::string lengthUnit = utf8(orDefault(request.sampleUnit, u"mm"));
    metadata.defaultLengthUnit = lengthUnit;
    metadata.defaultEnergyUnit = "keV";
    metadata.defaultTimeUnit = "s";

    workstation::ProjectCreateOptions options;
    options.sampleName = utf8(request.sampleName);
    options.areaName = utf8(request.areaName);
    models::SampleRecord& sample = options.sample;
    sample.displayName = utf8(request.sampleName);
    sample.sampleCode = utf8(request.sampleCode);
    sample.materialCategory = utf8(request.materialCategory);
    sample.sampleType = utf8(request.sampleType);
    sample.status = utf8(request.sampleStatus);
    sample.preparationMethod = utf8(request.preparationMethod);
    sample.supplier = utf8(request.supplier);
    sample.batchNo = utf8(request.batchNo);
    sample.notes = utf8(request.sampleNotes);
    // Matches the form's codes exactly. An empty text, or "yes" in lower case, ends as Unknown
    // instead of being refused.
    sample.coatingState = request.coatingState == QStringLiteral("NO")    ? models::CoatingState::No
                          : request.coatingState == QStringLiteral("YES") ? models::CoatingState::Yes
                                                                          : models::CoatingState::Unknown;
    sample.surfaceFlatness = request.surfaceFlatness == QStringLiteral("FLAT") ? models::SurfaceFlatness::Flat
                             : request.surfaceFlatness == QStringLiteral("NOT_FLAT")
                                 ? models::SurfaceFlatness::NotFlat
                                 : models::SurfaceFlatness::Unknown;
    sample.sampleTiltDeg = tilt.angle;
    // Unlike the tilt, a dimension that is not a number does not stop the creation: "12.5" is
    // stored as 12.5, while "abc" or an empty field is stored as no value.
    sample.dimensions.lengthValue = parseOptionalNumber(request.sampleLength);
    sample.dimensions.widthValue = parseOptionalNumber(request.sampleWidth);
    sample.dimensions.thicknessValue = parseOptionalNumber(request.sampleThickness);
    sample.dimensions.lengthUnit = lengthUnit;
    sample.dimensions.widthUnit = lengthUnit;
    sample.dimensions.thicknessUnit = lengthUnit;
    sample.profileCompletionStatus = "complete";

    models::InstrumentDefaults& instrument = options.instrumentDefaults;
    instrument.microscopeModel = utf8(request.microscopeModel);
    instrument.detectorModel = utf8(request.detectorModel);
    instrument.beamCurrentMode = utf8(request.beamCurrentMode);
    instrument.spectrumResolutionMode = utf8(request.spectrumResolutionMode);
    instrument.acceleratingVoltageValue = parseOptionalNumber(request.acceleratingVoltage);
    instrument.acceleratingVoltageUnit = utf8(orDefault(request.acceleratingVoltageUnit, u"kV"));
    instrument.liveTimeValue = parseOptionalNumber(request.liveTime);
    instrument.liveTimeUnit = utf8(orDefault(request.liveTimeUnit, u"s"));

    // The provider may be empty, in which case the options keep their default selection. Calling
    // it here takes the selection of the moment the project is made.
    if (selectionProvider) {
        options.elementSelection = selectionProvider();
    }
    if (!request.sampleImagePath.isEmpty()) {
        options.sampleImagePath = toFilesystemPath(request.sampleImagePath);
    }

    const workstation::ProjectOperationResult result = controller.create_project(metadata, options);
    return {result.success, fromUtf8(result.message)};
}

}  // namespace

// ---------------------------------------------------------------- member functions

QString ProjectEntryAdapter::chooseSaveLocation() const {
    // A missing picker and a cancelled dialog both give an empty text, so the caller has a single
    // case to handle.
    return saveLocationPicker ? saveLocationPicker().trimmed() : QString();
}

// A given path wins and the picker is asked only when it is blank. Both ways end in the same
// normalisation, so an empty result can mean no choice or an unsupported file type.
QString ProjectEntryAdapter::resolveSampleImagePath(const QString& candidate) const {
    QString path = candidate.trimmed();
    if (path.isEmpty()) {
        if (!sampleImagePicker) {
            return {};
        }
        path = sampleImagePicker().trimmed();
    }
    return normalizeSampleImagePath(path);
}

// Fills the gaps of a request and brings its text into the form the later checks expect. It
// refuses nothing itself: a cancelled question leaves the field empty, and createProject() turns
// that into a refusal.
ProjectCreateRequest ProjectEntryAdapter::completeCreateRequest(ProjectCreateRequest request) const {
    // Both questions come before any check, so a cancelled name still shows the folder dialog.
    if (request.displayName.isEmpty() && projectNamePrompt) {
        request.displayName = projectNamePrompt().trimmed();
    } else {
        request.displayName = request.displayName.trimmed();
    }
    request.saveLocation = request.saveLocation.trimmed();
    if (request.saveLocation.isEmpty() && saveLocationPicker) {
        request.saveLocation = saveLocationPicker().trimmed();
    }
    // Fields from the JSON parser are trimmed already; repeating it holds a request built in
    // another way to the same form.
    for (const TextField& field : kTextFields) {
        QString& text = request.*field.member;
        text = text.trimmed();
    }
    request.sampleTiltDeg = request.sampleTiltDeg.trimmed();
    request.sampleImagePath = normalizeSampleImagePath(request.sampleImagePath);
    return request;
}

// Stops at the first failed step and puts the reason into `refusal`, which may be null and is left
// untouched on success.
bool ProjectEntryAdapter::createProject(const QString& json, QString* refusal) const {
    const auto refuse = [refusal](const QString& reason) {
        if (refusal != nullptr) {
            *refusal = reason;
        }
        return false;
    };
    if (!createProjectHandler) {
        return refuse(QStringLiteral("无法创建项目"));
    }
    const ProjectCreateRequest request = completeCreateRequest(parseCreateRequestJson(json));
    if (request.displayName.isEmpty()) {
        return refuse(QStringLiteral("请输入项目名称"));
    }
    if (request.saveLocation.isEmpty()) {
        return refuse(QStringLiteral("请选择项目保存位置"));
    }
    // Two tests for two kinds of bad input. The flag catches a JSON value of the wrong type, such
    // as true, whose text is empty and would look like a tilt left out; the parse catches text
    // such as "95" or "abc".
    if (!request.sampleTiltDegValid || !parseSampleTilt(request.sampleTiltDeg).valid) {
        return refuse(tiltMessage());
    }
    // Refused before anything is made: no folder is left by a name or place that cannot work.
    if (const ProjectLocationProblem problem = checkNewProjectLocation(request.displayName, request.saveLocation);
        !problem.message.isEmpty()) {
        return refuse(problem.message);
    }
    const ProjectCreateResult result = createProjectHandler(request);
    if (result.success) {
        return true;
    }
    // Called just for failures of the create handler. The refusals above reach the caller through
    // `refusal` alone.
    if (createProjectFailedHandler) {
        createProjectFailedHandler(request, result.error);
    }
    return refuse(failureText(QStringLiteral("无法创建项目"), result.error));
}

bool ProjectEntryAdapter::openProject(const QString& path) const {
    QString chosen = path.trimmed();
    if (chosen.isEmpty() && projectFilePicker) {
        chosen = projectFilePicker().trimmed();
    }
    if (chosen.isEmpty()) {
        return false;
    }
    // Without an import hook a legacy path is not treated specially and goes to the normal open
    // hook.
    const bool legacy = importLegacyProjectHandler && isLegacyProjectPath(chosen);
    // Both hooks have to keep the same type, so that the reference binds to the member itself and
    // not to a converted temporary.
    const auto& hook = legacy ? importLegacyProjectHandler : openProjectHandler;
    if (!hook) {
        return false;
    }
    // When "project25.xml" is chosen in a folder that also has "project.xml", the path is moved to
    // the latter; a path to be imported is passed on as chosen.
    const QString target = legacy ? chosen : redirectLegacyProjectFile(chosen);
    const ProjectOpenResult result = hook(target);
    if (result.success) {
        return true;
    }
    // Reports the path that was really tried, which can differ from the chosen one after the
    // redirection.
    if (openProjectFailedHandler) {
        openProjectFailedHandler(target, result.error);
    }
    return false;
}

// A blank path is refused and not asked for, unlike in openProject(), so a deletion cannot start
// from a picker here.
bool ProjectEntryAdapter::deleteProject(const QString& path) const {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || !deleteProjectHandler) {
        return false;
    }
    const ProjectDeleteResult result = deleteProjectHandler(trimmed);
    if (result.success) {
        return true;
    }
    if (deleteProjectFailedHandler) {
        deleteProjectFailedHandler(trimmed, result.error);
    }
    return false;
}

// Reads the list as its source has it; refreshProjectHistory() asks the other hook. With its hook
// unset, each returns a default-built result.
ProjectHistoryListResult ProjectEntryAdapter::projectHistory() const {
    return projectHistorySource ? toHistoryListResult(projectHistorySource()) : ProjectHistoryListResult{};
}

ProjectHistoryListResult ProjectEntryAdapter::refreshProjectHistory() const {
    return projectHistoryRefresher ? toHistoryListResult(projectHistoryRefresher()) : ProjectHistoryListResult{};
}

QString userDocumentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The reported folder can be missing on disk, so it is used only if it really is a directory;
    // otherwise the dialogs start in the home folder.
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// ---------------------------------------------------------------- the installed hooks

ProjectEntryAdapter makeProjectEntryAdapter(workstation::ProjectEntryController& controller,
                                            ElementSelectionProvider elementSelectionProvider) {
    // The controller is captured by reference in the hooks below, so it has to outlive the adapter
    // and its copies.
    ProjectEntryAdapter adapter;
    adapter.projectNamePrompt = [] {
        // A cancelled dialog returns an empty text, so cancelling and confirming an empty name end
        // in the same refusal in createProject().
        return QInputDialog::getText(nullptr, QStringLiteral("创建项目"), QStringLiteral("项目名称："),
                                     QLineEdit::Normal, QString());
    };
    adapter.saveLocationPicker = [] {
        return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("选择项目保存位置"), userDocumentsFolder(),
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    adapter.projectFolderPicker = [] {
        return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("选择一个空文件夹保存项目"),
                                                 userDocumentsFolder(),
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    adapter.sampleImagePicker = [] {
        return QFileDialog::getOpenFileName(nullptr, QStringLiteral("选择样品图像"), userDocumentsFolder(),
                                            QStringLiteral("图像文件 (*.jpg *.jpeg *.png *.bmp);;所有文件 (*)"));
    };
    // The provider moves into the hook and is called at each creation, not now.
    adapter.createProjectHandler = [&controller, provider = std::move(elementSelectionProvider)](
                                       const ProjectCreateRequest& request) {
        return createWithController(controller, provider, request);
    };
    adapter.createProjectFailedHandler = [](const ProjectCreateRequest& request, const QString& error) {
        // The message names the folder the project would have had, worked out by the same function
        // the creation uses.
        const QString root = projectRootPathForRequest(request);
        reportFailure("创建项目失败:", QDir::toNativeSeparators(root), QStringLiteral("创建项目失败"),
                      QStringLiteral("无法创建项目：\n%1\n\n%2"), root, error);
    };
    adapter.projectFilePicker = [] {
        // A "project25.xml" can be picked under the second filter; openProject() then decides
        // whether it is imported or redirected.
        return QFileDialog::getOpenFileName(nullptr, QStringLiteral("打开项目文件"), QString(),
                                            QStringLiteral("TYX 项目文件 (project.xml);;所有文件 (*)"));
    };
    adapter.openProjectHandler = [&controller](const QString& path) {
        const auto result = controller.open_project(toFilesystemPath(path));
        return ProjectOpenResult{result.success, fromUtf8(result.message)};
    };
    // Returns the same result type as the open hook, which lets openProject() treat both alike
    // from there on.
    adapter.importLegacyProjectHandler = [&controller](const QString& path) {
        const auto result = controller.import_legacy_project(toFilesystemPath(path));
        return ProjectOpenResult{result.success, fromUtf8(result.message)};
    };
    adapter.openProjectFailedHandler = [](const QString& path, const QString& error) {
        reportFailure("打开项目失败:", path, QStringLiteral("打开项目失败"),
                      QStringLiteral("无法打开项目文件：\n%1\n\n%2"), path, error);
    };
    adapter.deleteProjectHandler = [&controller](const QString& path) {
        const auto result = controller.delete_project(toFilesystemPath(path));
        return ProjectDeleteResult{result.success, fromUtf8(result.message)};
    };
    adapter.deleteProjectFailedHandler = [](const QString& path, const QString& error) {
        reportFailure("删除项目失败:", path, QStringLiteral("删除项目失败"),
                      QStringLiteral("无法删除项目：\n%1\n\n%2"), path, error);
    };
    adapter.projectHistorySource = [&controller] {
        workstation::ProjectHistoryListing listing = controller.project_history();
        ProjectHistorySourceResult result;
        // The controller reports failure through an optional error, so success means that none is
        // set. Entries and message are passed on in either case.
        result.success = !listing.error.has_value();
        result.entries = std::move(listing.entries);
        result.message = fromUtf8(listing.message);
        return result;
    };
    adapter.projectHistoryRefresher = [&controller] {
        workstation::ProjectHistoryRefreshResult refreshed = controller.refresh_project_history();
        ProjectHistorySourceResult result;
        result.success = !refreshed.error.has_value();
        result.entries = std::move(refreshed.entries);
        // The refresh also brings a count of unavailable projects; the plain listing above leaves
        // that count at its default.
        result.unavailableCount = refreshed.unavailableCount;
        result.message = fromUtf8(refreshed.message);
        return result;
    };
    return adapter;
}

// ---------------------------------------------------------------- supporting functions

std::filesystem::path recentProjectsFilePath() {
    // The platform may have no application data folder to offer; then a hidden folder in the
    // user's home takes its place.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) {
        folder = QDir::home().filePath(QStringLiteral(".tyx"));
    }
    // A per-user data folder: created 0700 with any missing parents. A failure shows up when
    // the history is first written, so the outcome is not checked here.
    (void)foundation::ensure_private_dir(toFilesystemPath(folder));
    return toFilesystemPath(QDir(folder).filePath(QStringLiteral("recent-projects.json")));
}

// Empty, malformed or non-object JSON gives a default request and no error. In createProject()
// that acts like a blank form: the user is asked for a name and a place.
ProjectCreateRequest parseCreateRequestJson(const QString& json) {
    const QByteArray bytes = json.trimmed().toUtf8();
    if (bytes.isEmpty()) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) {
        return {};
    }
    const QJsonObject object = document.object();
    ProjectCreateRequest request;
    for (const TextField& field : kTextFields) {
        const QJsonValue value = object.value(QLatin1String(field.key));
        // Only JSON strings count. "60" under "liveTime" arrives as that text, while the bare
        // number 60 gives an empty field.
        request.*field.member = value.isString() ? value.toString().trimmed() : QString();
    }
    const SampleTiltField tilt = readSampleTiltField(object);
    request.sampleTiltDeg = tilt.text;
    request.sampleTiltDegValid = tilt.valid;
    // Turns a file URL into a plain path and empties a path whose file type is not supported.
    request.sampleImagePath = normalizeSampleImagePath(request.sampleImagePath);
    return request;
}

// Reads the tilt apart from the other fields because it may come as text or as a number, and
// because a wrong type has to be told from a missing value. Range and syntax are left to
// parseSampleTilt().
SampleTiltField readSampleTiltField(const QJsonObject& object) {
    const QJsonValue value = object.value(QLatin1String("sampleTiltDeg"));
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (value.isString()) {
        return {value.toString().trimmed(), true};
    }
    if (value.isDouble() && std::isfinite(value.toDouble())) {
        // Seventeen significant digits are enough for any double to come back unchanged when the
        // text is parsed again.
        return {QString::fromStdString(foundation::format_general(value.toDouble(), 17)), true};
    }
    // Booleans, arrays and objects end here. The false flag is what lets createProject() refuse
    // them, as the empty text alone would not.
    return {QString(), false};
}

// Accepts finite angles from -90 to 90, both ends included: "-90" passes and "90.5" does not.
// Blank text takes a path of its own and is not parsed as a number.
SampleTilt parseSampleTilt(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    bool ok = false;
    const double angle = trimmed.toDouble(&ok);  // C-locale rules, whatever the user's locale
    // The finite test is needed beside the range: "nan" parses successfully, and its comparisons
    // with both bounds are false.
    if (!ok || !std::isfinite(angle) || angle < -90.0 || angle > 90.0) {
        return {std::nullopt, false};
    }
    return {angle, true};
}

// Empty or unreadable text gives no value instead of zero, so a field left blank stays apart from
// an entered 0. A decimal comma such as "12,5" is not read as a number.
std::optional<double> parseOptionalNumber(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QString normalizeSampleImagePath(const QString& path) {
    QString text = path.trimmed();
    if (text.isEmpty()) {
        return {};
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isLocalFile()) {
        text = url.toLocalFile().trimmed();
    }
    // An unsupported type becomes an empty path, which the rest of the code reads as no image; no
    // error is raised.
    return !text.isEmpty() && isSupportedSampleImage(text) ? text : QString();
}

// Judges by the text after the last dot, whatever its case: "a.b.PNG" passes and "scan.tiff" does
// not. The file is not opened, and its existence is not tested.
bool isSupportedSampleImage(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QStringLiteral("jpg") || suffix == QStringLiteral("jpeg") || suffix == QStringLiteral("png") ||
           suffix == QStringLiteral("bmp");
}

// Derives the project folder from the name and the save location. For example "Fe/Ni  film"
// becomes "Fe_Ni  film", then "Fe_Ni film", then "Fe_Ni_film". Different names can meet in one
// folder, as "a b" and "a/b" both give "a_b".
QString projectRootPathForRequest(const ProjectCreateRequest& request) {
    QString name = request.displayName.trimmed();
    // The characters that Windows forbids in file names, the two path separators among them, so a
    // name cannot add folder levels.
    for (const QChar c : {u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|'}) {
        name.replace(c, u'_');
    }
    // Has to come before the spaces are replaced: it folds a run of blanks or tabs into one space,
    // which then gives one underscore.
    name = name.simplified();
    name.replace(u' ', u'_');
    return QDir(request.saveLocation).filePath(name);
}

// Returns the first problem found, as the form field it belongs to and a message for the user. An
// empty message means that nothing was found, and that is what createProject() tests. It creates
// nothing.
ProjectLocationProblem checkNewProjectLocation(const QString& displayName, const QString& saveLocation) {
    // The system's limits in bytes: one folder name, and a whole path with room for the
    // project's own inner folders and files ("payloads/results/surface/<id>.xml" and the like).
    constexpr qsizetype kNameMax = 255;
    constexpr qsizetype kPathMax = 4095;
    constexpr qsizetype kInnerPathRoom = 160;
    const QString name = displayName.trimmed();
    const QString location = saveLocation.trimmed();
    // Without a name there is no folder to check; createProject() refuses an empty name on its
    // own.
    if (name.isEmpty()) {
        return {};
    }
    ProjectCreateRequest request;
    request.displayName = name;
    // The dot merely lets the folder name be worked out while no location is given, so the name
    // checks can run; the checks of the place are skipped further down.
    request.saveLocation = location.isEmpty() ? QStringLiteral(".") : location;
    // Uses the function that also names the folder at creation, so the path checked is the path
    // that will be made.
    const QString root = projectRootPathForRequest(request);
    const QString folderName = QFileInfo(root).fileName();
    // Both names pass the character replacement unchanged and would lead to the save location
    // itself or to its parent.
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        return {QStringLiteral("projectName"), QStringLiteral("项目名称不能是“.”或“..”")};
    }
    // Counted in UTF-8 bytes, not characters. A common Chinese character takes three, so 85 of
    // them make 255 and pass, while 86 make 258 and are refused.
    const qsizetype nameBytes = folderName.toUtf8().size();
    if (nameBytes > kNameMax) {
        return {QStringLiteral("projectName"),
                QStringLiteral("项目名称过长：作为文件夹名最多 %1 字节（约 85 个汉字），现为 %2 字节")
                    .arg(kNameMax)
                    .arg(nameBytes)};
    }
    if (location.isEmpty()) {
        return {};
    }
    // The single byte is the separator before the folder name. With a name of 20 bytes, a location
    // of 3914 bytes gives 3914 + 1 + 20 + 160 = 4095 and passes; one byte more is refused.
    if (QDir(location).absolutePath().toUtf8().size() + 1 + nameBytes + kInnerPathRoom > kPathMax) {
        return {QStringLiteral("saveLocation"), QStringLiteral("保存位置的路径过长，请选择层级更浅的文件夹")};
    }
    const QFileInfo place(location);
    // A location that does not exist yet passes this test and the next; just an existing entry
    // that is no folder is refused here.
    if (place.exists() && !place.isDir()) {
        return {QStringLiteral("saveLocation"), QStringLiteral("保存位置不是文件夹")};
    }
    if (place.isDir() && !place.isWritable()) {
        return {QStringLiteral("saveLocation"), QStringLiteral("保存位置没有写入权限")};
    }
    // exists() follows links and is false for one whose target is gone, so the link itself is
    // tested as well. The name is at fault here, not the place, and it may be another name that
    // leads to the same folder.
    if (QFileInfo(root).exists() || QFileInfo(root).isSymLink()) {
        return {QStringLiteral("projectName"),
                QStringLiteral("同名项目文件夹已存在：") + QDir::toNativeSeparators(root)};
    }
    return {};
}

// True for a project that has the old file and no "project.xml" next to it. Once a "project.xml"
// is there, the project counts as a current one and openProject() does not import it.
bool isLegacyProjectPath(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const QFileInfo info(trimmed);
    if (isLegacyFileName(info)) {
        return !hasFile(info.dir(), QStringLiteral("project.xml"));
    }
    // For a folder both files are looked up, so one that holds neither is not taken for a legacy
    // project.
    if (info.isDir()) {
        const QDir folder(info.filePath());
        return !hasFile(folder, QStringLiteral("project.xml")) && hasFile(folder, QStringLiteral("project25.xml"));
    }
    return false;
}

// The counterpart of isLegacyProjectPath() for a chosen old file with a current one beside it.
// Other paths, folders included, come back unchanged.
QString redirectLegacyProjectFile(const QString& path) {
    const QFileInfo info(path);
    if (isLegacyFileName(info) && hasFile(info.dir(), QStringLiteral("project.xml"))) {
        return QFileInfo(info.dir(), QStringLiteral("project.xml")).absoluteFilePath();
    }
    return path;
}

// The keys are the names the page reads, so renaming one here breaks its reader without a compile
// error.
QVariantMap historyEntryToVariantMap(const persistence::ProjectHistoryEntry& entry) {
    QVariantMap map;
    const auto text = [&map](const char* key, const std::string& value) {
        map.insert(QLatin1String(key), fromUtf8(value));
    };
    const auto count = [&map](const char* key, std::uint64_t value) {
        // The type is spelled out because std::uint64_t and quint64 are different types on some
        // platforms; this way the variant holds the Qt type on all of them.
        map.insert(QLatin1String(key), QVariant::fromValue<quint64>(value));
    };
    text("projectId", entry.projectId);
    text("displayName", entry.displayName);
    text("projectRoot", entry.projectRoot);
    text("projectFile", entry.projectFile);
    const QString projectFile = fromUtf8(entry.projectFile);
    // The path to hand to openProject(): the project file when it is known, otherwise the
    // project's folder.
    map.insert(QStringLiteral("openPath"), projectFile.trimmed().isEmpty() ? fromUtf8(entry.projectRoot) : projectFile);
    text("lastOpenedAt", entry.lastOpenedAt);
    text("lastModifiedAt", entry.lastModifiedAt);
    map.insert(QStringLiteral("available"), entry.available);
    text("unavailableReason", entry.unavailableReason);
    // The raw code stays under its own key, and this adds the wording for display.
    map.insert(QStringLiteral("unavailableReasonText"), unavailableReasonText(fromUtf8(entry.unavailableReason)));
    text("primarySampleName", entry.primarySampleName);
    text("projectDescription", entry.projectDescription);
    text("thumbnailCachePath", entry.thumbnailCachePath);
    text("lastWorkflowStep", entry.lastWorkflowStep);
    text("deviceProfileSummary", entry.deviceProfileSummary);
    text("createdAt", entry.createdAt);
    text("createdBy", entry.createdBy);
    text("primaryAreaName", entry.primaryAreaName);
    text("sampleCode", entry.sampleCode);
    text("materialCategory", entry.materialCategory);
    text("sampleType", entry.sampleType);
    text("sampleStatus", entry.sampleStatus);
    text("samplePreparationMethod", entry.samplePreparationMethod);
    text("sampleSupplier", entry.sampleSupplier);
    text("sampleBatchNo", entry.sampleBatchNo);
    text("sampleNotes", entry.sampleNotes);
    text("sampleDimensions", entry.sampleDimensions);
    text("sampleImagePath", entry.sampleImagePath);
    text("microscopeModel", entry.microscopeModel);
    text("detectorModel", entry.detectorModel);
    text("acceleratingVoltage", entry.acceleratingVoltage);
    text("liveTime", entry.liveTime);
    text("beamCurrentMode", entry.beamCurrentMode);
    text("spectrumResolutionMode", entry.spectrumResolutionMode);
    count("sampleCount", entry.sampleCount);
    count("areaCount", entry.areaCount);
    count("assetCount", entry.assetCount);
    count("geometryCount", entry.geometryCount);
    count("payloadCount", entry.payloadCount);
    count("pointResultCount", entry.pointResultCount);
    count("lineResultCount", entry.lineResultCount);
    count("surfaceResultCount", entry.surfaceResultCount);
    // These three repeat the result counts above under a second set of keys, so a change to one
    // set has to be made to both.
    count("pointSamplingCount", entry.pointResultCount);
    count("lineSamplingCount", entry.lineResultCount);
    count("areaSamplingCount", entry.surfaceResultCount);
    return map;
}

// Entries are converted even when the source reports a failure, so a partly read history can still
// be listed with its message.
ProjectHistoryListResult toHistoryListResult(const ProjectHistorySourceResult& result) {
    ProjectHistoryListResult list;
    list.success = result.success;
    list.unavailableCount = result.unavailableCount;
    list.message = result.message;
    list.items.reserve(static_cast<qsizetype>(result.entries.size()));
    for (const persistence::ProjectHistoryEntry& entry : result.entries) {
        list.items.append(historyEntryToVariantMap(entry));
    }
    return list;
}

// A code without a wording here comes back as it is, so a new one shows up raw instead of
// vanishing; an empty reason stays empty.
QString unavailableReasonText(const QString& reason) {
    if (reason == QStringLiteral("missing-root")) return QStringLiteral("项目目录不存在");
    if (reason == QStringLiteral("missing-project-file")) return QStringLiteral("project.xml 不存在");
    if (reason == QStringLiteral("invalid-project-path")) return QStringLiteral("项目路径无效（无法识别的字符编码）");
    return reason;
}

std::filesystem::path toFilesystemPath(const QString& path) {
    // The byte array needs a name of its own: the view below points into it and has to stay valid
    // during the call.
    const QByteArray bytes = path.toUtf8();
    return foundation::path_from_utf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace tyx::desktop
