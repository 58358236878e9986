// Address notices from NotifyUnicastIpAddressChange: the system calls back on
// a thread of its pool for every unicast address that is added, removed or
// changes state (an address that passed duplicate detection, an adapter whose
// cable or Wi-Fi went).
// winsock2.h must come before iphlpapi.h and windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

// iphlpapi.h brings the notification calls only for some settings of
// NTDDI_VERSION; asked for directly they come with every one.
#include <netioapi.h>

#include <utility>

#include "internal/netutil/watch.h"

namespace veltrano::netutil {

struct AddressWatch::Impl {
  HANDLE handle = nullptr;
  std::function<void()> onChange;

  static VOID NETIOAPI_API_ Called(PVOID self, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
    static_cast<Impl*>(self)->onChange();
  }
};

AddressWatch::AddressWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AddressWatch::~AddressWatch() {
  // Returns only after a callback in progress has finished.
  if (impl_->handle != nullptr) CancelMibChangeNotify2(impl_->handle);
}

Result<std::unique_ptr<AddressWatch>> AddressWatch::Start(std::function<void()> onChange) {
  auto impl = std::make_unique<Impl>();
  impl->onChange = std::move(onChange);
  const NETIO_STATUS rc =
      NotifyUnicastIpAddressChange(AF_UNSPEC, &Impl::Called, impl.get(), FALSE, &impl->handle);
  if (rc != NO_ERROR) {
    impl->handle = nullptr;
    return Errorf("address notices: error {}", static_cast<unsigned long>(rc));
  }
  return std::unique_ptr<AddressWatch>(new AddressWatch(std::move(impl)));
}

}  // namespace veltrano::netutil
