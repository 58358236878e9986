#include "internal/platform/input/evkeymap_linux.h"

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/platform/input/keysyms_linux.h"
#include "internal/proc/env.h"

namespace veltrano::platform {

namespace {

// xkb key codes are the kernel's plus eight.
constexpr int kXkbOffset = 8;
// The virtual keyboard has the kernel's keyboard keys, up to the first
// button code; keymaps name more (KEY_EURO and the like), which no common
// keyboard has.
constexpr xkb_keycode_t kFirstKey = KEY_ESC + kXkbOffset;
constexpr xkb_keycode_t kLastKey = BTN_MISC - 1 + kXkbOffset;
// Keys that a keymap names a modifier on and a real keyboard has: AltGr for
// the third level, before the keymaps' placeholder keys.
constexpr int kPreferredKeys[] = {KEY_LEFTSHIFT, KEY_RIGHTALT};

bool isModifierSym(xkb_keysym_t ks) {
  return (ks >= XKB_KEY_Shift_L && ks <= XKB_KEY_Hyper_R) ||
         (ks >= XKB_KEY_ISO_Lock && ks <= XKB_KEY_ISO_Last_Group_Lock) ||
         ks == XKB_KEY_Mode_switch || ks == XKB_KEY_Num_Lock;
}

std::string symName(std::uint32_t ks) {
  const char32_t ch = xkb_keysym_to_utf32(ks);
  if (ch >= 0x20 && ch != 0x7F) {
    std::string s;
    utf8::Append(s, ch);
    return Quote(s);
  }
  char name[64] = {0};
  if (xkb_keysym_get_name(ks, name, sizeof name) > 0) return name;
  return fmt::format("key symbol {:#x}", ks);
}

struct contextRef {
  xkb_context* ctx = nullptr;
  contextRef() : ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    // Keymaps commonly carry harmless warnings; only failures matter here.
    if (ctx) xkb_context_set_log_level(ctx, XKB_LOG_LEVEL_CRITICAL);
  }
  ~contextRef() {
    if (ctx) xkb_context_unref(ctx);
  }
  xkb_context* release() { return std::exchange(ctx, nullptr); }
};

// The value of a shell-style assignment NAME="value" in /etc/default/keyboard.
std::string assigned(const std::string& text, const std::string& name) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(name + "=")) continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
        line.back() == line.front())
      line = line.substr(1, line.size() - 2);
    return std::string(line);
  }
  return {};
}

}  // namespace

// Ctrl+C under a Cyrillic layout is the key printed C, as it is on Windows.
int positionalKey(std::uint16_t vk) {
  static constexpr std::array<int, 26> letters = {
      KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
      KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  if (vk >= 0x41 && vk <= 0x5A) return letters[vk - 0x41];
  if (vk == 0x30) return KEY_0;
  if (vk >= 0x31 && vk <= 0x39) return KEY_1 + (vk - 0x31);
  return 0;
}

evKeymap::evKeymap(xkb_context* ctx, xkb_keymap* map, std::uint32_t lockedMods,
                   std::uint32_t layout)
    : ctx_(ctx), map_(map), locked_(lockedMods), layout_(layout) {}

evKeymap::~evKeymap() {
  xkb_keymap_unref(map_);
  xkb_context_unref(ctx_);
}

Result<std::unique_ptr<evKeymap>> evKeymap::FromNames(const std::string& layout,
                                                      const std::string& variant,
                                                      const std::string& options,
                                                      bool capsLock) {
  contextRef c;
  if (!c.ctx) return Error("cannot set up the keymap compiler (xkbcommon)");
  xkb_rule_names names{};
  names.rules = "evdev";
  names.layout = layout.empty() ? nullptr : layout.c_str();
  names.variant = variant.empty() ? nullptr : variant.c_str();
  names.options = options.empty() ? nullptr : options.c_str();
  xkb_keymap* map = xkb_keymap_new_from_names(c.ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!map)
    return Errorf("cannot compile the keyboard layout {}{} (is xkb-data installed?)",
                  Quote(layout.empty() ? "default" : layout),
                  variant.empty() ? "" : " variant " + Quote(variant));
  std::uint32_t locked = 0;
  if (capsLock) {
    const xkb_mod_index_t lock = xkb_keymap_mod_get_index(map, XKB_MOD_NAME_CAPS);
    if (lock != XKB_MOD_INVALID) locked = 1u << lock;
  }
  return std::unique_ptr<evKeymap>(new evKeymap(c.release(), map, locked, 0));
}

Result<std::unique_ptr<evKeymap>> evKeymap::FromSystem() {
  // xkbcommon reads the XKB_DEFAULT_* variables for names left empty.
  if (!proc::Env("XKB_DEFAULT_LAYOUT").empty()) return FromNames("");
  std::ifstream in("/etc/default/keyboard");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string layout = assigned(text, "XKBLAYOUT");
  if (layout.empty()) return FromNames("us");
  return FromNames(layout, assigned(text, "XKBVARIANT"), assigned(text, "XKBOPTIONS"));
}

Result<std::unique_ptr<evKeymap>> evKeymap::FromX11(const std::string& display) {
  const std::string name = display.empty() ? proc::Env("DISPLAY") : display;
  if (name.empty()) return Error("no X11 display to read the keymap from (DISPLAY is not set)");
  contextRef c;
  if (!c.ctx) return Error("cannot set up the keymap compiler (xkbcommon)");
  xcb_connection_t* conn = xcb_connect(name.c_str(), nullptr);
  struct closer {
    xcb_connection_t* c;
    ~closer() { xcb_disconnect(c); }
  } close{conn};
  if (xcb_connection_has_error(conn))
    return Errorf("cannot open the X11 display {} to read the keymap", Quote(name));
  if (!xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                   XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                   nullptr))
    return Errorf("the X11 display {} has no keyboard extension (XKB)", Quote(name));
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(conn);
  if (device < 0) return Errorf("the X11 display {} has no keyboard", Quote(name));
  xkb_keymap* map =
      xkb_x11_keymap_new_from_device(c.ctx, conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!map) return Errorf("cannot read the keymap of the X11 display {}", Quote(name));
  xkb_state* state = xkb_x11_state_new_from_device(map, conn, device);
  if (!state) {
    xkb_keymap_unref(map);
    return Errorf("cannot read the keyboard state of the X11 display {}", Quote(name));
  }
  const std::uint32_t locked = xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED);
  const std::uint32_t layout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
  xkb_state_unref(state);
  return std::unique_ptr<evKeymap>(new evKeymap(c.release(), map, locked, layout));
}

