// The adapter as an object: construction and destruction, driver registration, connecting
// through device profiles, session loss and the small setters and getters.

#include "adapter/device_adapter.h"

#include <utility>

#include "adapter/osc_temporary_storage.h"
#include "tyx/foundation/holder_lock.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"
#include "tyx/hardware/in_memory_byte_stream_transport.h"
#include "tyx/hardware/tcp_byte_stream_transport.h"
#include "tyx/models/instrument_defaults.h"

namespace tyx::desktop {

namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";
constexpr quint16 kDefaultPort = 19000;
// Stands in for a reconnect interval of 0 in connectWithProfile, so a profile cannot ask for 0
// there: the legacy profile's 0 reaches the session as 3000.
constexpr std::uint32_t kDefaultReconnectIntervalMs = 3000;
constexpr std::int32_t kDefaultCommandTimeoutMs = 30000;
// Both ids are used twice and must stay the same in both places: registerDeviceDriver registers
// under them, and driverRegistrationIdFor picks one for an open request.
constexpr const char* kProtocol16RegistrationId = "protocol16-device";
constexpr const char* kProtocol32RegistrationId = "protocol32-device";

// Only 0 means "use the default"; any other value, a negative one included, passes through
// unchanged.
std::int32_t effectiveCommandTimeoutMs(std::int32_t value) { return value == 0 ? kDefaultCommandTimeoutMs : value; }

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Empty for any other variant. connectWithProfile takes an empty id as the sign not to take the
// endpoint lock.
std::string driverRegistrationIdFor(tyx::models::ProtocolVariant variant) {
    switch (variant) {
        case tyx::models::ProtocolVariant::Protocol16: return kProtocol16RegistrationId;
        case tyx::models::ProtocolVariant::Protocol32: return kProtocol32RegistrationId;
        default: return {};
    }
}

// The "legacy-default" profile of a plain host-and-port connect.
tyx::settings::DeviceProfile legacyDefaultProfile(const QString& host, quint16 port) {
    tyx::settings::DeviceProfile profile;
    profile.profileId = tyx::settings::kLegacyDefaultProfileId;
    profile.name = tyx::settings::kDefaultProfileName;
    profile.type = "QRA";
    profile.acceleratingVoltageKv = tyx::models::kDefaultBeamEnergyKev;
    profile.takeoffAngleDeg = tyx::models::kDefaultTakeoffAngleDeg;
    profile.protocol = tyx::models::ProtocolVariant::Protocol32;
    profile.transport = "tcp";
    profile.transportConfig.kind = "tcp";
    profile.transportConfig.host = host.toStdString();
    profile.transportConfig.port = port;
    profile.transportConfig.connectTimeoutMs = 1000;
    profile.transportConfig.sendTimeoutMs = 1000;
    profile.transportConfig.receiveTimeoutMs = 200;
    // Left at 0 on purpose of the defaulting in connectWithProfile, which turns it into
    // kDefaultReconnectIntervalMs before the open.
    profile.transportConfig.reconnectIntervalMs = 0;
    profile.transportConfig.maxSendBytes = 0;
    profile.tuning = tyx::settings::default_detector_tuning();
    return profile;
}

// Registrations carry this configuration; an open always brings its own.
tyx::models::TransportConfig registrationTransportConfig() {
    tyx::models::TransportConfig config;
    config.kind = "tcp";
    config.host = kLoopbackHost;
    config.port = 0;
    config.connectTimeoutMs = 1000;
    config.sendTimeoutMs = 1000;
    config.receiveTimeoutMs = 1000;
    config.reconnectIntervalMs = 0;
    config.maxSendBytes = 0;
    return config;
}

}  // namespace

// Code 0 and everything outside 1 to 6 read as "idle", so an unexpected code is not told apart
// from no acquisition.
QString acquisitionStateName(std::int32_t code) {
    switch (code) {
        case 1: return QStringLiteral("planned");
        case 2: return QStringLiteral("running");
        case 3: return QStringLiteral("stopping");
        case 4: return QStringLiteral("completed");
        case 5: return QStringLiteral("failed");
        case 6: return QStringLiteral("cancelled");
        default: return QStringLiteral("idle");
    }
}

