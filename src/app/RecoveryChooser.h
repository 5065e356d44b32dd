#pragma once

#include <vector>

#include "operations/RecoveryFile.h"

class QWidget;

// The recovery lines of one device, newest first, in a table of their values; the index of the
// line chosen, or -1 when the technician cancels.
int chooseRecoveryEntry(QWidget* parent, const std::vector<recovery::Entry>& entries);
