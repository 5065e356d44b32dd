#pragma once

// The forms name the generic families "Serif" and "Sans Serif", as fontconfig knows them on
// Linux. Windows has no family of either name and would give both its dialog face; this makes
// them the faces Windows has for them. Called once the application exists, before any form.
void useFormFontFamilies();
