/*
 * Wipes string buffers and keeps the process non-dumpable while a scope lives.
 */
#include "platform/secret.hpp"

#include <openssl/crypto.h>
#include <sys/prctl.h>

namespace vexlo {

void WipeText(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

NonDumpableScope::NonDumpableScope() : previous_(::prctl(PR_GET_DUMPABLE)) { ::prctl(PR_SET_DUMPABLE, 0); }

NonDumpableScope::~NonDumpableScope() {
  // Nested scopes read 0 and leave restoring to the outermost one.
  if (previous_ > 0) ::prctl(PR_SET_DUMPABLE, previous_);
}

}  // namespace vexlo
