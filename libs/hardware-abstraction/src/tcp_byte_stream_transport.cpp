#include "tyx/hardware/tcp_byte_stream_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "transport_core.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"

namespace tyx::hardware {
namespace {

using foundation::format_integer;

constexpr const char* kCategory = "tcp-transport";
constexpr std::size_t kReceiveBufferSize = 4096;
constexpr std::size_t kMaxSocketSend = 0x7FFFFFFF;

void set_timeout(int fd, int option, std::uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The words of a failed connect: the causes a user can act on are named.
std::string connect_failure(int error_number) {
    switch (error_number) {
        case ECONNREFUSED: return "connection refused";
        case EHOSTUNREACH: return "host unreachable";
        case ENETUNREACH: return "network unreachable";
        case ETIMEDOUT: return "connect timed out";
        default: return "connect failed";
    }
}

// Non-blocking connect completed by poll; the socket is blocking again on return.
bool connect_with_timeout(int fd, const sockaddr_in& address, std::uint32_t timeout_ms, std::string& error) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = "socket non-blocking setup failed";
        return false;
    }
    const auto restore_blocking = [fd, flags] { (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); };

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        restore_blocking();
        return true;
    }
    // An interrupted connect goes on in the background, like one in progress.
    if (errno != EINPROGRESS && errno != EALREADY && errno != EWOULDBLOCK && errno != EINTR) {
        const int connect_errno = errno;
        restore_blocking();
        error = connect_failure(connect_errno);
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ok = false;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A configured wait beyond what poll takes at once (about 24 days) is waited in
        // pieces; cast whole it would turn negative and wait forever.
        using Rep = std::chrono::milliseconds::rep;
        const Rep wait_ms = std::clamp<Rep>(left.count(), 0, std::numeric_limits<int>::max());
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(wait_ms));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0 && std::chrono::steady_clock::now() < deadline) {
            continue;
        }
        if (ready == 0) {
            error = "connect timed out";
        } else if (ready < 0) {
            error = "connect wait failed";
        } else {
            int so_error = 0;
            socklen_t length = sizeof so_error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0 || so_error != 0) {
                error = connect_failure(so_error);
            } else {
                ok = true;
            }
        }
        break;
    }
    restore_blocking();
    return ok;
}

}  // namespace

struct TcpByteStreamTransport::Impl {
    explicit Impl(TransportConfig c) : config(std::move(c)) {}

    TransportConfig config;
    TransportCore core;  // core.mutex also guards socket and generation
    int socket = -1;
    std::uint64_t generation = 0;  // bumped whenever a connection is taken away
    std::thread receive_thread;    // used by the owner's open/close/destructor only
    std::atomic<bool> stop{false};
    std::mutex send_mutex;

    static void receive_loop(const std::shared_ptr<Impl>& self, int fd, std::uint64_t generation);

    // Joins the receive thread; from the receive thread itself (a callback that closes or
    // reopens) it detaches instead, the thread ends on its own once its callback returns.
    void reap_receive_thread() {
        if (!receive_thread.joinable()) {
            return;
        }
        if (receive_thread.get_id() == std::this_thread::get_id()) {
            receive_thread.detach();
        } else {
            receive_thread.join();
        }
    }

    // Takes the connection away: wakes a blocked recv, waits for the thread, then frees the
    // descriptor once no send can still be using it.
    void release_connection() {
        int fd = -1;
        {
            std::lock_guard lock(core.mutex);
            fd = socket;
            socket = -1;
            ++generation;
        }
        if (fd >= 0) {
            (void)::shutdown(fd, SHUT_RDWR);
        }
        reap_receive_thread();
        if (fd >= 0) {
            std::lock_guard send_lock(send_mutex);
            (void)::close(fd);
        }
    }
};

void TcpByteStreamTransport::Impl::receive_loop(const std::shared_ptr<Impl>& self, int fd, std::uint64_t generation) {
    std::uint8_t buffer[kReceiveBufferSize];
    if (self->stop.load()) {
        return;
    }
    for (;;) {
        {
            std::lock_guard lock(self->core.mutex);
            if (self->socket != fd || self->generation != generation) {
                return;
            }
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            std::function<void(const std::vector<std::uint8_t>&)> on_bytes;
            {
                // Counted and decided in one step under the lock that pause and resume take:
                // whoever sees these bytes in the count also sees whether they were dropped.
                std::lock_guard lock(self->core.mutex);
                self->core.bytes_received += static_cast<std::uint64_t>(n);
                if (!self->core.paused) {
                    on_bytes = self->core.sinks.on_bytes;
                }
            }
            if (on_bytes) {
                on_bytes(std::vector<std::uint8_t>(buffer, buffer + n));
            }
            if (self->stop.load()) {
                return;
            }
            continue;
        }
        const int error = n == 0 ? 0 : errno;
        if (n < 0 && error == EINTR) {
            continue;
        }
        bool stale = false;
        {
            std::lock_guard lock(self->core.mutex);
            stale = self->socket != fd || self->generation != generation;
        }
        if (self->stop.load() || stale) {
            // Our own shutdown woke the call: recv() == 0 here is not the peer closing.
            TYX_LOG_DEBUG(kCategory, "receive_loop: stop requested errno=" + format_integer(error) + " -> closed");
            return;
        }
        if (n == 0) {
            TYX_LOG_WARN(kCategory, "receive_loop: peer closed (recv=0) -> disconnected");
            self->core.set_state(TransportState::Disconnected, false, {});
            return;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // The receive time-out: the period at which a stop is noticed.
            continue;
        }
        if (error == ENOTSOCK || error == EBADF || error == ECONNRESET || error == ESHUTDOWN || error == ENOTCONN ||
            error == EPIPE) {
            TYX_LOG_WARN(kCategory, "receive_loop: socket disconnected errno=" + format_integer(error) + " -> disconnected");
            self->core.set_state(TransportState::Disconnected, false, {});
            return;
        }
        TYX_LOG_WARN(kCategory, "receive_loop: receive failed errno=" + format_integer(error));
        self->core.set_state(TransportState::Failed, false, "receive failed");
        self->core.report_error("receive failed");
        return;
    }
}

