/*
 * Prints QString and QStringList in gtest failures; gtest finds the overloads by
 * argument-dependent lookup, hence Qt's namespace macros.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <ostream>

// Readable gtest messages for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << "[" << l.join(", ").toStdString() << "]";
}
QT_END_NAMESPACE
