#pragma once

#include <QString>

namespace tyx::desktop {

// What the user reads of a failure. Reasons reach the pages from many layers: error codes
// ("no-active-project"), a parser's "code: detail", a system's errno text ("File name too long"),
// a transport's "transport open failed: connection refused". This is the one place that puts
// them in the interface's language; the original follows in brackets where it says more than
// the words, so that support can still read it. A reason already in Chinese passes unchanged.
QString reasonInWords(const QString& reason);

// "<what failed>：<reason in words>".
QString failureText(const QString& what, const QString& reason);

}  // namespace tyx::desktop
