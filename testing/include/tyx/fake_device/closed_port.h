#pragma once

#include <cstdint>

namespace tyx::fake_device {

// A port on 127.0.0.1 that refuses connections for as long as this object lives. Its socket is
// bound but never listens, so a connection attempt is refused at once and no other test running
// in parallel can take the port meanwhile (a port that was merely free a moment ago can be).
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tyx::fake_device
