/*
 * Unit tests that pin how JSON input from the desktop client turns into device profiles, an
 * optional beam current, sample parameters and their register words, plus the file path used for a
 * waveform export. Small JSON literals pass through a shared parsing helper, and profile tests lay
 * them over a known base profile, so a kept value can be told from a written one. The sample
 * parameter tests share one example payload, checked first as parsed fields and then as register
 * words. Most cases sit in tables whose failure messages print the offending input. The tests
 * share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include "app/controller_helpers.h"
#include "app/device_profile_payloads.h"
#include "app/waveform_export_target.h"
#include "tyx/models/sample_param.h"

namespace tyx::desktop {
namespace {

using settings::DeviceProfile;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions return without a value and so
// cannot be used in a function returning an object. If the text does not parse to an object, the
// failure is recorded and the caller carries on with an empty object.
QJsonObject object(const char* json) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

// The values set here differ from those in the test inputs, for example port 19000 against 19001,
// so a key that was skipped shows up as the base value.
DeviceProfile baseProfile() {
    DeviceProfile base = defaultConnectionProfile();
    base.profileId = "base";
    base.detectorType = models::DetectorType::SDD;
    base.transportConfig.port = 19000;
    base.tuning.threshold = 17;
    return base;
}

TEST(ProfileFromJson, EachKeyIsReadOnlyWithItsOwnJsonType) {
    // The threshold 4000000000 lies above the signed 32-bit maximum of 2147483647, so a reader
    // that went through a signed int would fail here.
    const ProfileFromJsonResult read = profileFromJson(
        object(R"({"profileId":"p-1","displayName":"台架","deviceType":"QRB","deviceModel":"M2",
                  "microscopeModel":"SEM-9","detectorModel":"D7","detectorType":"HPGE",
                  "acceleratingVoltageKv":15.5,"takeoffAngleDeg":40,"beamCurrentMode":"probe",
                  "protocol":"protocol16","transportKind":"in-memory","host":"10.0.0.7","port":19001,
                  "connectTimeoutMs":1500,"sendTimeoutMs":1600,"receiveTimeoutMs":1700,"reconnectIntervalMs":0,
                  "threshold":4000000000,"initialChannelNum":3,"pgBrightnessAdc1":1,"pgContrastAdc1":2,
                  "pgBrightnessAdc2":3,"pgContrastAdc2":4,"beamCurrentNa":2.5,"fs":99})"),
        baseProfile());
    // Fatal, because the field checks below only mean something when no value was refused.
    ASSERT_TRUE(read.outOfRangeKey.isEmpty());
    const DeviceProfile& p = read.profile;
    EXPECT_EQ(p.profileId, "p-1");
    EXPECT_EQ(p.name, "台架");
    EXPECT_EQ(p.type, "QRB");
    EXPECT_EQ(p.model, "M2");
    EXPECT_EQ(p.microscopeModel, "SEM-9");
    EXPECT_EQ(p.detectorModel, "D7");
    EXPECT_EQ(p.detectorType, models::DetectorType::HPGe);
    EXPECT_DOUBLE_EQ(p.acceleratingVoltageKv, 15.5);
    EXPECT_DOUBLE_EQ(p.takeoffAngleDeg, 40.0);
    EXPECT_EQ(p.beamCurrentMode, "probe");
    EXPECT_EQ(p.protocol, models::ProtocolVariant::Protocol16);
    // One key, transportKind, fills both the profile's transport and the kind inside its transport
    // config; the two must stay equal.
    EXPECT_EQ(p.transport, "in-memory");
    EXPECT_EQ(p.transportConfig.kind, "in-memory");
    EXPECT_EQ(p.transportConfig.host, "10.0.0.7");
    EXPECT_EQ(p.transportConfig.port, 19001);
    EXPECT_EQ(p.transportConfig.connectTimeoutMs, 1500U);
    EXPECT_EQ(p.transportConfig.sendTimeoutMs, 1600U);
    EXPECT_EQ(p.transportConfig.receiveTimeoutMs, 1700U);
    // Zero is a valid interval and must not be mistaken for a missing value; port is the field
    // whose range starts at 1.
    EXPECT_EQ(p.transportConfig.reconnectIntervalMs, 0U);
    EXPECT_EQ(p.tuning.threshold, 4000000000U);
    EXPECT_EQ(p.tuning.initialChannelNum, 3U);
    // Four different values expose any swap between brightness and contrast or between the two
    // ADCs. The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array{p.tuning.pgBrightnessAdc1, p.tuning.pgContrastAdc1, p.tuning.pgBrightnessAdc2,
                          p.tuning.pgContrastAdc2}),
              (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
    // Neither the beam current nor other tuning fields come from this reader.
    EXPECT_FALSE(p.beamCurrentNa.has_value());
    // The input carries fs 99, so equality with the base shows that the key was ignored.
    EXPECT_EQ(p.tuning.fs, baseProfile().tuning.fs);

    // Wrong JSON types, fractions and unknown words.
    const DeviceProfile base = baseProfile();
    // A value of the wrong kind is skipped silently and is not reported as out of range. Port
    // 19001.5 lies within the port limits but is a fraction, so the base's 19000 stays. The
    // threshold "12" is skipped too, although readJsonUint32 accepts digit texts.
    const ProfileFromJsonResult kept = profileFromJson(
        object(R"({"displayName":7,"detectorType":1,"acceleratingVoltageKv":"30","port":19001.5,
                  "threshold":"12","host":null,"protocol":true,"transportKind":5})"),
        base);
    EXPECT_TRUE(kept.outOfRangeKey.isEmpty());
    EXPECT_EQ(kept.profile, base);

    // Exact-case words: another case is unknown, any protocol but "protocol16" the 32-bit one.
    DeviceProfile sixteen = base;
    // Starting from Protocol16 shows that an unknown protocol word overwrites the field with
    // Protocol32 instead of leaving it alone. The same goes for the detector: the base already
    // holds SDD, yet "sdd" turns it into Unknown.
    sixteen.protocol = models::ProtocolVariant::Protocol16;
    const DeviceProfile words =
        profileFromJson(object(R"({"detectorType":"sdd","protocol":"PROTOCOL16"})"), sixteen).profile;
    EXPECT_EQ(words.detectorType, models::DetectorType::Unknown);
    EXPECT_EQ(words.protocol, models::ProtocolVariant::Protocol32);
}

TEST(ProfileFromJson, ValuesThatDoNotFitTheirFieldAreRefusedNotWrapped) {
    // Narrowing without a check would yield plausible values: port 70000 would become 4464 in 16
    // bits, and threshold 4294967296 would become 0 in 32 bits. In the last row two values are out
    // of range and only port is reported, though receiveTimeoutMs stands before it in the text.
    const struct {
        const char* json;
        const char* key;
        // The whole message is compared: the field's label, its permitted range and the JSON key
        // in brackets.
        const char16_t* text;
    } cases[] = {
        {R"({"port":70000})", "port", u"端口超出范围：须为 1 到 65535 之间的整数（port）"},
        {R"({"port":0})", "port", u"端口超出范围：须为 1 到 65535 之间的整数（port）"},
        {R"({"port":-1})", "port", u"端口超出范围：须为 1 到 65535 之间的整数（port）"},
        {R"({"initialChannelNum":-5})", "initialChannelNum",
         u"通道数超出范围：须为 0 到 4294967295 之间的整数（initialChannelNum）"},
        {R"({"threshold":4294967296})", "threshold", u"阈值超出范围：须为 0 到 4294967295 之间的整数（threshold）"},
        {R"({"connectTimeoutMs":-1})", "connectTimeoutMs",
         u"连接超时 ms超出范围：须为 0 到 4294967295 之间的整数（connectTimeoutMs）"},
        {R"({"pgContrastAdc2":1e12})", "pgContrastAdc2",
         u"对比度 ADC2超出范围：须为 0 到 4294967295 之间的整数（pgContrastAdc2）"},
        {R"({"host":"h","receiveTimeoutMs":-3,"port":99999})", "port",
         u"端口超出范围：须为 1 到 65535 之间的整数（port）"},
    };
    for (const auto& c : cases) {
        const ProfileFromJsonResult refused = profileFromJson(object(c.json), baseProfile());
        EXPECT_EQ(refused.outOfRangeKey, QString::fromLatin1(c.key)) << c.json;
        EXPECT_EQ(profileOutOfRangeText(refused), QString::fromUtf16(c.text)) << c.json;
    }
    // Both ends of a range are inclusive: 65535 for the port, 4294967295 and 0 for the 32-bit
    // fields.
    const ProfileFromJsonResult edges = profileFromJson(
        object(R"({"port":65535,"threshold":4294967295,"initialChannelNum":0})"), baseProfile());
    EXPECT_TRUE(edges.outOfRangeKey.isEmpty());
    EXPECT_EQ(edges.profile.transportConfig.port, 65535);
    EXPECT_EQ(edges.profile.tuning.threshold, 4294967295U);
}

TEST(ProfileFromJson, AnIdThatEndsEmptyBecomesANewOneWithoutBraces) {
    // A profileId that is a number does not keep the base's id, unlike a displayName of the wrong
    // type; it ends up empty and is replaced like an empty text.
    for (const char* json : {R"({"profileId":""})", R"({"profileId":12})"}) {
        const std::string id = profileFromJson(object(json), baseProfile()).profile.profileId;
        // QUuid parses ids with or without braces, so the missing brace needs its own check below.
        EXPECT_FALSE(QUuid::fromString(QString::fromStdString(id)).isNull()) << json;
        EXPECT_EQ(id.find('{'), std::string::npos);
    }
    // With the key absent the base's id stays, so no new id is made.
    EXPECT_EQ(profileFromJson(object("{}"), baseProfile()).profile.profileId, "base");
    // Text that is not an object leaves the base as it is.
    EXPECT_EQ(profileFromJson(QStringLiteral("[1,2]"), baseProfile()).profile, baseProfile());
}

TEST(BeamCurrent, MissingKeepsNullOrBlankClearsANonNegativeNumberSets) {
    // Expected results fall into three groups: true with 3.0 for a missing key, true with no value
    // for null or blank text, and false with 3.0 for a refusal. Zero is a real current and stays
    // distinct from no value. The text "2" is refused, so numbers must arrive as JSON numbers.
    const struct {
        const char* json;
        bool ok;
        std::optional<double> expected;
    } cases[] = {
        {R"({})", true, 3.0},
        {R"({"beamCurrentNa":null})", true, std::nullopt},
        {R"({"beamCurrentNa":" "})", true, std::nullopt},
        {R"({"beamCurrentNa":""})", true, std::nullopt},
        {R"({"beamCurrentNa":0})", true, 0.0},
        {R"({"beamCurrentNa":1.25})", true, 1.25},
        {R"({"beamCurrentNa":-1})", false, 3.0},
        {R"({"beamCurrentNa":"abc"})", false, 3.0},
        {R"({"beamCurrentNa":"2"})", false, 3.0},
        {R"({"beamCurrentNa":true})", false, 3.0},
        {R"({"beamCurrentNa":[1]})", false, 3.0},
        {R"({"beamCurrentNa":{}})", false, 3.0},
    };
    for (const auto& c : cases) {
        // Starts at 3.0 anew for each row, which shows that a refused input leaves the caller's
        // value untouched.
        std::optional<double> value = 3.0;
        EXPECT_EQ(readBeamCurrentNa(object(c.json), value), c.ok) << c.json;
        EXPECT_EQ(value, c.expected) << c.json;
    }
}

TEST(ReadJsonUint32, WholeNumbersAndDigitTextsInRangeOnly) {
    // Texts are trimmed first, so " 2048 " gives 2048, but what remains must be plain digits: no
    // sign, decimal point or exponent. The limit is the same for both forms, 4294967295 being the
    // last accepted value. The 23-digit text would overflow even a 64-bit integer and must still
    // give no value.
    const struct {
        QJsonValue value;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {QJsonValue(0), 0U},
        {QJsonValue(2048.0), 2048U},
        {QJsonValue(4294967295.0), 4294967295U},
        {QJsonValue(4294967296.0), std::nullopt},
        {QJsonValue(-1), std::nullopt},
        {QJsonValue(1.5), std::nullopt},
        {QJsonValue(QStringLiteral(" 2048 ")), 2048U},
        {QJsonValue(QStringLiteral("4294967295")), 4294967295U},
        {QJsonValue(QStringLiteral("4294967296")), std::nullopt},
        {QJsonValue(QStringLiteral("99999999999999999999999")), std::nullopt},
        {QJsonValue(QStringLiteral("20.0")), std::nullopt},
        {QJsonValue(QStringLiteral("+5")), std::nullopt},
        {QJsonValue(QStringLiteral("-5")), std::nullopt},
        {QJsonValue(QStringLiteral("1e3")), std::nullopt},
        {QJsonValue(QStringLiteral("  ")), std::nullopt},
        {QJsonValue(QStringLiteral("")), std::nullopt},
        {QJsonValue(QString::fromUtf8("١٢")), std::nullopt},  // digits of another script
        {QJsonValue(true), std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt},
        {QJsonValue(QJsonArray{1}), std::nullopt},
        {QJsonValue(QJsonObject{}), std::nullopt},
    };
    for (const auto& c : cases) {
        // The value is wrapped in an array because a QJsonDocument can only hold an array or an
        // object at its top level.
        EXPECT_EQ(readJsonUint32(c.value), c.expected) << QJsonDocument(QJsonArray{c.value}).toJson().toStdString();
    }
}

// A fully valid payload that mixes the accepted forms: max531 is a digit text while the gain index
// and thresholds are numbers. Tests change one key at a time, so it has to stay valid by itself.
const char* const kExamplePayload =
    R"({"coarseGainIndex":9,"u27Edge":"no","polarity":"inverting","biasConnection":"out12",
        "c206Mode":"not-parallel","max531":"2048","fastThreshold":140000,"slowThreshold":2700000})";

TEST(SampleParamFromJson, ReadsTheEightKeysAndValidates) {
    const SampleParamParseResult example = sampleParamFromJson(object(kExamplePayload));
    ASSERT_TRUE(example.valid);
    // The four mode words of the example, "no", "inverting", "out12" and "not-parallel", each read
    // as 1.
    EXPECT_EQ(example.param, (models::SampleParam{9, 1, 1, 1, 1, 2048, 140000, 2700000}));

    // Inserting under an existing key replaces its value, so the payload differs from the valid
    // example in just that field and the result can be put down to it.
    const auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject payload = object(kExamplePayload);
        payload.insert(QLatin1String(key), value);
        return sampleParamFromJson(payload).valid;
    };
    EXPECT_FALSE(with("coarseGainIndex", 28));  // the validation's range
    EXPECT_TRUE(with("coarseGainIndex", 27));
    EXPECT_TRUE(with("max531", 4095.0));
    // The max531 range ends at 4095, far below the 32-bit limit that applies to fastThreshold.
    EXPECT_FALSE(with("max531", 4096));
    EXPECT_FALSE(with("max531", QStringLiteral("20.5")));
    EXPECT_TRUE(with("fastThreshold", 4294967295.0));
    EXPECT_FALSE(with("fastThreshold", 4294967296.0));
    EXPECT_FALSE(with("u27Edge", 1));  // modes are words
    EXPECT_FALSE(with("polarity", QStringLiteral("Inverting")));
    EXPECT_FALSE(with("biasConnection", QStringLiteral("out4")));
    // A default QJsonValue is JSON null, so here the key is present without a usable word; the
    // loop below covers keys that are absent.
    EXPECT_FALSE(with("c206Mode", QJsonValue()));
    // Absent keys make the payload invalid; there is no base to fall back on as there is for
    // profiles.
    for (const char* key : {"coarseGainIndex", "u27Edge", "slowThreshold", "c206Mode"}) {
        QJsonObject payload = object(kExamplePayload);
        payload.remove(QLatin1String(key));
        EXPECT_FALSE(sampleParamFromJson(payload).valid) << key;
    }
}

TEST(SampleParamRegisterFrame, TwentyWordsAsTheSessionDerivesThem) {
    const QVariantMap frame = sampleParamRegisterFrame(QString::fromUtf8(kExamplePayload));
    ASSERT_TRUE(frame.value(QStringLiteral("valid")).toBool()) << frame.value(QStringLiteral("error")).toString().toStdString();
    EXPECT_FALSE(frame.contains(QStringLiteral("error")));
    EXPECT_EQ(frame.value(QStringLiteral("ad7376")).toString(), QStringLiteral("0"));
    EXPECT_EQ(frame.value(QStringLiteral("frameBytes")).toInt(), 96);
    const QVariantList words = frame.value(QStringLiteral("parameters")).toList();
    // Fatal, because the loops below index the list up to 19.
    ASSERT_EQ(words.size(), 20);
    // The worked example: 0, 51, 1, 15, 1, 2048, 140000, 2700000 and twelve zeros.
    const std::uint32_t expected[8] = {0, 51, 1, 15, 1, 2048, 140000, 2700000};
    const char* names[8] = {"SetAD7376", "SetMAX4649", "SetADG1212", "SetADG1436",
                            "SetADG417", "SetMAX531",  "FastThreshold", "SlowThreshold"};
    for (int i = 0; i < 20; ++i) {
        const QVariantMap word = words.at(i).toMap();
        const std::uint32_t value = i < 8 ? expected[i] : 0U;
        EXPECT_EQ(word.value(QStringLiteral("index")).toInt(), i);
        EXPECT_EQ(word.value(QStringLiteral("decimal")).toString(), QString::number(value)) << i;
        EXPECT_EQ(word.value(QStringLiteral("name")).toString(),
                  i < 8 ? QString::fromLatin1(names[i]) : QStringLiteral("iPara%1").arg(i));
        if (i >= 8) {
            EXPECT_EQ(word.value(QStringLiteral("source")).toString(), QStringLiteral("协议保留，固定为 0"));
        }
    }
    // Hex is padded to eight uppercase digits: 51 is 3 * 16 + 3, hence 0x00000033, and 2700000 is
    // 0x002932E0.
    EXPECT_EQ(words.at(1).toMap().value(QStringLiteral("hex")).toString(), QStringLiteral("0x00000033"));
    EXPECT_EQ(words.at(3).toMap().value(QStringLiteral("hex")).toString(), QStringLiteral("0x0000000F"));
    EXPECT_EQ(words.at(7).toMap().value(QStringLiteral("hex")).toString(), QStringLiteral("0x002932E0"));
    EXPECT_EQ(words.at(1).toMap().value(QStringLiteral("source")).toString(), QStringLiteral("粗增益 + U27 边沿"));

    // The same words as the one derivation the session sends.
    const auto registers = models::derive_sample_param_registers(sampleParamFromJson(object(kExamplePayload)).param);
    // Must hold before registers is dereferenced in the loop.
    ASSERT_TRUE(registers);
    // Compares the displayed words with the model's own derivation, so the two cannot drift apart
    // even if the expected table above is edited.
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(words.at(static_cast<int>(i)).toMap().value(QStringLiteral("decimal")).toString(),
                  QString::number(registers->words()[i]));
    }
}

TEST(SampleParamRegisterFrame, InvalidPayloadsKeepTheStartValuesWithTheError) {
    // Text that is not JSON, an array and a payload that fails validation all end in the same
    // error text. Callers can read ad7376 and frameBytes in either case, but must check valid
    // before indexing parameters.
    for (const char* payload : {"not json", "[1]", R"({"coarseGainIndex":28})", ""}) {
        const QVariantMap frame = sampleParamRegisterFrame(QString::fromUtf8(payload));
        EXPECT_FALSE(frame.value(QStringLiteral("valid")).toBool()) << payload;
        EXPECT_EQ(frame.value(QStringLiteral("ad7376")).toString(), QStringLiteral("0"));
        EXPECT_EQ(frame.value(QStringLiteral("frameBytes")).toInt(), 96);
        EXPECT_TRUE(frame.value(QStringLiteral("parameters")).toList().isEmpty());
        EXPECT_EQ(frame.value(QStringLiteral("error")).toString(), QStringLiteral("sampleParam 参数无效"));
    }
}

TEST(WaveformExportTarget, BinaryDropsItsOwnExtensionsCsvGainsOne) {
    namespace fs = std::filesystem;
    // Binary export strips a trailing .bin or .json in any letter case, so wave.BIN becomes wave,
    // and leaves other extensions alone. CSV export appends .csv unless the name already ends in
    // it in any case; a foreign extension is kept, so wave.txt becomes wave.txt.csv.
    const struct {
        const char* format;
        const char* chosen;
        const char* target;
    } cases[] = {
        {"binary", "/d/wave.bin", "/d/wave"},   {"binary", "/d/wave.BIN", "/d/wave"},
        {"binary", "/d/wave.Json", "/d/wave"},  {"binary", "/d/wave.json", "/d/wave"},
        {"binary", "/d/wave.csv", "/d/wave.csv"}, {"binary", "/d/wave", "/d/wave"},
        {"csv", "/d/wave", "/d/wave.csv"},      {"csv", "/d/wave.txt", "/d/wave.txt.csv"},
        {"csv", "/d/wave.CSV", "/d/wave.CSV"},  {"csv", "/d/wave.csv", "/d/wave.csv"},
        {"csv", "/d/波形.bin", "/d/波形.bin.csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(waveformExportTarget(QString::fromLatin1(c.format), fs::path(c.chosen)), fs::path(c.target))
            << c.format << " " << c.chosen;
    }
}

}  // namespace
}  // namespace tyx::desktop
