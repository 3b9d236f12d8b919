#include "tyx/fake_device/fake_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tyx::fake_device {

namespace {

constexpr std::uint32_t kMagic = 0xAD0FF0DAu;
constexpr std::uint32_t kScanFrameStart = 0xED202403u;
constexpr std::uint32_t kScanFrameEnd = 0xDFCA2024u;
constexpr std::uint32_t kMaxFrameLength = 0x10000000u;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
    }
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

std::uint16_t get_u16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The command word of the device's answer to a host command.
std::uint16_t reply_command(std::uint16_t host_command) {
    switch (host_command) {
    case 0x5100: return 0x5300;
    case 0x5101: return 0x5301;
    case 0x5102: return 0x5302;
    default: return host_command;  // 0x5104 answers with itself
    }
}

void close_fd(int& fd) {
    if (fd >= 0) {
        (void)::close(fd);
        fd = -1;
    }
}

}  // namespace

FakeDevice::FakeDevice(tyx::models::ProtocolVariant dialect, std::uint16_t port) : dialect_(dialect) {
    if (dialect != tyx::models::ProtocolVariant::Protocol16 && dialect != tyx::models::ProtocolVariant::Protocol32) {
        throw std::invalid_argument("fake device needs the 16-bit or the 32-bit dialect");
    }
    for (std::uint16_t acked : {0xA000, 0xA001, 0xA002, 0xA003, 0xA050, 0xA054, 0xA067}) {
        rules_[acked] = ReplyRule{};
    }
    rules_[0x0000] = ReplyRule{};

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        throw std::runtime_error("fake device: socket failed");
    }
    const int yes = 1;
    (void)::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        close_fd(listen_fd_);
        throw std::runtime_error("fake device: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::generic_category().message(error));
    }
    port_ = ntohs(address.sin_port);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        close_fd(listen_fd_);
        throw std::runtime_error("fake device: pipe failed");
    }
    wake_read_fd_ = pipe_fds[0];
    wake_write_fd_ = pipe_fds[1];
    thread_ = std::thread([this] { run(); });
}

FakeDevice::~FakeDevice() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const char byte = 'x';
    (void)!::write(wake_write_fd_, &byte, 1);
    thread_.join();
    for (Connection& connection : connections_) {
        close_fd(connection.fd);
    }
    close_fd(listen_fd_);
    close_fd(wake_read_fd_);
    close_fd(wake_write_fd_);
}

tyx::models::TransportConfig FakeDevice::transport_config(std::uint32_t receive_timeout_ms) const {
    tyx::models::TransportConfig config;
    config.kind = "tcp";
    config.host = "127.0.0.1";
    config.port = port_;
    config.connectTimeoutMs = 2000;
    config.sendTimeoutMs = 2000;
    config.receiveTimeoutMs = receive_timeout_ms;
    return config;
}

void FakeDevice::set_rule(std::uint16_t subcommand, ReplyRule rule) {
    std::lock_guard lock(mutex_);
    rules_[subcommand] = rule;
}

void FakeDevice::answer(std::uint16_t subcommand, std::uint32_t result_word, std::size_t silent_first) {
    set_rule(subcommand, ReplyRule{ReplyAction::Answer, result_word, silent_first});
}

void FakeDevice::refuse(std::uint16_t subcommand) { answer(subcommand, kResultFailure); }

void FakeDevice::stay_silent(std::uint16_t subcommand) { set_rule(subcommand, ReplyRule{ReplyAction::Silent}); }

void FakeDevice::drop_on(std::uint16_t subcommand) { set_rule(subcommand, ReplyRule{ReplyAction::Drop}); }

void FakeDevice::set_handshake_words(std::array<std::uint32_t, 5> words) {
    std::lock_guard lock(mutex_);
    handshake_words_ = words;
}

