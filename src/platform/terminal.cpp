/*
 * Asks the C library about standard error and the environment's locale.
 */
#include "platform/terminal.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstring>

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool terminalUsesUtf8() {
  // An empty locale name takes LC_CTYPE from the environment and leaves the process's own locale
  // untouched.
  const locale_t userLocale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (userLocale == static_cast<locale_t>(nullptr)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, userLocale), "UTF-8") == 0;
  freelocale(userLocale);
  return utf8;
}
