/*
 * Opens libgio at run time and fills a table of function pointers; callers get the complete table
 * or a null pointer.
 */
#include "internal/platform/desktop/gio_linux.h"

#include <dlfcn.h>

namespace veltrano::platform {

namespace {

struct loaded {
  gioLib lib;
  bool ok = false;

  loaded() {
    void* handle = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    // One missing function rejects the whole table, so callers need not test single pointers.
    bool all = true;
#define VT_GIO_LOOKUP(name)                                                \
  lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  all = all && lib.name != nullptr;
    VT_GIO_FUNCTIONS(VT_GIO_LOOKUP)
#undef VT_GIO_LOOKUP
    ok = all;
  }
};

}  // namespace

const gioLib* LoadGio() {
  // C++ initialises a local static once, even with concurrent first callers, and a failed load is
  // not retried.
  static const loaded l;
  return l.ok ? &l.lib : nullptr;
}

}  // namespace veltrano::platform