void FakeDevice::set_frame_hook(std::function<void(const ReceivedFrame&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<std::uint8_t> FakeDevice::compose_frame(tyx::models::ProtocolVariant dialect, std::uint16_t command,
                                                    std::uint16_t subcommand, const std::vector<std::uint32_t>& words,
                                                    const std::vector<std::uint8_t>& payload) {
    const bool wide = dialect == tyx::models::ProtocolVariant::Protocol32;
    const std::size_t header = wide ? 96 : 52;
    std::vector<std::uint8_t> out;
    out.reserve(header + payload.size());
    put_u32(out, kMagic);
    put_u32(out, static_cast<std::uint32_t>(header + payload.size()));
    if (wide) {
        put_u32(out, command);
        put_u32(out, subcommand);
    } else {
        put_u16(out, command);
        put_u16(out, subcommand);
    }
    for (std::size_t i = 0; i < 20; ++i) {
        const std::uint32_t word = i < words.size() ? words[i] : 0u;
        if (wide) {
            put_u32(out, word);
        } else {
            put_u16(out, static_cast<std::uint16_t>(word & 0xFFFFu));
        }
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> FakeDevice::compose_scan_payload(const std::vector<ScanFrame>& frames) {
    std::vector<std::uint8_t> out;
    for (const ScanFrame& frame : frames) {
        put_u32(out, kScanFrameStart);
        put_u32(out, 0);
        for (std::uint16_t value : frame.values) {
            put_u16(out, value);
        }
        put_u16(out, static_cast<std::uint16_t>(frame.values.size()));
        put_u32(out, frame.input_count);
        put_u16(out, frame.y1);
        put_u16(out, frame.x1);
        put_u32(out, 0);
        put_u32(out, kScanFrameEnd);
    }
    return out;
}

bool FakeDevice::write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool FakeDevice::send_raw(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    if (connections_.empty()) {
        return false;
    }
    return write_all(connections_.back().fd, bytes);
}

bool FakeDevice::send_frame(std::uint16_t command, std::uint16_t subcommand, const std::vector<std::uint32_t>& words,
                            const std::vector<std::uint8_t>& payload) {
    return send_raw(compose_frame(dialect_, command, subcommand, words, payload));
}

bool FakeDevice::send_scan_upload(std::uint16_t scan_subcommand, std::array<std::uint32_t, 5> header,
                                  const std::vector<ScanFrame>& frames) {
    return send_frame(0x5301, scan_subcommand, {header.begin(), header.end()}, compose_scan_payload(frames));
}

bool FakeDevice::send_image_line(std::uint32_t line, const std::vector<std::uint8_t>& pixels) {
    // Self-described form: line and pixel count lead the payload; the parameter words stay 0.
    std::vector<std::uint8_t> payload;
    put_u32(payload, line);
    put_u32(payload, static_cast<std::uint32_t>(pixels.size()));
    payload.insert(payload.end(), pixels.begin(), pixels.end());
    return send_frame(0x5302, 0xA052, {}, payload);
}

bool FakeDevice::send_osc_chunk(const tyx::driver::OscCaptureChunk& chunk) {
    return send_frame(0x5104, 0xA066,
                      {chunk.result_code, chunk.capture_id, chunk.wave_mask, chunk.valid_sample, chunk.decim,
                       chunk.valid_byte, chunk.frame_id},
                      chunk.data);
}

bool FakeDevice::send_osc_capture(std::uint32_t capture_id, std::uint32_t wave_mask, std::uint32_t valid_sample,
                                  std::uint32_t decim, const std::vector<std::uint8_t>& data, std::size_t chunk_bytes) {
    tyx::driver::OscCaptureChunk chunk;
    chunk.result_code = kResultSuccess;
    chunk.capture_id = capture_id;
    chunk.wave_mask = wave_mask;
    chunk.valid_sample = valid_sample;
    chunk.decim = decim;
    chunk.valid_byte = static_cast<std::uint32_t>(data.size());
    const std::size_t step = std::max<std::size_t>(chunk_bytes, 1);
    std::size_t offset = 0;
    do {
        const std::size_t take = std::min(step, data.size() - offset);
        chunk.data.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                          data.begin() + static_cast<std::ptrdiff_t>(offset + take));
        if (!send_osc_chunk(chunk)) {
            return false;
        }
        offset += take;
        ++chunk.frame_id;
    } while (offset < data.size());
    return true;
}

void FakeDevice::drop_connections() {
    std::lock_guard lock(mutex_);
    for (Connection& connection : connections_) {
        // The fd stays open until the server thread sees the end of the stream and closes it.
        (void)::shutdown(connection.fd, SHUT_RDWR);
    }
}

std::vector<ReceivedFrame> FakeDevice::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<ReceivedFrame> FakeDevice::frames_with(std::uint16_t subcommand) const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedFrame> out;
    std::copy_if(frames_.begin(), frames_.end(), std::back_inserter(out),
                 [subcommand](const ReceivedFrame& frame) { return frame.subcommand == subcommand; });
    return out;
}

std::size_t FakeDevice::connection_count() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::size_t FakeDevice::open_connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

bool FakeDevice::wait_until(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, condition);
}

bool FakeDevice::wait_for_frame_count(std::size_t count, std::chrono::milliseconds limit) {
    return wait_until(limit, [&] { return frames_.size() >= count; });
}

bool FakeDevice::wait_for_subcommand_count(std::uint16_t subcommand, std::size_t count,
                                           std::chrono::milliseconds limit) {
    return wait_until(limit, [&] {
        return static_cast<std::size_t>(std::count_if(frames_.begin(), frames_.end(), [&](const ReceivedFrame& f) {
                   return f.subcommand == subcommand;
               })) >= count;
    });
}

bool FakeDevice::wait_for_open_connections(std::size_t count, std::chrono::milliseconds limit) {
    return wait_until(limit, [&] { return connections_.size() == count; });
}

void FakeDevice::run() {
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            fds.push_back({wake_read_fd_, POLLIN, 0});
            fds.push_back({listen_fd_, POLLIN, 0});
            for (const Connection& connection : connections_) {
                fds.push_back({connection.fd, POLLIN, 0});
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms());
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        send_due_replies();
        if (fds[0].revents != 0) {
            char drain[16];
            while (::read(wake_read_fd_, drain, sizeof drain) > 0) {
            }
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                connections_.push_back(Connection{fd, ++accepted_, {}});
                changed_.notify_all();
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            // Only this thread adds or removes connections, so the entry is still there.
            std::unique_lock lock(mutex_);
            auto it = std::find_if(connections_.begin(), connections_.end(),
                                   [&](const Connection& c) { return c.fd == fds[i].fd; });
            if (it == connections_.end()) {
                continue;
            }
            lock.unlock();
            handle_readable(*it);
        }
        std::lock_guard lock(mutex_);
        const auto before = connections_.size();
        std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
        if (connections_.size() != before) {
            changed_.notify_all();
        }
    }
}

