#pragma once

namespace vemba {

class LocalDeskRepo;

// The "resume sync" step of start-up, after the controller has loaded: sync log lines go
// to the app's log, and the stored connection (config.json and the keychain) is resumed
// without waiting for it, once the event loop runs.
void resumeSync(LocalDeskRepo& desk);

} // namespace vemba
