/*
 * Turns the JSON that the device profiles page sends into profile and front-end values, and builds
 * the word table that page previews. Profile reading lays the payload's keys over a base profile
 * and carries the first out-of-range key along in the result, so a caller must look at that key
 * before using the profile; the refusal text is made from the same result. Beam current is read by
 * a separate call, because it has a cleared state the other numbers lack. Front-end parameters
 * take one path for both saving and preview: numbers and mode words are read, validated, and only
 * then derived into registers. Nothing is kept between calls.
 */
#include "app/device_profile_payloads.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>
#include <QVariantList>
#include <array>
#include <cmath>
#include <limits>

#include "app/controller_helpers.h"
#include "app/controller_maps.h"

namespace tyx::desktop {

namespace {

// A double holds every 32-bit unsigned integer exactly, so comparing against this limit before a
// cast loses nothing at the edge.
constexpr double kUint32Max = 4294967295.0;

// Reads the keys of one payload into a profile; remembers the first key that does not fit.
class ProfileReader {
public:
    explicit ProfileReader(const QJsonObject& payload) : payload_(payload) {}

    // An empty text is still a text and overwrites the field; only a missing key or another JSON
    // type keeps the base value.
    void text(const char* key, std::string& field) const {
        const QJsonValue value = payload_.value(QLatin1String(key));
        if (value.isString()) {
            field = value.toString().toStdString();
        }
    }

    void number(const char* key, double& field) const {
        const QJsonValue value = payload_.value(QLatin1String(key));
        if (value.isDouble()) {
            field = value.toDouble();
        }
    }

    // A whole number within [minimum, maximum]; a fraction keeps the field, a whole number
    // outside the range is refused rather than wrapped into the field.
    template <typename Field>
    void whole(const char* key, Field& field, double minimum, double maximum) {
        const QJsonValue value = payload_.value(QLatin1String(key));
        if (!value.isDouble()) {
            return;
        }
        const double number = value.toDouble();
        // Tested before the range, so 1.5 for "port" silently keeps the old port, while 70000 goes
        // on to be recorded as out of range.
        if (!std::isfinite(number) || std::floor(number) != number) {
            return;
        }
        if (number < minimum || number > maximum) {
            // Only the first misfit is kept, since the message names a single field. Reading goes
            // on after it, so the profile ends up with later keys applied and this one not, which
            // is why it must be dropped as a whole.
            if (outOfRangeKey.isEmpty()) {
                outOfRangeKey = QLatin1String(key);
                outOfRangeMinimum = minimum;
                outOfRangeMaximum = maximum;
            }
            return;
        }
        // Converting a double that the target type cannot hold is undefined in C++, so this cast
        // relies on the caller's minimum and maximum lying within Field's own range.
        field = static_cast<Field>(number);
    }

    void unsigned32(const char* key, std::uint32_t& field) { whole(key, field, 0.0, kUint32Max); }

