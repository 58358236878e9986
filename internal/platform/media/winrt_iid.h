// Interface ids of the Windows Runtime's parameterized types.
//
// A generic interface or delegate such as TypedEventHandler<Sender, Args>
// has no fixed id: the runtime derives one from the instance's type
// signature, a name-based (version 5) UUID made with SHA-1 over a fixed
// namespace id and the signature's UTF-8 text. Our own delegates must answer
// to exactly that id, so it is computed here the documented way instead of
// being copied from a generated header.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrano::platform {

// The layout of the Windows GUID structure.
struct guidValue {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0, data3 = 0;
  std::uint8_t data4[8] = {};
  bool operator==(const guidValue&) const = default;
};
static_assert(sizeof(guidValue) == 16);

// The id of the type whose signature is `signature`, for example
// "pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};b1)" for
// IAsyncOperation<Boolean>.
guidValue parameterizedIID(std::string_view signature);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case, as signatures
// write ids.
std::string guidText(const guidValue& g);

// The signature of TypedEventHandler<Sender, Args> where both are runtime
// classes, each given by its full name and its default interface's id text.
std::string typedEventHandlerSignature(std::string_view senderClass, std::string_view senderIID,
                                       std::string_view argsClass, std::string_view argsIID);

}  // namespace veltrano::platform
