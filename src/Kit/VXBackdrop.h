#pragma once

class QWidget;

namespace kr {

// The content on the sunken well: the well fill and, over the content's top
// edge, a 10-point shadow that lets mouse events through. Takes ownership.
QWidget* vxWell(QWidget* content, QWidget* parent = nullptr);
// The content on the screen fill, nothing else.
QWidget* vxScreen(QWidget* content, QWidget* parent = nullptr);
// The content on the kit background, nothing else.
QWidget* vxBackground(QWidget* content, QWidget* parent = nullptr);

} // namespace kr
