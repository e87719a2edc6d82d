// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>

#include <algorithm>

namespace pellora {

// Each item's id is its index; items are 16 pixels high from y 15, inset 8 on each side. idClicked
// fires only for clicks, not for SetItemIndex.
RadioGroup::RadioGroup(const QString& caption, const QStringList& items, const QRect& place,
                       QWidget* parent)
    : QGroupBox(caption, parent), Items(new QButtonGroup(this)) {
    setGeometry(place);
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items[i], this);
        item->setGeometry(8, 15 + 16 * i, place.width() - 16, 16);
        Items->addButton(item, i);
    }
    connect(Items, &QButtonGroup::idClicked, this, &RadioGroup::ItemChosen);
}

int RadioGroup::ItemIndex() const {
    // -1 when no item is checked.
    return Items->checkedId();
}

void RadioGroup::SetItemIndex(int index) {
    // Out-of-range values are clamped: with three items, 7 becomes 2 and -5 becomes -1, which
    // unchecks every item.
    index = std::clamp(index, -1, static_cast<int>(Items->buttons().size()) - 1);
    // An exclusive group cannot be emptied while it stays exclusive.
    Items->setExclusive(false);
    for (QAbstractButton* item : Items->buttons())
        item->setChecked(Items->id(item) == index);
    // Exclusivity comes back after the loop, so a user's click again unchecks the other items.
    Items->setExclusive(true);
}

} // namespace pellora
