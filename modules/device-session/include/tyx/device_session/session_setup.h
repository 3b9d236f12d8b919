#pragma once

// Conversions used by the parameter set-up of an opening session and by later commands.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tyx/device_session/device_session_records.h"
#include "tyx/driver/driver_registry.h"
#include "tyx/driver/protocol.h"
#include "tyx/models/sample_param.h"

namespace tyx::device_session {

// The acknowledgement wait per attempt: the request's receive time-out, 1000 ms when it is 0.
std::int64_t ack_wait_ms(const DeviceSessionOpenRequest& request);

// Brightness and contrast percentages (ADC1 then ADC2) to the ten scan-generator words. Each
// input is clamped to at most 100 first.
tyx::driver::PgAdjustSetupParam derive_pg_adjust_setup(std::uint32_t brightness_adc1, std::uint32_t contrast_adc1,
                                                       std::uint32_t brightness_adc2, std::uint32_t contrast_adc2);

// The fixed connection entries first (not overridable), then the request's own entries.
std::map<std::string, std::string> build_session_software_context(const DeviceSessionOpenRequest& request,
                                                                  const tyx::driver::DriverRegistration& registration);

// The request's recorder; else a new one under the default trace root when tracing is on;
// else none.
std::shared_ptr<tyx::driver::ProtocolTraceRecorder> make_session_trace_recorder(
    const DeviceSessionOpenRequest& request, const tyx::driver::DriverRegistration& registration);

}  // namespace tyx::device_session
