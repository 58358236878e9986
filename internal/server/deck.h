// The deck for phones and the settings page alike: its state, the revision
// poll, layout saves and button runs (state.cpp). The handlers are
// functions of state.cpp, given this group; a new route of the deck goes
// there, into routes(), with its handler beside it.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "internal/server/app.h"
#include "internal/server/routes.h"

namespace veltrano::server {

class deck {
 public:
  // What the handlers use. References are to the server object's fields of
  // the same names, read at each request.
  struct Parts {
    config::Store* const& store;
    importer::Library* const& lib;
    const std::string& version;
    const std::string& os;
    // This PC's name, for a deck without a name of its own.
    std::function<std::string()> pcName;
    // The version of an available update, or "".
    std::function<std::string()> updateVersion;
    // The one road from the API to the engine (App::execute).
    std::function<runReply(bool confirmed, const std::string& label, const actions::Action&)>
        execute;
    // The deck was saved: the voice's grammar follows it.
    std::function<void()> changed;
    std::function<void(const std::string&)> log;
  };
  explicit deck(Parts parts) : p(std::move(parts)) {}

  void routes(Routes& rt);

  // A message for the PC's user, given to the settings page's next state
  // reply (App::SetNotice).
  void SetNotice(std::string text);
  // The messages set since the last call, one per line.
  std::string TakeNotice();

  Parts p;

 private:
  std::mutex mu_;  // guards notice_
  std::string notice_;
};

}  // namespace veltrano::server