// Unlike acquisitionStateName, 0 has a name of its own here and a code outside 0 to 4 shows up as
// "unknown".
QString sessionLinkStateName(std::int32_t code) {
    switch (code) {
        case 0: return QStringLiteral("disconnected");
        case 1: return QStringLiteral("connecting");
        case 2: return QStringLiteral("connected");
        case 3: return QStringLiteral("paused");
        case 4: return QStringLiteral("faulted");
        default: return QStringLiteral("unknown");
    }
}

// Gives each endpoint one lock file in the user's temporary folder, or an empty path when that
// folder is not available; takeEndpointLock then goes on without a lock. Host "FE80::1 " with port
// 19000 is trimmed and lowered to "fe80::1" and gives "tyx-device-fe80__1-19000.lock".
std::filesystem::path deviceEndpointLockPath(const QString& host, quint16 port) {
    const tyx::foundation::PrivateDirResult folder = tyx::foundation::user_temp_dir();
    if (!folder) {
        return {};
    }
    // Only letters, digits, dots and dashes of the host reach the file name.
    std::string name = "tyx-device-";
    for (const QChar c : host.trimmed().toLower()) {
        const char16_t u = c.unicode();
        // Compared by ASCII range, so the cast to char below loses nothing; a letter outside ASCII
        // becomes an underscore, one for each UTF-16 unit.
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-';
        name += plain ? static_cast<char>(u) : '_';
    }
    name += "-" + tyx::foundation::format_integer(port) + ".lock";
    return folder.path / name;
}

QString endpointHeldText(long pid) {
    // A pid of 0 or less is treated as an unknown holder, and the text then leaves the process
    // number out.
    if (pid <= 0) {
        return QStringLiteral("设备已由本机另一个程序连接：请先在那里断开设备");
    }
    return QStringLiteral("设备已由本机另一个程序连接（进程 %1）：请先在那里断开设备").arg(pid);
}

QString peerNotDetectorText() {
    return QStringLiteral("该地址上的对端未按探测器应答：端口有误，或那里不是探测器电子学");
}

QString queueDropNotice(std::uint64_t dropped) {
    if (dropped == 0) {
        return {};
    }
    return QStringLiteral("已丢弃 %1 帧（队列已满）").arg(QString::number(dropped));
}

std::string queueDropLogSuffix(std::uint64_t dropped) {
    // Starts with a comma because it is appended to a log line that already has fields; with
    // nothing dropped the line stays as it was.
    return dropped == 0 ? std::string() : ", queue_frames_dropped=" + tyx::foundation::format_integer(dropped);
}

// The null transport leaves the choice to the factory in registerDeviceDriver, which goes by the
// kind in the configuration.
DeviceAdapter::DeviceAdapter() : DeviceAdapter(defaultOscTemporaryRoot(), nullptr) {}

DeviceAdapter::DeviceAdapter(std::filesystem::path oscTemporaryRoot,
                             std::shared_ptr<tyx::hardware::ByteStreamTransport> transport)
    : injectedTransport(std::move(transport)),
      endpointHost(QString::fromLatin1(kLoopbackHost)),
      // Without its storage the oscilloscope is disabled; everything else works without it.
      oscReceiver(adapterMutex, session, oscTemporaryRoot) {
    registerSpatialPointSpectraHandleMetaType();
    registerDeviceDriver();
    // Both callbacks capture this, so the session must not call them once the adapter's members
    // are gone.
    session.set_session_lost_callback([this](std::string reason) { handleSessionLost(fromUtf8(reason)); });
    session.set_link_state_callback([this] {
        std::function<void()> handler;
        {
            // The handler is copied under the mutex and called after its release, so it may itself
            // call setLinkStateHandler or setSessionLostHandler without blocking on this mutex.
            std::lock_guard lock(sessionLostMutex);
            handler = linkStateHandler;
        }
        if (handler) {
            handler();
        }
    });
}

DeviceAdapter::~DeviceAdapter() {
    {
        // The mutex is held for this block only. It must be free again before session.close(),
        // because handleSessionLost takes it too.
        std::lock_guard lock(adapterMutex);
        oscReceiver.abandonLocked("application shutdown");
        oscReceiver.forgetRepositoryLocked();
    }
    if (connected.load()) {
        (void)session.close();
    }
    // This process's instance folder goes now unless a completed repository is still held
    // elsewhere; the session (last member) is destroyed first of all members.
    oscReceiver.releaseStorage();
}

