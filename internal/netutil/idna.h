// Host names beyond ASCII, in the form DNS and certificates carry.
//
// A PC may be called "Büro" or "日本"; certificates and Host headers only
// know ASCII names. Browsers write such a name as its IDNA A-label:
// "xn--" followed by the label's punycode (RFC 3492). These functions produce
// that form. They hold no state and are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::netutil {

// The punycode of one label given as UTF-8 (RFC 3492, with lower-case
// digits): "bücher" gives "bcher-kva". Fails on invalid UTF-8 and when the
// label is too long to encode.
Result<std::string> Punycode(std::string_view label);

// The host name with every label that holds characters beyond ASCII written
// as "xn--" and its punycode, and ASCII letters in lower case: "büro.local"
// gives "xn--bro-hoa.local". Letters beyond ASCII are taken as they are, so
// the caller lower-cases them first, as browsers do. Fails with a message
// for people when the name cannot be a DNS name: invalid UTF-8, an empty
// label, white space, control characters or ASCII punctuation other than
// "-" and "_", a label longer than 63 bytes or a name longer than 253.
Result<std::string> HostToASCII(std::string_view name);

}  // namespace veltrano::netutil
