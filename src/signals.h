#pragma once
// The signal task of a running server: SIGHUP reloads the configuration,
// SIGINT or SIGTERM runs the graceful shutdown and ends the process, a
// further one during that shutdown ends it at once.
#include <memory>

namespace solvane {

class Server;

// Arms the handling on the server's io_context; called once, before Start.
void armSignalHandling(const std::shared_ptr<Server>& server);

// Whether a signal started the shutdown; the signal task then ends the
// process itself.
bool signalShutdownStarted();

}  // namespace solvane
