/*
 * Converts an Action to and from its JSON object, going down through Steps so that a macro carries
 * its steps as nested objects. Neither direction applies the rules of Validate, so a decoded
 * action still has to be checked.
 */
#include "internal/actions/action.h"

namespace veltrano::actions {

wire::Json ToJSON(const Action& a) {
  wire::Json j = wire::Json::object();
  // The order of these calls is the key order that the round-trip test expects.
  wire::Put(j, "type", a.Type);
  wire::PutOmitEmpty(j, "target", a.Target);
  wire::PutOmitEmpty(j, "args", a.Args);
  wire::PutOmitEmpty(j, "dir", a.Dir);
  wire::PutOmitEmpty(j, "value", a.Value);
  wire::PutOmitEmpty(j, "shell", a.Shell);
  wire::PutOmitEmpty(j, "hidden", a.Hidden);
  wire::PutOmitEmpty(j, "confirm", a.Confirm);
  // Without steps the key is left out altogether instead of holding an empty array.
  if (!a.Steps.empty()) {
    wire::Json steps = wire::Json::array();
    for (const auto& s : a.Steps) steps.push_back(ToJSON(s));
    j["steps"] = std::move(steps);
  }
  return j;
}

Status Decode(const wire::Json& j, Action& out, std::string_view path) {
  VT_TRY(wire::ExpectObject(j, path, "Action"));
  VT_TRY(wire::Field(j, "type", out.Type, path));
  VT_TRY(wire::Field(j, "target", out.Target, path));
  VT_TRY(wire::Field(j, "args", out.Args, path));
  VT_TRY(wire::Field(j, "dir", out.Dir, path));
  VT_TRY(wire::Field(j, "value", out.Value, path));
  VT_TRY(wire::Field(j, "shell", out.Shell, path));
  VT_TRY(wire::Field(j, "hidden", out.Hidden, path));
  VT_TRY(wire::Field(j, "confirm", out.Confirm, path));
  // Each element is again an Action, so nested steps are read by the same rules.
  VT_TRY(wire::Field(j, "steps", out.Steps, path));
  return OK();
}

}  // namespace veltrano::actions
