#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tyx/hardware/tcp_byte_stream_transport.h"
#include "tyx/testing/log_capture.h"

using namespace std::chrono_literals;
using namespace tyx::hardware;

namespace {

// A listening socket on 127.0.0.1 with one accepted peer at a time.
class TestServer {
public:
    explicit TestServer(int backlog = 4) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_fd_, backlog);
        socklen_t length = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~TestServer() {
        close_peer();
        ::close(listen_fd_);
    }
    std::uint16_t port() const { return port_; }

    bool accept_peer() {
        pollfd entry{listen_fd_, POLLIN, 0};
        if (::poll(&entry, 1, 10000) != 1) {
            return false;
        }
        peer_fd_ = ::accept(listen_fd_, nullptr, nullptr);
        return peer_fd_ >= 0;
    }
    void write(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(peer_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<std::uint8_t> read_exactly(std::size_t count) {
        std::vector<std::uint8_t> out;
        std::uint8_t buffer[65536];
        while (out.size() < count) {
            pollfd entry{peer_fd_, POLLIN, 0};
            if (::poll(&entry, 1, 10000) != 1) {
                break;
            }
            const ssize_t n = ::recv(peer_fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) {
                break;
            }
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    void close_peer() {
        if (peer_fd_ >= 0) {
            ::close(peer_fd_);
            peer_fd_ = -1;
        }
    }

private:
    int listen_fd_ = -1;
    int peer_fd_ = -1;
    std::uint16_t port_ = 0;
};

// Collects callbacks from any thread and lets the test wait for them.
class Events {
public:
    TransportSinks sinks() {
        return TransportSinks{[this](const std::vector<std::uint8_t>& b) {
                                  std::lock_guard lock(mutex_);
                                  bytes_.insert(bytes_.end(), b.begin(), b.end());
                                  cv_.notify_all();
                              },
                              [this](const TransportStateSnapshot& s) {
                                  std::lock_guard lock(mutex_);
                                  states_.push_back(s.state);
                                  messages_.push_back(s.message);
                                  cv_.notify_all();
                              },
                              [this](const std::string& e) {
                                  std::lock_guard lock(mutex_);
                                  errors_.push_back(e);
                                  cv_.notify_all();
                              }};
    }
    bool wait_bytes(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return bytes_.size() >= count; });
    }
    bool wait_state(TransportState state) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return !states_.empty() && states_.back() == state; });
    }
    std::vector<std::uint8_t> bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::vector<TransportState> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> bytes_;
    std::vector<TransportState> states_;
    std::vector<std::string> messages_;
    std::vector<std::string> errors_;
};

TransportConfig config_for(std::uint16_t port, std::uint32_t receive_timeout_ms = 1000) {
    TransportConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.connectTimeoutMs = 2000;
    config.receiveTimeoutMs = receive_timeout_ms;
    return config;
}

using tyx::testing::LogCapture;

