#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tyx/hardware/in_memory_byte_stream_transport.h"

using namespace tyx::hardware;

namespace {

struct Recorder {
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<TransportStateSnapshot> states;
    std::vector<std::string> errors;

    TransportSinks sinks() {
        return TransportSinks{[this](const std::vector<std::uint8_t>& b) { bytes.push_back(b); },
                              [this](const TransportStateSnapshot& s) { states.push_back(s); },
                              [this](const std::string& e) { errors.push_back(e); }};
    }
};

}  // namespace

TEST(InMemoryTransport, NewTransportIsClosedWithZeroCounters) {
    InMemoryByteStreamTransport transport;
    const auto s = transport.snapshot();
    EXPECT_EQ(s.state, TransportState::Closed);
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(s.bytes_sent, 0u);
    EXPECT_EQ(s.bytes_received, 0u);
    EXPECT_TRUE(s.message.empty());
}

TEST(InMemoryTransport, LoopsBackInsideSendAndCountsOnlySentBytes) {
    InMemoryByteStreamTransport transport;
    Recorder rec;
    transport.set_sinks(rec.sinks());
    ASSERT_TRUE(transport.open());
    ASSERT_TRUE(transport.open()) << "open on an open transport still succeeds";
    ASSERT_EQ(rec.states.size(), 2u) << "every open is announced, even to the same state";
    EXPECT_EQ(rec.states[1].state, TransportState::Connected);

    const std::vector<std::uint8_t> five{1, 2, 3, 4, 5};
    ASSERT_TRUE(transport.send(five));
    ASSERT_EQ(rec.bytes.size(), 1u) << "delivered before send returns";
    EXPECT_EQ(rec.bytes[0], five);
    ASSERT_TRUE(transport.send({}));
    ASSERT_EQ(rec.bytes.size(), 2u);
    EXPECT_TRUE(rec.bytes[1].empty());

    const auto s = transport.snapshot();
    EXPECT_EQ(s.bytes_sent, 5u);
    EXPECT_EQ(s.bytes_received, 0u) << "echoed bytes are not counted as received";
    EXPECT_TRUE(rec.errors.empty());
}

TEST(InMemoryTransport, RefusedSendsReportWhyAndChangeNoState) {
    InMemoryByteStreamTransport transport;
    Recorder rec;
    transport.set_sinks(rec.sinks());

    EXPECT_FALSE(transport.send({9}));
    ASSERT_EQ(rec.errors, std::vector<std::string>{"transport is not connected"});
    EXPECT_EQ(transport.snapshot().message, "transport is not connected");
    EXPECT_EQ(transport.snapshot().state, TransportState::Closed);
    EXPECT_TRUE(rec.states.empty());

    transport.open();
    EXPECT_TRUE(transport.snapshot().message.empty()) << "open clears the message";

    transport.pause();
    EXPECT_EQ(transport.snapshot().state, TransportState::Paused);
    EXPECT_TRUE(transport.snapshot().paused);
    EXPECT_FALSE(transport.send({9}));
    EXPECT_EQ(rec.errors.back(), "transport is paused");
    transport.resume();
    EXPECT_TRUE(transport.send({9}));
    EXPECT_EQ(rec.bytes.size(), 1u);
    EXPECT_EQ(transport.snapshot().bytes_sent, 1u) << "refused sends are not counted";
}

TEST(InMemoryTransport, PauseAndResumeOnlyActFromTheirStates) {
    InMemoryByteStreamTransport transport;
    Recorder rec;
    transport.set_sinks(rec.sinks());
    transport.pause();
    transport.resume();
    EXPECT_TRUE(rec.states.empty()) << "pause while closed does nothing";
    transport.open();
    transport.resume();
    EXPECT_EQ(rec.states.size(), 1u) << "resume while connected does nothing";
    transport.close();
    EXPECT_EQ(rec.states.back().state, TransportState::Closed);
}

TEST(InMemoryTransport, WorksWithoutSinks) {
    InMemoryByteStreamTransport transport;
    EXPECT_FALSE(transport.send({1}));
    EXPECT_TRUE(transport.open());
    EXPECT_TRUE(transport.send({1, 2}));
    transport.pause();
    EXPECT_FALSE(transport.send({1}));
    transport.close();
    EXPECT_EQ(transport.snapshot().bytes_sent, 2u);
    EXPECT_EQ(transport.snapshot().state, TransportState::Closed);
}
