#include "viewer/dialogs/WidgetText.h"

#include <QByteArray>

#include "platform/Cp932.h"
#include "viewer/document/StringTable.h"

QString QStringFromCp932(std::string_view cp932) {
    const std::string utf8 = plat::Cp932ToUtf8(cp932);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string Cp932FromQString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return plat::Utf8ToCp932(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

size_t Cp932Length(const QString& text) { return Cp932FromQString(text).size(); }

std::string CutCp932(std::string_view cp932, size_t maxBytes) {
    size_t end = 0;
    while (end < cp932.size()) {
        const size_t width = plat::IsCp932LeadByte(static_cast<unsigned char>(cp932[end])) ? 2 : 1;
        if (end + width > maxBytes || end + width > cp932.size()) break;
        end += width;
    }
    return std::string(cp932.substr(0, end));
}

QString LoadQString(uint32_t id) { return QString::fromStdString(LoadStringUtf8(id)); }
