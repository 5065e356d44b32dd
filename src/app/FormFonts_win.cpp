/*
 * Registers ordered fallbacks with QFont, which tries each list from the front when the named
 * family is missing.
 */
#include <QFont>
#include <QStringList>

#include "FormFonts.h"

void useFormFontFamilies() {
    QFont::insertSubstitutions(QStringLiteral("Serif"),
                               {QStringLiteral("Times New Roman"), QStringLiteral("Georgia")});
    QFont::insertSubstitutions(
        QStringLiteral("Sans Serif"),
        {QStringLiteral("Segoe UI"), QStringLiteral("Tahoma"), QStringLiteral("Arial")});
}
