#pragma once

#include <cstdint>
#include <string_view>

namespace tyx::models {

// Whether the sample is coated; words "UNKNOWN", "NO", "YES".
enum class CoatingState : std::int32_t { Unknown = 0, No = 1, Yes = 2 };

// Whether the sample surface is flat; words "UNKNOWN", "FLAT", "NOT_FLAT".
enum class SurfaceFlatness : std::int32_t { Unknown = 0, Flat = 1, NotFlat = 2 };

// The words above for a code ("UNKNOWN" for any other code), and the code for a word, compared
// exactly (any other word is Unknown).
const char* coating_state_word(CoatingState state);
const char* surface_flatness_word(SurfaceFlatness flatness);
CoatingState parse_coating_state(std::string_view word);
SurfaceFlatness parse_surface_flatness(std::string_view word);

}  // namespace tyx::models
