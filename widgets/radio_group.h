// SPDX-License-Identifier: GPL-3.0-or-later
// A framed group of radio items, placed as designed, whose ItemIndex is -1 while none is
// selected.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;

namespace pellora {

class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, const QRect& place,
               QWidget* parent);
    int ItemIndex() const;
    void SetItemIndex(int index);

signals:
    void ItemChosen(); // the user chose an item

private:
    QButtonGroup* Items;
};

} // namespace pellora
