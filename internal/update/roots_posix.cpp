/*
 * Points the caller's store at OpenSSL's default certificate locations.
 */
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "internal/update/roots.h"

namespace veltrano::update {

Status LoadSystemRoots(X509_STORE* store) {
  if (X509_STORE_set_default_paths(store) != 1) {
    // Errors left in this thread's queue could be mistaken for a later call's.
    ERR_clear_error();
    return Error("cannot read the system's certificate authorities");
  }
  return OK();
}

}  // namespace veltrano::update
