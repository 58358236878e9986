// Layout rules for decks that phones and the settings page save.
//
// The size limits keep config.json small enough to copy and rewrite whole on
// every change; ids must be unique across all profiles, pages and buttons
// together; every button's action must be valid on its own. The file itself
// is not held to these rules when it is read.
//
// Pure functions of their input; safe from any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "internal/base/result.h"
#include "internal/config/config.h"

namespace veltrano::config {

inline constexpr std::size_t kMaxProfiles = 20;
inline constexpr std::size_t kMaxPagesPerProfile = 50;
inline constexpr std::int64_t kMinColumns = 2;
inline constexpr std::int64_t kMaxColumns = 8;
inline constexpr std::size_t kMaxButtonsPerPage = 60;
inline constexpr std::size_t kMaxIDBytes = 64;
inline constexpr std::size_t kMaxLabelChars = 40;
inline constexpr std::size_t kMaxIconBytes = 200;
inline constexpr std::size_t kMaxColorBytes = 32;
inline constexpr std::size_t kMaxPhrases = 5;
inline constexpr std::size_t kMaxPhraseChars = 40;

// Nothing when the layout is acceptable, otherwise the first problem, in a
// message meant to be shown to the user as it is. Changes nothing.
Status ValidateLayout(const std::vector<Profile>& profiles);

}  // namespace veltrano::config
