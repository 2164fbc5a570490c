// Small stand-ins for the classic desktop controls Corvane's windows are drawn with: an action list whose
// update handlers run when the event loop goes idle, buttons that follow an action, a radio group with an
// item index, and a page control whose page change can be refused before it happens.
#pragma once

#include <QGroupBox>
#include <QObject>
#include <QTabBar>
#include <QTabWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QRadioButton;

namespace Corvane {

// Holds actions with their update handlers. The handlers run each time the event loop is about to wait for
// events, so whatever they look at (a connection's state) shows without explicit refreshes.
class TActionList : public QObject {
    Q_OBJECT
public:
    explicit TActionList(QObject* parent);

    // A new action of this list. Hint, when not empty, becomes the action's tooltip and status tip; the
    // category is kept as the "category" property. Execute runs guarded: its errors go to the error display.
    QAction* AddAction(const char* name, const char* category, const QString& caption, const QString& hint,
                       std::function<void()> execute, std::function<void()> update);

    // Runs every update handler now.
    void UpdateActions();

private:
    struct TEntry {
        QAction* Action;
        std::function<void()> Update;
    };
    std::vector<TEntry> FEntries;
    bool FUpdating = false;
};

// Button shows Action's caption and hint, is enabled exactly when Action is, and triggers it when clicked.
void BindButtonToAction(QAbstractButton& button, QAction& action);

// A group box of radio buttons laid out in columns, filled column by column; ItemIndex is the checked item
// (-1 for none). OnClick runs whenever the checked item changes, by the operator or by SetItemIndex.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);

    int ItemIndex() const;
    void SetItemIndex(int index);
    int ItemCount() const;
    QRadioButton* Button(int index) const;

    std::function<void()> OnClick;

private:
    QButtonGroup* FButtons;
};

// A tab widget that asks OnChanging before the operator moves to another page (by mouse, wheel or keyboard);
// when it answers false the page stays. OnChange runs after the current page changed.
class TPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* parent);

    // Moves to page Index as the operator would: only when OnChanging allows it. Returns whether the page
    // is Index afterwards.
    bool RequestPage(int index);

    std::function<bool()> OnChanging;
    std::function<void()> OnChange;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The tab bar of TPageControl: every page change the operator starts goes through RequestPage.
class TPageControlTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit TPageControlTabBar(TPageControl& owner);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    TPageControl& FOwner;
};

} // namespace Corvane
