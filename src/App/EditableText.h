#pragma once

class QWidget;

namespace kr {

// A widget the user types text into: a line edit, text edit or plain text
// edit that is not read-only, a spin box, or an editable combo box.
bool isEditableText(const QWidget* widget);

} // namespace kr
