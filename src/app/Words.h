// The window's words: counts ("1 picture", "2 pictures"), the firmware's texts and addresses.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>

inline QString Count(long long n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

// A text of the firmware or the core (Latin-1 bytes) as the window shows it.
inline QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// An address or a 32-bit value as 8 upper-case hex digits.
inline QString Hex8(std::uint32_t value) {
  return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

// A size in bytes with thousands separated: "1 byte", "12,345 bytes".
inline QString Bytes(std::uint64_t n) {
  return QLocale::c().toString(static_cast<qulonglong>(n)) +
         (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}
