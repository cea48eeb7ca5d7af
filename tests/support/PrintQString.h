#pragma once

#include <QString>
#include <ostream>

// gtest shows a QString as quoted text instead of its bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
