// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces the windows are built from, placed as they were designed: panels, labels that
// size themselves to their texts, and the switch's Windows-1252 texts as Qt shows them.
#pragma once

#include <QLabel>
#include <QString>

#include <string>
#include <utility>

class QFrame;

namespace pellora {

QString DeviceText(const std::string& bytes);
// Characters that Windows-1252 cannot hold become "?".
std::string DeviceBytes(const QString& text);

// A panel at a fixed place, with a raised bevel unless it is to blend in.
QFrame* MakePanel(QWidget* parent, int left, int top, int width, int height, bool bevel = true);

// Labels show device texts, so they never interpret markup; they size themselves to the text
// and keep the parent's font, made bold on request.
void SetUpLabel(QLabel* label, int left, int top, const QString& text, bool bold);

template <class TLabel = QLabel>
TLabel* MakeLabel(QWidget* parent, int left, int top, const QString& text = QString(),
                  bool bold = false) {
    auto* label = new TLabel(parent);
    SetUpLabel(label, left, top, text, bold);
    return label;
}

// Sets the text of an auto-sized label and sizes it again.
void SetCaption(QLabel* label, const QString& text);

// Windows most sessions never show are built the first time they are needed.
template <class TWindow, class... TArguments>
TWindow* BuiltOnce(TWindow*& window, TArguments&&... arguments) {
    if (window == nullptr)
        window = new TWindow(std::forward<TArguments>(arguments)...);
    return window;
}

} // namespace pellora
