#pragma once
// The single-byte code page of text files: ISO-8859-1. Byte n is the character U+00nn;
// characters above U+00FF are written as "?".

#include <QByteArray>
#include <QString>

inline QString FromAnsi(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}
inline QByteArray ToAnsi(const QString& text) {
    return text.toLatin1();
}
