#include "tyx/models/sample_surface.h"

namespace tyx::models {

const char* coating_state_word(CoatingState state) {
    switch (state) {
    case CoatingState::No: return "NO";
    case CoatingState::Yes: return "YES";
    default: return "UNKNOWN";
    }
}

const char* surface_flatness_word(SurfaceFlatness flatness) {
    switch (flatness) {
    case SurfaceFlatness::Flat: return "FLAT";
    case SurfaceFlatness::NotFlat: return "NOT_FLAT";
    default: return "UNKNOWN";
    }
}

CoatingState parse_coating_state(std::string_view word) {
    if (word == "NO") return CoatingState::No;
    if (word == "YES") return CoatingState::Yes;
    return CoatingState::Unknown;
}

SurfaceFlatness parse_surface_flatness(std::string_view word) {
    if (word == "FLAT") return SurfaceFlatness::Flat;
    if (word == "NOT_FLAT") return SurfaceFlatness::NotFlat;
    return SurfaceFlatness::Unknown;
}

}  // namespace tyx::models
