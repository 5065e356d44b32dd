#include <gtest/gtest.h>

#include "FormFonts.h"

namespace {
// The forms' fonts as the window program sets them up, for every test of the forms.
class FormFonts : public testing::Environment {
public:
    void SetUp() override { useFormFontFamilies(); }
};

const testing::Environment* const kFormFonts = testing::AddGlobalTestEnvironment(new FormFonts);
}  // namespace