template <typename Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(TcpTransport, RefusesHostNamesAndUnreachablePorts) {
    struct Case {
        std::string host;
        bool closed_port;
        std::vector<std::string> accepted_messages;
    };
    std::uint16_t closed_port = 0;
    {
        TestServer probe;  // a port that was just free and is closed again
        closed_port = probe.port();
    }
    const std::vector<Case> cases{
        {"localhost", false, {"invalid IPv4 host"}},
        {"127.0.0.1.5", false, {"invalid IPv4 host"}},
        {"", false, {"invalid IPv4 host"}},
        // A closed loopback port refuses (the cause is named for the user); a slow stack may time out.
        {"127.0.0.1", true, {"connection refused", "connect timed out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        Events events;
        TransportConfig config = config_for(c.closed_port ? closed_port : 1);
        config.host = c.host;
        TcpByteStreamTransport t(config);
        t.set_sinks(events.sinks());
        EXPECT_FALSE(t.open());
        const auto s = t.snapshot();
        EXPECT_EQ(s.state, TransportState::Failed);
        EXPECT_NE(std::find(c.accepted_messages.begin(), c.accepted_messages.end(), s.message),
                  c.accepted_messages.end())
            << s.message;
        EXPECT_EQ(events.states(), (std::vector<TransportState>{TransportState::Connecting, TransportState::Failed}));
        EXPECT_TRUE(events.errors().empty()) << "open reports through the state only";
    }
}

TEST(TcpTransport, ConnectTimesOutWhenTheListenQueueIsFull) {
    // A listener with a full accept queue drops new SYNs, so the connect stays pending.
    TestServer server(0);
    std::vector<int> fillers;
    TransportConfig config = config_for(server.port());
    config.connectTimeoutMs = 200;
    bool timed_out = false;
    for (int attempt = 0; attempt < 8 && !timed_out; ++attempt) {
        TcpByteStreamTransport transport(config);
        if (!transport.open()) {
            EXPECT_EQ(transport.snapshot().message, "connect timed out");
            timed_out = true;
        }
        // Park one more pending connection in the queue until it is full.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server.port());
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    for (int fd : fillers) {
        ::close(fd);
    }
    if (!timed_out) {
        GTEST_SKIP() << "this kernel completed every connection (SYN cookies); no pending connect to time out";
    }
}

TEST(TcpTransport, ConnectsSendsInChunksAndReceives) {
    TestServer server;
    TransportConfig config = config_for(server.port());
    config.maxSendBytes = 10;
    TcpByteStreamTransport transport(config);
    Events events;
    transport.set_sinks(events.sinks());
    ASSERT_TRUE(transport.open());
    ASSERT_TRUE(server.accept_peer());
    EXPECT_EQ(transport.snapshot().state, TransportState::Connected);
    ASSERT_TRUE(transport.open()) << "already connected";
    EXPECT_EQ(events.states(), (std::vector<TransportState>{TransportState::Connecting, TransportState::Connected}))
        << "a second open announces nothing";

    std::vector<std::uint8_t> payload(25);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_TRUE(transport.send(payload));
    EXPECT_EQ(server.read_exactly(25), payload);
    EXPECT_EQ(transport.snapshot().bytes_sent, 25u);
    EXPECT_TRUE(transport.send({})) << "empty send on a connected transport";

    // A large send overlapping with a reading peer: partial socket writes continue.
    std::vector<std::uint8_t> big(3 * 1024 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::thread reader([&] { EXPECT_EQ(server.read_exactly(big.size()), big); });
    EXPECT_TRUE(transport.send(big));
    reader.join();
    EXPECT_EQ(transport.snapshot().bytes_sent, 25u + big.size());

    const std::vector<std::uint8_t> incoming{0xDA, 0xF0, 0x0F, 0xAD, 1, 2, 3};
    server.write(incoming);
    ASSERT_TRUE(events.wait_bytes(incoming.size()));
    EXPECT_EQ(events.bytes(), incoming);
    EXPECT_EQ(transport.snapshot().bytes_received, incoming.size());
    EXPECT_TRUE(events.errors().empty());
}

TEST(TcpTransport, PausedBytesAreCountedButNotDelivered) {
    TestServer server;
    TcpByteStreamTransport transport(config_for(server.port()));
    Events events;
    transport.set_sinks(events.sinks());
    ASSERT_TRUE(transport.open());
    ASSERT_TRUE(server.accept_peer());

    transport.pause();
    EXPECT_EQ(transport.snapshot().state, TransportState::Paused);
    EXPECT_FALSE(transport.send({1}));
    EXPECT_EQ(events.errors().back(), "transport is paused");

    server.write({1, 2, 3});
    ASSERT_TRUE(eventually([&] { return transport.snapshot().bytes_received == 3; }));
    transport.resume();
    EXPECT_EQ(transport.snapshot().state, TransportState::Connected);
    server.write({4, 5});
    ASSERT_TRUE(events.wait_bytes(2));
    EXPECT_EQ(events.bytes(), (std::vector<std::uint8_t>{4, 5})) << "bytes received while paused are dropped";
    EXPECT_EQ(transport.snapshot().bytes_received, 5u);
    EXPECT_TRUE(transport.send({6}));

    // A resume that follows the count at once must not release the bytes that were counted
    // while paused: the receive thread decides with the same view of the pause as the count.
    std::uint64_t expected = 5;
    for (int cycle = 0; cycle < 200; ++cycle) {
        transport.pause();
        server.write({9, 9, 9, 9});
        expected += 4;
        ASSERT_TRUE(eventually([&] { return transport.snapshot().bytes_received == expected; }));
        transport.resume();
    }
    server.write({7});
    ASSERT_TRUE(events.wait_bytes(3));
    EXPECT_EQ(events.bytes(), (std::vector<std::uint8_t>{4, 5, 7})) << "paused bytes delivered after a resume";
}

TEST(TcpTransport, PeerCloseDisconnectsAndReopenWorks) {
    LogCapture log;
    TestServer server;
    TcpByteStreamTransport transport(config_for(server.port()));
    Events events;
    transport.set_sinks(events.sinks());
    ASSERT_TRUE(transport.open());
    ASSERT_TRUE(server.accept_peer());
    server.close_peer();
    ASSERT_TRUE(events.wait_state(TransportState::Disconnected));
    EXPECT_NE(log.text().find("[WARN] [tcp-transport] receive_loop: peer closed (recv=0) -> disconnected"),
              std::string::npos);
    EXPECT_FALSE(transport.send({1, 2, 3}));
    EXPECT_EQ(events.errors().back(), "transport is not connected");

    // The receive loop ended on its own; open replaces the leftover connection.
    ASSERT_TRUE(transport.open());
    ASSERT_TRUE(server.accept_peer());
    ASSERT_TRUE(transport.send({7}));
    EXPECT_EQ(server.read_exactly(1), std::vector<std::uint8_t>{7});
}

TEST(TcpTransport, SendFailureAfterPeerResetIsReportedWithoutSignal) {
    TestServer server;
    TcpByteStreamTransport transport(config_for(server.port()));
    Events events;
    ASSERT_TRUE(transport.open());
    ASSERT_TRUE(server.accept_peer());
    server.close_peer();
    // Sends into a closed peer fail (EPIPE or reset) instead of raising SIGPIPE; the state
    // turns Failed or Disconnected depending on which side notices first.
    transport.set_sinks(events.sinks());
    bool failed = false;
    const std::vector<std::uint8_t> chunk(64 * 1024, 0x55);
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !transport.send(chunk);
    }
    EXPECT_TRUE(failed);
    const auto error = events.errors().back();
    EXPECT_TRUE(error == "send failed" || error == "transport is not connected") << error;
    transport.close();
    EXPECT_EQ(transport.snapshot().state, TransportState::Closed);
}

TEST(TcpTransport, CloseWakesABlockedReceivePromptlyAndLogsOnlyAtDebug) {
    LogCapture log;
    TestServer server;
    // A receive time-out far beyond the test's run time: only shutdown can end the recv.
    TcpByteStreamTransport transport(config_for(server.port(), 3'600'000));
    Events events;
    transport.set_sinks(events.sinks());
    ASSERT_TRUE(transport.open());
    ASSERT_TRUE(server.accept_peer());
    // One delivered chunk first, so that the receive thread is back in recv() when we close
    // (otherwise it may still be before its first recv and simply see no socket).
    server.write({1});
    ASSERT_TRUE(events.wait_bytes(1));
    transport.close();
    EXPECT_EQ(transport.snapshot().state, TransportState::Closed);
    EXPECT_EQ(events.states().back(), TransportState::Closed);
    const auto text = log.text();
    EXPECT_EQ(text.find("[WARN]"), std::string::npos) << "our own shutdown is no peer close: " << text;
    if (text.find("receive_loop:") != std::string::npos) {
        EXPECT_NE(text.find("[DEBUG] [tcp-transport] receive_loop: stop requested errno="), std::string::npos) << text;
    }
    EXPECT_FALSE(transport.send({1}));
    transport.close();  // again: harmless
    EXPECT_EQ(transport.snapshot().state, TransportState::Closed);
}

TEST(TcpTransport, CloseFromTheReceiveThreadDoesNotDeadlock) {
    TestServer server;
    auto transport = std::make_shared<TcpByteStreamTransport>(config_for(server.port()));
    Events events;
    auto sinks = events.sinks();
    std::weak_ptr<TcpByteStreamTransport> weak = transport;
    auto record = sinks.on_bytes;
    sinks.on_bytes = [weak, record](const std::vector<std::uint8_t>& bytes) {
        record(bytes);
        if (auto t = weak.lock()) {
            t->close();
        }
    };
    transport->set_sinks(sinks);
    ASSERT_TRUE(transport->open());
    ASSERT_TRUE(server.accept_peer());
    server.write({1});
    ASSERT_TRUE(events.wait_state(TransportState::Closed));
    // The transport can connect again after closing itself from its own callback.
    ASSERT_TRUE(transport->open());
    ASSERT_TRUE(server.accept_peer());
    server.write({2});
    ASSERT_TRUE(events.wait_state(TransportState::Closed));
    EXPECT_EQ(events.bytes(), (std::vector<std::uint8_t>{1, 2}));
}

TEST(TcpTransport, DestroyingAConnectedTransportCallsNoCallback) {
    TestServer server;
    Events events;
    {
        TcpByteStreamTransport transport(config_for(server.port()));
        transport.set_sinks(events.sinks());
        ASSERT_TRUE(transport.open());
        ASSERT_TRUE(server.accept_peer());
    }
    EXPECT_EQ(events.states(), (std::vector<TransportState>{TransportState::Connecting, TransportState::Connected}));
    EXPECT_TRUE(server.read_exactly(1).empty()) << "the socket was closed";
}

TEST(TcpTransport, PauseBeforeOpenStillConnects) {
    TestServer server;
    TcpByteStreamTransport transport(config_for(server.port()));
    transport.pause();
    EXPECT_EQ(transport.snapshot().state, TransportState::Paused);
    EXPECT_FALSE(transport.send({1}));
    ASSERT_TRUE(transport.open()) << "a paused transport without a connection connects";
    ASSERT_TRUE(server.accept_peer());
    EXPECT_TRUE(transport.send({1}));
}
