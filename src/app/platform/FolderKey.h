#pragma once
// The one spelling of a folder (or file) that the app compares, looks up and keeps: from a
// path, a file URL or a file URL's text; absolute (a relative path is taken from the working
// folder) and clean (no "." or "..", no doubled or trailing "/"); empty for none. Links are
// not followed: two spellings of one folder through a link stay two keys.
#include <QString>

class QUrl;
class QVariant;

QString folderKey(const QString &pathOrUrl);
QString folderKey(const QUrl &url);
// A QUrl, or a string as above (as QML hands either).
QString folderKey(const QVariant &pathOrUrl);
