// The system's texts where they meet the window toolkit.
#pragma once

#include <QString>

#include "Codec.h"
#include "System.h"

inline QString ToQString(const AnsiString& text)
{
    return QString::fromStdString(Utf8FromCp932(text.Bytes()));
}

inline AnsiString FromQString(const QString& text)
{
    return AnsiString(Cp932FromUtf8(text.toStdString()));
}
