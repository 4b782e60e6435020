/*
 * Keeps one high-resolution printer for the process, constructed at the first call.
 */
#include "viewer/ui/AppPrinter.h"

#include <QPrinter>

QPrinter& AppPrinter() {
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
}