TcpByteStreamTransport::TcpByteStreamTransport(TransportConfig config)
    : impl_(std::make_shared<Impl>(std::move(config))) {}

TcpByteStreamTransport::~TcpByteStreamTransport() {
    impl_->core.clear_sinks();
    impl_->stop.store(true);
    impl_->release_connection();
    impl_->core.set_state(TransportState::Closed, false, {});
}

bool TcpByteStreamTransport::open() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.core.mutex);
        // A paused transport without a connection (pause acts in every state) must still connect.
        if ((d.core.state == TransportState::Connected || d.core.state == TransportState::Paused) && d.socket >= 0) {
            return true;
        }
    }
    // A connection that ended in Disconnected or Failed without close() is taken down first.
    d.release_connection();

    d.core.set_state(TransportState::Connecting, false, {});
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        d.core.set_state(TransportState::Failed, false, "socket creation failed");
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(d.config.port);
    if (::inet_pton(AF_INET, d.config.host.c_str(), &address.sin_addr) != 1) {
        (void)::close(fd);
        d.core.set_state(TransportState::Failed, false, "invalid IPv4 host");
        return false;
    }
    set_timeout(fd, SO_SNDTIMEO, d.config.sendTimeoutMs);
    set_timeout(fd, SO_RCVTIMEO, d.config.receiveTimeoutMs);

    std::string error;
    if (!connect_with_timeout(fd, address, d.config.connectTimeoutMs, error)) {
        (void)::close(fd);
        d.core.set_state(TransportState::Failed, false, error.empty() ? "connect failed" : error);
        return false;
    }

    d.stop.store(false);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(d.core.mutex);
        d.socket = fd;
        generation = ++d.generation;
    }
    d.core.set_state(TransportState::Connected, false, {});
    d.reap_receive_thread();
    d.receive_thread = std::thread([self = impl_, fd, generation] { Impl::receive_loop(self, fd, generation); });
    return true;
}

void TcpByteStreamTransport::close() {
    impl_->stop.store(true);
    impl_->release_connection();
    impl_->core.set_state(TransportState::Closed, false, {});
}

bool TcpByteStreamTransport::send(const std::vector<std::uint8_t>& bytes) {
    Impl& d = *impl_;
    TransportState state = TransportState::Closed;
    bool paused = false;
    int fd = -1;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(d.core.mutex);
        state = d.core.state;
        paused = d.core.paused;
        fd = d.socket;
        generation = d.generation;
    }
    if (paused) {
        d.core.report_error("transport is paused");
        return false;
    }
    if (fd < 0 || state != TransportState::Connected) {
        d.core.report_error("transport is not connected");
        return false;
    }

    std::lock_guard send_lock(d.send_mutex);
    {
        // A close between the check above and the send lock has freed the descriptor, and its
        // number may already belong to another socket or file: never write through it.
        std::lock_guard lock(d.core.mutex);
        if (d.generation != generation) {
            fd = -1;
        }
    }
    if (fd < 0) {
        if (!d.stop.load()) {
            d.core.report_error("transport is not connected");
        }
        return false;
    }
    const std::uint64_t limit = d.config.maxSendBytes;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        std::size_t chunk = bytes.size() - sent;
        if (limit != 0 && limit < chunk) {
            chunk = static_cast<std::size_t>(limit);
        }
        if (chunk > kMaxSocketSend) {
            chunk = kMaxSocketSend;
        }
        const ssize_t n = ::send(fd, bytes.data() + sent, chunk, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 1) {
            if (!d.stop.load()) {
                d.core.set_state(TransportState::Failed, false, "send failed");
                d.core.report_error("send failed");
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    {
        std::lock_guard lock(d.core.mutex);
        d.core.bytes_sent += bytes.size();
    }
    return true;
}

// The pause flag lives in the core, under its mutex, so the receive thread reads it together
// with the received-byte count.
void TcpByteStreamTransport::pause() { impl_->core.set_state(TransportState::Paused, true, {}); }

void TcpByteStreamTransport::resume() { impl_->core.set_state(TransportState::Connected, false, {}); }

void TcpByteStreamTransport::set_sinks(TransportSinks sinks) { impl_->core.set_sinks(std::move(sinks)); }

TransportStateSnapshot TcpByteStreamTransport::snapshot() const { return impl_->core.snapshot(); }

}  // namespace tyx::hardware