    QString outOfRangeKey;
    double outOfRangeMinimum = 0.0;
    double outOfRangeMaximum = 0.0;

private:
    // Held by reference: the payload has to outlive the reader, as it does in profileFromJson,
    // where both last for the call.
    const QJsonObject& payload_;
};

QString newProfileId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The position in the list is the stored number, so reordering a caller's words changes the
// meaning of saved parameters. The match is exact, without trimming or case folding: with {"out3",
// "out12", "all-grounded"}, "out12" gives 1 and "Out12" gives nothing.
std::optional<std::uint32_t> wordIndex(const QJsonValue& value, std::initializer_list<const char*> words) {
    if (!value.isString()) {
        return std::nullopt;
    }
    const QString text = value.toString();
    std::uint32_t index = 0;
    for (const char* word : words) {
        if (text == QLatin1String(word)) {
            return index;
        }
        ++index;
    }
    return std::nullopt;
}

// The two texts are decoded differently when shown: name as Latin-1, source as UTF-8. A name
// therefore has to stay within Latin-1.
struct RegisterRow {
    const char* name;
    const char* source;
};

// Names and sources of the eight words the front end uses, in frame order.
const std::array<RegisterRow, 8> kRegisterRows{{
    {"SetAD7376", "固定为 0"},
    {"SetMAX4649", "粗增益 + U27 边沿"},
    {"SetADG1212", "粗增益"},
    {"SetADG1436", "极性 + 偏置连接"},
    {"SetADG417", "C206 模式"},
    {"SetMAX531", "MAX531"},
    {"FastThreshold", "快阈值"},
    {"SlowThreshold", "慢阈值"},
}};

constexpr int kFrameWords = 20;
// Reported to the page as it stands, not computed from kFrameWords; changing one does not move the
// other.
constexpr int kSampleParamFrameBytes = 96;

}  // namespace

QString profileOutOfRangeText(const ProfileFromJsonResult& result) {
    // The keys must match those profileFromJson range-checks. A key without a row here is still
    // reported, with the raw key serving as its label.
    static const std::pair<const char*, const char16_t*> kLabels[] = {
        {"port", u"端口"},
        {"connectTimeoutMs", u"连接超时 ms"},
        {"sendTimeoutMs", u"发送超时 ms"},
        {"receiveTimeoutMs", u"接收超时 ms"},
        {"reconnectIntervalMs", u"重连间隔 ms"},
        {"threshold", u"阈值"},
        {"initialChannelNum", u"通道数"},
        {"pgBrightnessAdc1", u"亮度 ADC1"},
        {"pgContrastAdc1", u"对比度 ADC1"},
        {"pgBrightnessAdc2", u"亮度 ADC2"},
        {"pgContrastAdc2", u"对比度 ADC2"},
    };
    QString label = result.outOfRangeKey;
    for (const auto& [key, words] : kLabels) {
        if (result.outOfRangeKey == QLatin1String(key)) {
            label = QString::fromUtf16(words);
            break;
        }
    }
    // Format 'f' with no decimals prints the upper limit as 4294967295; the default number format
    // would give 4.29497e+09.
    return QStringLiteral("%1超出范围：须为 %2 到 %3 之间的整数（%4）")
        .arg(label, QString::number(result.outOfRangeMinimum, 'f', 0), QString::number(result.outOfRangeMaximum, 'f', 0),
             result.outOfRangeKey);
}

ProfileFromJsonResult profileFromJson(const QJsonObject& payload, settings::DeviceProfile base) {
    ProfileReader read(payload);
    settings::DeviceProfile& p = base;
    models::TransportConfig& transport = p.transportConfig;
    models::DetectorTuning& tuning = p.tuning;

    // Unlike the other keys, a "profileId" that is present but not a text does not keep the base
    // id: toString() yields an empty string, and the check below then assigns a new id.
    if (payload.contains(QLatin1String("profileId"))) {
        p.profileId = payload.value(QLatin1String("profileId")).toString().toStdString();
    }
    if (p.profileId.empty()) {
        p.profileId = newProfileId().toStdString();
    }
    read.text("displayName", p.name);
    read.text("deviceType", p.type);
    read.text("deviceModel", p.model);
    read.text("microscopeModel", p.microscopeModel);
    read.text("detectorModel", p.detectorModel);
    if (const QJsonValue type = payload.value(QLatin1String("detectorType")); type.isString()) {
        p.detectorType = static_cast<models::DetectorType>(parseDetectorType(type.toString()));
    }
    read.number("acceleratingVoltageKv", p.acceleratingVoltageKv);
    read.number("takeoffAngleDeg", p.takeoffAngleDeg);
    read.text("beamCurrentMode", p.beamCurrentMode);
    // Any text other than exactly "protocol16" selects Protocol32; only a missing or non-text
    // value keeps the base protocol.
    if (const QJsonValue protocol = payload.value(QLatin1String("protocol")); protocol.isString()) {
        p.protocol = protocol.toString() == QLatin1String("protocol16") ? models::ProtocolVariant::Protocol16
                                                                         : models::ProtocolVariant::Protocol32;
    }
    // The kind is stored twice, in the profile and in its transport config, and both are set
    // together so they cannot disagree after an edit.
    if (const QJsonValue kind = payload.value(QLatin1String("transportKind")); kind.isString()) {
        p.transport = kind.toString().toStdString();
        transport.kind = p.transport;
    }
    read.text("host", transport.host);
    read.whole("port", transport.port, 1.0, 65535.0);
    read.unsigned32("connectTimeoutMs", transport.connectTimeoutMs);
    read.unsigned32("sendTimeoutMs", transport.sendTimeoutMs);
    read.unsigned32("receiveTimeoutMs", transport.receiveTimeoutMs);
    read.unsigned32("reconnectIntervalMs", transport.reconnectIntervalMs);
    read.unsigned32("threshold", tuning.threshold);
    read.unsigned32("initialChannelNum", tuning.initialChannelNum);
    read.unsigned32("pgBrightnessAdc1", tuning.pgBrightnessAdc1);
    read.unsigned32("pgContrastAdc1", tuning.pgContrastAdc1);
    read.unsigned32("pgBrightnessAdc2", tuning.pgBrightnessAdc2);
    read.unsigned32("pgContrastAdc2", tuning.pgContrastAdc2);
    // p, transport and tuning all refer into base, so none of them may be used once it is moved
    // into the result.
    return {std::move(base), read.outOfRangeKey, read.outOfRangeMinimum, read.outOfRangeMaximum};
}

ProfileFromJsonResult profileFromJson(const QString& payload, settings::DeviceProfile base) {
    return profileFromJson(parseJsonObject(payload), std::move(base));
}

bool readBeamCurrentNa(const QJsonObject& payload, std::optional<double>& value) {
    // Looked up with find so that a missing key (keep the value, success) is told apart from an
    // explicit null (clear the value).
    const auto found = payload.constFind(QLatin1String("beamCurrentNa"));
    if (found == payload.constEnd()) {
        return true;
    }
    const QJsonValue entry = found.value();
    if (entry.isNull() || (entry.isString() && entry.toString().trimmed().isEmpty())) {
        value.reset();
        return true;
    }
    // Zero is accepted as a real current, distinct from a cleared one. A filled text such as "1.5"
    // is not converted and ends in the refusal below.
    if (entry.isDouble()) {
        const double number = entry.toDouble();
        if (std::isfinite(number) && number >= 0.0) {
            value = number;
            return true;
        }
    }
    return false;
}

std::optional<std::uint32_t> readJsonUint32(const QJsonValue& value) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || number < 0.0 || number > kUint32Max || std::floor(number) != number) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(number);
    }
    if (!value.isString()) {
        return std::nullopt;
    }
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Checked by hand because toULongLong would also take a leading plus sign; "+5" stops here.
    for (const QChar c : text) {
        if (!c.isDigit()) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qulonglong number = text.toULongLong(&ok, 10);  // digits of other scripts fail here
    // Parsing in 64 bits lets a slightly too large text be seen as such: "4294967296" converts
    // without error and is then refused here instead of wrapping to 0.
    if (!ok || number > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

SampleParamParseResult sampleParamFromJson(const QJsonObject& payload) {
    SampleParamParseResult result;
    models::SampleParam& p = result.param;
    const auto gain = readJsonUint32(payload.value(QLatin1String("coarseGainIndex")));
    const auto max531 = readJsonUint32(payload.value(QLatin1String("max531")));
    const auto fast = readJsonUint32(payload.value(QLatin1String("fastThreshold")));
    const auto slow = readJsonUint32(payload.value(QLatin1String("slowThreshold")));
    // An early return hands back a param that may be partly filled, with valid still false;
    // callers must test valid before touching it.
    if (!gain || !max531 || !fast || !slow) {
        return result;
    }
    p.coarseGainIndex = *gain;
    p.max531 = *max531;
    p.fastThreshold = *fast;
    p.slowThreshold = *slow;

    const auto u27 = wordIndex(payload.value(QLatin1String("u27Edge")), {"nc", "no"});
    if (!u27) {
        return result;
    }
    const auto polarity = wordIndex(payload.value(QLatin1String("polarity")), {"non-inverting", "inverting"});
    if (!polarity) {
        return result;
    }
    const auto bias = wordIndex(payload.value(QLatin1String("biasConnection")), {"out3", "out12", "all-grounded"});
    if (!bias) {
        return result;
    }
    const auto c206 = wordIndex(payload.value(QLatin1String("c206Mode")), {"parallel", "not-parallel"});
    if (!c206) {
        return result;
    }
    p.u27Edge = *u27;
    p.polarity = *polarity;
    p.biasConnection = *bias;
    p.c206Mode = *c206;
    // The reads above only ensure 32-bit numbers and known words; whether the values are
    // acceptable as parameters is decided here, once all eight are in place.
    result.valid = models::validate_sample_param(p).ok;
    return result;
}

QVariantMap sampleParamRegisterFrame(const QString& payload) {
    QVariantMap frame;
    // Starts out as a complete invalid answer, so each early return only has to add "error" and
    // the page still finds the other keys.
    frame.insert(QStringLiteral("valid"), false);
    frame.insert(QStringLiteral("ad7376"), QStringLiteral("0"));
    frame.insert(QStringLiteral("frameBytes"), kSampleParamFrameBytes);
    frame.insert(QStringLiteral("parameters"), QVariantList());

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8(), &error);
    const SampleParamParseResult parsed =
        error.error == QJsonParseError::NoError && document.isObject() ? sampleParamFromJson(document.object())
                                                                        : SampleParamParseResult{};
    if (!parsed.valid) {
        frame.insert(QStringLiteral("error"), QStringLiteral("sampleParam 参数无效"));
        return frame;
    }
    // The words the session sends: derived by the one derivation it uses.
    const std::optional<models::SampleParamRegisters> registers = models::derive_sample_param_registers(parsed.param);
    if (!registers) {
        frame.insert(QStringLiteral("error"), QStringLiteral("sampleParam 寄存器派生失败"));
        return frame;
    }
    const std::array<std::uint32_t, 8> used = registers->words();
    QVariantList parameters;
    for (int index = 0; index < kFrameWords; ++index) {
        // Words 0 to 7 take their value from the derived registers and their texts from
        // kRegisterRows by the same index, so both must keep one order. Words 8 to 19 are shown as
        // "iPara8" to "iPara19" with value 0.
        const bool named = index < static_cast<int>(used.size());
        const std::uint32_t value = named ? used[static_cast<std::size_t>(index)] : 0U;
        QVariantMap word;
        word.insert(QStringLiteral("index"), index);
        word.insert(QStringLiteral("name"), named ? QString::fromLatin1(kRegisterRows[static_cast<std::size_t>(index)].name)
                                                  : QStringLiteral("iPara%1").arg(index));
        // Padded to eight digits, and upper-cased before the prefix is joined so that the "x"
        // stays small: 255 becomes "0x000000FF".
        word.insert(QStringLiteral("hex"),
                    QString(QStringLiteral("0x") + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper()));
        word.insert(QStringLiteral("decimal"), QString::number(value));
        word.insert(QStringLiteral("source"), named ? QString::fromUtf8(kRegisterRows[static_cast<std::size_t>(index)].source)
                                                    : QStringLiteral("协议保留，固定为 0"));
        parameters.append(word);
    }
    frame.insert(QStringLiteral("valid"), true);
    frame.insert(QStringLiteral("parameters"), parameters);
    return frame;
}

}  // namespace tyx::desktop
