#pragma once
// A command sent with a "label" tag by a client that enabled
// labeled-response: the lines its handler sends to that client are held,
// then go out as one labelled line, a labelled batch (with batch enabled),
// or a labelled ACK when there were none. Lines sent later (a handler that
// defers its work) go out unlabelled.
#include <string>
#include <vector>

#include "net/line.h"

namespace solvane {

class Client;

class LabeledResponse {
 public:
  LabeledResponse(Client& client, std::string label);
  ~LabeledResponse();
  LabeledResponse(const LabeledResponse&) = delete;
  LabeledResponse& operator=(const LabeledResponse&) = delete;

  // Holds the line when a labelled handler of this client runs on this
  // thread; false otherwise.
  static bool Hold(const Client& client, const SharedLine& line);
  // Sends what was held, labelled.
  void Finish();

  // While one lives, this thread's lines go out as usual: for a line that
  // is not a reply (a message a client sends to itself).
  class Pause {
   public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    LabeledResponse* paused_;
  };

 private:
  Client& client_;
  std::string label_;
  std::vector<SharedLine> held_;
  LabeledResponse* outer_;
};

// The line with one more tag in front of any it has.
SharedLine WithTag(const SharedLine& line, std::string_view tag);

}  // namespace solvane
