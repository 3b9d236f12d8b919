#pragma once

// The source revision the program was built from, fixed when the build is configured (for
// example the short commit hash of a checkout); empty when it could not be determined. Defined
// in a generated source file so that a new revision recompiles only that file.

namespace tyx::desktop {

extern const char* const kTyxSourceRevision;

}  // namespace tyx::desktop
