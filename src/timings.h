#pragma once
// Every time constant of the server in one record. The defaults are the
// documented values; tests build a server with shorter ones.
#include <chrono>

namespace solvane {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Timings {
  // One second of a configuration value given in seconds
  // (limits.registration_timeout, limits.flood_seconds).
  std::chrono::nanoseconds configSecond = seconds(1);

  std::chrono::nanoseconds readTimeoutUnregistered = seconds(30);
  std::chrono::nanoseconds readTimeoutRegistered = seconds(300);
  std::chrono::nanoseconds writeTimeout = seconds(15);
  std::chrono::nanoseconds closeDeadline = seconds(5);
  std::chrono::nanoseconds tlsHandshakeTimeout = seconds(30);
  // Pause between accepts while the process is out of descriptors.
  std::chrono::nanoseconds acceptRetryPause = milliseconds(100);

  // The wait before an OPER attempt after three failed ones on the same
  // connection; it doubles with each further failure, up to 32 times.
  std::chrono::nanoseconds operRetryDelay = seconds(1);

  std::chrono::nanoseconds floodMinWindow = seconds(10);
  std::chrono::nanoseconds floodUnregisteredGap = seconds(60);

  std::chrono::nanoseconds maxInactiveRegistered = seconds(1800);
  std::chrono::nanoseconds maxInactiveUnregistered = seconds(300);
  std::chrono::nanoseconds registrationHealthLimit = seconds(300);

  std::chrono::nanoseconds pingPeriod = seconds(60);
  std::chrono::nanoseconds pingSilence = seconds(120);
  std::chrono::nanoseconds healthPeriod = seconds(300);
  std::chrono::nanoseconds healthBatchPause = milliseconds(10);
  std::chrono::nanoseconds monitorPeriod = seconds(300);

  // Server links: the read deadline of a link (no side sends PING on its
  // own, so a silent link ends by it), the dial time-out, the dialling
  // task's pause after a failed dial and between checks of a connected
  // link, and the delay before the automatic connections at start-up.
  std::chrono::nanoseconds linkReadTimeout = seconds(300);
  std::chrono::nanoseconds linkDialTimeout = seconds(30);
  std::chrono::nanoseconds linkRetryPause = seconds(30);
  std::chrono::nanoseconds linkCheckPeriod = seconds(60);
  std::chrono::nanoseconds linkStartDelay = seconds(5);
  // An incoming link that has not sent PASS and SERVER by then is closed.
  std::chrono::nanoseconds linkHandshakeTimeout = seconds(10);

  std::chrono::nanoseconds shutdownBatchPause = milliseconds(50);
  std::chrono::nanoseconds shutdownNoticePause = milliseconds(100);
  std::chrono::nanoseconds shutdownGrace = seconds(2);
  std::chrono::nanoseconds shutdownSignalWait = seconds(10);
};

}  // namespace solvane