// Does nothing once both registrations succeeded. If either is refused the flag stays false, and a
// later call tries both again.
void DeviceAdapter::registerDeviceDriver() {
    if (driversRegistered) {
        return;
    }
    // Copied into a local so that the factory holds its own share of the transport and does not
    // depend on the adapter's member.
    const std::shared_ptr<tyx::hardware::ByteStreamTransport> injected = injectedTransport;
    const tyx::driver::TransportFactory factory =
        [injected](const tyx::models::TransportConfig& config) -> std::shared_ptr<tyx::hardware::ByteStreamTransport> {
        // An injected transport wins over any configured kind, and every open gets the same
        // instance; the branches below make a new one each time.
        if (injected) {
            return injected;
        }
        if (config.kind == "in-memory") {
            return std::make_shared<tyx::hardware::InMemoryByteStreamTransport>();
        }
        // Any kind other than "in-memory" ends up here, an empty or unknown one too.
        return std::make_shared<tyx::hardware::TcpByteStreamTransport>(config);
    };
    const std::string transportKind = injected ? "in-memory" : "tcp";
    const auto registration = [&](const char* id, tyx::models::ProtocolVariant protocol) {
        tyx::driver::DriverRegistration entry;
        entry.driver_registration_id = id;
        entry.device_type = "tyx-detector";
        entry.device_model = id;
        entry.protocol = protocol;
        entry.transport_kind = transportKind;
        entry.default_transport = registrationTransportConfig();
        entry.transport_factory = factory;
        return entry;
    };
    const bool first = driverRegistry.register_driver(
        registration(kProtocol16RegistrationId, tyx::models::ProtocolVariant::Protocol16));
    const bool second = driverRegistry.register_driver(
        registration(kProtocol32RegistrationId, tyx::models::ProtocolVariant::Protocol32));
    driversRegistered = first && second;
}

bool DeviceAdapter::connect(const QString& host, quint16 port) {
    return connectWithProfile(legacyDefaultProfile(host, port));
}

// Works in three steps: settings are resolved under adapterMutex, the endpoint lock and the open
// follow without it, and the outcome is recorded under it again. The transport is a copy, so the
// defaults filled in here do not reach the caller's profile. False means lastErrorText says why.
bool DeviceAdapter::connectWithProfile(const tyx::settings::DeviceProfile& profile) {
    tyx::models::TransportConfig transport = profile.transportConfig;
    bool alreadyConnected = false;
    bool traceEnabled = false;
    {
        std::lock_guard lock(adapterMutex);
        endpointHost = fromUtf8(profile.transportConfig.host).trimmed();
        // A host of blanks only is empty after trimming and falls back to loopback, just as port 0
        // falls back to 19000.
        if (endpointHost.isEmpty()) {
            endpointHost = QString::fromLatin1(kLoopbackHost);
        }
        endpointPort = profile.transportConfig.port == 0 ? kDefaultPort : profile.transportConfig.port;
        lastErrorText.clear();

        transport.host = endpointHost.toStdString();
        transport.port = endpointPort;
        // The profile's own transport name outranks the kind inside its configuration. This has to
        // be settled before takeEndpointLock, which skips the lock for "in-memory".
        if (!profile.transport.empty()) {
            transport.kind = profile.transport;
        }
        if (transport.reconnectIntervalMs == 0) {
            transport.reconnectIntervalMs = kDefaultReconnectIntervalMs;
        }
        session.set_command_timeout_ms(effectiveCommandTimeoutMs(commandTimeoutMs));

        imageReceiver.setPulseGenerator(profile.tuning);
        oscReceiver.setDetectorLocked(profile.tuning);

        // Read together under the mutex, since the open below runs without it.
        alreadyConnected = connected.load();
        traceEnabled = protocolTraceEnabled;
    }

    // An adapter that is already connected opens nothing and still returns true; moving to another
    // endpoint takes reconnectWithProfile, which disconnects first.
    if (!alreadyConnected) {
        tyx::device_session::DeviceSessionOpenRequest request;
        request.tuning = profile.tuning;
        request.driver_registration_id = driverRegistrationIdFor(profile.protocol);
        // A profile that names no dialect is refused by the session without touching the
        // device: only an open that can reach it takes the endpoint.
        std::unique_ptr<tyx::foundation::HolderLock> taken;
        std::string takenKey;
        if (!request.driver_registration_id.empty()) {
            // A returned text is a refusal and ends the attempt before the session is touched; no
            // text means go on, with or without a lock in hand.
            if (const std::optional<QString> held = takeEndpointLock(transport, taken, takenKey)) {
                std::lock_guard lock(adapterMutex);
                lastErrorText = *held;
                return false;
            }
        }
        request.transport = transport;
        request.protocol_trace_enabled = traceEnabled;
        // Called with adapterMutex released: handleSessionLost needs it, and lastError() would
        // otherwise wait for as long as the open takes.
        const tyx::device_session::DeviceSessionCommandResult opened = session.open(request);

        std::lock_guard lock(adapterMutex);
        if (!opened.success) {
            const bool notDetector =
                opened.status_code == static_cast<std::int32_t>(tyx::device_session::SessionStatus::PeerNotDetector);
            lastErrorText = notDetector ? peerNotDetectorText() : fromUtf8(opened.message);
            imageReceiver.fail();
            return false;  // a lock taken for this open goes with `taken`
        }
        connected.store(true);
        // Null when this adapter already holds the lock for the same key, and the held one then
        // stays. Otherwise the assignment releases whatever lock was held before.
        if (taken) {
            endpointLock = std::move(taken);
            endpointLockKey = std::move(takenKey);
        }
    }

    std::lock_guard lock(adapterMutex);
    imageReceiver.idleUnlessActive();
    return true;
}

