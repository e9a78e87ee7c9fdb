// Counts in the window's words: "1 picture", "2 pictures".
#pragma once

#include <QString>

inline QString Count(long long n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}
