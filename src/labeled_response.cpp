/*
 * Collects the lines a command handler sends to its own client and sends them as one labelled
 * reply. A thread-local pointer names the innermost active object; Hold appends to it, Pause
 * clears it for a while, and Finish restores the outer one before choosing an ACK, a single line
 * or a batch by the number held.
 */
#include "labeled_response.h"

#include <atomic>

#include "client.h"
#include "config.h"

namespace solvane {
namespace {

thread_local LabeledResponse* current = nullptr;

std::string nextBatchId() {
  static std::atomic<uint64_t> counter{0};
  return "lr" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace

SharedLine WithTag(const SharedLine& line, std::string_view tag) {
  std::string_view text = *line;
  std::string out;
  out.reserve(text.size() + tag.size() + 2);
  out.push_back('@');
  out.append(tag);
  // A line that already has tags gets the new one joined to them: tag a=1 turns "@b=2 :x" into
  // "@a=1;b=2 :x", and ":x" into "@a=1 :x".
  if (!text.empty() && text.front() == '@') {
    out.push_back(';');
    text.remove_prefix(1);
  } else {
    out.push_back(' ');
  }
  out.append(text);
  return std::make_shared<const std::string>(std::move(out));
}

LabeledResponse::LabeledResponse(Client& client, std::string label)
    : client_(client), label_("label=" + std::move(label)), outer_(current) {
  current = this;
}

LabeledResponse::~LabeledResponse() {
  if (current == this) current = outer_;
}

bool LabeledResponse::Hold(const Client& client, const SharedLine& line) {
  if (!current || &current->client_ != &client) return false;
  current->held_.push_back(line);
  return true;
}

LabeledResponse::Pause::Pause() : paused_(current) { current = nullptr; }
LabeledResponse::Pause::~Pause() { current = paused_; }

void LabeledResponse::Finish() {
  // Restored before sending, so that Hold no longer captures lines into held_ while the loops
  // below walk it.
  current = outer_;
  std::string server = client_.GetConfig()->Server.Name;
  if (held_.empty()) {
    client_.SendLine(MakeLine(Sprintf("@%s :%s ACK", label_, server)));
    return;
  }
  if (held_.size() == 1) {
    client_.SendLine(WithTag(held_.front(), label_));
    return;
  }
  if (!client_.HasCapability("batch")) {
    for (const auto& line : held_) client_.SendLine(line);
    return;
  }
  std::string id = nextBatchId();
  client_.SendLine(MakeLine(Sprintf("@%s :%s BATCH +%s labeled-response", label_, server, id)));
  std::string tag = "batch=" + id;
  for (const auto& line : held_) client_.SendLine(WithTag(line, tag));
  client_.SendLine(MakeLine(Sprintf(":%s BATCH -%s", server, id)));
}

}  // namespace solvane
