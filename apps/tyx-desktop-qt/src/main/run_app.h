#pragma once

namespace tyx::desktop {

// Brings the process up, runs the Qt event loop and tears down in reverse order; returns the
// event loop's exit code.
int run_app(int argc, char** argv);

}  // namespace tyx::desktop
