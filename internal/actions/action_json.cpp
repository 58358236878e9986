/*
 * Converts an Action to and from JSON through one field table, which ToJSON and Decode share so
 * that their key names cannot drift apart.
 */
#include "internal/actions/action.h"

namespace veltrano::actions {

namespace {

// A field added to Action needs a row here too; without one it is missing from the JSON form and
// lost on saving.
constexpr auto kActionFields = std::tuple{
    wire::Key("type", &Action::Type),
    wire::KeyOmitEmpty("target", &Action::Target),
    wire::KeyOmitEmpty("args", &Action::Args),
    wire::KeyOmitEmpty("dir", &Action::Dir),
    wire::KeyOmitEmpty("value", &Action::Value),
    wire::KeyOmitEmpty("shell", &Action::Shell),
    wire::KeyOmitEmpty("hidden", &Action::Hidden),
    wire::KeyOmitEmpty("confirm", &Action::Confirm),
    wire::KeyOmitEmpty("steps", &Action::Steps),
};

}  // namespace

wire::Json ToJSON(const Action& a) { return wire::EncodeRecord(a, kActionFields); }

Status Decode(const wire::Json& j, Action& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "Action", kActionFields);
}

}  // namespace veltrano::actions
