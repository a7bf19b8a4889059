#pragma once

namespace kavelo {

struct UpdateStartupOutcome {
    // A waiting update was applied and the new version started: end now with exit code 0.
    bool exitNow = false;
    // This start is the restart after an update.
    bool restartedAfterUpdate = false;
};

// The first thing main() runs, before anything else is set up. It waits for the previous
// process when this start is the restart after an update, and applies a fully downloaded,
// verified package that was never applied (then the caller exits and the new version runs).
// Runs on the main thread before any other thread exists.
UpdateStartupOutcome runUpdateStartupHook();

}  // namespace kavelo
