// OpenSSL's headers come first: wincrypt.h defines macros (X509_NAME and
// others) that would break them.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "internal/update/roots.h"

namespace veltrano::update {

// OpenSSL knows nothing of the Windows certificate stores, so their roots are
// copied into its store for each client.
Status LoadSystemRoots(X509_STORE* store) {
  int added = 0;
  HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
  if (sys == nullptr) return Error("cannot open the system's certificate store");
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(sys, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(sys, c)) {
    const unsigned char* der = c->pbCertEncoded;
    X509* cert = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
    if (cert == nullptr) continue;
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  CertCloseStore(sys, 0);
  ERR_clear_error();
  if (added == 0) return Error("the system's certificate store is empty");
  return OK();
}

}  // namespace veltrano::update