std::string evKeymap::LayoutName() const {
  const char* n = xkb_keymap_layout_get_name(map_, layout_);
  return n ? n : "unnamed";
}

Result<int> evKeymap::KeyFor(std::uint32_t keysym) const {
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts(map_);
  std::vector<xkb_layout_index_t> order{layout_};
  for (xkb_layout_index_t l = 0; l < layouts; ++l)
    if (l != layout_) order.push_back(l);
  std::vector<xkb_keycode_t> keys;
  for (int k : kPreferredKeys) keys.push_back(static_cast<xkb_keycode_t>(k + kXkbOffset));
  const xkb_keycode_t lo = std::max(xkb_keymap_min_keycode(map_), kFirstKey);
  const xkb_keycode_t hi = std::min(xkb_keymap_max_keycode(map_), kLastKey);
  for (xkb_keycode_t kc = lo; kc <= hi; ++kc) keys.push_back(kc);
  for (xkb_layout_index_t l : order) {
    for (xkb_keycode_t kc : keys) {
      if (kc < lo || kc > hi || l >= xkb_keymap_num_layouts_for_key(map_, kc)) continue;
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(map_, kc, l, 0, &syms);
      for (int i = 0; i < n; ++i)
        if (syms[i] == keysym) return static_cast<int>(kc) - kXkbOffset;
    }
  }
  return Errorf("the keyboard layout {} has no {} key", Quote(LayoutName()), symName(keysym));
}

// Records, for every character and key symbol the keymap can type in its
// present state, the first key that types it: unshifted keys first, then
// with Shift, then with the third and fifth level keys (AltGr).
void evKeymap::learn() const {
  learned_ = true;
  auto modKey = [&](xkb_keysym_t ks) -> int {
    auto k = KeyFor(ks);
    return k.ok() ? *k + kXkbOffset : 0;
  };
  const int shift = modKey(XKB_KEY_Shift_L);
  const int level3 = modKey(XKB_KEY_ISO_Level3_Shift);
  const int level5 = modKey(XKB_KEY_ISO_Level5_Shift);
  std::vector<std::vector<int>> combos;
  for (int mask = 0; mask < 8; ++mask) {
    std::vector<int> held;
    if (mask & 2) held.push_back(level3);
    if (mask & 4) held.push_back(level5);
    if (mask & 1) held.push_back(shift);
    if (std::find(held.begin(), held.end(), 0) != held.end()) continue;
    combos.push_back(held);
  }
  const xkb_keycode_t lo = std::max(xkb_keymap_min_keycode(map_), kFirstKey);
  const xkb_keycode_t hi = std::min(xkb_keymap_max_keycode(map_), kLastKey);
  for (const auto& held : combos) {
    xkb_state* st = xkb_state_new(map_);
    if (!st) continue;
    xkb_state_update_mask(st, 0, 0, locked_, 0, 0, layout_);
    for (int m : held) xkb_state_update_key(st, static_cast<xkb_keycode_t>(m), XKB_KEY_DOWN);
    for (xkb_keycode_t kc = lo; kc <= hi; ++kc) {
      const xkb_keysym_t ks = xkb_state_key_get_one_sym(st, kc);
      if (ks == XKB_KEY_NoSymbol || isModifierSym(ks)) continue;
      auto [it, fresh] = typed_.try_emplace(sameCharacter(ks));
      if (fresh) {
        it->second.code = static_cast<int>(kc) - kXkbOffset;
        for (int m : held) it->second.mods.push_back(m - kXkbOffset);
      }
    }
    xkb_state_unref(st);
  }
}

Result<evPress> evKeymap::Typing(std::uint32_t keysym) const {
  if (!learned_) learn();
  if (auto it = typed_.find(sameCharacter(keysym)); it != typed_.end()) return it->second;
  return Errorf(
      "cannot type {}: no key of the keyboard layout {} types it (add a layout that has it in the "
      "desktop's keyboard settings, and switch to it before typing)",
      symName(keysym), Quote(LayoutName()));
}

}  // namespace veltrano::platform
