/*
 * Passes each call on to the Fmt function of the same name.
 */
#include "Formatters.h"

#include "Models.h"

QString Formatters::bytes(qint64 n) const { return Fmt::bytes(n); }
QString Formatters::hms(double seconds) const { return Fmt::hms(seconds); }
QString Formatters::dateTime(const QDateTime &date) const { return Fmt::dateTime(date); }
