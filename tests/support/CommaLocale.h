#pragma once
// Switches the process to a locale that writes numbers with a decimal comma (de_DE.UTF-8),
// so that tests can prove a text does not depend on the locale. The machine may lack the
// locale: it is then compiled once into a private folder with localedef and found through
// LOCPATH. Returns an empty text on success, else why it could not be done (for GTEST_SKIP).
#include <QString>

QString useCommaDecimalLocale();
// Back to the "C" locale and Qt's default locale.
void restoreDefaultLocale();
