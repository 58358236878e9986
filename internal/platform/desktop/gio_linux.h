// GLib's D-Bus client (libgio-2.0.so.0, with GLib and GObject beneath it),
// loaded at run time rather than linked: a machine without it still runs
// Veltrano, and a process that never talks to a bus does not carry GLib.
// Only its headers are used at build time. The wake-up watch (logind on the
// system bus) and the media players (MPRIS on the session bus) share it.
#pragma once

#include <gio/gio.h>

namespace veltrano::platform {

// The functions used, looked up in the loaded library.
struct gioLib {
#define VT_GIO_FUNCTIONS(X)                                                                    \
  X(g_main_context_new) X(g_main_context_push_thread_default) X(g_main_context_pop_thread_default) \
  X(g_main_context_iteration) X(g_main_context_unref) X(g_main_loop_new) X(g_main_loop_run)     \
  X(g_main_loop_quit) X(g_main_loop_unref) X(g_idle_source_new) X(g_timeout_source_new)         \
  X(g_source_set_callback) X(g_source_attach) X(g_source_unref) X(g_cancellable_new)            \
  X(g_cancellable_cancel) X(g_dbus_address_get_for_bus_sync) X(g_dbus_address_escape_value)     \
  X(g_dbus_connection_new_for_address_sync) X(g_dbus_connection_signal_subscribe)               \
  X(g_dbus_connection_signal_unsubscribe) X(g_dbus_connection_call)                             \
  X(g_dbus_connection_call_finish) X(g_dbus_connection_call_sync) X(g_dbus_connection_close_sync) \
  X(g_variant_new) X(g_variant_get_type_string) X(g_variant_n_children)                         \
  X(g_variant_get_child_value) X(g_variant_get_variant) X(g_variant_get_boolean)                \
  X(g_variant_get_string) X(g_variant_get_int64) X(g_variant_get_uint64) X(g_variant_get_int32) \
  X(g_variant_get_uint32) X(g_variant_get_double) X(g_variant_is_object_path) X(g_variant_unref) \
  X(g_error_free) X(g_free) X(g_object_ref) X(g_object_unref) X(g_signal_connect_data)
#define VT_GIO_MEMBER(name) decltype(&::name) name = nullptr;
  VT_GIO_FUNCTIONS(VT_GIO_MEMBER)
#undef VT_GIO_MEMBER
};

// The library, loaded by the first caller and never unloaded (GLib's types
// stay registered for the process); nullptr when it is not installed or
// lacks a function. Safe from any thread.
const gioLib* LoadGio();

}  // namespace veltrano::platform
