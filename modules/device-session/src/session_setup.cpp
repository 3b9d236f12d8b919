#include "tyx/device_session/session_setup.h"
#include "tyx/foundation/numbers.h"

#include <algorithm>
#include <cmath>


namespace tyx::device_session {

std::int64_t ack_wait_ms(const DeviceSessionOpenRequest& request) {
    const std::uint32_t wait = request.transport.receiveTimeoutMs;
    return wait == 0 ? 1000 : static_cast<std::int64_t>(wait);
}

tyx::driver::PgAdjustSetupParam derive_pg_adjust_setup(std::uint32_t brightness_adc1, std::uint32_t contrast_adc1,
                                                       std::uint32_t brightness_adc2, std::uint32_t contrast_adc2) {
    const double b1 = std::min<std::uint32_t>(brightness_adc1, 100);
    const double c1 = std::min<std::uint32_t>(contrast_adc1, 100);
    const double b2 = std::min<std::uint32_t>(brightness_adc2, 100);
    const double c2 = std::min<std::uint32_t>(contrast_adc2, 100);
    const auto brightness = [](double b) { return static_cast<std::uint32_t>(std::trunc(b * 255.0 / 100.0 + 1.0)); };
    const auto magnify = [](double c) {
        return static_cast<std::uint32_t>(std::trunc(std::fabs((c - 50.0) * 14.0 / 50.0))) + 1U;
    };
    tyx::driver::PgAdjustSetupParam words;
    words.redFactorDAC1 = 1;
    words.redFactorDAC2 = 1;
    words.zoomSwitchADC1 = c1 >= 50.0 ? 2 : 1;
    words.zoomSwitchADC2 = c2 >= 50.0 ? 2 : 1;
    words.brightnessADC1 = brightness(b1);
    words.brightnessADC2 = brightness(b2);
    words.magFactorADC1 = magnify(c1);
    words.redFactorADC1 = words.magFactorADC1;
    words.magFactorADC2 = magnify(c2);
    words.redFactorADC2 = words.magFactorADC2;
    return words;
}

std::map<std::string, std::string> build_session_software_context(const DeviceSessionOpenRequest& request,
                                                                  const tyx::driver::DriverRegistration& registration) {
    std::map<std::string, std::string> context{
        {"driverRegistrationId", request.driver_registration_id},
        {"transport", registration.transport_kind},
        {"host", request.transport.host},
        {"port", foundation::format_integer(request.transport.port)},
        {"protocol", protocol_variant_text(registration.protocol)},
        {"deviceType", registration.device_type},
        {"deviceModel", registration.device_model},
    };
    for (const auto& [key, value] : request.software_context) {
        context.emplace(key, value);  // never replaces a fixed entry
    }
    return context;
}

}  // namespace tyx::device_session
