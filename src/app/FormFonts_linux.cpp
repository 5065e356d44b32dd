#include "FormFonts.h"

// fontconfig resolves the generic names itself.
void useFormFontFamilies() {}
