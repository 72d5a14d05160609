#include "Kit/ModeScopedHost.h"

#include "Platform/Qt/TiedSubscription.h"
#include "State/UIPrefKey.h"

#include <QVBoxLayout>

namespace kr {

ModeScopedHost::ModeScopedHost(Factory factory, QWidget* parent)
    : QWidget(parent), factory_(std::move(factory)),
      look_(UIPrefKey::kUIMode, std::string(rawValue(UIMode::korvalin))),
      mode_(UIPrefKey::resolveMode(look_.get())) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tieSubscription(*this, look_.subscribe([this](const std::string&) { lookChanged(); }));
    build();
}

void ModeScopedHost::lookChanged() {
    const UIMode mode = UIPrefKey::resolveMode(look_.get());
    if (mode == mode_) return;
    mode_ = mode;
    // The old content may be what wrote the look (a menu, a button): let it
    // finish its event before it goes.
    if (content_) {
        content_->hide();
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    build();
}

void ModeScopedHost::build() {
    content_ = factory_();
    if (content_) layout()->addWidget(content_);
}

} // namespace kr
