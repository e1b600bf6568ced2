#pragma once
// Net-SNMP's configuration and persistent state for the agent: where the
// library reads and writes (the agent's own directories, whatever the
// environment holds), and the engine ID and boot counter it keeps there.
// SNMP thread (main) only.

#include <cstdint>
#include <string>

namespace enginestate {

// Before init_agent: takes the library's environment variables out of the
// process and points it at the agent's directories and port.
void isolateLibrary(const std::string& configDir, const std::string& persistentDir,
                    std::uint16_t port);

// Before init_agent: false (with a log record) when a file the library would
// read is there but is no regular file (a FIFO would block the start for
// ever) or cannot be read.
bool filesUsable(const std::string& appName);

// After the port is open: keeps the raised boot counter at its ceiling,
// replaces an unusable engine ID, saves the state once and checks what was
// saved. False (logged) when the state could not be saved.
bool saveStartState(const std::string& appName);

// From here on the library writes nothing more into the persistent file: a
// start that fails keeps the stored count, and an agent that ends does not
// put its older count back over the one a later start saved.
void stopSaving();

// The engine boot counter as stored in the persistent file, or -1.
long long storedBoots(const std::string& appName);

}  // namespace enginestate
