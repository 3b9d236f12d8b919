#include "simulator_arguments.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "tyx/foundation/numbers.h"

namespace tyx::simulator {

namespace {

using tyx::testing::SyntheticComponent;

std::optional<double> positive_number(const std::string& text) {
    const auto value = tyx::foundation::parse_double(text);
    if (!value || !std::isfinite(*value) || !(*value > 0.0)) {
        return std::nullopt;
    }
    return value;
}

// "Fe:0.7,Cr:0.2,Ni:0.1" (mass fractions, normalised by the generator).
std::optional<std::vector<SyntheticComponent>> composition(const std::string& text) {
    std::vector<SyntheticComponent> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, end - start);
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos || colon == 0) {
            return std::nullopt;
        }
        const auto fraction = positive_number(item.substr(colon + 1));
        if (!fraction) {
            return std::nullopt;
        }
        out.push_back({item.substr(0, colon), *fraction});
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string simulator_usage() {
    return "Usage: tyx-device-simulator [options]\n"
           "\n"
           "A simulated detector for trying the TYX workstation without an instrument: it listens on\n"
           "127.0.0.1, answers the handshake and the set-up, streams synthetic spectra when a spot,\n"
           "line or map scan starts, image lines when an image scan starts, and uploads a synthetic\n"
           "waveform for an oscilloscope capture. A test and demonstration tool; Ctrl+C ends it.\n"
           "\n"
           "Options:\n"
           "  --port N                 TCP port on 127.0.0.1 (default 19000)\n"
           "  --dialect 16|32          wire dialect: protocol16 or protocol32 (default 32)\n"
           "  --composition EL:F,...   specimen by mass fraction\n"
           "                           (default Fe:0.70,Cr:0.18,Ni:0.09,Mn:0.02,Si:0.01)\n"
           "  --inclusion EL:F,...|none  round inclusion in the middle of the scan field, seen by\n"
           "                           the image and by spot, line and map scans alike\n"
           "                           (default Al:0.53,O:0.47)\n"
           "  --beam-kv KV             beam energy: the accelerating voltage of the project's\n"
           "                           conditions and the device profile (default 20)\n"
           "  --count-rate CPS         output counts per second (default 20000)\n"
           "  --frames-per-second N    spot uploads per second (default 10); a line or map sends\n"
           "                           one upload per point dwell time, up to 20000 per second\n"
           "  --dead-time F            dead-time fraction the host sees, 0 to 0.95 (default 0.1)\n"
           "  --image-lines-per-second N  image lines per second (default 200)\n"
           "  --seed N                 seed of the random counts (default 1)\n"
           "  --resources DIR          resources/algorithm folder (default: the source checkout's)\n"
           "  --quiet                  print nothing but errors\n"
           "  --help                   this text\n";
}

SimulatorArguments parse_simulator_arguments(const std::vector<std::string>& arguments) {
    SimulatorArguments result;
    result.options.port = kDefaultPort;
    const auto refuse = [&](const std::string& reason) {
        result.error = reason;
        return result;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h") {
            result.help = true;
            continue;
        }
        if (name == "--quiet") {
            result.quiet = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            return refuse(name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name);
        }
        const std::string& value = arguments[++i];
        auto& o = result.options;
        if (name == "--port") {
            const auto port = tyx::foundation::parse_uint32(value);
            if (!port || *port == 0 || *port > 65535) {
                return refuse("--port takes 1 to 65535, not " + value);
            }
            o.port = static_cast<std::uint16_t>(*port);
        } else if (name == "--dialect") {
            if (value == "16" || value == "protocol16") {
                o.dialect = tyx::models::ProtocolVariant::Protocol16;
            } else if (value == "32" || value == "protocol32") {
                o.dialect = tyx::models::ProtocolVariant::Protocol32;
            } else {
                return refuse("--dialect takes 16 or 32, not " + value);
            }
        } else if (name == "--composition" || name == "--inclusion") {
            if (name == "--inclusion" && value == "none") {
                o.inclusion.clear();
                continue;
            }
            const auto parsed = composition(value);
            if (!parsed) {
                return refuse(name + " takes ELEMENT:FRACTION pairs separated by commas, not " + value);
            }
            (name == "--composition" ? o.composition : o.inclusion) = *parsed;
        } else if (name == "--seed") {
            const auto seed = tyx::foundation::parse_uint64(value);
            if (!seed) {
                return refuse("--seed takes a whole number, not " + value);
            }
            o.seed = *seed;
        } else if (name == "--resources") {
            o.resource_dir = value;
        } else if (name == "--dead-time") {
            const auto f = tyx::foundation::parse_double(value);
            if (!f || !(*f >= 0.0 && *f <= 0.95)) {
                return refuse("--dead-time takes 0 to 0.95, not " + value);
            }
            o.dead_time_fraction = *f;
        } else if (name == "--beam-kv" || name == "--count-rate" || name == "--frames-per-second" ||
                   name == "--image-lines-per-second") {
            const auto number = positive_number(value);
            if (!number) {
                return refuse(name + " takes a number above 0, not " + value);
            }
            (name == "--beam-kv"             ? o.beam_kv
             : name == "--count-rate"        ? o.count_rate_cps
             : name == "--frames-per-second" ? o.frames_per_second
                                             : o.image_lines_per_second) = *number;
        } else {
            return refuse("unknown argument " + name);
        }
    }
    return result;
}

}  // namespace tyx::simulator
