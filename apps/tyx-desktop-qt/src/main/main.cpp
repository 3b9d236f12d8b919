/*
 * Starts the application under a guard that records escaping exceptions.
 */
#include "crash_handlers.h"
#include "run_app.h"

int main(int argc, char** argv) {
    return tyx::desktop::run_guarded([&] { return tyx::desktop::run_app(argc, argv); });
}