// Returns a text only when another holder has the endpoint. In every other case the connect may
// proceed, and `taken` and `takenKey` are filled only if a new lock was acquired; the caller
// stores them in the adapter after a successful open.
std::optional<QString> DeviceAdapter::takeEndpointLock(const tyx::models::TransportConfig& transport,
                                                       std::unique_ptr<tyx::foundation::HolderLock>& taken,
                                                       std::string& takenKey) {
    if (transport.kind == "in-memory") {
        return std::nullopt;  // no device behind it
    }
    const std::string key = transport.host + ":" + tyx::foundation::format_integer(transport.port);
    {
        std::lock_guard lock(adapterMutex);
        // A session loss does not release the lock, so a reconnect to the same endpoint finds it
        // here and does not try the file again.
        if (endpointLock && endpointLockKey == key) {
            return std::nullopt;
        }
    }
    const std::filesystem::path file =
        deviceEndpointLockPath(QString::fromStdString(transport.host), static_cast<quint16>(transport.port));
    // Failing to lock is no reason to refuse the device: this case and the one where the attempt
    // yields no lock only log a warning.
    if (file.empty()) {
        TYX_LOG_WARN("device-adapter", "device endpoint lock unavailable (no private runtime folder); connecting " +
                                           key + " without it");
        return std::nullopt;
    }
    tyx::foundation::HolderLock::Attempt attempt = tyx::foundation::HolderLock::try_acquire(file);
    // Has to be checked before the missing lock below, which would otherwise let the connect go on
    // although the endpoint is taken.
    if (attempt.held_elsewhere) {
        TYX_LOG_WARN("device-adapter", "device " + key + " is held by process " +
                                           tyx::foundation::format_integer(static_cast<long long>(attempt.holder.pid)) +
                                           (attempt.holder.host.empty() ? "" : " on " + attempt.holder.host) +
                                           ": not connecting");
        return endpointHeldText(attempt.holder.pid);
    }
    if (!attempt.lock) {
        TYX_LOG_WARN("device-adapter", "device endpoint lock unavailable (" + attempt.error + "); connecting " + key +
                                           " without it");
        return std::nullopt;
    }
    taken = std::move(attempt.lock);
    takenKey = key;
    return std::nullopt;
}

