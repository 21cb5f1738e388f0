// Conversion between the core's Windows-1251 text and the window's QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

QString FromCp1251(std::string_view text);
// Characters that Windows-1251 lacks become "?".
std::string ToCp1251(const QString& text);
