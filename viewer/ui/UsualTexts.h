// Texts as long as those the lists usually show, for the default widths of
// their columns: every column of a default layout shows its usual texts whole.
#pragma once

#include <QString>
#include <QStringList>

// UPS, group and host names.
QStringList UsualNames();
// A date and time as the lists show them ("%04d/%02d/%02d %02d:%02d").
QString UsualDateTime();
// Every text a status word can show (the UPS list's status column).
QStringList AllStatusTexts();
// Every failure text of a failure record (the failure list).
QStringList AllFailureTexts();