bool DeviceAdapter::reconnectWithProfile(const tyx::settings::DeviceProfile& profile) {
    // If the disconnect fails, the old session and its endpoint lock are kept, the new profile is
    // not tried, and lastErrorText holds the reason from the close.
    if (isConnected() && !disconnect()) {
        return false;
    }
    return connectWithProfile(profile);
}

bool DeviceAdapter::disconnect() {
    {
        std::lock_guard lock(adapterMutex);
        lastErrorText.clear();
        // The image and oscilloscope receivers are ended first, while the session is still open,
        // and stay ended even if the close then fails.
        imageReceiver.clear();
        oscReceiver.abandonLocked("device disconnected");
        if (!connected.load()) {
            // A lost device the application no longer retries: the endpoint is free for others.
            endpointLock.reset();
            endpointLockKey.clear();
            return true;
        }
    }
    // Made without adapterMutex, for the same reason as the open in connectWithProfile.
    const tyx::device_session::DeviceSessionCommandResult closed = session.close();
    std::lock_guard lock(adapterMutex);
    // A failed close leaves `connected` and the endpoint lock as they were, so the call can be
    // repeated.
    if (!closed.success) {
        lastErrorText = fromUtf8(closed.message);
        return false;
    }
    connected.store(false);
    // Released only after the session has closed, so that another program cannot take the endpoint
    // while this one still has its link.
    endpointLock.reset();
    endpointLockKey.clear();
    return true;
}

// Ends what was running under adapterMutex, then tells the application with no mutex held, so the
// handler may call back into the adapter. The endpoint lock is kept for a reconnect; disconnect()
// gives it up.
void DeviceAdapter::handleSessionLost(const QString& reason) {
    TYX_LOG_WARN("device-adapter", "handleSessionLost reason=\"" + reason.toStdString() + "\"");
    {
        std::lock_guard lock(adapterMutex);
        connected.store(false);
        imageReceiver.end();
        // The fallback text is for lastErrorText only; the handler gets the reason as it came,
        // which may be empty.
        const QString text = reason.isEmpty() ? QStringLiteral("device session lost") : reason;
        acquisition.loseDevice();
        oscReceiver.abandonLocked("device session lost");
        lastErrorText = text;
    }
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(sessionLostMutex);
        handler = sessionLostHandler;
    }
    if (handler) {
        handler(reason);
    }
}

// Reads the flag without adapterMutex, so it does not wait for an operation that holds it.
bool DeviceAdapter::isConnected() const { return connected.load(); }

QString DeviceAdapter::lastError() const {
    std::lock_guard lock(adapterMutex);
    return lastErrorText;
}

void DeviceAdapter::setSessionCommandTimeoutMs(int timeoutMs) {
    // 0 is stored as 30000. The stored value is handed to the session again at each connect, and
    // the call below applies it to the present session at once.
    const std::int32_t value = effectiveCommandTimeoutMs(timeoutMs);
    {
        std::lock_guard lock(adapterMutex);
        commandTimeoutMs = value;
    }
    session.set_command_timeout_ms(value);
}

void DeviceAdapter::setProtocolTraceEnabled(bool enabled) {
    std::lock_guard lock(adapterMutex);
    // Only stored here: connectWithProfile reads it for the next open, so a session that is
    // already open does not change.
    protocolTraceEnabled = enabled;
}

// Replaces the earlier handler. A notification already under way works on its own copy, so the old
// handler can still run after this returns.
void DeviceAdapter::setSessionLostHandler(std::function<void(const QString&)> handler) {
    std::lock_guard lock(sessionLostMutex);
    sessionLostHandler = std::move(handler);
}

void DeviceAdapter::setLinkStateHandler(std::function<void()> handler) {
    std::lock_guard lock(sessionLostMutex);
    linkStateHandler = std::move(handler);
}

bool DeviceAdapter::applySampleParam(const tyx::models::SampleParam& param) {
    // The session is called without adapterMutex, which is taken only to record a failure; a
    // success leaves an earlier error text in place.
    const tyx::device_session::DeviceSessionCommandResult applied = session.apply_sample_param(param);
    if (applied.success) {
        return true;
    }
    std::lock_guard lock(adapterMutex);
    lastErrorText = fromUtf8(applied.message);
    return false;
}

}  // namespace tyx::desktop
