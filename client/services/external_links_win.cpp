/*
 * Hands the link to the shell helper in fully percent-encoded form.
 */
#include "services/external_links.h"

#include "services/shell_open.h"

namespace tarlix {

bool openCheckedExternalLink(const QUrl& url) {
  return shell::openUnelevated(url.toString(QUrl::FullyEncoded).toStdWString());
}

}  // namespace tarlix
