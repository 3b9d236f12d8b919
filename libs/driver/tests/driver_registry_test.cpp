#include <gtest/gtest.h>

#include "tyx/driver/driver_registry.h"
#include "tyx/hardware/in_memory_byte_stream_transport.h"

using namespace tyx::driver;

namespace {

DriverRegistration make(std::string id, std::string model) {
    DriverRegistration r;
    r.driver_registration_id = std::move(id);
    r.device_type = "tyx-detector";
    r.device_model = std::move(model);
    r.protocol = tyx::models::ProtocolVariant::Protocol16;
    r.transport_kind = "in-memory";
    r.transport_factory = [](const tyx::models::TransportConfig&) {
        return std::make_shared<tyx::hardware::InMemoryByteStreamTransport>();
    };
    return r;
}

}  // namespace

TEST(DriverRegistry, RegistersUniqueIdsAndRefusesInvalidOnes) {
    DriverRegistry registry;
    EXPECT_TRUE(registry.register_driver(make("protocol16-device", "first")));
    EXPECT_FALSE(registry.register_driver(make("protocol16-device", "second")));
    EXPECT_EQ(registry.find("protocol16-device")->device_model, "first") << "the first entry stays";
    EXPECT_TRUE(registry.register_driver(make("Protocol16-Device", "case"))) << "ids are case-sensitive";

    EXPECT_FALSE(registry.register_driver(make("", "empty id")));
    auto no_factory = make("no-factory", "x");
    no_factory.transport_factory = nullptr;
    EXPECT_FALSE(registry.register_driver(no_factory));
    EXPECT_FALSE(registry.find("no-factory").has_value());
    EXPECT_FALSE(registry.find("").has_value());
    EXPECT_FALSE(registry.find("never").has_value());
}

TEST(DriverRegistry, FindReturnsAnIndependentCopyWithAWorkingFactory) {
    DriverRegistry registry;
    ASSERT_TRUE(registry.register_driver(make("protocol32-device", "m")));
    auto copy = registry.find("protocol32-device");
    ASSERT_TRUE(copy.has_value());
    ASSERT_NE(copy->transport_factory({}), nullptr);
    copy->device_model = "changed";
    copy->tags.push_back("x");
    EXPECT_EQ(registry.find("protocol32-device")->device_model, "m");
    EXPECT_TRUE(registry.find("protocol32-device")->tags.empty());
}