void FakeDevice::handle_readable(Connection& connection) {
    std::uint8_t chunk[4096];
    const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
    std::vector<ReceivedFrame> handled;
    std::function<void(const ReceivedFrame&)> hook;
    {
        std::lock_guard lock(mutex_);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (n <= 0) {
            close_fd(connection.fd);
            return;
        }
        std::vector<std::uint8_t>& buffer = connection.buffer;
        buffer.insert(buffer.end(), chunk, chunk + n);
        std::size_t i = 0;
        while (connection.fd >= 0 && buffer.size() - i >= 8) {
            if (get_u32(buffer, i) != kMagic) {
                ++i;
                continue;
            }
            const std::uint32_t length = get_u32(buffer, i + 4);
            if (length < 8 || length > kMaxFrameLength) {
                i = buffer.size();
                break;
            }
            if (buffer.size() - i < length) {
                break;
            }
            std::vector<std::uint8_t> frame(buffer.begin() + static_cast<std::ptrdiff_t>(i),
                                            buffer.begin() + static_cast<std::ptrdiff_t>(i + length));
            i += length;
            handle_frame(connection, frame);
            handled.push_back(frames_.back());
        }
        if (connection.fd >= 0) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(i));
        }
        hook = hook_;
    }
    if (hook) {
        for (const ReceivedFrame& frame : handled) {
            hook(frame);
        }
    }
}

void FakeDevice::send_due_replies() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        for (const Connection& connection : connections_) {
            if (connection.index == it->connection && connection.fd >= 0) {
                (void)write_all(connection.fd, it->bytes);
            }
        }
        it = delayed_.erase(it);
    }
}

int FakeDevice::poll_timeout_ms() const {
    std::lock_guard lock(mutex_);
    if (delayed_.empty()) {
        return -1;
    }
    auto due = delayed_.front().due;
    for (const DelayedReply& reply : delayed_) {
        due = std::min(due, reply.due);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Called with mutex_ held.
void FakeDevice::handle_frame(Connection& connection, const std::vector<std::uint8_t>& frame) {
    const bool wide = dialect_ == tyx::models::ProtocolVariant::Protocol32;
    ReceivedFrame received;
    received.connection = connection.index;
    received.bytes = frame;
    const std::size_t header = wide ? 96 : 52;
    if (frame.size() >= header) {
        received.command = wide ? static_cast<std::uint16_t>(get_u32(frame, 8)) : get_u16(frame, 8);
        received.subcommand = wide ? static_cast<std::uint16_t>(get_u32(frame, 12)) : get_u16(frame, 10);
        for (std::size_t k = 0; k < 20; ++k) {
            received.params.push_back(wide ? get_u32(frame, 16 + 4 * k) : get_u16(frame, 12 + 2 * k));
        }
    }
    frames_.push_back(received);
    changed_.notify_all();
    if (frame.size() < header) {
        return;
    }

    const auto rule_it = rules_.find(received.subcommand);
    if (rule_it == rules_.end()) {
        return;
    }
    const ReplyRule rule = rule_it->second;
    const std::size_t receipt = ++receipts_[received.subcommand];
    if (receipt <= rule.silent_first || rule.action == ReplyAction::Silent) {
        return;
    }
    if (rule.action == ReplyAction::Drop) {
        (void)::shutdown(connection.fd, SHUT_RDWR);
        close_fd(connection.fd);
        return;
    }
    std::vector<std::uint32_t> words;
    if (received.command == 0x5100) {
        words.assign(handshake_words_.begin(), handshake_words_.end());
    } else {
        words.push_back(rule.result_word);
    }
    auto reply = compose_frame(dialect_, reply_command(received.command), received.subcommand, words);
    if (rule.delay.count() > 0) {
        delayed_.push_back({std::chrono::steady_clock::now() + rule.delay, connection.index, std::move(reply)});
        return;
    }
    (void)write_all(connection.fd, reply);
}

}  // namespace tyx::fake_device
